/*
 * Decodes, encodes and queries the persisted tool settings. fromJson starts from a
 * default-constructed record and overwrites it key by key through the codec helpers. It then
 * migrates one old default and merges in the default helper-tool table; toJson writes every field
 * back under the same keys. The switch lookups hand off to ToolSwitches so that every reader
 * applies one rule. categoryPolicy searches the four policy maps from the most to the least
 * specific owner.
 */
#include "daemon/config/tool_settings.h"

#include "daemon/config/tool_switches.h"
#include "daemon/utilities/json_codec.h"

namespace qd {
namespace {

using BoolMap = std::map<std::string, bool, std::less<>>;
using PolicyMaps = std::map<std::string, CategoryPolicyMap, std::less<>>;

// Every value in the object must decode as a Boolean; each entry's own name is passed to asBool as
// its context.
BoolMap readBoolMap(const Json& object, std::string_view key) {
  BoolMap out;
  for (const auto& [name, value] : codec::asObject(object, key).items()) out[name] = codec::asBool(value, name);
  return out;
}

// Each category decodes through CategoryPolicy::fromJson, so a single entry lacking "read" or
// "write" makes the whole decode throw.
CategoryPolicyMap readPolicyMap(const Json& object, std::string_view key) {
  CategoryPolicyMap out;
  for (const auto& [category, value] : codec::asObject(object, key).items()) {
    out[category] = CategoryPolicy::fromJson(value);
  }
  return out;
}

// Two levels: the owner key (a client id, an agent name or a "client|agent" key) maps to a
// category map, and the owner's name is the inner map's context.
PolicyMaps readNestedPolicyMaps(const Json& object, std::string_view key) {
  PolicyMaps out;
  for (const auto& [owner, value] : codec::asObject(object, key).items()) out[owner] = readPolicyMap(value, owner);
  return out;
}

Json policyMapJson(const CategoryPolicyMap& map) {
  Json out = Json::object();
  for (const auto& [category, policy] : map) out[category] = policy.toJson();
  return out;
}

Json nestedPolicyMapsJson(const PolicyMaps& maps) {
  Json out = Json::object();
  for (const auto& [owner, map] : maps) out[owner] = policyMapJson(map);
  return out;
}

// Null when the owner is absent or its map lacks the category, so categoryPolicy moves on to the
// next tier. A returned pointer stays valid only while the maps are not modified.
const CategoryPolicy* findPolicy(const PolicyMaps& maps, std::string_view owner, std::string_view category) {
  auto outer = maps.find(owner);
  if (outer == maps.end()) return nullptr;
  auto inner = outer->second.find(category);
  return inner == outer->second.end() ? nullptr : &inner->second;
}

}  // namespace

// Any value other than read gives "write", which covers the enum's two values.
std::string toString(ToolCapability capability) { return capability == ToolCapability::read ? "read" : "write"; }

// Case-sensitive: "Read" or " read" gives none.
std::optional<ToolCapability> toolCapabilityFromString(std::string_view raw) {
  if (raw == "read") return ToolCapability::read;
  if (raw == "write") return ToolCapability::write;
  return std::nullopt;
}

// expectObject runs first, so a non-object throws before any field is looked up.
CategoryPolicy CategoryPolicy::fromJson(const Json& json) {
  codec::expectObject(json, "CategoryPolicy");
  return CategoryPolicy{codec::requiredBool(json, "read"), codec::requiredBool(json, "write")};
}

Json CategoryPolicy::toJson() const { return Json{{"read", read}, {"write", write}}; }

// The function-local static is built once, on the first call. Only tbx_nav and tbx_doc start
// switched on.
const std::map<std::string, bool, std::less<>>& defaultHelperToolTable() {
  static const std::map<std::string, bool, std::less<>> table{
      {"calendar", false}, {"tasks", false},  {"workstreams", false}, {"jobs", false},
      {"print_document", false}, {"tbx_nav", true}, {"tbx_doc", true},      {"tbx_export", false},
  };
  return table;
}

bool ToolSettings::isEnabled(std::string_view toolName) const {
  return ToolSwitches::isToolEnabled(helperToolEnabled, requireExplicitToolEnable, toolName);
}

bool ToolSettings::isOperationEnabled(std::string_view toolName, std::string_view operation) const {
  return ToolSwitches::isOperationSwitchOn(operationEnabled, toolName, operation);
}

CategoryPolicy ToolSettings::categoryPolicy(const std::optional<std::string>& clientId,
                                            const std::optional<std::string>& agentName,
                                            std::string_view category) const {
  // Example with client "c1", agent "a" and category "mail". The combined owner "c1|a" is tried
  // only when both are given, then "c1" in clientCategoryPolicy, then "a" in agentCategoryPolicy,
  // then "mail" in the default map.
  if (clientId && agentName) {
    if (auto* p = findPolicy(clientAgentCategoryPolicy, *clientId + "|" + *agentName, category)) return *p;
  }
  if (clientId) {
    if (auto* p = findPolicy(clientCategoryPolicy, *clientId, category)) return *p;
  }
  if (agentName) {
    if (auto* p = findPolicy(agentCategoryPolicy, *agentName, category)) return *p;
  }
  if (auto it = defaultCategoryPolicy.find(category); it != defaultCategoryPolicy.end()) return it->second;
  return CategoryPolicy{true, true};
}

bool ToolSettings::allows(const std::optional<std::string>& clientId, const std::optional<std::string>& agentName,
                          std::string_view category, ToolCapability capability) const {
  return categoryPolicy(clientId, agentName, category).allows(capability);
}

ToolSettings ToolSettings::fromJson(const Json& json) {
  codec::expectObject(json, "ToolSettings");
  // Starting from a default record is what lets every absent scalar key keep its default.
  ToolSettings s;
  // A file without the key starts from an empty table; the defaults are added below,
  // after the migration has looked at what the file itself held.
  s.helperToolEnabled.clear();
  // A present map replaces the table outright; nothing is merged with the file's own entries at
  // this point.
  if (const Json* m = codec::member(json, "helperToolEnabled")) s.helperToolEnabled = readBoolMap(*m, "helperToolEnabled");
  if (const Json* m = codec::member(json, "operationEnabled")) s.operationEnabled = readBoolMap(*m, "operationEnabled");

  // The field stays untouched when the key yields no value.
  auto readBool = [&](const char* key, bool& field) {
    if (auto v = codec::optionalBool(json, key)) field = *v;
  };
  // The int64 goes through AtLeastOne's constructor, which clamps it: "maxConcurrentJobs": 0 or -3
  // reads back as 1.
  auto readLimit = [&](const char* key, AtLeastOne& field) {
    if (auto v = codec::optionalInt(json, key)) field = *v;
  };
  readBool("requireExplicitToolEnable", s.requireExplicitToolEnable);
  readBool("allowBroadcastNotifications", s.allowBroadcastNotifications);
  readLimit("maxNotificationItems", s.maxNotificationItems);
  readLimit("maxConcurrentJobs", s.maxConcurrentJobs);
  readBool("enableLogging", s.enableLogging);
  readBool("enableMessaging", s.enableMessaging);
  readBool("enableAgentCoordination", s.enableAgentCoordination);
  readBool("enableHookSync", s.enableHookSync);
  readBool("enableTinderboxPassthroughTools", s.enableTinderboxPassthroughTools);
  readBool("enableToolCallLogging", s.enableToolCallLogging);
  readBool("logToolCallsToFile", s.logToolCallsToFile);
  readBool("logToolCallsToTinderbox", s.logToolCallsToTinderbox);
  readBool("enableCustomToolManifests", s.enableCustomToolManifests);
  if (auto v = codec::optionalStringList(json, "customToolManifestDirectories")) s.customToolManifestDirectories = *v;
  readLimit("maxCustomTools", s.maxCustomTools);
  // Each present policy map replaces the default, which is empty.
  if (const Json* m = codec::member(json, "defaultCategoryPolicy")) {
    s.defaultCategoryPolicy = readPolicyMap(*m, "defaultCategoryPolicy");
  }
  if (const Json* m = codec::member(json, "clientCategoryPolicy")) {
    s.clientCategoryPolicy = readNestedPolicyMaps(*m, "clientCategoryPolicy");
  }
  if (const Json* m = codec::member(json, "agentCategoryPolicy")) {
    s.agentCategoryPolicy = readNestedPolicyMaps(*m, "agentCategoryPolicy");
  }
  if (const Json* m = codec::member(json, "clientAgentCategoryPolicy")) {
    s.clientAgentCategoryPolicy = readNestedPolicyMaps(*m, "clientAgentCategoryPolicy");
  }

  // Older versions shipped "explicit enabling required, calendar on" as their default;
  // such a file means the user never chose anything, so it becomes today's default.
  if (s.requireExplicitToolEnable && s.helperToolEnabled.size() == 1) {
    // The size test runs before the defaults are merged, which is why the table was cleared above.
    // Example: {"calendar": true} with requireExplicitToolEnable true becomes calendar false with
    // the requirement off. A second entry, or calendar false, is left as the user set it.
    if (auto it = s.helperToolEnabled.find("calendar"); it != s.helperToolEnabled.end() && it->second) {
      s.requireExplicitToolEnable = false;
      it->second = false;
    }
  }
  // try_emplace adds only the names that are missing, so the file's entries and the migrated
  // calendar keep their values. A file holding only {"tbx_nav": false} keeps false and gains the
  // other seven defaults.
  for (const auto& [name, enabled] : defaultHelperToolTable()) s.helperToolEnabled.try_emplace(name, enabled);
  return s;
}

// The limits are written through value(), so a clamped limit round-trips as at least 1; the maps
// come out as JSON objects in key order.
Json ToolSettings::toJson() const {
  Json helpers = Json::object();
  for (const auto& [name, on] : helperToolEnabled) helpers[name] = on;
  Json operations = Json::object();
  for (const auto& [name, on] : operationEnabled) operations[name] = on;
  Json directories = Json::array();
  for (const auto& d : customToolManifestDirectories) directories.push_back(d);
  return Json{
      {"helperToolEnabled", std::move(helpers)},
      {"operationEnabled", std::move(operations)},
      {"requireExplicitToolEnable", requireExplicitToolEnable},
      {"allowBroadcastNotifications", allowBroadcastNotifications},
      {"maxNotificationItems", maxNotificationItems.value()},
      {"maxConcurrentJobs", maxConcurrentJobs.value()},
      {"enableLogging", enableLogging},
      {"enableMessaging", enableMessaging},
      {"enableAgentCoordination", enableAgentCoordination},
      {"enableHookSync", enableHookSync},
      {"enableTinderboxPassthroughTools", enableTinderboxPassthroughTools},
      {"enableToolCallLogging", enableToolCallLogging},
      {"logToolCallsToFile", logToolCallsToFile},
      {"logToolCallsToTinderbox", logToolCallsToTinderbox},
      {"enableCustomToolManifests", enableCustomToolManifests},
      {"customToolManifestDirectories", std::move(directories)},
      {"maxCustomTools", maxCustomTools.value()},
      {"defaultCategoryPolicy", policyMapJson(defaultCategoryPolicy)},
      {"clientCategoryPolicy", nestedPolicyMapsJson(clientCategoryPolicy)},
      {"agentCategoryPolicy", nestedPolicyMapsJson(agentCategoryPolicy)},
      {"clientAgentCategoryPolicy", nestedPolicyMapsJson(clientAgentCategoryPolicy)},
  };
}

}  // namespace qd
