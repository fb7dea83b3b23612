/*
 * Tests how the client profile is read from the arguments and how offeredTools turns the daemon's
 * catalog into the tools a profile offers. It covers names that are trimmed and read in any case,
 * unknown names that fall back to all with a warning, the round trip between name and profile, and
 * whole-name ownership checks. daemonTools builds a made-up catalog, and pairsOf reduces an offer
 * to (offered name, daemon name) pairs in the order returned. pairsOf also checks that only the
 * name changed.
 */
#include "daemon/cli/client_profile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qd {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;  // offered name, daemon name

// Each tool's description is "about <name>", which lets pairsOf check that a renamed tool kept its
// own definition.
std::vector<MCPTool> daemonTools(const std::vector<std::string>& names) {
  std::vector<MCPTool> tools;
  for (const auto& name : names) {
    MCPTool tool;
    tool.name = name;
    tool.description = "about " + name;
    tool.inputSchema.type = "object";
    tools.push_back(tool);
  }
  return tools;
}

Pairs pairsOf(const std::vector<OfferedTool>& offered) {
  Pairs out;
  for (const auto& tool : offered) {
    // The description is tied to the daemon name, so an offered tool that picked up another tool's
    // definition fails here.
    EXPECT_EQ(tool.definition.description, "about " + tool.daemonName) << "only the name changes";
    out.emplace_back(tool.definition.name, tool.daemonName);
  }
  return out;
}

TEST(ClientProfile, ReadsTheProfileArgumentTrimmedAndInAnyCase) {
  struct Case {
    std::vector<std::string> args;
    ClientProfile expected;
    // nullopt means no warning is expected; "" means a warning naming an empty value. This differs
    // from "--profile" given with no value at all, which gives no warning.
    std::optional<std::string> unknown;  // the name the warning reports
  } cases[] = {
      {{"qd", "--client", "--profile", " TBX-Doc \n"}, ClientProfile::tbxDoc, std::nullopt},
      {{"qd", "--client", "--profile", "ROUTER-CORE"}, ClientProfile::routerCore, std::nullopt},
      {{"qd", "--client", "--profile", "tinderbox"}, ClientProfile::tinderbox, std::nullopt},
      {{"qd", "--client", "--profile", "all"}, ClientProfile::all, std::nullopt},
      {{"qd", "--client", "--profile", "no-such-profile"}, ClientProfile::all, "no-such-profile"},
      {{"qd", "--client", "--profile", "routr-core"}, ClientProfile::all, "routr-core"},
      {{"qd", "--client", "--profile", ""}, ClientProfile::all, ""},
      {{"qd", "--client", "--profile"}, ClientProfile::all, std::nullopt},
      {{"qd", "--client"}, ClientProfile::all, std::nullopt},
  };
  for (const auto& c : cases) {
    // The last argument is enough to tell the cases apart in a failure message.
    EXPECT_EQ(clientProfile(c.args), c.expected) << c.args.back();
    std::optional<std::string> warning;
    if (c.unknown) {
      warning = "Warning: --profile must be one of all, tinderbox, bookends, devonthink, omnifocus, router-core, "
                "tbx-nav, tbx-doc, tbx-export, got " + *c.unknown + ". Using default: all\n";
    }
    EXPECT_EQ(unknownProfileWarning(c.args), warning) << c.args.back();
  }
  // Round-trips each of the nine profiles through profileName and then profileFromName.
  for (auto profile : {ClientProfile::all, ClientProfile::tinderbox, ClientProfile::bookends, ClientProfile::devonthink,
                       ClientProfile::omnifocus, ClientProfile::routerCore, ClientProfile::tbxNav, ClientProfile::tbxDoc,
                       ClientProfile::tbxExport}) {
    EXPECT_EQ(profileFromName(profileName(profile)), profile);
  }
}

TEST(ClientProfile, EachProfileOffersItsToolsUnderItsNames) {
  // The catalog mixes prefixed names (tinderbox_, tbx_doc_, tbx_nav_, tbx_export_, router_,
  // bookends_, devonthink_, omnifocus_) with plain ones. Each case shows which tools a profile
  // keeps and under what name.
  const auto tools = daemonTools({"tinderbox_get_notes", "get_notes", "create_note", "health_check", "maps",
                                  "agents", "agents_register", "queue_status_x", "tbx_doc_open_tinderbox",
                                  "tbx_nav_navigate_to_note", "tbx_export_export_note", "router_status",
                                  "bookends_search", "devonthink_search", "omnifocus_add_task", "tasks", "time_now"});
  struct Case {
    ClientProfile profile;
    Pairs expected;
  } cases[] = {
      {ClientProfile::tinderbox,
       // tinderbox_X and then X: both offered as X; registered in order, the later (X) stays.
       {{"get_notes", "tinderbox_get_notes"},
        {"get_notes", "get_notes"},
        {"create_note", "create_note"},
        {"agents_register", "agents_register"},
        {"queue_status_x", "queue_status_x"}}},
      {ClientProfile::routerCore,
       {{"health_check", "health_check"}, {"agents", "agents"}, {"status", "router_status"}, {"tasks", "tasks"}}},
      {ClientProfile::tbxDoc, {{"open_tinderbox", "tbx_doc_open_tinderbox"}}},
      {ClientProfile::tbxNav, {{"navigate_to_note", "tbx_nav_navigate_to_note"}}},
      {ClientProfile::tbxExport, {{"export_note", "tbx_export_export_note"}}},
      {ClientProfile::bookends, {{"search", "bookends_search"}}},
      {ClientProfile::devonthink, {{"search", "devonthink_search"}}},
      {ClientProfile::omnifocus, {{"add_task", "omnifocus_add_task"}}},
  };
  // The pairs are compared in order, so the order of the offer is part of each expectation.
  for (const auto& c : cases) EXPECT_EQ(pairsOf(offeredTools(tools, c.profile)), c.expected) << profileName(c.profile);

  // The all profile offers every daemon tool under its own name and in catalog order.
  const auto all = pairsOf(offeredTools(tools, ClientProfile::all));
  // ASSERT rather than EXPECT, so the index loop below never reads past the end of all.
  ASSERT_EQ(all.size(), tools.size());
  for (std::size_t i = 0; i < tools.size(); ++i) EXPECT_EQ(all[i], std::make_pair(tools[i].name, tools[i].name));

  // A profile that matches nothing offers an empty list; it does not fall back to the catalog.
  EXPECT_TRUE(offeredTools(daemonTools({"health_check"}), ClientProfile::bookends).empty());
}

// Ownership matches whole names only: "maps" is daemon-owned but "maps_search" is not.
TEST(ClientProfile, DaemonOwnedNamesAreWholeNames) {
  EXPECT_TRUE(isDaemonOwnedToolName("maps"));
  EXPECT_TRUE(isDaemonOwnedToolName("queue_status"));
  EXPECT_FALSE(isDaemonOwnedToolName("maps_search"));
  EXPECT_TRUE(isRouterOwnedToolName("jobs"));
  EXPECT_FALSE(isRouterOwnedToolName("atbref"));
}

}  // namespace
}  // namespace qd
