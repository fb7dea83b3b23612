/*
 * Decides which tool calls the switches and category policies allow a given client and agent, both
 * for the offered list and for each call made. callCapability decides whether a call writes, using
 * its arguments, its exposed name and its operation, and deniedPermission weighs that against the
 * category policy. switchedOffName checks the tool and operation switches. isOfferedByPolicy
 * filters catalog tools before their names are bound. bindingsAllowedByPolicy filters the bound
 * names afterwards, repeating both checks with each binding's forced operation as the call's
 * arguments.
 */
#include "daemon/router/access_policy.h"

#include <algorithm>
#include <array>

#include "daemon/config/tool_switches.h"
#include "daemon/router/tbx_operations.h"
#include "daemon/runtime/text_trim.h"
#include "daemon/utilities/tool_availability.h"
#include "daemon/utilities/unicode_text.h"

namespace qd {
namespace {

// tbx_doc operations that count as writes whatever ToolAvailability reports; they are compared
// with the lower-cased operation.
constexpr std::array<std::string_view, 7> kDocumentToolWrites = {
    "open_tinderbox_document", "save_tinderbox_document", "close_tinderbox_document", "delete_note",
    "restart_tinderbox",       "open_tinderbox",          "quit_tinderbox"};

// The operation as the dispatchers compare it (trimmed); empty when there is none.
std::string trimmedOperationOf(const Json& arguments) {
  // Arguments that are not an object, or an operation that is not a string, count as no operation.
  if (!arguments.is_object()) return {};
  auto it = arguments.find("operation");
  if (it == arguments.end() || !it->is_string()) return {};
  return trimWhitespaceAndNewlines(it->get_ref<const std::string&>());
}

// Lower-cased as well, so that a letter case a provider may accept never hides a write
// fragment.
std::string operationOf(const Json& arguments) { return unicode::lowercased(trimmedOperationOf(arguments)); }

// Only an exact "write" counts; "read" and "readwrite" do not.
bool isWrite(const std::string& capability) { return capability == "write"; }

}  // namespace

std::string callCapability(const std::string& internalName, const Json& arguments) {
  // The check ends early when the tool already writes with these arguments.
  const std::string own = ToolAvailability::capability(internalName, arguments);
  if (isWrite(own)) return own;
  const std::string operation = operationOf(arguments);
  // Without an operation, the tool's own answer stands.
  if (operation.empty()) return own;
  if (internalName == ToolSwitches::documentTool) {
    for (std::string_view write : kDocumentToolWrites) {
      if (operation == write) return "write";
    }
  }
  // Example: tool "mail" with operation " Send " yields "send". "mail_send" is tried, then "send",
  // both without arguments, and either one reporting write makes the call a write.
  if (isWrite(ToolAvailability::capability(internalName + "_" + operation)) ||
      isWrite(ToolAvailability::capability(operation))) {
    return "write";
  }
  return own;
}

std::optional<std::string> deniedPermission(const ToolSettings& settings, const std::string& clientId,
                                            const std::optional<std::string>& agentName,
                                            const std::string& internalName, const Json& arguments) {
  const std::string category = ToolAvailability::appCategory(internalName);
  const bool needsWrite = isWrite(callCapability(internalName, arguments));
  const CategoryPolicy policy = settings.categoryPolicy(clientId, agentName, category);
  // A writing call is judged by the write flag alone and any other call by read: under {read:
  // true, write: false} a read passes and a write returns "write".
  if (needsWrite ? policy.write : policy.read) return std::nullopt;
  return needsWrite ? "write" : "read";
}

std::optional<std::string> switchedOffName(const ToolSettings& settings, const std::string& internalName,
                                           const Json& arguments) {
  // Only trimmed here, so the grouped tools' published list is searched in the letter case the
  // caller gave.
  std::string operation = trimmedOperationOf(arguments);
  if (ToolSwitches::isGroupedNoteAppTool(internalName)) {
    const std::vector<std::string> published = tbx::endpointOperations(internalName);
    // binary_search needs endpointOperations to return a sorted list. An empty or unpublished
    // operation returns none here and is left to the tool itself.
    if (!std::binary_search(published.begin(), published.end(), operation)) return std::nullopt;
    std::string perOperationTool = ToolSwitches::perOperationToolName(internalName, operation);
    if (settings.isEnabled(perOperationTool)) return std::nullopt;
    return perOperationTool;
  }
  // The tool's own switch is checked first, so an off tool is reported as "mail" rather than
  // "mail.send".
  if (!settings.isEnabled(internalName)) return internalName;
  // A call that names no operation runs the tool's default one, so that one's switch
  // judges it.
  if (operation.empty()) {
    const std::optional<std::string_view> fallback = ToolSwitches::defaultOperation(internalName);
    if (!fallback) return std::nullopt;
    operation = *fallback;
  }
  // Both the given form and its lower-cased form must be on. "Send" checks "mail.Send", then
  // "mail.send", and is refused if either is off.
  for (const std::string& form : {operation, unicode::lowercased(operation)}) {
    if (!settings.isOperationEnabled(internalName, form)) return ToolSwitches::operationKey(internalName, form);
  }
  return std::nullopt;
}

bool isOfferedByPolicy(const MCPTool& tool, const ToolSettings& settings, const std::string& clientId,
                       const std::optional<std::string>& agentName) {
  // One static empty object stands for a call without arguments.
  static const Json noArguments = Json::object();
  // Grouped tools skip the whole-tool switch here because their per-operation switches are applied
  // to their bindings.
  if (!ToolSwitches::isGroupedNoteAppTool(tool.name) && !settings.isEnabled(tool.name)) return false;
  if (!ToolAvailability::isAvailable(tool.name)) return false;
  return !deniedPermission(settings, clientId, agentName, tool.name, noArguments);
}

std::vector<ExternalToolBinding> bindingsAllowedByPolicy(std::vector<ExternalToolBinding> bindings,
                                                         const ToolSettings& settings, const std::string& clientId,
                                                         const std::optional<std::string>& agentName) {
  // erase_if drops the refused bindings in place, keeping the rest in order.
  std::erase_if(bindings, [&](const ExternalToolBinding& binding) {
    Json arguments = Json::object();
    // The forced operation becomes the call's arguments, so both checks see what a call under this
    // name would send.
    if (binding.forcedOperation) arguments["operation"] = *binding.forcedOperation;
    // A tool offered whole takes its operation from each call, so only its own switch
    // withholds it; the operation a call names, or the one it runs without a name, is
    // judged when it is called.
    const bool switchedOff = binding.forcedOperation
                                 ? switchedOffName(settings, binding.internalName, arguments).has_value()
                                 : !ToolSwitches::isGroupedNoteAppTool(binding.internalName) &&
                                       !settings.isEnabled(binding.internalName);
    return switchedOff || deniedPermission(settings, clientId, agentName, binding.internalName, arguments).has_value();
  });
  return bindings;
}

}  // namespace qd
