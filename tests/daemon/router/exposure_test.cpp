// What a client is offered and may call: exposed names and collisions, per-operation
// tools, the access policy by every name a write goes by, and one call through the
// daemon's own socket.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "daemon/core/daemon_error.h"
#include "daemon/runtime/io_thread.h"
#include "daemon/utilities/tool_availability.h"
#include "daemon_fixture.h"
#include "support/daemon_process.h"

namespace qd {
namespace {

using Names = std::vector<std::string>;

MCPTool toolWithOperation(const std::string& name) {
  MCPTool tool;
  tool.name = name;
  tool.description = name + " does things";
  tool.inputSchema.type = "object";
  tool.inputSchema.properties = Json{{"operation", {{"type", "string"}}}, {"title", {{"type", "string"}, {"required", true}}}};
  tool.inputSchema.required = Names{"operation"};
  return tool;
}

// A provider whose tools declare operations, as the note app's and the applications'
// providers do; it records every call it answers.
class OperationsProvider : public ToolProvider {
 public:
  std::string providerID() const override { return "operations"; }
  std::vector<MCPTool> tools() const override {
    MCPTool plain = toolWithOperation("x_a");
    plain.inputSchema.properties->erase("operation");
    plain.inputSchema.required.reset();
    return {plain, toolWithOperation("x"), toolWithOperation("omnifocus"), toolWithOperation("tbx_doc"),
            toolWithOperation("tbx_export")};
  }
  FeatureTier featureTier() const override { return FeatureTier::release; }
  OperationsMap availableOperations() const override {
    return {{"x", {"help", "a", "b"}},
            {"omnifocus", {"add_task", "list_tasks"}},
            {"tbx_doc",
             {"close_tinderbox_document", "delete_note", "list_tinderbox_windows", "open_tinderbox",
              "open_tinderbox_document", "quit_tinderbox", "restart_tinderbox", "save_tinderbox_document"}},
            {"tbx_export", {"print_note"}}};
  }
  bool canHandle(std::string_view toolName) const override {
    return toolName == "x" || toolName == "x_a" || toolName == "omnifocus";
  }
  asio::awaitable<std::optional<Json>> handle(std::string toolName, std::string, Json arguments) override {
    calls.push_back({toolName, arguments});
    co_return Json{{"content", Json::array({Json{{"type", "text"}, {"text", "answered " + toolName}}})}};
  }
  std::vector<std::pair<std::string, Json>> calls;
};

// OmniFocus installed below an install root of the test's own, so its tool is offered.
class OmniFocusInstalled {
 public:
  OmniFocusInstalled() {
    std::filesystem::create_directories(root_ / "Applications/OmniFocus.app");
    ToolAvailability::setInstallRoot(root_.path());
  }
  ~OmniFocusInstalled() { ToolAvailability::setInstallRoot("/"); }
  OmniFocusInstalled(const OmniFocusInstalled&) = delete;
  OmniFocusInstalled& operator=(const OmniFocusInstalled&) = delete;

 private:
  test::TempDir root_{"apps"};
};

class ExposureTest : public test::DaemonFixture {
 protected:
  ExposureTest() {
    daemon_->providerRegistry().providers.push_back(provider_);
    saveSettings([](ToolSettings& s) { s.helperToolEnabled["tbx_export"] = true; });  // off by default
  }

