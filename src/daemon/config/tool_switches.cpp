/*
 * Implements the non-template helpers behind the tool switches: the table of default operations
 * and the string forms that join a tool with an operation.
 */
#include "daemon/config/tool_switches.h"

#include <array>

namespace qd::ToolSwitches {
namespace {

struct DefaultOperation {
  std::string_view tool;
  std::string_view operation;
};

// As the providers and daemon_self_check take them when a call names no operation.
constexpr std::array<DefaultOperation, 11> kDefaultOperations = {{
    {"daemon_self_check", "status"},
    {"bookends", "help"},
    {"devonthink", "help"},
    {"omnifocus", "help"},
    {"atbref", "help"},
    {"calendar", "list"},
    {"notes", "list"},
    {"reminders", "list"},
    {"mail", "unread"},
    {"messages", "unread"},
    {"maps", "search"},
}};

}  // namespace

// A linear scan of eleven entries. The returned views point into string literals, so they outlive
// the call.
std::optional<std::string_view> defaultOperation(std::string_view toolName) {
  for (const DefaultOperation& entry : kDefaultOperations) {
    if (entry.tool == toolName) return entry.operation;
  }
  return std::nullopt;
}

bool isGroupedNoteAppTool(std::string_view toolName) {
  for (std::string_view grouped : groupedNoteAppTools) {
    if (toolName == grouped) return true;
  }
  return false;
}

std::optional<std::string_view> groupedToolOf(std::string_view toolName) {
  for (std::string_view grouped : groupedNoteAppTools) {
    // The length test requires at least one character after the underscore: "tbx_doc" and
    // "tbx_doc_" give none, and "tbx_doc_x" gives "tbx_doc". "tbx_navigate" gives none because the
    // character after "tbx_nav" is not '_'.
    if (toolName.size() > grouped.size() + 1 && toolName.starts_with(grouped) && toolName[grouped.size()] == '_') {
      return grouped;
    }
  }
  return std::nullopt;
}

std::string perOperationToolName(std::string_view toolName, std::string_view operation) {
  std::string name(toolName);
  name += '_';
  name += operation;
  return name;
}

// The '.' separator keeps switch keys apart from per-operation tool names, which are joined with
// '_'.
std::string operationKey(std::string_view toolName, std::string_view operation) {
  std::string key(toolName);
  key += '.';
  key += operation;
  return key;
}

}  // namespace qd::ToolSwitches
