/*
 * Exercises the daemon's helper-tool routers and the grouped note-app tools through the shared
 * daemon fixture. Most cases are tables of a tool name and arguments, each checked for either a
 * reply text or an error description. Some go through the client call path, which returns error
 * replies, and some go straight to handleProviderTool or handleHelperTool, which throw. Settings
 * saved between calls change what is offered and answered, and a release-tier fixture checks that
 * tier's smaller catalog.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "daemon_fixture.h"

namespace qd {
namespace {

using RoutingTest = test::DaemonFixture;
using Names = std::vector<std::string>;

// Keeps the tools' order, so tests can compare sequences as well as membership.
Names namesOf(const std::vector<MCPTool>& tools) {
  Names names;
  for (const MCPTool& tool : tools) names.push_back(tool.name);
  return names;
}

// The helper tools a client is offered, in the catalog's order.
Names offeredHelperTools(const TinderboxDaemon& daemon) {
  // Filters the client's exposed bindings down to helper-tool names, dropping provider tools. The
  // result follows the bindings' order, which the exact-sequence expectations below depend on.
  const Names helpers = namesOf(TinderboxDaemon::allHelperTools());
  Names offered;
  for (const ExternalToolBinding& binding : daemon.exposedBindings("client-0", false)) {
    const std::string& name = binding.externalTool.name;
    if (std::find(helpers.begin(), helpers.end(), name) != helpers.end()) offered.push_back(name);
  }
  return offered;
}

// The three tools are switched on first: a switched-off helper tool is not offered, so a call
// would come back as "Unknown tool" instead of reaching its handler.
TEST_F(RoutingTest, HelperRoutersReachTheirHandlers) {
  saveSettings([](ToolSettings& s) {
    for (const char* name : {"tasks", "workstreams", "jobs"}) s.helperToolEnabled[name] = true;
  });
  struct Case {
    const char* tool;
    Json arguments;
    const char* text;   // a success's text, or
    const char* error;  // the error reply
  };
  // Exactly one of text and error is set per case. The agents router matches the operation
  // exactly, so " help" with its leading space is unknown. A non-string operation counts as
  // missing rather than unknown.
  const Case cases[] = {
      {"agents", {{"operation", "help"}},
       "Operations: help, register, whoami, list, message, check_messages, quit, start_task, update_task, "
       "complete_task, list_tasks",
       nullptr},
      {"agents", {{"operation", "bootstrap"}},
       "Operation 'bootstrap' removed \u2014 use Claude Code for agent management.", nullptr},
      {"agents", {{"operation", "create_subagent"}},
       "Operation 'create_subagent' removed \u2014 use Claude Code for agent management.", nullptr},
      {"agents", {{"operation", " help"}}, nullptr, "Invalid parameter: Unknown agents operation:  help"},
      {"agents", {{"operation", ""}}, nullptr, "Invalid parameter: Unknown agents operation: "},
      {"agents", {{"operation", 3}}, nullptr, "Missing required parameter"},
      {"workstreams", {{"operation", "help"}}, nullptr, "Invalid parameter: Unknown workstreams operation: help"},
      {"workstreams", Json::object(), nullptr, "Missing required parameter"},
      // The coordination tools reach their handlers beneath the daemon.
      {"tasks", {{"operation", "list"}}, "[]", nullptr},
      {"agents", {{"operation", "check_messages"}}, nullptr, "Agent not identified - call identify tool first"},
      {"log_message", {{"title", "T"}}, "Logged: T", nullptr},
      {"jobs", {{"operation", "list"}}, "[]", nullptr},
      {"workstreams", {{"operation", "list"}}, "[]", nullptr},
      {"daemon_self_check", {{"operation", "Status"}}, nullptr,
       "Invalid parameter: Unknown daemon_self_check operation: Status"},
  };
  for (const Case& c : cases) {
    // Goes through the client call path, so failures arrive as error replies rather than
    // exceptions.
    Json answer = call(c.tool, c.arguments);
    if (c.text) {
      EXPECT_EQ(text(answer), c.text) << c.tool << " " << c.arguments;
      // A successful answer must also carry no isError flag, not merely the right text.
      EXPECT_FALSE(answer.contains("isError"));
    } else {
      EXPECT_EQ(error(answer), c.error) << c.tool << " " << c.arguments;
    }
  }
}

// Unlike the agents router, these tools trim the operation before matching, including Unicode
// spaces. An operation that trims to nothing, or is not a string, is reported as a missing
// operation.
TEST_F(RoutingTest, GroupedNoteAppToolsCheckTheirOperationsBeforeRouting) {
  struct Case {
    const char* tool;
    Json operation;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"tbx_nav", " help ",
       "tbx_nav operations:\nbuild_tinderbox_note_url, copy_tinderbox_view, navigate_to_note, navigate_to_note_view, "
       "note_exists, open_tinderbox_url, select_tinderbox_note, set_tinderbox_view",
       nullptr},
      {"tbx_doc", "help",
       "tbx_doc operations:\nclose_tinderbox_document, delete_note, list_tinderbox_windows, open_tinderbox, "
       "open_tinderbox_document, quit_tinderbox, restart_tinderbox, save_tinderbox_document",
       nullptr},
      {"tbx_export", "help", "tbx_export operations:\nexport_document, export_note, print_note", nullptr},
      // Unicode spaces count as white space too (a no-break space pasted with the name).
      {"tbx_export", "\u3000help\u00a0", "tbx_export operations:\nexport_document, export_note, print_note", nullptr},
      {"tbx_nav", "\u00a0\u2028", nullptr, "Missing required parameter: operation"},
      {"tbx_doc", "note_exists", nullptr, "Invalid parameter: Unknown tbx_doc operation: note_exists"},
      {"tbx_nav", "restart_tinderbox", nullptr, "Invalid parameter: Unknown tbx_nav operation: restart_tinderbox"},
      {"tbx_nav", "   ", nullptr, "Missing required parameter: operation"},
      {"tbx_nav", 4, nullptr, "Missing required parameter: operation"},
      {"tbx_nav", "note_exists", nullptr, "Missing required parameter: document"},
      {"tbx_doc", "quit_tinderbox", "Stop denied: no Tinderbox supervisor active (Tinderbox connection is disabled)",
       nullptr},
      {"tbx_doc", "quit_tinderbox\u2003",
       "Stop denied: no Tinderbox supervisor active (Tinderbox connection is disabled)", nullptr},
  };
  for (const Case& c : cases) {
    // Only the operation is passed, so a known operation that needs more (note_exists without a
    // document) fails on its next parameter.
    Json arguments{{"operation", c.operation}};
    try {
      std::optional<Json> answer = test::runAwaitable(io_, daemon_->handleProviderTool("client-0", c.tool, arguments));
      // Fatal inside the loop: a dispatcher that declines a grouped tool stops the whole test at
      // that case.
      ASSERT_TRUE(answer) << c.tool;
      // The placeholder strings make a mismatch show which outcome the case expected, instead of
      // comparing against null.
      EXPECT_EQ(text(*answer), c.text ? c.text : "<expected an error>") << c.tool << " " << c.operation;
    } catch (const Error& e) {
      EXPECT_EQ(e.description(), c.error ? c.error : "<expected a text>") << c.tool << " " << c.operation;
    }
  }
}

// The tool's own switch is judged before the feature flag. With messaging off, agents fails on the
// feature, while workstreams fails on its switch.
TEST_F(RoutingTest, SettingsGuardHelperToolsToolSwitchFirstThenFeature) {
  saveSettings([](ToolSettings& s) {
    s.enableMessaging = false;
    s.helperToolEnabled["workstreams"] = false;
  });
  EXPECT_EQ(error(call("agents", {{"operation", "help"}})), "Feature is disabled in settings: messaging");
  // Switched off: not offered, so not even known to the client.
  EXPECT_EQ(error(call("workstreams", {{"operation", "list"}})), "Invalid parameter: Unknown tool: workstreams");
  std::optional<Json> direct;
  try {
    // The dispatcher is called directly, past the list filter, to show that it still refuses the
    // switched-off tool itself.
    direct = test::runAwaitable(io_, daemon_->handleHelperTool("client-0", "workstreams", Json{{"operation", "x"}}));
    ADD_FAILURE() << "a switched-off helper tool answered";
  } catch (const Error& e) {
    EXPECT_EQ(e.description(), "Tool is disabled in settings: workstreams");
  }
  saveSettings([](ToolSettings& s) {
    s.enableMessaging = true;
    s.enableAgentCoordination = false;
  });
  EXPECT_EQ(error(call("agents", {{"operation", "help"}})), "Feature is disabled in settings: agent coordination");
  // A name no router knows is not a helper tool: the providers are asked next.
  EXPECT_FALSE(test::runAwaitable(io_, daemon_->handleHelperTool("client-0", "other", Json::object())));
}

class ReleaseTierTest : public test::DaemonFixture {
 protected:
  ReleaseTierTest() : DaemonFixture("release") {}
};

TEST_F(ReleaseTierTest, ReleaseOffersOnlyTheStatusToolsAndPrintingWhenEnabled) {
  // The catalog is built before createHelperTools is read.
  buildCatalog();
  // The catalog holds what the tier shows, switched on or off; clients get what is on.
  EXPECT_EQ(namesOf(daemon_->createHelperTools()), (Names{"health_check", "daemon_self_check", "print_document"}));
  // print_document is in the release catalog but is offered only after its switch is turned on.
  EXPECT_EQ(offeredHelperTools(*daemon_), (Names{"health_check", "daemon_self_check"}));
  saveSettings([](ToolSettings& s) { s.helperToolEnabled["print_document"] = true; });
  EXPECT_EQ(offeredHelperTools(*daemon_), (Names{"health_check", "daemon_self_check", "print_document"}));
  EXPECT_EQ(error(call("identify", {{"agentName", "a"}})), "Invalid parameter: Unknown tool: identify");
}

// The same catalog of eleven names is returned whatever the switches say. Only what a client is
// offered changes.
TEST_F(RoutingTest, DevTierWithEverySwitchOnOffersAllElevenInOrder) {
  const Names all{"health_check", "daemon_self_check", "identify", "notify", "agents", "sync_claude_hook",
                  "log_message", "tasks", "workstreams", "jobs", "print_document"};
  saveSettings([](ToolSettings& s) {
    // Only entries already present in the map are flipped; no new names are added.
    for (auto& [name, enabled] : s.helperToolEnabled) enabled = true;
  });
  EXPECT_EQ(offeredHelperTools(*daemon_), all);
  // With requireExplicitToolEnable set, only tools named in the map and switched on are offered,
  // here identify alone.
  saveSettings([](ToolSettings& s) { s.requireExplicitToolEnable = true; s.helperToolEnabled = {{"identify", true}}; });
  EXPECT_EQ(offeredHelperTools(*daemon_), (Names{"identify"}));
  EXPECT_EQ(namesOf(daemon_->createHelperTools()), all);
}

TEST(HelperToolDefinitions, SchemasSerialiseAsClientsSeeThem) {
  const std::vector<MCPTool> tools = TinderboxDaemon::allHelperTools();
  // By the order listed above, index 0 is health_check, 9 is jobs and 10 is print_document.
  ASSERT_EQ(tools.size(), 11u);
  // A tool without parameters still serialises an empty properties object.
  EXPECT_EQ(tools[0].toJson()["inputSchema"], Json::parse(R"({"type":"object","properties":{}})"));
  const Json jobs = tools[9].toJson();
  EXPECT_EQ(jobs["inputSchema"]["properties"]["arguments"], Json::parse(R"({"type":"array","description":"Command arguments"})"));
  EXPECT_EQ(jobs["inputSchema"]["required"], Json::parse(R"(["operation"])"));
  EXPECT_EQ(tools[10].description, "Send a file to a macOS printer. Tier: dev \u2014 enable in settings before use.");
}

}  // namespace
}  // namespace qd
