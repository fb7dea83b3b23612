/*
 * Maps --profile values to client profiles and chooses which of the daemon's tools a profile
 * offers, and under which names. A profile offers each tool whose name starts with its prefix,
 * minus that prefix, and two profiles also keep certain other names unchanged; "all" offers every
 * tool as named. Each offered tool keeps the daemon's own name, so calls are forwarded under the
 * name the daemon knows.
 */
#include "daemon/cli/client_profile.h"

#include <array>
#include <utility>

#include "daemon/cli/arguments.h"
#include "daemon/runtime/text_trim.h"
#include "daemon/utilities/unicode_text.h"

namespace qd {
namespace {

// Table order is also the order the unknown-profile warning lists the names in.
constexpr std::array<std::pair<ClientProfile, std::string_view>, 9> kProfileNames{{
    {ClientProfile::all, "all"},
    {ClientProfile::tinderbox, "tinderbox"},
    {ClientProfile::bookends, "bookends"},
    {ClientProfile::devonthink, "devonthink"},
    {ClientProfile::omnifocus, "omnifocus"},
    {ClientProfile::routerCore, "router-core"},
    {ClientProfile::tbxNav, "tbx-nav"},
    {ClientProfile::tbxDoc, "tbx-doc"},
    {ClientProfile::tbxExport, "tbx-export"},
}};

// The router's own tools come first, so the first twelve are the router-owned ones.
constexpr std::array<std::string_view, 25> kDaemonOwnedNames{
    "health_check", "daemon_self_check", "queue_status", "identify", "agents",     "notify",   "log_message",
    "sync_claude_hook", "print_document", "tasks",   "workstreams", "jobs",     "atbref",     "bookends", "devonthink",
    "omnifocus",    "time_now",          "time_convert", "contacts", "notes",      "messages", "mail",
    "reminders",    "calendar",          "maps"};
// isRouterOwnedToolName looks only at this many leading entries of kDaemonOwnedNames, so
// router-owned names must stay at its front.
constexpr std::size_t kRouterOwnedCount = 12;

constexpr std::array<std::string_view, 5> kExcludedFromTinderbox{"router_", "tbx_", "bookends_", "devonthink_",
                                                                  "omnifocus_"};

// substr clamps to the name's length, so a name shorter than the prefix does not match; an empty
// prefix matches every name.
bool startsWith(std::string_view name, std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; }

OfferedTool offeredAs(const MCPTool& tool, std::string offeredName) {
  // The second field keeps the daemon's name while the definition takes the offered one.
  OfferedTool offered{tool, tool.name};
  offered.definition.name = std::move(offeredName);
  return offered;
}

// A name the "tinderbox" profile offers as it is: none of the other profiles' prefixes and
// not one the daemon owns.
bool isTinderboxPassThrough(std::string_view name) {
  for (std::string_view other : kExcludedFromTinderbox) {
    if (startsWith(name, other)) return false;
  }
  return !isDaemonOwnedToolName(name);
}

std::string_view prefixOf(ClientProfile profile) {
  switch (profile) {
    case ClientProfile::bookends: return "bookends_";
    case ClientProfile::devonthink: return "devonthink_";
    case ClientProfile::omnifocus: return "omnifocus_";
    case ClientProfile::routerCore: return "router_";
    case ClientProfile::tbxNav: return "tbx_nav_";
    case ClientProfile::tbxDoc: return "tbx_doc_";
    case ClientProfile::tbxExport: return "tbx_export_";
    case ClientProfile::tinderbox: return "tinderbox_";
    case ClientProfile::all: break;
  }
  // Only "all" reaches this; offeredTools returns before using a prefix for it.
  return "";
}

// The profile a --profile value names, trimmed and in any case.
std::optional<ClientProfile> profileFromArgument(const std::string& value) {
  // Example: " TBX-NAV\n" is trimmed and lowercased to "tbx-nav", giving tbxNav.
  return profileFromName(unicode::lowercased(trimWhitespaceAndNewlines(value)));
}

}  // namespace

std::string_view profileName(ClientProfile profile) {
  for (const auto& [value, name] : kProfileNames) {
    if (value == profile) return name;
  }
  // Falls back to "all" for a value not in the table.
  return "all";
}

std::optional<ClientProfile> profileFromName(std::string_view name) {
  for (const auto& [value, known] : kProfileNames) {
    // Exact comparison: callers trim and lowercase first.
    if (known == name) return value;
  }
  return std::nullopt;
}

ClientProfile clientProfile(const std::vector<std::string>& args) {
  const auto value = argumentValue("--profile", args);
  // An absent option, one with no value, or an unknown name all give "all"; unknownProfileWarning
  // reports the unknown case.
  if (!value) return ClientProfile::all;
  return profileFromArgument(*value).value_or(ClientProfile::all);
}

std::optional<std::string> unknownProfileWarning(const std::vector<std::string>& args) {
  const auto value = argumentValue("--profile", args);
  // Quiet when the option is absent, has no value or names a known profile; the message shows the
  // value as typed, untrimmed.
  if (!value || profileFromArgument(*value)) return std::nullopt;
  std::string known;
  for (const auto& [profile, name] : kProfileNames) {
    if (!known.empty()) known += ", ";
    known += name;
  }
  return "Warning: --profile must be one of " + known + ", got " + *value + ". Using default: all\n";
}

std::vector<OfferedTool> stripPrefixTools(const std::vector<MCPTool>& tools, std::string_view prefix) {
  std::vector<OfferedTool> out;
  for (const MCPTool& tool : tools) {
    // Names without the prefix are dropped: "tbx_nav_open" under "tbx_nav_" is offered as "open".
    if (startsWith(tool.name, prefix)) out.push_back(offeredAs(tool, tool.name.substr(prefix.size())));
  }
  return out;
}

bool isDaemonOwnedToolName(std::string_view name) {
  for (std::string_view owned : kDaemonOwnedNames) {
    if (owned == name) return true;
  }
  return false;
}

bool isRouterOwnedToolName(std::string_view name) {
  for (std::size_t i = 0; i < kRouterOwnedCount; ++i) {
    if (kDaemonOwnedNames[i] == name) return true;
  }
  return false;
}

std::vector<OfferedTool> offeredTools(const std::vector<MCPTool>& tools, ClientProfile profile) {
  std::vector<OfferedTool> out;
  if (profile == ClientProfile::all) {
    for (const MCPTool& tool : tools) out.push_back(offeredAs(tool, tool.name));
    return out;
  }
  // Besides their prefix, two profiles keep some other names as they are.
  bool (*keptUnchanged)(std::string_view) = nullptr;
  if (profile == ClientProfile::tinderbox) keptUnchanged = isTinderboxPassThrough;
  if (profile == ClientProfile::routerCore) keptUnchanged = isRouterOwnedToolName;
  const std::string_view prefix = prefixOf(profile);
  for (const MCPTool& tool : tools) {
    // The prefix is tried first: under routerCore "router_restart" becomes "restart", while
    // "health_check" matches no prefix and is kept as it is. Stripped names may collide; all are
    // kept here, in the daemon's order.
    if (startsWith(tool.name, prefix)) {
      out.push_back(offeredAs(tool, tool.name.substr(prefix.size())));
    } else if (keptUnchanged && keptUnchanged(tool.name)) {
      out.push_back(offeredAs(tool, tool.name));
    }
  }
  return out;
}

}  // namespace qd
