/*
 * Classifies tools by name: which application category a tool belongs to, whether the application
 * it needs has a bundle under an install root, and whether a given call reads or writes. The name
 * sets and path lists are function-local statics or constexpr arrays that are built once and never
 * changed. The only mutable shared state is the install root, which is guarded by a mutex and read
 * through the default arguments of the install checks. applicationCategory feeds
 * requiredApplication, which isAvailable pairs with a file-system check, and appCategory, which
 * capability consults after its fixed lists and operation rules before falling back to name
 * fragments.
 */
#include "daemon/utilities/tool_availability.h"

#include <array>
#include <mutex>
#include <system_error>

#include "daemon/utilities/unicode_text.h"
#include "platform/environment.h"

namespace qd::ToolAvailability {
namespace {

// Relative bundle paths that appExists appends to the root. They must stay relative: appending an
// absolute path with std::filesystem's operator/ discards the root.
constexpr std::array<std::string_view, 2> kBookendsPaths = {"Applications/Bookends.app",
                                                             "Applications/Setapp/Bookends.app"};
constexpr std::array<std::string_view, 2> kOmniFocusPaths = {"Applications/OmniFocus.app",
                                                              "Applications/Setapp/OmniFocus.app"};
constexpr std::array<std::string_view, 2> kDevonThinkPaths = {"Applications/DEVONthink 3.app",
                                                               "Applications/DEVONthink.app"};

// These are the single-operation tools of this category that change data; categoryCapability tests
// a tool's own name against the set. Being a function-local static, it is built on first use with
// thread-safe initialisation.
const NameSet& bookendsWriteSet() {
  static const NameSet set = {"create_publication", "delete_publication", "update_publication", "create_group",
                              "add_to_group",       "remove_from_group",  "quick_add"};
  return set;
}

const NameSet& omnifocusWriteSet() {
  static const NameSet set = {"add_omnifocus_task", "add_project",     "remove_item",
                              "edit_item",          "batch_add_items", "batch_remove_items"};
  return set;
}

const NameSet& devonThinkWriteSet() {
  static const NameSet set = {"create_record",    "delete_record",        "move_record",           "create_from_url",
                              "rename_record",    "add_tags",             "remove_tags",           "classify",
                              "replicate_record", "duplicate_record",     "convert_record",        "update_record_content",
                              "set_record_properties", "create_summary_document"};
  return set;
}

// The operations of each application's grouped tool that change its data. The OmniFocus and
// DEVONthink ones mostly share their names with the single-operation tools above; the
// Bookends ones do not.
const NameSet& groupedWriteOperations(std::string_view category) {
  // A category outside the three gets the empty set, so every operation of it counts as a read.
  static const NameSet bookends = {"create",       "update",       "delete",           "quick_add",
                                   "create_group", "add_to_group", "remove_from_group"};
  static const NameSet omnifocus = {"add_task",  "add_project",     "remove_item",
                                    "edit_item", "batch_add_items", "batch_remove_items"};
  static const NameSet none;
  if (category == "bookends") return bookends;
  if (category == "omnifocus") return omnifocus;
  // The grouped operations reuse the single-tool write set, so a grouped write operation must
  // carry exactly the single tool's name to count as a write.
  if (category == "devonthink") return devonThinkWriteSet();
  return none;
}

// The order matters only to the loop in applicationCategory, where the first category that matches
// wins.
constexpr std::array<std::string_view, 3> kApplicationCategories = {"bookends", "omnifocus", "devonthink"};

// The operation a name clients see for one operation of an application's grouped tool
// stands for ("add_task" for "omnifocus_add_task"); none for every other name.
std::optional<std::string_view> operationInExposedName(std::string_view toolName, std::string_view category) {
  // For "omnifocus_add_task" (18 chars) and category "omnifocus" (9), 18 > 10, the prefix matches
  // and index 9 is '_', so substr(10) gives "add_task". "omnifocus" or "omnifocus_" alone fails
  // the size test, so an empty operation is never returned. The '_' test rejects names like
  // "omnifocusx_y".
  if (toolName.size() <= category.size() + 1 || !toolName.starts_with(category) || toolName[category.size()] != '_') {
    return std::nullopt;
  }
  return toolName.substr(category.size() + 1);
}

// capability checks these lists first, so they override every category and fragment rule below.
constexpr std::array<std::string_view, 2> kAlwaysReadTools = {"health_check", "daemon_self_check"};
constexpr std::array<std::string_view, 3> kAlwaysWriteTools = {"tbx_doc_restart_tinderbox", "tbx_doc_open_tinderbox",
                                                               "tbx_doc_quit_tinderbox"};
constexpr std::array<std::string_view, 3> kAgentsReadOperations = {"list", "check_messages", "help"};
constexpr std::array<std::string_view, 5> kTasksReadOperations = {"list", "list_waiting_for_me", "stalled",
                                                                   "heartbeat", "help"};
constexpr std::array<std::string_view, 3> kJobsReadOperations = {"list", "status", "help"};
// containsAny matches these as substrings of the lower-cased operation. For example, "address"
// contains "add" and is a write, and "bookmark" contains "mark".
constexpr std::array<std::string_view, 10> kAppleWriteWords = {"create", "add",  "update",  "delete",   "send",
                                                               "reply",  "move", "archive", "complete", "mark"};
// Fragments are matched anywhere in the tool name. "notify" has no underscore, so the router tool
// "notify", which no earlier rule decides, ends up as "write".
constexpr std::array<std::string_view, 5> kReadFragments = {"get_", "list_", "search_", "export_", "lookup_"};
constexpr std::array<std::string_view, 6> kWriteFragments = {"create_", "delete_", "add_",
                                                              "remove_", "send_",   "notify"};

template <std::size_t N>
bool isOneOf(std::string_view value, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (value == word) return true;
  }
  return false;
}

template <std::size_t N>
bool containsAny(std::string_view value, const std::array<std::string_view, N>& fragments) {
  for (std::string_view fragment : fragments) {
    if (value.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

// The error_code overload makes a permission or I/O error return false instead of throwing, so
// that path counts as absent and the next one is tried.
template <std::size_t N>
bool appExists(const std::filesystem::path& root, const std::array<std::string_view, N>& paths) {
  for (std::string_view relative : paths) {
    std::error_code ec;
    if (std::filesystem::exists(root / relative, ec)) return true;
  }
  return false;
}

// The call's operation: the "operation" argument when it is a string, lower-cased; else "".
std::string operationOf(const Json& arguments) {
  // Non-object arguments, a missing "operation" or a non-string value all yield "". For the
  // operation-keyed helper tools, "" is not a read operation and so counts as a write; for grouped
  // application tools, "" is not a write operation and so reads.
  if (!arguments.is_object()) return {};
  auto it = arguments.find("operation");
  if (it == arguments.end() || !it->is_string()) return {};
  return unicode::lowercased(it->get_ref<const std::string&>());
}

// Returns "read" only for the listed read operations; any other operation, including "", makes the
// call a write. Any name starting with "time_" reads whatever its arguments. Returns none for
// every other tool, so capability moves on to the category rules.
std::optional<std::string> helperToolCapability(std::string_view toolName, const Json& arguments) {
  const auto readWhen = [](bool reads) { return std::string(reads ? "read" : "write"); };
  // For example, operation "LIST" is lower-cased to "list" and reads, while "send" writes.
  if (toolName == "agents") return readWhen(isOneOf(operationOf(arguments), kAgentsReadOperations));
  if (toolName.starts_with("time_")) return std::string("read");
  if (toolName == "workstreams") return readWhen(operationOf(arguments) == "list");
  if (toolName == "tasks") return readWhen(isOneOf(operationOf(arguments), kTasksReadOperations));
  if (toolName == "jobs") return readWhen(isOneOf(operationOf(arguments), kJobsReadOperations));
  return std::nullopt;
}

// Returns none for the "time", "router" and "tinderbox" categories, leaving those tools to the
// name-fragment rules in capability.
std::optional<std::string> categoryCapability(std::string_view toolName, std::string_view category,
                                              const Json& arguments) {
  const auto byWriteSet = [&](const NameSet& writes) {
    // The grouped tool writes by its operation, and so does the name clients see for one of
    // its operations; a single-operation tool by its name.
    bool isWrite = writes.contains(toolName);
    // A grouped tool is named exactly after its category, so its operation argument decides. An
    // exposed name decides by its suffix, for example "add_task", which is in the grouped set and
    // so writes.
    if (toolName == category) {
      isWrite = groupedWriteOperations(category).contains(operationOf(arguments));
    } else if (std::optional<std::string_view> operation = operationInExposedName(toolName, category)) {
      isWrite = groupedWriteOperations(category).contains(*operation);
    }
    return std::string(isWrite ? "write" : "read");
  };
  if (category == "bookends") return byWriteSet(bookendsWriteSet());
  if (category == "omnifocus") return byWriteSet(omnifocusWriteSet());
  if (category == "devonthink") return byWriteSet(devonThinkWriteSet());
  // Apple write words count anywhere inside the operation, also within a longer word.
  if (category == "apple") return std::string(containsAny(operationOf(arguments), kAppleWriteWords) ? "write" : "read");
  // Every tool in this category reads.
  if (category == "atbref") return std::string("read");
  return std::nullopt;
}

// One mutex shared by installRoot and setInstallRoot. As a function-local static it exists before
// any caller uses it, whatever the static initialisation order.
std::mutex& rootMutex() {
  static std::mutex mutex;
  return mutex;
}

// The environment is read only on the first call. Later changes to the variable go unseen; only
// setInstallRoot replaces the value. An unset or empty variable gives "/". Callers must hold
// rootMutex, as installRoot and setInstallRoot do.
std::filesystem::path& rootStorage() {
  // An installation (or a test of the whole programs) that keeps its applications
  // elsewhere names the folder; the daemon and the settings window then agree on it.
  static std::filesystem::path root = [] {
    std::optional<std::string> given = platform::Environment::current().get("TINDERBOX_INSTALL_ROOT");
    return std::filesystem::path(given && !given->empty() ? *given : "/");
  }();
  return root;
}

}  // namespace

const NameSet& bookendsTools() {
  static const NameSet set = {"get_library_info",  "get_selected_publications", "sql_search",
                              "search_by_title",   "search_by_author",          "search_by_keywords",
                              "search_all_fields", "search_by_year",            "search_by_journal",
                              "search_by_publisher", "search_by_notes",         "search_by_doi"};
  return set;
}

const NameSet& omnifocusTools() {
  static const NameSet set = {"dump_database",      "add_omnifocus_task", "add_project",     "remove_item",
                              "edit_item",          "batch_add_items",    "batch_remove_items", "query_omnifocus",
                              "list_perspectives",  "get_perspective_view"};
  return set;
}

const NameSet& devonThinkTools() {
  static const NameSet set = {
      "is_running",         "create_record",         "delete_record",          "move_record",
      "get_record_properties", "get_record_by_identifier", "search",           "lookup_record",
      "create_from_url",    "get_open_databases",    "list_group_content",     "get_record_content",
      "rename_record",      "add_tags",              "remove_tags",            "classify",
      "compare",            "current_database",      "selected_records",       "replicate_record",
      "duplicate_record",   "convert_record",        "update_record_content",  "set_record_properties",
      "ask_ai_about_documents", "check_ai_health",   "create_summary_document", "get_ai_tool_documentation"};
  return set;
}

const NameSet& appleTools() {
  static const NameSet set = {"contacts", "notes", "messages", "mail", "reminders", "calendar", "maps"};
  return set;
}

const NameSet& atbrefTools() {
  static const NameSet set = {"search_atbref",      "get_atbref_page",     "list_atbref_topics", "lookup_operator",
                              "lookup_attribute",   "lookup_designator",   "lookup_date_format", "get_operators_list",
                              "get_attributes_list", "get_designators",    "get_date_formats"};
  return set;
}

const NameSet& timeTools() {
  static const NameSet set = {"time_now", "time_convert"};
  return set;
}

// The router category has no rule in categoryCapability, so router tools that no earlier rule
// names are decided by name fragments or end as "readwrite".
const NameSet& routerTools() {
  static const NameSet set = {"health_check", "daemon_self_check", "identify",   "notify",      "agents",
                              "tasks",        "jobs",              "sync_claude_hook", "log_message", "workstreams",
                              "print_document"};
  return set;
}

// Returns a copy taken under the lock, so a concurrent setInstallRoot cannot change the path while
// it is being read.
std::filesystem::path installRoot() {
  std::lock_guard lock(rootMutex());
  return rootStorage();
}

// This affects later calls that use the default root argument, which is evaluated on each call. A
// path a caller has already obtained from installRoot keeps its old value.
void setInstallRoot(std::filesystem::path root) {
  std::lock_guard lock(rootMutex());
  rootStorage() = std::move(root);
}

bool isBookendsInstalled(const std::filesystem::path& root) { return appExists(root, kBookendsPaths); }
bool isOmniFocusInstalled(const std::filesystem::path& root) { return appExists(root, kOmniFocusPaths); }
bool isDevonThinkInstalled(const std::filesystem::path& root) { return appExists(root, kDevonThinkPaths); }

// Grouped and exposed names are checked before the sets. So "devonthink_search" gets its category
// from the prefix alone, and a name that starts with one category's prefix is never looked up in
// another category's set.
std::optional<std::string_view> applicationCategory(std::string_view toolName) {
  for (std::string_view category : kApplicationCategories) {
    if (toolName == category || operationInExposedName(toolName, category)) return category;
  }
  if (bookendsTools().contains(toolName)) return "bookends";
  if (omnifocusTools().contains(toolName)) return "omnifocus";
  if (devonThinkTools().contains(toolName)) return "devonthink";
  return std::nullopt;
}

std::optional<std::string_view> requiredApplication(std::string_view toolName) {
  const std::optional<std::string_view> category = applicationCategory(toolName);
  if (category == "bookends") return "Bookends";
  if (category == "omnifocus") return "OmniFocus";
  if (category == "devonthink") return "DEVONthink";
  return std::nullopt;
}

// Any other application name counts as installed, so isAvailable blocks only tools of the three
// categories.
bool isApplicationInstalled(std::string_view application, const std::filesystem::path& root) {
  if (application == "Bookends") return isBookendsInstalled(root);
  if (application == "OmniFocus") return isOmniFocusInstalled(root);
  if (application == "DEVONthink") return isDevonThinkInstalled(root);
  return true;
}

// Nothing is cached: each call checks the file system, up to two bundle paths for the tool's
// application.
bool isAvailable(std::string_view toolName, const std::filesystem::path& root) {
  const std::optional<std::string_view> application = requiredApplication(toolName);
  return !application || isApplicationInstalled(*application, root);
}

// Application categories come first, so a name that is in both an application set and another set
// gets the application category.
std::string appCategory(std::string_view toolName) {
  if (std::optional<std::string_view> category = applicationCategory(toolName)) return std::string(*category);
  if (appleTools().contains(toolName)) return "apple";
  if (atbrefTools().contains(toolName)) return "atbref";
  if (timeTools().contains(toolName)) return "time";
  if (routerTools().contains(toolName)) return "router";
  return "tinderbox";
}

// The rules apply in order, and the first one that answers wins. For example, "get_note" is in no
// set, so its category is "tinderbox", for which categoryCapability returns none; it then reads
// because it contains "get_". A name with neither read nor write fragments gives "readwrite".
std::string capability(std::string_view toolName, const Json& arguments) {
  if (isOneOf(toolName, kAlwaysReadTools)) return "read";
  if (isOneOf(toolName, kAlwaysWriteTools)) return "write";
  if (auto answer = helperToolCapability(toolName, arguments)) return *answer;
  if (auto answer = categoryCapability(toolName, appCategory(toolName), arguments)) return *answer;
  // Read fragments first: a name holding both kinds reads.
  if (containsAny(toolName, kReadFragments)) return "read";
  if (containsAny(toolName, kWriteFragments)) return "write";
  return "readwrite";
}

}  // namespace qd::ToolAvailability
