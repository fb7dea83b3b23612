#pragma once

// How a tool's switches are read: one rule for the daemon, which offers and answers by
// them, and for the settings window, which shows and sets them, so that a switch shown off
// is off. Two maps of tool-settings.json hold the switches:
//   helperToolEnabled  a tool's own switch, by its name; the grouped note-app tools
//                      ("tbx_nav", "tbx_doc", "tbx_export") are offered one tool per
//                      operation ("tbx_doc_delete_note"), and each of those has a switch of
//                      its own here, which falls back to the grouped tool's switch;
//   operationEnabled   a switch per operation of any other tool with operations, keyed
//                      "<tool>.<operation>" ("mail.send"); an operation without one follows
//                      its tool.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qd::ToolSwitches {

// The grouped note-app tools, named here only.
inline constexpr std::string_view navigationTool = "tbx_nav";
inline constexpr std::string_view documentTool = "tbx_doc";
inline constexpr std::string_view exportTool = "tbx_export";
inline constexpr std::array<std::string_view, 3> groupedNoteAppTools = {navigationTool, documentTool, exportTool};
bool isGroupedNoteAppTool(std::string_view toolName);
// The grouped note-app tool whose per-operation tool this is ("tbx_doc" for
// "tbx_doc_delete_note"); none for every other name, the grouped tools themselves included.
std::optional<std::string_view> groupedToolOf(std::string_view toolName);
// "<tool>_<operation>": the name a per-operation tool is offered under.
std::string perOperationToolName(std::string_view toolName, std::string_view operation);
// "<tool>.<operation>": the key of an operation's switch.
std::string operationKey(std::string_view toolName, std::string_view operation);

// A tool's switch: its own entry; for a per-operation tool of a grouped note-app tool
// without one, the grouped tool's switch; otherwise on unless explicit enabling is
// required. `Map` is a map from tool name to bool (std::map with any comparator).
template <typename Map>
bool isToolEnabled(const Map& helperToolEnabled, bool requireExplicitToolEnable, std::string_view toolName) {
  if (auto it = helperToolEnabled.find(std::string(toolName)); it != helperToolEnabled.end()) return it->second;
  if (std::optional<std::string_view> grouped = groupedToolOf(toolName)) {
    return isToolEnabled(helperToolEnabled, requireExplicitToolEnable, *grouped);
  }
  return !requireExplicitToolEnable;
}

// The operation a call of the tool runs when it names none, whose switch therefore judges
// such a call: "status" for daemon_self_check, "help" for the Bookends, DEVONthink,
// OmniFocus and aTbRef tools, "list" for calendar, notes and reminders, "unread" for mail
// and messages, "search" for maps; none for every other tool.
std::optional<std::string_view> defaultOperation(std::string_view toolName);

// An operation's own switch, its "<tool>.<operation>" entry; none when there is none.
template <typename Map>
std::optional<bool> ownOperationSwitch(const Map& operationEnabled, std::string_view toolName,
                                       std::string_view operation) {
  auto it = operationEnabled.find(operationKey(toolName, operation));
  if (it == operationEnabled.end()) return std::nullopt;
  return it->second;
}

// An operation's switch as the daemon reads it: its own entry, on when there is none. The
// operation runs only while its tool's switch is on as well.
template <typename Map>
bool isOperationSwitchOn(const Map& operationEnabled, std::string_view toolName, std::string_view operation) {
  return ownOperationSwitch(operationEnabled, toolName, operation).value_or(true);
}

}  // namespace qd::ToolSwitches
