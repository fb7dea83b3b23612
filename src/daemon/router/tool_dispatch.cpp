// Helper then provider dispatch of an accepted call, the feature switches that guard the
// helper tools, and the entry of the grouped note-app tools.

#include <algorithm>
#include <set>

#include "daemon/config/tool_switches.h"
#include "daemon/core/daemon_error.h"
#include "daemon/router/access_policy.h"
#include "daemon/router/router.h"
#include "daemon/router/router_internal.h"
#include "daemon/router/tbx_operations.h"
#include "daemon/runtime/text_trim.h"
#include "daemon/utilities/tool_availability.h"

namespace qd {
namespace {

// Joins the names with ", " and no separator at either end, so {"a", "b"} gives "a, b" and an
// empty list gives "".
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
  return text;
}

}  // namespace

// Returns nullopt for a name that is not a helper tool, so the caller can try the providers next.
// A helper name must pass three checks in this order: the tier's catalog, the current switches and
// the feature gate. It then goes to the core helpers, and only when they answer nothing to the
// work-tracking helpers, whose answer is returned as it is.
asio::awaitable<std::optional<Json>> TinderboxDaemon::handleHelperTool(std::string clientId, std::string toolName,
                                                                       Json arguments) {
  if (!router::isHelperToolName(toolName)) co_return std::nullopt;
  // Hidden by the tier; then the switches as they are now (the settings may have changed
  // while the call waited).
  if (!catalogHelperToolNames_.contains(toolName)) throw DaemonError::toolDisabled(toolName);
  // The arguments are passed too, and the error names whatever name the switches report, which may
  // differ from toolName.
  if (std::optional<std::string> off = switchedOffName(toolSettingsStore_.currentRef(), toolName, arguments)) {
    throw DaemonError::toolDisabled(*off);
  }
  // Throws featureDisabled, rather than toolDisabled, when the tool's feature group is off in the
  // settings.
  ensureFeatureEnabled(toolName);
  std::optional<Json> result = co_await handleCoreHelperTool(clientId, toolName, arguments);
  if (result) co_return result;
  co_return co_await handleWorkTrackingHelperTool(std::move(clientId), std::move(toolName), std::move(arguments));
}

// A tool may sit in several rows ("agents" is in both messaging and agent coordination). The first
// disabled row that lists it, in table order, names the feature: "agents" with both features off
// reports "messaging". A tool in no row always passes.
void TinderboxDaemon::ensureFeatureEnabled(const std::string& toolName) const {
  const ToolSettings& settings = toolSettingsStore_.currentRef();
  struct Row {
    std::vector<std::string_view> tools;
    bool enabled;
    const char* feature;
  };
  const Row rows[] = {
      {{"sync_claude_hook"}, settings.enableHookSync, "hook sync"},
      {{"notify", "agents"}, settings.enableMessaging, "messaging"},
      {{"identify", "agents", "tasks", "workstreams", "jobs"}, settings.enableAgentCoordination, "agent coordination"},
      {{"log_message"}, settings.enableLogging, "logging"},
  };
  for (const Row& row : rows) {
    if (!row.enabled && std::find(row.tools.begin(), row.tools.end(), toolName) != row.tools.end()) {
      throw DaemonError::featureDisabled(row.feature);
    }
  }
}

// Grouped note-app tools skip the availability check and the provider loop. For any other tool,
// providers are asked in registry order. One whose canHandle is true but whose handle returns
// nullopt lets the next one try, and the result is nullopt when none answers.
asio::awaitable<std::optional<Json>> TinderboxDaemon::handleProviderTool(std::string clientId, std::string toolName,
                                                                         Json arguments) {
  // The switches as they are now: the settings may have changed while the call waited.
  if (std::optional<std::string> off = switchedOffName(toolSettingsStore_.currentRef(), toolName, arguments)) {
    throw DaemonError::toolDisabled(*off);
  }
  if (ToolSwitches::isGroupedNoteAppTool(toolName)) {
    co_return co_await handleUnifiedTbxEndpointTool(std::move(toolName), std::move(arguments));
  }
  if (!ToolAvailability::isAvailable(toolName)) {
    throw DaemonError::featureDisabled("app unavailable for tool: " + toolName);
  }
  // A copy of the list: a provider's call suspends, and the registry may change meanwhile.
  const std::vector<std::shared_ptr<ToolProvider>> providers = providerRegistry_.providers;
  for (const std::shared_ptr<ToolProvider>& provider : providers) {
    if (!provider->canHandle(toolName)) continue;
    std::optional<Json> result = co_await provider->handle(toolName, clientId, arguments);
    if (result) co_return result;
  }
  co_return std::nullopt;
}

// The "operation" argument must be a string that is not empty after trimming, else
// missingParameter. "help" is answered before the membership test, so it works even though it is
// not a published operation. Any other operation must be published for this tool. A handler that
// yields nothing, or a tool name matching none of the three branches, ends in the same "Unknown
// ... operation" error as an unpublished name.
asio::awaitable<Json> TinderboxDaemon::handleUnifiedTbxEndpointTool(std::string toolName, Json arguments) {
  std::optional<std::string> raw = router::stringMember(arguments, "operation");
  if (!raw) throw DaemonError::missingParameter("operation");
  const std::string operation = trimWhitespaceAndNewlines(*raw);
  if (operation.empty()) throw DaemonError::missingParameter("operation");
  const std::vector<std::string> published = tbx::endpointOperations(toolName);
  // For published {a, b} on tool t the text is "t operations:\na, b".
  if (operation == "help") co_return router::textResult(toolName + " operations:\n" + joined(published));
  const std::string unknown = "Unknown " + toolName + " operation: " + operation;
  if (std::find(published.begin(), published.end(), operation) == published.end()) {
    throw DaemonError::invalidParameter(unknown);
  }
  std::optional<Json> result;
  // App operations are tested first, so they go to the runtime handler whichever grouped tool
  // published them.
  if (tbx::isAppOperation(operation)) {
    result = co_await handleTinderboxRuntime(arguments);
  } else if (toolName == ToolSwitches::navigationTool) {
    result = co_await handleTinderboxNavigationOp(operation, arguments);
  } else if (toolName == ToolSwitches::documentTool) {
    result = co_await handleTinderboxDocumentOp(operation, arguments);
  } else if (toolName == ToolSwitches::exportTool) {
    result = co_await handleTinderboxExportOp(operation, arguments);
  }
  if (!result) throw DaemonError::invalidParameter(unknown);
  co_return std::move(*result);
}

}  // namespace qd
