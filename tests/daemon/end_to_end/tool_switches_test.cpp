// The settings window's tool switches through the real daemon: the catalog the application
// reads over the admin channel lists every tool of the tier, switched on or off, while an
// AI client's --client bridge is offered and answered only what is switched on, whether
// the switch is a plain tool's, a grouped note-app tool's per-operation tool's or an
// operation's. The daemon runs from an installation tree of the test's own, with a client
// of the admin socket installed beside it as the application.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/admin/admin_protocol.h"
#include "daemon/utilities/atomic_file.h"
#include "support/bridge_process.h"
#include "support/daemon_process.h"
#include "support/installed_program.h"
#include "support/temp_dir.h"

namespace qd {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

class ToolSwitchesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    test::installProgram(QD_DAEMON_EXECUTABLE, tree_ / "bin" / "QuarvelDorarovDaemon");
    test::installProgram(QD_ADMIN_TEST_PEER, tree_ / "bin" / "QuarvelDorarov");
    daemon_.useExecutable(tree_ / "bin" / "QuarvelDorarovDaemon");
    // Switched off as the settings window saves them: the note app's echo, one
    // per-operation tool of a grouped note-app tool, and two operations.
    const Json saved{{"helperToolEnabled", {{"echo", false}, {"tbx_nav_build_tinderbox_note_url", false}}},
                     {"operationEnabled", {{"agents.message", false}, {"mail.send", false}}}};
    writeFileAtomically(daemon_.configuration().appSupportDir() / "tool-settings.json", dumpJson(saved),
                        AtomicWriteOptions{}.creatingFolder());
    daemon_.startAndWait();
  }
  void TearDown() override {
    daemon_.signal(SIGTERM);
    EXPECT_TRUE(daemon_.waitForExit(std::chrono::seconds(120))) << daemon_.stderrText();
  }

  // One admin request as the application makes it; its result object.
  Json admin(const std::string& method, const std::optional<Json>& params = std::nullopt) {
    const std::string socket = DaemonAdminXPCProtocol::socketPathBeside(daemon_.socketPath());
    std::vector<std::string> arguments{socket, "call", method};
    if (params) arguments.push_back(dumpJson(*params));
    const std::string line = test::runForOneLine(tree_ / "bin" / "QuarvelDorarov", arguments);
    try {
      return parseJson(line);
    } catch (const std::exception&) {
      ADD_FAILURE() << method << ": " << line;
      return Json();
    }
  }
  // The names of the application's catalog once the note app's tools are in it.
  Names catalogWithNoteApp() {
    Names names;
    for (int attempt = 0; attempt < 600; ++attempt) {
      names.clear();
      for (const Json& tool : admin("app_get_tool_catalog").value("tools", Json::array())) {
        names.insert(tool.value("name", ""));
      }
      if (names.contains("echo")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return names;
  }

  static std::string text(const Json& result) {
    if (!result.contains("content")) return "<not a result: " + dumpJson(result) + ">";
    return (result.value("isError", false) ? "error: " : "") + result["content"][0].value("text", "");
  }

  test::TempDir tree_{"tool-switches"};
  test::DaemonProcess daemon_{tree_ / "home",
                              {{"TINDERBOX_FEATURE_TIER", "dev"},
                               {"TINDERBOX_DISABLE", "0"},
                               {"TINDERBOX_MCP_PATH", QD_FIXTURE_SERVER}}};
};

TEST_F(ToolSwitchesEndToEnd, TheCatalogListsSwitchedOffToolsWhileClientsGetOnlyWhatIsOn) {
  // The application's catalog: the tools switched off, and those off by default, too.
  const Names catalog = catalogWithNoteApp();
  for (const char* tool : {"echo", "tbx_nav_build_tinderbox_note_url", "tbx_nav_note_exists", "mail", "agents",
                           "tasks", "tbx_export_print_note"}) {
    EXPECT_TRUE(catalog.contains(tool)) << tool;
  }

  test::BridgeProcess before(daemon_);
  const Names offered = before.toolNames();
  for (const char* tool : {"echo", "tbx_nav_build_tinderbox_note_url", "mail_send", "tasks"}) {
    EXPECT_FALSE(offered.contains(tool)) << tool;
  }
  for (const char* tool : {"health_check", "tbx_nav_note_exists", "mail_search", "agents"}) {
    EXPECT_TRUE(offered.contains(tool)) << tool;
  }
  const Json url{{"document", "Notes"}, {"path", "/Inbox"}};
  EXPECT_EQ(before.callTool("tbx_nav_build_tinderbox_note_url", url).value("message", ""),
            "Unknown tool: tbx_nav_build_tinderbox_note_url");
  EXPECT_EQ(text(before.callTool("identify", {{"agentName", "alice"}})), "Registered as alice (anonymous)");
  const Json message{{"operation", "message"}, {"to", "alice"}, {"message", "hi"}};
  EXPECT_EQ(text(before.callTool("agents", message)),
            "error: Error: Daemon error: Tool is disabled in settings: agents.message");
  // The daemon refuses them too, whichever name a client gives.
  test::SocketLineClient direct(daemon_.socketPath());
  for (const char* tool : {"tbx_nav_build_tinderbox_note_url", "mail_send", "echo"}) {
    const Json request{{"method", "call_tool"}, {"_requestId", 1}, {"params", {{"name", tool}, {"arguments", url}}}};
    EXPECT_EQ(parseJson(direct.request(dumpJson(request)).value_or("{}")).value("error", ""),
              std::string("Invalid parameter: Unknown tool: ") + tool);
  }

  // Switched on again from the application: answered at once, and offered to new clients.
  Json settings = admin("app_get_settings");
  settings.erase("autoDownloadUpdates");
  settings["helperToolEnabled"]["echo"] = true;
  settings["helperToolEnabled"]["tbx_nav_build_tinderbox_note_url"] = true;
  settings["operationEnabled"]["agents.message"] = true;
  settings["operationEnabled"]["mail.send"] = true;
  ASSERT_EQ(admin("app_save_settings", Json{{"settings", settings}}), (Json{{"saved", true}}));
  EXPECT_EQ(text(before.callTool("agents", message)),
            "Message queued for alice. It will be delivered when that agent next checks messages.");

  test::BridgeProcess after(daemon_);
  const Names offeredAfter = after.toolNames();
  for (const char* tool : {"echo", "tbx_nav_build_tinderbox_note_url", "mail_send"}) {
    EXPECT_TRUE(offeredAfter.contains(tool)) << tool;
  }
  EXPECT_EQ(text(after.callTool("tbx_nav_build_tinderbox_note_url", url)).rfind("tinderbox://Notes/Inbox", 0), 0u);
  EXPECT_EQ(text(after.callTool("echo", {{"text", "back"}})), "back");
  for (test::BridgeProcess* bridge : {&before, &after}) {
    bridge->closeInput();
    EXPECT_TRUE(bridge->finish().first.success());
  }
}

// A call that names no operation runs the tool's default one, and that operation's switch
// judges it: daemon_self_check's "status", named so in the catalog the settings window
// shows and saves by.
TEST_F(ToolSwitchesEndToEnd, ACallWithoutAnOperationIsJudgedByTheSwitchOfTheOneItRuns) {
  Json operations;
  for (const Json& tool : admin("app_get_tool_catalog").value("tools", Json::array())) {
    if (tool.value("name", "") == "daemon_self_check") operations = tool.value("operations", Json());
  }
  EXPECT_EQ(operations, Json({"status"}));

  test::BridgeProcess connected(daemon_);
  ASSERT_TRUE(connected.toolNames().contains("daemon_self_check"));
  const auto switchStatus = [&](bool on) {
    Json settings = admin("app_get_settings");
    settings.erase("autoDownloadUpdates");
    settings["operationEnabled"]["daemon_self_check.status"] = on;
    ASSERT_EQ(admin("app_save_settings", Json{{"settings", settings}}), (Json{{"saved", true}}));
  };
  switchStatus(false);
  for (const Json& arguments : {Json::object(), Json{{"operation", "status"}}}) {
    SCOPED_TRACE(dumpJson(arguments));
    EXPECT_EQ(text(connected.callTool("daemon_self_check", arguments)),
              "error: Error: Daemon error: Tool is disabled in settings: daemon_self_check.status");
  }
  // The tool stays offered whole, as a tool whose other operations are on would.
  test::BridgeProcess later(daemon_);
  EXPECT_TRUE(later.toolNames().contains("daemon_self_check"));
  EXPECT_EQ(text(later.callTool("daemon_self_check", Json::object())),
            "error: Error: Daemon error: Tool is disabled in settings: daemon_self_check.status");

  switchStatus(true);
  for (const Json& arguments : {Json::object(), Json{{"operation", "status"}}}) {
    SCOPED_TRACE(dumpJson(arguments));
    const std::string answer = text(connected.callTool("daemon_self_check", arguments));
    EXPECT_TRUE(answer.find("socketPath") != std::string::npos) << answer;
  }
  for (test::BridgeProcess* bridge : {&connected, &later}) {
    bridge->closeInput();
    EXPECT_TRUE(bridge->finish().first.success());
  }
}

}  // namespace
}  // namespace qd
