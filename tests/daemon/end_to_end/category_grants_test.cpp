// Category grants through the real daemon and a --client bridge, with OmniFocus installed
// under an install root of the test's own and a fake osascript first on PATH that records
// each run. An application's tools fall in its own category: a read-only grant on
// "omnifocus" withholds and refuses its writes and leaves its reads, and a grant on the
// note app's category leaves the OmniFocus tools alone.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "daemon/utilities/atomic_file.h"
#include "support/bridge_process.h"
#include "support/daemon_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace qd {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

class CategoryGrantsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tree_ / "root/Applications/OmniFocus.app");
    // Exits 0 without output; one line per run in the log.
    writeFileAtomically(tree_ / "bin/osascript", "#!/bin/sh\necho run >> '" + scriptLog().string() + "'\n",
                        AtomicWriteOptions{}.withMode(0755).creatingFolder());
  }
  void TearDown() override {
    // daemon_ stays null unless startWithGrants ran, so there is nothing to stop.
    if (!daemon_) return;
    daemon_->signal(SIGTERM);
    // Waits up to 120 seconds after SIGTERM for a clean exit, and prints the daemon's stderr if it
    // does not exit.
    EXPECT_TRUE(daemon_->waitForExit(std::chrono::seconds(120))) << daemon_->stderrText();
  }

  void startWithGrants(const Json& defaultCategoryPolicy) {
    // The test's bin folder goes first on PATH so the daemon finds the fake osascript. If PATH is
    // unset, "/usr/bin:/bin" is used after it.
    const char* path = std::getenv("PATH");
    daemon_ = std::make_unique<test::DaemonProcess>(
        tree_ / "home", std::map<std::string, std::string>{
                            {"TINDERBOX_FEATURE_TIER", "dev"},
                            {"TINDERBOX_INSTALL_ROOT", (tree_ / "root").string()},
                            {"PATH", (tree_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}});
    // Switches the omnifocus tool on and logs tool calls only to the file, so lastLoggedCategory
    // can read each call's category. Only the category grant differs between the tests.
    const Json settings{{"helperToolEnabled", {{"omnifocus", true}}},
                        {"enableToolCallLogging", true},
                        {"logToolCallsToFile", true},
                        {"logToolCallsToTinderbox", false},
                        {"defaultCategoryPolicy", defaultCategoryPolicy}};
    // Written before startAndWait, so the daemon reads these settings when it starts.
    writeFileAtomically(daemon_->configuration().appSupportDir() / "tool-settings.json", dumpJson(settings),
                        AtomicWriteOptions{}.creatingFolder());
    daemon_->startAndWait();
  }

  fs::path scriptLog() const { return tree_ / "osascript-runs.log"; }
  // Counts one run per line. If the log file was never created, the stream fails and the count is
  // 0.
  std::size_t scriptRuns() const {
    std::ifstream in(scriptLog());
    std::size_t runs = 0;
    for (std::string line; std::getline(in, line);) ++runs;
    return runs;
  }
  // The category of the last record of tool-calls.log.
  std::string lastLoggedCategory() const {
    std::ifstream in(daemon_->configuration().appSupportDir() / "tool-calls.log");
    std::string line, last;
    while (std::getline(in, line)) last = line;
    // The two placeholders differ, so a failure shows whether no record was written or the record
    // lacked a category.
    return last.empty() ? "<no record>" : parseJson(last).value("category", "<none>");
  }

  // A tool that was run returns "content". A refused call is checked through its "message" or
  // "error" instead.
  static bool answered(const Json& result) { return result.contains("content"); }

  test::TempDir tree_{"category-grants"};
  std::unique_ptr<test::DaemonProcess> daemon_;
};

TEST_F(CategoryGrantsEndToEnd, AReadOnlyGrantOnAnApplicationWithholdsItsWritesAndLeavesItsReads) {
  startWithGrants(Json{{"omnifocus", {{"read", true}, {"write", false}}}});
  test::BridgeProcess bridge(*daemon_);
  const Names offered = bridge.toolNames();
  for (const char* write : {"omnifocus_add_task", "omnifocus_remove_item", "omnifocus_batch_add_items"}) {
    EXPECT_FALSE(offered.contains(write)) << write;
    // The bridge refuses a withheld tool as unknown, just as if the tool did not exist.
    EXPECT_EQ(bridge.callTool(write, {{"name", "t"}}).value("message", ""), std::string("Unknown tool: ") + write);
  }
  // Whichever name reaches the daemon.
  test::SocketLineClient direct(daemon_->socketPath());
  // The per-operation name and the grouped "omnifocus" tool with operation add_task are both
  // refused by the daemon itself, not only hidden by the bridge.
  for (const char* name : {"omnifocus_add_task", "omnifocus"}) {
    const Json request{{"method", "call_tool"},
                       {"_requestId", 1},
                       {"params", {{"name", name}, {"arguments", {{"operation", "add_task"}, {"name", "t"}}}}}};
    EXPECT_EQ(parseJson(direct.request(dumpJson(request)).value_or("{}")).value("error", ""),
              std::string("Invalid parameter: Unknown tool: ") + name);
  }
  // No refused write reached osascript.
  EXPECT_EQ(scriptRuns(), 0u);

  for (const char* read : {"omnifocus_query", "omnifocus_list_perspectives", "omnifocus_dump_database"}) {
    EXPECT_TRUE(offered.contains(read)) << read;
  }
  EXPECT_TRUE(answered(bridge.callTool("omnifocus_dump_database"))) << daemon_->stderrText();
  EXPECT_GT(scriptRuns(), 0u);
  // The log record can land after the answer, so it is polled until it names the omnifocus
  // category.
  EXPECT_TRUE(test::eventually([&] { return lastLoggedCategory() == "omnifocus"; })) << lastLoggedCategory();

  bridge.closeInput();
  // Closing the bridge's input ends it, and it must exit successfully.
  EXPECT_TRUE(bridge.finish().first.success());
}

TEST_F(CategoryGrantsEndToEnd, AGrantOnTheNoteAppsCategoryLeavesAnApplicationsToolsAlone) {
  // A read-only grant on "tinderbox" must not touch OmniFocus writes. The add_task call below runs
  // osascript and logs under "omnifocus", not under the note app's category.
  startWithGrants(Json{{"tinderbox", {{"read", true}, {"write", false}}}});
  test::BridgeProcess bridge(*daemon_);
  const Names offered = bridge.toolNames();
  for (const char* tool : {"omnifocus_add_task", "omnifocus_remove_item", "omnifocus_query"}) {
    EXPECT_TRUE(offered.contains(tool)) << tool;
  }
  EXPECT_TRUE(answered(bridge.callTool("omnifocus_add_task", {{"name", "Buy milk"}}))) << daemon_->stderrText();
  EXPECT_GT(scriptRuns(), 0u);
  EXPECT_TRUE(test::eventually([&] { return lastLoggedCategory() == "omnifocus"; })) << lastLoggedCategory();

  bridge.closeInput();
  EXPECT_TRUE(bridge.finish().first.success());
}

}  // namespace
}  // namespace qd
