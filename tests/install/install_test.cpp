// `cmake --install` of this build tree into a temporary prefix: what it installs, and the
// installed programs at work. The installed daemon serves a --client started through the
// installed link, and the installed application finds its resources and drives the
// installed daemon over the admin socket, which admits only the application beside it.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/service_manager.h"
#include "app/service_unit.h"
#include "daemon/runtime/child_process.h"
#include "daemon/runtime/collect_output.h"
#include "daemon/utilities/atomic_file.h"
#include "support/bridge_process.h"
#include "support/daemon_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace qd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class InstallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "home");
    auto install = ChildProcess::spawn(
        // Stripped: the debug information of a sanitizer build is most of its size, and
        // three installs may stand side by side.
        spawnOptions(QD_CMAKE_COMMAND, {"--install", QD_BINARY_DIR, "--prefix", prefix_.string(), "--strip"}));
    const CollectedOutput output = collectUntilExit(*install, std::chrono::steady_clock::now() + 240s);
    ASSERT_FALSE(output.timedOut);
    ASSERT_EQ(install->reap(), (ExitStatus{false, 0})) << output.standardOutput << output.standardError;
  }

  // A daemon the application started and left behind when the test failed halfway.
  void TearDown() override {
    if (startedDaemon_ && processRunsExecutable(*startedDaemon_, bin() / "QuarvelDorarovDaemon")) {
      ::kill(*startedDaemon_, SIGKILL);
    }
  }

  fs::path bin() const { return prefix_ / "bin"; }

  test::TempDir temp_{"install"};
  const fs::path prefix_ = temp_ / "prefix";
  std::optional<pid_t> startedDaemon_;
};

bool isExecutable(const fs::path& path) {
  return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

TEST_F(InstallTree, InstallsTheProgramsTheResourcesAndTheDesktopEntryAndNothingElse) {
  ASSERT_TRUE(fs::is_directory(prefix_)) << "nothing was installed";
  std::set<std::string> installed;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    // Named as they stand: fs::relative would resolve the link to the daemon's name.
    if (entry.is_symlink() || !entry.is_directory()) installed.insert(entry.path().lexically_relative(prefix_));
  }
  EXPECT_EQ(installed, (std::set<std::string>{"bin/QuarvelDorarov",
                                              "bin/QuarvelDorarovDaemon",
                                              "bin/quarvel-dorarov",
                                              "share/quarvel-dorarov/vir.izerorudidodad.udodaz.service",
                                              "share/applications/quarvel-dorarov.desktop",
                                              "share/icons/hicolor/scalable/apps/quarvel-dorarov.svg"}));
  EXPECT_TRUE(isExecutable(bin() / "QuarvelDorarov"));
  EXPECT_TRUE(isExecutable(bin() / "QuarvelDorarovDaemon"));
  // The usage name stays a link beside the daemon, wherever the prefix is.
  ASSERT_TRUE(fs::is_symlink(bin() / "quarvel-dorarov"));
  EXPECT_EQ(fs::read_symlink(bin() / "quarvel-dorarov"), "QuarvelDorarovDaemon");

  const fs::path resources = QD_APP_RESOURCES;
  for (const auto& [source, target] :
       {std::pair{"vir.izerorudidodad.udodaz.service", "share/quarvel-dorarov/vir.izerorudidodad.udodaz.service"},
        std::pair{"quarvel-dorarov.desktop", "share/applications/quarvel-dorarov.desktop"},
        std::pair{"quarvel-dorarov.svg", "share/icons/hicolor/scalable/apps/quarvel-dorarov.svg"}}) {
    EXPECT_EQ(test::DaemonProcess::readFile(prefix_ / target), test::DaemonProcess::readFile(resources / source))
        << target;
  }
}

TEST_F(InstallTree, TheInstalledDaemonServesAClientStartedThroughTheInstalledLink) {
  test::DaemonProcess daemon(temp_ / "home");
  daemon.useExecutable(bin() / "QuarvelDorarovDaemon");
  daemon.startAndWait();
  EXPECT_TRUE(processRunsExecutable(daemon.pid(), bin() / "QuarvelDorarovDaemon"));

  test::BridgeProcess bridge(daemon, {}, {"--client"}, bin() / "quarvel-dorarov");
  const std::set<std::string> tools = bridge.toolNames();
  EXPECT_TRUE(tools.contains("health_check")) << tools.size();
  EXPECT_TRUE(tools.contains("daemon_self_check")) << tools.size();
  EXPECT_TRUE(processRunsExecutable(bridge.pid(), bin() / "QuarvelDorarovDaemon"));
  bridge.closeInput();
  EXPECT_EQ(bridge.finish().first, (ExitStatus{false, 0}));

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExit(120s), 0) << daemon.stderrText();
}

// Offscreen and without systemctl on PATH, the application starts the daemon itself. A
// service unit of another installation is there, so it asks nothing: it renders the unit
// again from its own resources for its own daemon, starts that, and reads the daemon's
// health over the admin socket, which it says on standard error.
TEST_F(InstallTree, TheInstalledApplicationFindsItsResourcesAndDrivesTheInstalledDaemon) {
  std::map<std::string, std::string> environment = test::DaemonProcess(temp_ / "home").environment();
  fs::create_directories(temp_ / "empty-path");
  environment["PATH"] = (temp_ / "empty-path").string();
  environment["QT_QPA_PLATFORM"] = "offscreen";
  fs::create_directories(environment["XDG_RUNTIME_DIR"]);
  fs::permissions(environment["XDG_RUNTIME_DIR"], fs::perms::owner_all);
  const fs::path unit = fs::path(environment["XDG_CONFIG_HOME"]) / "systemd" / "user" / serviceUnitName;
  writeFileAtomically(unit, "[Service]\nExecStart=/opt/elsewhere/bin/QuarvelDorarovDaemon --daemon\n",
                      AtomicWriteOptions{}.creatingFolder());

  SpawnOptions options = spawnOptions((bin() / "QuarvelDorarov").string());
  options.environmentOverlay = environment;
  options.stdinMode = StdioMode::null;
  options.stdoutMode = StdioMode::null;
  auto app = ChildProcess::spawn(options);
  UniqueFd errors = app->takeStderr();
  std::string buffered, seen;
  const auto running = test::readLineHolding(errors.get(), buffered, "the daemon is running (process ", 120s, seen);
  ASSERT_TRUE(running) << seen;
  const pid_t daemon = std::stoi(running->substr(running->find("(process ") + 9));
  startedDaemon_ = daemon;
  EXPECT_TRUE(processRunsExecutable(daemon, bin() / "QuarvelDorarovDaemon")) << *running;

  const auto fields = readServiceUnitFile(unit);
  ASSERT_TRUE(fields) << test::DaemonProcess::readFile(unit);
  EXPECT_EQ(fields->execStart.front(), (bin() / "QuarvelDorarovDaemon").string());
  EXPECT_EQ(fields->workingDirectory, (prefix_ / "share" / "quarvel-dorarov").string());

  // Quitting stops the daemon it started.
  app->signalGroup(SIGTERM);
  ASSERT_TRUE(app->waitForExit(120s));
  EXPECT_EQ(app->reap(), (ExitStatus{false, 0})) << seen;
  EXPECT_TRUE(test::eventually([&] { return !processRunsExecutable(daemon, bin() / "QuarvelDorarovDaemon"); }, 120s));
}

}  // namespace
}  // namespace qd