  Json listed(const std::string& clientId = "client-0") {
    return reply(R"({"method":"list_tools","_requestId":2})", clientId)["tools"];
  }
  Names listedNames(const std::string& clientId = "client-0") {
    Names names;
    for (const Json& tool : listed(clientId)) names.push_back(tool["name"]);
    return names;
  }
  bool isListed(const std::string& name, const std::string& clientId = "client-0") {
    const Names names = listedNames(clientId);
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  void grant(const std::string& category, bool read, bool write) {
    saveSettings([&](ToolSettings& s) { s.defaultCategoryPolicy[category] = CategoryPolicy{read, write}; });
  }
  // The error a dispatcher throws, or a marker of its answer.
  std::string directError(asio::awaitable<std::optional<Json>> dispatch) {
    try {
      std::optional<Json> answer = test::runAwaitable(io_, std::move(dispatch));
      return answer ? "<answered: " + dumpJson(*answer) + ">" : "<no answer>";
    } catch (const Error& e) {
      return e.description();
    }
  }
  std::string accessError(const std::string& tool, const Json& arguments) {
    try {
      daemon_->validateToolAccess("client-0", tool, arguments);
    } catch (const DaemonError& e) {
      return e.description();
    }
    return "allowed";
  }

  OmniFocusInstalled omniFocus_;
  std::shared_ptr<OperationsProvider> provider_ = std::make_shared<OperationsProvider>();
};

TEST_F(ExposureTest, PerOperationToolsReplaceGroupedOnesAndTheFirstNameWins) {
  const Json tools = listed();
  std::map<std::string, Json> byName;
  for (const Json& tool : tools) byName[tool["name"]] = tool;
  EXPECT_FALSE(byName.contains("x"));
  EXPECT_FALSE(byName.contains("x_help"));
  EXPECT_TRUE(byName.contains("x_b"));
  EXPECT_FALSE(byName.contains("omnifocus"));
  EXPECT_TRUE(byName.contains("omnifocus_add_task"));
  // The plain tool x_a came first: its own schema, not the per-operation one.
  EXPECT_EQ(byName["x_a"]["description"], "x_a does things");
  // Per-operation: "operation" gone, the lifted flag in "required", the router's description.
  EXPECT_EQ(byName["x_b"]["inputSchema"], Json::parse(R"({"type":"object","properties":{"title":{"type":"string"}},"required":["title"]})"));
  EXPECT_EQ(byName["x_b"]["description"], "Tinderbox operation b.");
  EXPECT_EQ(byName["tbx_export_print_note"]["inputSchema"]["required"], Json({"document", "notePath"}));
  EXPECT_EQ(byName["tbx_doc_open_tinderbox_document"]["inputSchema"]["required"], Json({"filePath"}));
  // Every name is offered once.
  Names names = listedNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());

  EXPECT_EQ(text(call("x_b", {{"title", "t"}, {"operation", "a"}})), "answered x");
  ASSERT_EQ(provider_->calls.size(), 1u);
  EXPECT_EQ(provider_->calls[0].second, (Json{{"title", "t"}, {"operation", "b"}}));  // forced, not the client's
  EXPECT_EQ(error(call("x")), "Invalid parameter: Unknown tool: x");
}

// Read-only grants for the note-app category and for OmniFocus's: every write is hidden
// from the list and refused when called, whichever name it goes by.
TEST_F(ExposureTest, AReadOnlyGrantLetsNoWriteThroughUnderAnyName) {
  grant("tinderbox", true, false);
  grant("omnifocus", true, false);
  struct Case {
    const char* exposed;
    bool offered;
  };
  const Case cases[] = {
      {"x_a", true},
      {"x_b", true},
      {"omnifocus_list_tasks", true},
      {"omnifocus_add_task", false},
      {"tbx_doc_list_tinderbox_windows", true},
      {"tbx_doc_open_tinderbox_document", false},
      {"tbx_doc_save_tinderbox_document", false},
      {"tbx_doc_close_tinderbox_document", false},
      {"tbx_doc_delete_note", false},
      {"tbx_doc_open_tinderbox", false},
      {"tbx_doc_restart_tinderbox", false},
      {"tbx_doc_quit_tinderbox", false},
      {"tbx_export_print_note", true},
  };
  const Names names = listedNames();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exposed);
    EXPECT_EQ(std::find(names.begin(), names.end(), c.exposed) != names.end(), c.offered);
    if (!c.offered) {
      EXPECT_EQ(error(call(c.exposed)), std::string("Invalid parameter: Unknown tool: ") + c.exposed);
    }
  }
  // The check of one call judges the grouped name, the exposed name and the operation,
  // also for a grouped tool called whole with an operation in any letter case.
  const std::string denied = "Feature is disabled in settings: policy denied write for category tinderbox";
  EXPECT_EQ(accessError("tbx_doc", {{"operation", "save_tinderbox_document"}}), denied);
  EXPECT_EQ(accessError("tbx_doc", {{"operation", " quit_tinderbox "}}), denied);
  EXPECT_EQ(accessError("omnifocus", {{"operation", "Add_Task"}}),
            "Feature is disabled in settings: policy denied write for category omnifocus");
  EXPECT_EQ(accessError("omnifocus", {{"operation", "list_tasks"}}), "allowed");
  EXPECT_EQ(accessError("tbx_doc", {{"operation", "list_tinderbox_windows"}}), "allowed");
  // Apple tools keep their own category.
  grant("apple", true, false);
  EXPECT_EQ(accessError("mail", {{"operation", "send"}}),
            "Feature is disabled in settings: policy denied write for category apple");
  EXPECT_TRUE(provider_->calls.empty());
}

