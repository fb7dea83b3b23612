/*
 * Maps each of the three grouped note-app endpoint names to the operation set the note-app
 * provider declares for it, and answers whether an operation belongs to the provider's app-level
 * set.
 */
#include "daemon/router/tbx_operations.h"

#include "daemon/config/tool_switches.h"
#include "daemon/tinderbox/tinderbox_tool_provider.h"

namespace qd::tbx {

std::vector<std::string> endpointOperations(std::string_view toolName) {
  // The sets are ordered, so the lists come out sorted.
  const TinderboxToolProvider::OperationSet* set = nullptr;
  if (toolName == ToolSwitches::navigationTool) set = &TinderboxToolProvider::navOperations();
  if (toolName == ToolSwitches::documentTool) set = &TinderboxToolProvider::docOperations();
  if (toolName == ToolSwitches::exportTool) set = &TinderboxToolProvider::exportOperations();
  // Any name other than the three endpoints yields an empty list, not an error.
  if (!set) return {};
  return {set->begin(), set->end()};
}

bool isAppOperation(std::string_view operation) { return TinderboxToolProvider::appOperations().contains(operation); }

}  // namespace qd::tbx
