/*
 * Implements ToolLibrary's rules as passes over a tool list that read from or write to
 * ToolSettingsViewModel directly. A tool's capability comes from the metadata fetcher and is
 * matched exactly against the three capability strings. Bulk setters go through
 * setToolEnabledConsideringOperations, so a tool's operations follow it. setTools and
 * toggleAllTools then also set each grouped tool that ToolSwitches::groupedToolOf names for the
 * list.
 */
#include "app/settings/window/tools/tool_library_rules.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/settings/tool_description_helper.h"
#include "app/settings/tool_settings_view_model.h"
#include "daemon/config/tool_switches.h"
#include "daemon/runtime/text_trim.h"

namespace qd::ToolLibrary {

// enabled starts true and drops at the first tool that is unavailable or off; after that,
// isEnabled is no longer asked. Example: A (available, on, "read") and B (unavailable, "write")
// give enabled false, available true, readOnlyCount 1 and writeOnlyCount 1.
CategorySummary summarize(const ToolSettingsViewModel& model, const std::vector<std::string>& tools) {
  const ToolMetadataFetcher& fetcher = model.metadataFetcher();
  CategorySummary summary;
  for (const std::string& tool : tools) {
    const bool available = model.isToolAvailable(tool);
    summary.available = summary.available || available;
    if (summary.enabled && !(available && model.isEnabled(tool))) summary.enabled = false;
    const std::string capability = fetcher.getCapability(tool);
    if (capability == readCapability) ++summary.readOnlyCount;
    if (capability == writeCapability) ++summary.writeOnlyCount;
    if (capability == readWriteCapability) ++summary.readWriteCount;
  }
  return summary;
}

std::string categoryDescription(std::string_view category) {
  static const std::map<std::string, std::string, std::less<>> descriptions{
      {"Router Core", "Router control and health tools"},
      {"Tinderbox Core", "Native Tinderbox tools (notes, attributes, links, and queries)."},
      {"TBX Navigation", "URL, navigation, and view-selection helpers."},
      {"TBX Document", "Document/window operations plus app lifecycle."},
      {"TBX Export", "Export and print operations."},
      {"Bookends", "Reference management"},
      {"OmniFocus", "Task management"},
      {"DEVONthink", "Document database"},
      {"Apple Apps: Contacts", "Contact management"},
      {"Apple Apps: Notes", "Notes management"},
      {"Apple Apps: Mail", "Email operations"},
      {"Apple Apps: Messages", "iMessage and SMS"},
      {"Apple Apps: Reminders", "Task reminders"},
      {"Apple Apps: Calendar", "Calendar events"},
      {"Apple Apps: Maps", "Location and directions"},
      {"ATBRef", "Tinderbox reference lookup"},
      {"Time", "Time and date utilities"},
  };
  // The std::less<> comparator lets the string_view be looked up without building a std::string.
  const auto it = descriptions.find(category);
  return it == descriptions.end() ? std::string() : it->second;
}

// Stops at the first tool that is available and enabled. An enabled but unavailable tool does not
// count, so toggleAllTools enables everything when only such tools are on.
bool anyToolsEnabled(const ToolSettingsViewModel& model) {
  const std::vector<std::string> names = model.toolNames();
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& tool) { return model.isToolAvailable(tool) && model.isEnabled(tool); });
}

namespace {

// The set keeps each grouped tool once, even when the list holds several of its per-operation
// tools. Each is set once, in string order.
void setGroupedToolsOf(ToolSettingsViewModel& model, const std::vector<std::string>& tools, bool value) {
  std::set<std::string_view> grouped;
  for (const std::string& tool : tools) {
    if (std::optional<std::string_view> owner = ToolSwitches::groupedToolOf(tool)) grouped.insert(*owner);
  }
  for (std::string_view tool : grouped) model.setToolEnabledConsideringOperations(value, std::string(tool));
}

}  // namespace

void toggleAllTools(ToolSettingsViewModel& model) {
  const std::vector<std::string> names = model.toolNames();
  // The disabling branch goes through setTools, which skips unavailable tools. The enabling branch
  // below does not check availability.
  if (anyToolsEnabled(model)) {
    setTools(model, names, false);
    return;
  }
  for (const std::string& tool : names) model.setToolEnabledConsideringOperations(true, tool);
  setGroupedToolsOf(model, names, true);
}

void setTools(ToolSettingsViewModel& model, const std::vector<std::string>& tools, bool value) {
  for (const std::string& tool : tools) {
    if (model.isToolAvailable(tool)) model.setToolEnabledConsideringOperations(value, tool);
  }
  setGroupedToolsOf(model, tools, value);
}

// Unlike setTools, this sets no grouped tools.
void setToolsOfCapability(ToolSettingsViewModel& model, const std::vector<std::string>& tools,
                          std::string_view capability, bool value) {
  for (const std::string& tool : tools) {
    if (model.isToolAvailable(tool) && model.metadataFetcher().getCapability(tool) == capability) {
      model.setToolEnabledConsideringOperations(value, tool);
    }
  }
}

std::string toolDescription(const ToolSettingsViewModel& model, const std::string& tool) {
  const ToolMetadataFetcher& fetcher = model.metadataFetcher();
  // Live help is returned untrimmed; trimming is used only to test whether it is blank.
  if (tool == "tinderbox") {
    const std::optional<std::string> live = fetcher.getLiveHelpText(tool);
    if (live && !trimWhitespaceAndNewlines(*live).empty()) return *live;
  }
  if (std::optional<std::string> description = fetcher.getDescription(tool)) return *description;
  return ToolDescriptionHelper::toolDescriptionFallback(tool);
}

// "tinderbox" gets 3 description lines; every other tool gets 2.
int descriptionLineLimit(const std::string& tool) { return tool == "tinderbox" ? 3 : 2; }

// Any value outside the enum maps to readWrite.
const std::vector<std::string>& Sections::of(Section section) const {
  switch (section) {
    case Section::readOnly:
      return readOnly;
    case Section::writeOnly:
      return writeOnly;
    case Section::readWrite:
      break;
  }
  return readWrite;
}

// A tool lands in at most one list, since the capability strings are compared exactly. A name
// repeated in the input appears twice. The sort uses std::string ordering, so uppercase ASCII
// sorts before lowercase.
Sections splitByCapability(const ToolSettingsViewModel& model, const std::vector<std::string>& tools) {
  Sections sections;
  for (const std::string& tool : tools) {
    const std::string capability = model.metadataFetcher().getCapability(tool);
    if (capability == readCapability) sections.readOnly.push_back(tool);
    if (capability == writeCapability) sections.writeOnly.push_back(tool);
    if (capability == readWriteCapability) sections.readWrite.push_back(tool);
  }
  for (auto* list : {&sections.readOnly, &sections.writeOnly, &sections.readWrite}) std::sort(list->begin(), list->end());
  return sections;
}

}  // namespace qd::ToolLibrary
