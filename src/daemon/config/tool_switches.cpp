#include "daemon/config/tool_switches.h"

#include <array>

namespace qd::ToolSwitches {
namespace {

constexpr std::array<std::string_view, 3> kGroupedNoteAppTools = {"tbx_nav", "tbx_doc", "tbx_export"};

}  // namespace

bool isGroupedNoteAppTool(std::string_view toolName) {
  for (std::string_view grouped : kGroupedNoteAppTools) {
    if (toolName == grouped) return true;
  }
  return false;
}

std::optional<std::string_view> groupedToolOf(std::string_view toolName) {
  for (std::string_view grouped : kGroupedNoteAppTools) {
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

std::string operationKey(std::string_view toolName, std::string_view operation) {
  std::string key(toolName);
  key += '.';
  key += operation;
  return key;
}

}  // namespace qd::ToolSwitches