// An application's tools, the grouped tool and the names clients see, fall in that
// application's category, not the note app's: a grant on one governs none of the other's.
TEST_F(ExposureTest, AnApplicationsToolsFallInItsOwnCategory) {
  grant("tinderbox", false, false);
  EXPECT_FALSE(isListed("x_a"));
  EXPECT_TRUE(isListed("omnifocus_add_task"));
  EXPECT_TRUE(isListed("omnifocus_list_tasks"));
  EXPECT_EQ(accessError("omnifocus", {{"operation", "add_task"}}), "allowed");

  grant("tinderbox", true, true);
  grant("omnifocus", false, false);
  EXPECT_TRUE(isListed("x_a"));
  EXPECT_FALSE(isListed("omnifocus_list_tasks"));
  EXPECT_EQ(accessError("omnifocus", {{"operation", "list_tasks"}}),
            "Feature is disabled in settings: policy denied read for category omnifocus");
  EXPECT_TRUE(provider_->calls.empty());
}

TEST_F(ExposureTest, ReadWriteToolsNeedOnlyReadAndHelperOperationsAreJudgedPerCall) {
  grant("tinderbox", false, true);
  grant("omnifocus", false, true);
  EXPECT_FALSE(isListed("x_a"));  // readwrite counts as a read
  // A grouped tool is judged without an operation first: a read, so hidden whole.
  EXPECT_FALSE(isListed("omnifocus_add_task"));
  grant("tinderbox", true, false);
  EXPECT_EQ(text(call("x_a")), "answered x_a");

  saveSettings([](ToolSettings& s) { s.helperToolEnabled["jobs"] = true; });
  grant("router", true, false);
  EXPECT_EQ(accessError("jobs", {{"operation", "enqueue"}}),
            "Feature is disabled in settings: policy denied write for category router");
  EXPECT_EQ(accessError("jobs", {{"operation", "status"}}), "allowed");
  EXPECT_FALSE(isListed("notify"));
  EXPECT_TRUE(isListed("health_check"));
  saveSettings([](ToolSettings& s) { s.helperToolEnabled["health_check"] = false; });
  EXPECT_EQ(accessError("health_check", Json::object()), "Tool is disabled in settings: health_check");
}

