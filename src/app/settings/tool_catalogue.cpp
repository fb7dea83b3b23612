/*
 * Classifies and orders the settings window's tools from a catalog of tool metadata. Fixed name
 * sets and tables, each built once on first use, feed category(). That function takes a tool's
 * group from the catalog when it has one and otherwise applies name rules in a fixed order.
 * groupedTools runs toolNames' tier filter, buckets the surviving names by category and sorts the
 * buckets by the priority table, then by collation. The availability functions delegate to
 * ToolAvailability and look at the file system on each call.
 */
#include "app/settings/tool_catalogue.h"

#include <QCollator>
#include <QString>

#include <algorithm>
#include <climits>

#include "daemon/utilities/tool_availability.h"

namespace qd::ToolCatalogue {
namespace {

// When the text is shorter than the prefix, substr returns the whole text, which cannot equal the
// longer prefix.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The pointer points into `catalog` and is valid only while that map is unchanged; it is null when
// the tool has no entry.
const ToolMetadata* entry(const Catalog& catalog, const std::string& toolName) {
  auto it = catalog.find(toolName);
  return it == catalog.end() ? nullptr : &it->second;
}

// The categories that stand for an application the daemon checks for.
bool isApplicationCategory(std::string_view category) {
  return category == "Bookends" || category == "OmniFocus" || category == "DEVONthink";
}

// Categories missing from the table get INT_MAX, so they sort after every listed category and
// among themselves by collation.
int priority(const std::string& category) {
  const auto& table = groupSortPriority();
  auto it = table.find(category);
  return it == table.end() ? INT_MAX : it->second;
}

}  // namespace

// Each set is a function-local static, built once on first call and shared afterwards.
const NameSet& routerCoreTools() {
  static const NameSet set{"health_check", "daemon_self_check"};
  return set;
}

const NameSet& agentCoordinationTools() {
  static const NameSet set{"identify",           "notify",           "agents_message",       "agents_check_messages",
                           "log_message",        "agents",           "agents_quit",          "agents_start_task",
                           "agents_update_task", "agents_complete_task", "workstreams_start", "workstreams_update",
                           "workstreams_complete", "workstreams_list", "tasks",              "jobs",
                           "sync_claude_hook"};
  return set;
}

// Holds every name of the coordination set plus others. groupedTools still drops the whole
// coordination category in the release tier, which also removes a catalog tool whose own group is
// that category.
const NameSet& releaseTierHiddenTools() {
  static const NameSet set{"identify",          "notify",           "agents",
                           "log_message",       "sync_claude_hook", "tasks",
                           "workstreams",       "jobs",             "agents_message",
                           "agents_check_messages", "agents_quit",  "agents_start_task",
                           "agents_update_task", "agents_complete_task", "workstreams_start",
                           "workstreams_update", "workstreams_complete", "workstreams_list",
                           "contacts",          "notes",            "messages",
                           "mail",              "reminders",        "calendar",
                           "maps"};
  return set;
}

const std::map<std::string, std::string, std::less<>>& appleToolCategories() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"contacts", "Apple Apps: Contacts"},   {"notes", "Apple Apps: Notes"},
      {"messages", "Apple Apps: Messages"},   {"mail", "Apple Apps: Mail"},
      {"reminders", "Apple Apps: Reminders"}, {"calendar", "Apple Apps: Calendar"},
      {"maps", "Apple Apps: Maps"},
  };
  return table;
}

const std::map<std::string, int, std::less<>>& groupSortPriority() {
  static const std::map<std::string, int, std::less<>> table{
      {"Router Core", 0},    {"Agent Coordination", 1}, {"Tinderbox Core", 2},
      {"TBX Navigation", 3}, {"TBX Document", 4},       {"TBX Export", 5},
  };
  return table;
}

const std::map<std::string, std::string, std::less<>>& appGroupHints() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"Apple Apps: Contacts", "Find and list contacts with phone numbers. Requires Automation permission."},
      {"Apple Apps: Notes", "Search, list, and create notes. Requires Automation permission."},
      {"Apple Apps: Messages", "Send and read messages. Requires Automation + Full Disk Access permissions."},
      {"Apple Apps: Mail", "Search, read, and send email. Requires Automation permission."},
      {"Apple Apps: Reminders", "Manage reminders and lists. Requires Automation + Reminders permissions."},
      {"Apple Apps: Calendar", "Create and search calendar events. Requires Automation + Calendar permissions."},
      {"Apple Apps: Maps", "Search locations and get directions. Requires Automation permission."},
  };
  return table;
}

bool isReleaseTier(std::string_view featureTier) { return featureTier == "release"; }

