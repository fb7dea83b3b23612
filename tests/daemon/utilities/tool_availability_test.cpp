/*
 * Tests ToolAvailability: whether a tool's application is installed under an install root, which
 * application a tool name needs, the sizes of the named tool sets, each name's category, and
 * read/write capability from a name plus its arguments. TempRoot gives each test an empty root,
 * where install() creates bundle folders. Availability checks take that root as an argument, or
 * fall back to the process-wide root that setInstallRoot changes.
 */
#include "daemon/utilities/tool_availability.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qd {
namespace {

namespace fs = std::filesystem;
namespace TA = ToolAvailability;

// The temporary folder is named "apps". install() creates the relative path with its parents; an
// empty bundle folder is enough for every check below.
class TempRoot : public test::TempDir {
 public:
  TempRoot() : TempDir("apps") {}
  void install(const char* relative) { fs::create_directories(path() / relative); }
};

// With nothing installed, DEVONthink, OmniFocus and Bookends tools are unavailable. tbx_nav and
// calendar need no application and are available.
TEST(ToolAvailability, InstallChecksLookForAnyBundlePathUnderTheRoot) {
  TempRoot root;
  EXPECT_FALSE(TA::isAvailable("search", root.path()));
  EXPECT_FALSE(TA::isAvailable("add_project", root.path()));
  EXPECT_FALSE(TA::isAvailable("sql_search", root.path()));
  EXPECT_TRUE(TA::isAvailable("tbx_nav", root.path()));
  EXPECT_TRUE(TA::isAvailable("calendar", root.path()));

  // DEVONthink alone makes "search" available, while OmniFocus stays missing.
  root.install("Applications/DEVONthink.app");  // the second of its two paths
  EXPECT_TRUE(TA::isDevonThinkInstalled(root.path()));
  EXPECT_TRUE(TA::isAvailable("search", root.path()));
  EXPECT_FALSE(TA::isOmniFocusInstalled(root.path()));

  // OmniFocus is also found under a Setapp subfolder. Bookends makes "sql_search" available.
  root.install("Applications/Setapp/OmniFocus.app");
  root.install("Applications/Bookends.app");
  EXPECT_TRUE(TA::isAvailable("add_project", root.path()));
  EXPECT_TRUE(TA::isAvailable("sql_search", root.path()));

  // The process-wide root is what callers without one get.
  const fs::path saved = TA::installRoot();
  TA::setInstallRoot(root.path());
  EXPECT_TRUE(TA::isAvailable("search"));
  TA::setInstallRoot(saved);
}

// The providers offer each application's tools as one tool with operations, named after
// the application, and clients call each operation as a tool of its own
// ("omnifocus_add_task"); those names need the application like the names of the sets.
TEST(ToolAvailability, TheApplicationProvidersToolsNeedTheirApplication) {
  // Each grouped tool is unavailable on an empty root.
  TempRoot root;
  for (const char* tool : {"bookends", "omnifocus", "devonthink"}) EXPECT_FALSE(TA::isAvailable(tool, root.path())) << tool;
  EXPECT_EQ(TA::requiredApplication("bookends"), "Bookends");
  EXPECT_EQ(TA::requiredApplication("sql_search"), "Bookends");
  EXPECT_EQ(TA::requiredApplication("omnifocus"), "OmniFocus");
  EXPECT_EQ(TA::requiredApplication("devonthink"), "DEVONthink");
  EXPECT_EQ(TA::requiredApplication("search"), "DEVONthink");
  EXPECT_EQ(TA::requiredApplication("omnifocus_add_task"), "OmniFocus");
  EXPECT_EQ(TA::requiredApplication("bookends_search"), "Bookends");
  // Near misses need no application and are available: "bookends_" has nothing after the
  // underscore, "bookendssearch" has no underscore, and "Bookends" differs in case.
  for (const char* tool : {"mail", "tbx_doc", "bookends_", "bookendssearch", "Bookends", "atbref"}) {
    EXPECT_EQ(TA::requiredApplication(tool), std::nullopt) << tool;
    EXPECT_TRUE(TA::isAvailable(tool, root.path())) << tool;
  }
  root.install("Applications/Bookends.app");
  EXPECT_TRUE(TA::isAvailable("bookends", root.path()));
  // Only named applications are looked up. A name outside that set, such as Tinderbox, counts as
  // installed.
  EXPECT_TRUE(TA::isApplicationInstalled("Bookends", root.path()));
  EXPECT_FALSE(TA::isApplicationInstalled("OmniFocus", root.path()));
  EXPECT_TRUE(TA::isApplicationInstalled("Tinderbox", root.path()));  // not an application it checks
}

// Fixed counts: adding or removing a name in any set must update the matching number here.
TEST(ToolAvailability, SetsHoldTheListedNumberOfNames) {
  EXPECT_EQ(TA::bookendsTools().size(), 12u);
  EXPECT_EQ(TA::omnifocusTools().size(), 10u);
  EXPECT_EQ(TA::devonThinkTools().size(), 28u);
  EXPECT_EQ(TA::appleTools().size(), 7u);
  EXPECT_EQ(TA::atbrefTools().size(), 11u);
  EXPECT_EQ(TA::timeTools().size(), 2u);
  EXPECT_EQ(TA::routerTools().size(), 11u);
}

// A name no set claims falls to "tinderbox", as do "Calendar" (wrong case) and "omnifocus_" (empty
// operation part). Set members such as "query_omnifocus" and "search_by_doi" take their
// application's category.
TEST(ToolAvailability, Categories) {
  const std::pair<const char*, const char*> cases[] = {
      {"calendar", "apple"},         {"time_now", "time"},       {"jobs", "router"},
      {"get_notes", "tinderbox"},    {"tbx_doc", "tinderbox"},
      // Each application's grouped tool and the names clients see for its operations.
      {"omnifocus", "omnifocus"},    {"omnifocus_add_task", "omnifocus"}, {"bookends", "bookends"},
      {"bookends_create", "bookends"}, {"devonthink_move_record", "devonthink"}, {"omnifocus_", "tinderbox"},
      {"search_by_doi", "bookends"}, {"query_omnifocus", "omnifocus"}, {"search", "devonthink"},
      {"lookup_operator", "atbref"}, {"print_document", "router"}, {"Calendar", "tinderbox"},
  };
  for (const auto& [name, category] : cases) EXPECT_EQ(TA::appCategory(name), category) << name;
}

// The "operation" argument is compared in any case ("LIST", "Status", "Mark_Done"). Router and
// time tools read whatever the operation. "get_and_delete_notes" reads despite holding "delete",
// while "get_addresses" writes because it holds "add". tbx_nav reads and writes whatever its
// operation.
TEST(ToolAvailability, Capabilities) {
  struct Case {
    const char* name;
    Json arguments;
    const char* expected;
  };
  const Json none = Json::object();
  const Case cases[] = {
      {"daemon_self_check", {{"operation", "delete"}}, "read"},
      {"health_check", none, "read"},
      {"tbx_doc_open_tinderbox", none, "write"},
      {"tbx_doc_quit_tinderbox", {{"operation", "list"}}, "write"},
      {"agents", {{"operation", "LIST"}}, "read"},
      {"agents", {{"operation", "check_messages"}}, "read"},
      {"agents", {{"operation", "send"}}, "write"},
      {"agents", none, "write"},
      {"agents", {{"operation", 7}}, "write"},  // not a string: no operation
      {"tasks", {{"operation", "heartbeat"}}, "read"},
      {"tasks", {{"operation", "create"}}, "write"},
      {"workstreams", {{"operation", "list"}}, "read"},
      {"workstreams", {{"operation", "help"}}, "write"},
      {"jobs", {{"operation", "Status"}}, "read"},
      {"jobs", {{"operation", "run"}}, "write"},
      {"time_convert", {{"operation", "delete"}}, "read"},
      {"mail", {{"operation", "reply_all"}}, "write"},
      {"mail", {{"operation", "list_mailboxes"}}, "read"},
      {"contacts", none, "read"},
      {"contacts", {{"operation", "get_addresses"}}, "write"},  // "add" inside a longer word
      {"reminders", {{"operation", "Mark_Done"}}, "write"},
      {"add_project", none, "write"},
      {"query_omnifocus", none, "read"},
      {"get_library_info", none, "read"},
      {"search_atbref", none, "read"},
      {"create_record", none, "write"},
      {"get_record_content", none, "read"},
      {"get_notes", none, "read"},
      {"create_note", none, "write"},
      {"export_note", none, "read"},
      {"notify", none, "write"},
      {"identify", none, "readwrite"},
      {"tbx_nav", {{"operation", "get_notes"}}, "readwrite"},
      {"get_and_delete_notes", none, "read"},
      {"do_remove_thing", none, "write"},
      {"quick_add", none, "readwrite"},  // in the Bookends write set, but no Bookends tool
      // An application's grouped tool writes by its operation, under either name.
      {"bookends", {{"operation", "create"}}, "write"},
      {"bookends", {{"operation", "search"}}, "read"},
      {"bookends", none, "read"},  // its default operation is "help"
      {"bookends_remove_from_group", none, "write"},
      {"bookends_get", none, "read"},
      {"omnifocus", {{"operation", "Add_Task"}}, "write"},
      {"omnifocus", {{"operation", "query"}}, "read"},
      {"omnifocus_batch_remove_items", none, "write"},
      {"devonthink", {{"operation", "move_record"}}, "write"},
      {"devonthink_search", none, "read"},
  };
  // The message names the tool and its arguments, so a failing case is identifiable.
  for (const auto& c : cases) {
    EXPECT_EQ(TA::capability(c.name, c.arguments), c.expected) << c.name << " " << c.arguments.dump();
  }
  // Arguments that are an array, or left out, count as no operation, so agents writes.
  EXPECT_EQ(TA::capability("agents", Json::array()), "write");
  EXPECT_EQ(TA::capability("agents"), "write");
}

}  // namespace
}  // namespace qd