// What the settings window shows off is off for clients, whichever switch it is: a
// per-operation tool of a grouped note-app tool, or an operation of an application tool or
// of a helper tool. Such a name is not offered; a call that still reaches one is refused
// as switched off, naming the tool and operation; switched on, it is offered and answered.
TEST_F(ExposureTest, SwitchedOffPerOperationToolsAndOperationsAreNeitherOfferedNorAnswered) {
  saveSettings([](ToolSettings& s) {
    s.helperToolEnabled["tbx_doc_delete_note"] = false;
    s.operationEnabled["x.b"] = false;
    s.operationEnabled["agents.message"] = false;
  });
  const Names names = listedNames();
  for (const auto& [name, offered] : std::vector<std::pair<std::string, bool>>{{"tbx_doc_delete_note", false},
                                                                              {"tbx_doc_list_tinderbox_windows", true},
                                                                              {"x_b", false},
                                                                              {"x_a", true},
                                                                              {"agents", true}}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), name) != names.end(), offered) << name;
  }
  EXPECT_EQ(error(call("x_b")), "Invalid parameter: Unknown tool: x_b");
  // By the internal name, with the operation as the tool reads it.
  EXPECT_EQ(accessError("tbx_doc", {{"operation", " delete_note"}}), "Tool is disabled in settings: tbx_doc_delete_note");
  EXPECT_EQ(accessError("x", {{"operation", "B"}}), "Tool is disabled in settings: x.b");
  EXPECT_EQ(error(call("agents", {{"operation", "message"}, {"to", "bob"}, {"message", "hi"}})),
            "Tool is disabled in settings: agents.message");
  EXPECT_EQ(text(call("agents", {{"operation", "help"}})).rfind("Operations: ", 0), 0u);
  // The dispatchers look again: the settings may change while a call waits in the queue.
  EXPECT_EQ(directError(daemon_->handleProviderTool("client-0", "tbx_doc", Json{{"operation", "delete_note"}})),
            "Tool is disabled in settings: tbx_doc_delete_note");
  EXPECT_EQ(directError(daemon_->handleHelperTool("client-0", "agents", Json{{"operation", "message"}})),
            "Tool is disabled in settings: agents.message");
  EXPECT_TRUE(provider_->calls.empty());

  saveSettings([](ToolSettings& s) {
    s.helperToolEnabled["tbx_doc_delete_note"] = true;
    s.operationEnabled["x.b"] = true;
    s.operationEnabled.erase("agents.message");
  });
  EXPECT_TRUE(isListed("tbx_doc_delete_note"));
  EXPECT_EQ(text(call("x_b")), "answered x");
  EXPECT_EQ(error(call("agents", {{"operation", "message"}, {"to", "bob"}, {"message", "hi"}})),
            "Agent not identified - call identify tool first");  // answered by the tool
}

// A grouped note-app tool's own switch stands for its per-operation tools that have none.
TEST_F(ExposureTest, AGroupedToolsSwitchIsTheDefaultOfItsPerOperationTools) {
  saveSettings([](ToolSettings& s) {
    s.helperToolEnabled["tbx_doc"] = false;
    s.helperToolEnabled["tbx_doc_delete_note"] = true;
  });
  EXPECT_TRUE(isListed("tbx_doc_delete_note"));
  EXPECT_FALSE(isListed("tbx_doc_list_tinderbox_windows"));
  EXPECT_EQ(accessError("tbx_doc", {{"operation", "list_tinderbox_windows"}}),
            "Tool is disabled in settings: tbx_doc_list_tinderbox_windows");
  EXPECT_EQ(accessError("tbx_doc", {{"operation", "delete_note"}}), "allowed");
}

// The settings window greys an application's tools while the application is missing; the
// daemon, by the same rule, does not offer or answer them.
TEST_F(ExposureTest, AnApplicationsToolsAreOfferedOnlyWhileItIsInstalled) {
  EXPECT_TRUE(isListed("omnifocus_list_tasks"));
  ToolAvailability::setInstallRoot(home_ / "no-applications");
  EXPECT_FALSE(isListed("omnifocus_list_tasks"));
  EXPECT_EQ(error(call("omnifocus_list_tasks")), "Invalid parameter: Unknown tool: omnifocus_list_tasks");
  EXPECT_EQ(directError(daemon_->handleProviderTool("client-0", "omnifocus", Json{{"operation", "list_tasks"}})),
            "Feature is disabled in settings: app unavailable for tool: omnifocus");
  EXPECT_TRUE(provider_->calls.empty());
}