std::vector<std::string> toolNames(const Catalog& catalog, std::string_view featureTier) {
  const bool release = isReleaseTier(featureTier);
  std::vector<std::string> names;
  names.reserve(catalog.size());
  for (const auto& [name, metadata] : catalog) {
    // Hiding applies only when the tier is exactly "release".
    if (release && releaseTierHiddenTools().count(name)) continue;
    names.push_back(name);
  }
  return names;  // the catalog map iterates in byte order, which is code-point order in UTF-8
}

std::string category(const Catalog& catalog, const std::string& toolName) {
  // A non-empty catalog group overrides every name rule below. Otherwise the first match wins:
  // "tbx_nav_open" becomes "TBX Navigation" and "time_now" becomes "Time". A name matching nothing
  // falls into "Router Core", at priority 0.
  if (const ToolMetadata* m = entry(catalog, toolName); m && m->group && !m->group->empty()) return *m->group;
  if (routerCoreTools().count(toolName)) return "Router Core";
  if (agentCoordinationTools().count(toolName)) return "Agent Coordination";
  if (startsWith(toolName, "tbx_nav")) return "TBX Navigation";
  if (startsWith(toolName, "tbx_doc")) return "TBX Document";
  if (startsWith(toolName, "tbx_export")) return "TBX Export";
  if (auto it = appleToolCategories().find(toolName); it != appleToolCategories().end()) return it->second;
  if (toolName == "atbref") return "ATBRef";
  if (startsWith(toolName, "tinderbox_")) return "Tinderbox Core";
  if (startsWith(toolName, "time_")) return "Time";
  return "Router Core";
}

std::vector<Group> groupedTools(const Catalog& catalog, std::string_view featureTier) {
  const bool release = isReleaseTier(featureTier);
  std::map<std::string, std::vector<std::string>> byCategory;
  // The range-for keeps the returned vector alive for the loop, so moving names out of it is
  // allowed. Each category's list stays in code-point order because toolNames' list already is.
  for (std::string& name : toolNames(catalog, featureTier)) {
    std::string group = category(catalog, name);
    if (release && group == "Agent Coordination") continue;
    byCategory[std::move(group)].push_back(std::move(name));  // names arrive sorted
  }

  // Sort keys are made once per category, not once per comparison. The names are case
  // folded first: in the C locale the collator compares code points and ignores its case
  // setting.
  // Opening a collator costs more than grouping a thousand tools; one per thread is kept.
  thread_local QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  struct Keyed {
    int priority;
    QCollatorSortKey key;
    Group group;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(byCategory.size());
  for (auto& [name, tools] : byCategory) {
    keyed.push_back(Keyed{priority(name), collator.sortKey(QString::fromStdString(name).toCaseFolded()), Group{name, std::move(tools)}});
  }
  // The final byte comparison orders names that collate equal, such as ones differing only in
  // case, so the result does not depend on std::sort's unstable order. Example: "ATBRef" and
  // "Time" both get INT_MAX and "ATBRef" collates first. "TBX Navigation" (3) precedes "TBX
  // Document" (4) against the alphabet.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    if (int c = a.key.compare(b.key); c != 0) return c < 0;
    return a.group.first < b.group.first;
  });
  std::vector<Group> out;
  out.reserve(keyed.size());
  for (Keyed& k : keyed) out.push_back(std::move(k.group));
  return out;
}

std::vector<std::string> operations(const Catalog& catalog, const std::string& toolName) {
  const ToolMetadata* m = entry(catalog, toolName);
  // Returns a copy of the entry's list. A tool with no entry and an entry without operations both
  // give an empty vector.
  return m && m->operations ? *m->operations : std::vector<std::string>{};
}

bool isToolAvailable(const std::string& toolName, const std::filesystem::path& root) {
  return ToolAvailability::isAvailable(toolName, root);
}

// None both for a tool that needs no application and for one whose application is installed. A
// missing application named X gives "X.app not installed".
std::optional<std::string> unavailableReason(const std::string& toolName, const std::filesystem::path& root) {
  const std::optional<std::string_view> application = ToolAvailability::requiredApplication(toolName);
  if (!application || ToolAvailability::isApplicationInstalled(*application, root)) return std::nullopt;
  return std::string(*application) + ".app not installed";
}

std::optional<std::string> groupHint(std::string_view category, const std::filesystem::path& root) {
  // The fixed hint table wins first; the three application categories come next, with a hint that
  // depends on a file-system check. The TBX-prefixed and the two other listed names share one
  // permission hint; any other category gets none.
  if (auto it = appGroupHints().find(category); it != appGroupHints().end()) return it->second;
  if (isApplicationCategory(category)) {
    const std::string name(category);
    if (ToolAvailability::isApplicationInstalled(category, root)) return name + " detected.";
    return "Install " + name + ".app to enable these tools.";
  }
  if (startsWith(category, "TBX ") || category == "Tinderbox Core" || category == "Tinderbox") {
    return "Requires Tinderbox app access plus macOS Automation permission.";
  }
  return std::nullopt;
}

}  // namespace qd::ToolCatalogue