TEST_F(ExposureTest, AnAgentsPolicyAppliesOnceTheClientIdentifies) {
  saveSettings([](ToolSettings& s) { s.agentCategoryPolicy["alice"]["omnifocus"] = CategoryPolicy{true, false}; });
  EXPECT_TRUE(isListed("omnifocus_add_task"));
  EXPECT_EQ(text(call("identify", {{"agentName", "alice"}})), "Registered as alice (anonymous)");
  EXPECT_FALSE(isListed("omnifocus_add_task"));
  EXPECT_TRUE(isListed("omnifocus_add_task", "client-1"));  // another client is not alice
  EXPECT_EQ(error(call("omnifocus_add_task")), "Invalid parameter: Unknown tool: omnifocus_add_task");
}

class ReleaseFallbackTest : public test::DaemonFixture {
 protected:
  ReleaseFallbackTest() : DaemonFixture("release") {}
};

// Before any catalog is built, the release tier offers no helper tool it would refuse.
TEST_F(ReleaseFallbackTest, TheEmptyCatalogFallbackHidesWhatTheTierHides) {
  ASSERT_TRUE(daemon_->discoveredTools().empty());
  const Json tools = reply(R"({"method":"list_tools"})")["tools"];
  ASSERT_FALSE(tools.empty());
  for (const Json& tool : tools) {
    SCOPED_TRACE(dumpJson(tool));
    EXPECT_FALSE(TinderboxDaemon::releaseHiddenHelperTools().contains(tool["name"].get<std::string>()));
  }
}

// The whole road once through the daemon's socket: started in-process, a provider with
// operations registered, a raw socket client lists and calls a per-operation tool.
TEST(ExposureEndToEnd, APerOperationToolIsListedAndReachesItsProviderWithTheOperation) {
  test::TempDir home("exposure-e2e");
  OmniFocusInstalled omniFocus;
  Configuration configuration(test::daemonEnvironment(home, "dev"));
  IoThread io;
  std::shared_ptr<TinderboxDaemon> daemon = TinderboxDaemon::create(io.executor(), configuration);
  auto provider = std::make_shared<OperationsProvider>();
  // Alone in the list: the daemon's own providers would answer "omnifocus" with other
  // operations.
  daemon->providerRegistry().providers = {provider};
  asio::co_spawn(io.executor(), daemon->start(), asio::use_future).get();

  {
    test::SocketLineClient client(configuration.socketPath());
    const Json listedReply = parseJson(client.request(R"({"method":"list_tools","_requestId":1})").value_or("null"));
    Names names;
    for (const Json& tool : listedReply["tools"]) names.push_back(tool["name"]);
    EXPECT_NE(std::find(names.begin(), names.end(), "omnifocus_list_tasks"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "omnifocus"), names.end());
    const Json called = parseJson(
        client
            .request(R"({"method":"call_tool","_requestId":2,"params":{"name":"omnifocus_list_tasks","arguments":{"title":"a"}}})")
            .value_or("null"));
    EXPECT_EQ(called["_requestId"], 2);
    ASSERT_TRUE(called.contains("content")) << called;
    EXPECT_EQ(called["content"][0]["text"], "answered omnifocus");
  }
  asio::co_spawn(io.executor(), daemon->shutdown(), asio::use_future).get();
  // The provider is touched only on the io thread; read it once the daemon has stopped.
  std::promise<std::vector<std::pair<std::string, Json>>> seen;
  asio::post(io.executor(), [&] { seen.set_value(provider->calls); });
  const auto calls = seen.get_future().get();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].second, (Json{{"title", "a"}, {"operation", "list_tasks"}}));
  io.stop();
}

}  // namespace
}  // namespace qd
