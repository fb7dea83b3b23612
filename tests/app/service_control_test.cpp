// Service control against recording fakes of systemctl and systemd-analyze first on PATH.

#include <gtest/gtest.h>

#include "app/health_monitor.h"
#include "app_test_support.h"
#include "daemon/admin/daemon_admin_api.h"
#include "daemon/runtime/child_process.h"
#include "support/file_mode.h"

namespace qd {
namespace {

namespace fs = std::filesystem;

// The unit name that every recorded systemctl command line must end with.
const std::string kUnit = "vir.izerorudidodad.udodaz.service";

// systemctl's start under a limit of the test's own, which the test waits for when the start
// hangs; every other run under the usual limit, so that none of them times out on a busy
// machine.
class ShortStartLimit final : public ServiceManager {
 public:
  // Both managers are built from the same environment; only `start_` carries the test's shorter
  // limit.
  ShortStartLimit(const platform::Environment& environment, std::chrono::milliseconds startLimit)
      : usual_(environment), start_(environment, startLimit) {}
  bool usesSystemd() const override { return true; }
  bool isServiceLoaded() override { return usual_.isServiceLoaded(); }
  bool isDaemonServiceRunning() override { return usual_.isDaemonServiceRunning(); }
  // Only the start verb goes through the short limit, so the hang test fails the start without
  // slowing stop, restart or daemon-reload.
  ServiceRun run(ServiceVerb verb, bool silent) override {
    return (verb == ServiceVerb::start ? start_ : usual_).run(verb, silent);
  }
  std::optional<std::string> validateUnit(const std::filesystem::path& unitFile) override {
    return usual_.validateUnit(unitFile);
  }

 private:
  SystemdUserServiceManager usual_;
  SystemdUserServiceManager start_;
};

class ServiceControlTest : public ::testing::Test {
 protected:
  // The Qt application is needed because the monitor's scheduled work runs through QTimer; the
  // fakes go first on PATH and log each run's arguments.
  void SetUp() override {
    test::qtApplication();
    test::installRecordingFake(tree_.fakes, "systemctl");
    test::installRecordingFake(tree_.fakes, "systemd-analyze");
  }

  // With systemd's programs run under the usual limit, unless the test brings `services` of its own.
  void makeMonitor(std::unique_ptr<ServiceManager> services = nullptr) {
    services_ = services ? std::move(services) : std::make_unique<SystemdUserServiceManager>(context_.environment);
    installer_ = std::make_unique<AppInstaller>(context_, *services_);
    HealthMonitor::Options options;
    // The health fetch always throws a timeout, so whether a start settles as failed depends only
    // on what the systemctl fake answers.
    options.fetchHealth = []() -> Json { throw DaemonAdminAPIError::timedOut(); };
    // The delay is ignored and each block is posted to run on the next event-loop pass, so a wait
    // of many checks takes only as long as processing the events.
    options.schedule = [](std::chrono::milliseconds, std::function<void()> block) {
      QTimer::singleShot(0, QCoreApplication::instance(), std::move(block));
    };
    // Without polling, the monitor acts only on the calls each test makes.
    options.startPolling = false;
    monitor_ = std::make_unique<HealthMonitor>(context_, *services_, *installer_, std::move(options));
  }

  // The fake reads systemctl.<verb>.out and systemctl.<verb>.status to decide its output and exit
  // status; the status defaults to 0, success.
  void answer(const std::string& verb, const std::string& output, int status = 0) {
    test::writeText(tree_.fakes / ("systemctl." + verb + ".out"), output);
    test::writeText(tree_.fakes / ("systemctl." + verb + ".status"), std::to_string(status));
  }
  // Installing itself runs `stop`, so its log is removed afterwards to keep that run out of
  // changes() and queries().
  void installUnit() {
    ASSERT_TRUE(installer_->installLaunchdPlist());
    fs::remove(tree_.fakes / "systemctl.log");
  }
  // What systemctl was asked, queries left out.
  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    for (const std::string& run : test::recordedRuns(tree_.fakes, "systemctl")) {
      // Runs without "is-active" are the ones that change the service; the status queries are
      // counted separately by queries().
      if (run.find("is-active") == std::string::npos) out.push_back(run);
    }
    return out;
  }
  int queries() const {
    int n = 0;
    for (const std::string& run : test::recordedRuns(tree_.fakes, "systemctl")) n += run.find("is-active") != std::string::npos;
    return n;
  }
  // The socket, lock and pid files in the app support folder that the clean-up before a fresh
  // start removes.
  std::vector<fs::path> staleFiles() const {
    const fs::path folder = context_.configuration().appSupportDir();
    return {folder / "daemon.sock", folder / "daemon.lock", folder / "daemon.pid"};
  }
  void leaveStaleFiles() {
    for (const fs::path& file : staleFiles()) test::writeText(file, "old");
  }
  bool anyStaleFileLeft() const {
    for (const fs::path& file : staleFiles()) {
      if (fs::exists(file)) return true;
    }
    return false;
  }
  // Returns processEventsUntil's result, so ASSERT_TRUE fails if startup has not ended with the
  // given failed flag.
  bool settled(bool failed) {
    return test::processEventsUntil(
        [&] { return !monitor_->daemonStartupInProgress() && monitor_->daemonStartupFailed() == failed; });
  }

  // Members initialize in declaration order, so `tree_` and `alerts_` must come before `context_`,
  // which is built from them.
  test::AppTree tree_;
  test::RecordingAlerts alerts_;
  AppContext context_ = tree_.context(&alerts_);
  // Declared before `monitor_`, these are destroyed after it, so the monitor's references to the
  // manager and installer stay valid while it is torn down.
  std::unique_ptr<ServiceManager> services_;
  std::unique_ptr<AppInstaller> installer_;
  std::unique_ptr<HealthMonitor> monitor_;
};

TEST_F(ServiceControlTest, InstallRendersTheUnitAndLintsIt) {
  makeMonitor();
  ASSERT_TRUE(installer_->installLaunchdPlist());
  const fs::path unit = context_.installedUnitPath();
  // An install stops the old unit once and lints the rendered file with `systemd-analyze --user
  // verify`.
  EXPECT_EQ(test::recordedRuns(tree_.fakes, "systemctl"), std::vector<std::string>{"--user stop " + kUnit});
  EXPECT_EQ(test::recordedRuns(tree_.fakes, "systemd-analyze"), std::vector<std::string>{"--user verify " + unit.string()});
  EXPECT_NE(test::readText(unit).find("Environment=\"XDG_DATA_HOME=" + (tree_.home / "data").string() + "\""),
            std::string::npos);
  // Its comment names the folder it is in: XDG_CONFIG_HOME's, not the home folder's .config.
  EXPECT_EQ(unit.parent_path(), tree_.home / "config" / "systemd" / "user");
  EXPECT_NE(test::readText(unit).find("# template into " + unit.parent_path().string() + "/ and"), std::string::npos)
      << test::readText(unit);

  // A verify exit status of 1 makes the install return false and raise a single warning naming the
  // unit's path.
  test::writeText(tree_.fakes / "systemd-analyze.verify.status", "1");
  EXPECT_FALSE(installer_->installLaunchdPlist());
  ASSERT_EQ(alerts_.alerts.size(), 1u);
  EXPECT_EQ(alerts_.alerts[0], (Alert{Alert::Style::warning, "Installation Failed",
                                      "Generated service unit is invalid:\n" + unit.string()}));
}

TEST_F(ServiceControlTest, ALoadedServiceIsOnlyRestarted) {
  makeMonitor();
  installUnit();
  // An "active" answer means the service is loaded, so the start is just a restart and the stale
  // files are left alone.
  answer("is-active", "active\n");
  leaveStaleFiles();
  monitor_->startDaemon();
  ASSERT_TRUE(settled(false));
  EXPECT_EQ(changes(), std::vector<std::string>{"--user restart " + kUnit});
  EXPECT_TRUE(anyStaleFileLeft());
  EXPECT_TRUE(alerts_.alerts.empty());
}

TEST_F(ServiceControlTest, AServiceNotLoadedIsCleanedUpReloadedAndStartedThenWaitedFor) {
  makeMonitor();
  installUnit();
  // "inactive" with status 3 takes the full path: stop, clean-up, daemon-reload, then start.
  answer("is-active", "inactive\n", 3);
  leaveStaleFiles();
  {
    // The umask would leave new files group- and world-readable, so the 0700 and 0600 modes
    // checked below show that the modes are set explicitly.
    test::ScopedUmask everyoneReads(022);
    monitor_->startDaemon();
  }
  // The fake keeps answering inactive through every wait check, so the start settles as failed.
  ASSERT_TRUE(settled(true));
  EXPECT_FALSE(anyStaleFileLeft());
  // The daemon's outputs, made before systemd opens them, so they are the user's alone.
  const fs::path logs = context_.configuration().logsDir();
  EXPECT_EQ(test::fileMode(logs), 0700u);
  EXPECT_EQ(test::fileMode(logs / "daemon.log"), 0600u);
  EXPECT_EQ(test::fileMode(logs / "daemon-error.log"), 0600u);
  EXPECT_EQ(changes(), (std::vector<std::string>{"--user stop " + kUnit, "--user daemon-reload", "--user start " + kUnit}));
  // The clean-up's question, the restart's question, then the 25 checks of the wait.
  EXPECT_EQ(queries(), 2 + HealthMonitor::startupWaitChecks);
  ASSERT_TRUE(test::processEventsUntil([&] { return !alerts_.alerts.empty(); }));
  EXPECT_EQ(alerts_.alerts[0],
            (Alert{Alert::Style::warning, "Service Did Not Stay Running",
                   "The service daemon stopped during startup. Use Restart Service or Email Diagnostics from the menu."}));
}

// A daemon started by hand is not the service's, but its files are not stale.
TEST_F(ServiceControlTest, TheCleanUpSparesTheFilesOfALiveDaemonHealthJsonNames) {
  makeMonitor();
  installUnit();
  answer("is-active", "inactive\n", 3);
  // A copy of /bin/sleep named like the daemon, so processRunsExecutable can match the child's pid
  // to that path.
  const fs::path handStarted = tree_.temp / "elsewhere" / "QuarvelDorarovDaemon";
  fs::create_directories(handStarted.parent_path());
  fs::copy_file("/bin/sleep", handStarted);
  auto daemon = ChildProcess::spawn(spawnOptions(handStarted.string(), {"600"}));
  ASSERT_TRUE(test::processEventsUntil([&] { return processRunsExecutable(daemon->pid(), handStarted); }));
  leaveStaleFiles();
  const fs::path health = context_.configuration().healthFilePath();
  // A health file naming the live pid is what makes the clean-up keep all three files.
  test::writeText(health, "{\"daemonPid\": " + std::to_string(daemon->pid()) + "}");
  monitor_->startDaemon();
  ASSERT_TRUE(settled(true));
  for (const fs::path& file : staleFiles()) EXPECT_TRUE(fs::exists(file)) << file;

  // Once the process is killed and reaped, the same health file names a dead pid, and the next
  // start removes the files.
  daemon->signalGroup(SIGKILL);
  daemon->reap();
  monitor_->startDaemon();
  ASSERT_TRUE(settled(true));
  EXPECT_FALSE(anyStaleFileLeft());
}

TEST_F(ServiceControlTest, AFailingReloadIsReportedAndNothingStarts) {
  makeMonitor();
  installUnit();
  answer("is-active", "inactive\n", 3);
  answer("daemon-reload", "Failed to reload daemon: Access denied\n", 1);
  monitor_->startDaemon();
  ASSERT_TRUE(settled(true));
  // A failed reload leaves two daemon-reload runs and no start; the alert carries systemctl's
  // output without its trailing newline.
  EXPECT_EQ(changes(), (std::vector<std::string>{"--user stop " + kUnit, "--user daemon-reload", "--user daemon-reload"}));
  ASSERT_TRUE(test::processEventsUntil([&] { return !alerts_.alerts.empty(); }));
  EXPECT_EQ(alerts_.alerts[0], (Alert{Alert::Style::warning, "Failed to Start Service",
                                      "Failed to reload daemon: Access denied"}));
}

TEST_F(ServiceControlTest, AServiceWhileTheUnitIsMissingIsNotInstalled) {
  makeMonitor();
  // The installer puts the unit back first; once it cannot, the start fails quietly.
  fs::remove(tree_.bin / "QuarvelDorarovDaemon");
  monitor_->startDaemon();
  ASSERT_TRUE(settled(true));
  EXPECT_TRUE(changes().empty());
  ASSERT_EQ(alerts_.alerts.size(), 1u);
  EXPECT_EQ(alerts_.alerts[0].title, "Installation Failed");
}

TEST_F(ServiceControlTest, AHungSystemctlIsAFailedRunNotAFrozenApplication) {
  // 500 ms for start; the `systemctl.start.hang` file makes the fake's start hang, so the limit
  // ends it and the alert names the command instead of its output.
  makeMonitor(std::make_unique<ShortStartLimit>(context_.environment, std::chrono::milliseconds(500)));
  installUnit();
  answer("is-active", "inactive\n", 3);
  test::writeText(tree_.fakes / "systemctl.start.hang", "");
  monitor_->startDaemon();
  ASSERT_TRUE(settled(true));
  ASSERT_TRUE(test::processEventsUntil([&] { return !alerts_.alerts.empty(); }));
  EXPECT_EQ(alerts_.alerts[0], (Alert{Alert::Style::warning, "Failed to Start Service",
                                      "Command: systemctl --user start " + kUnit}));
}

TEST_F(ServiceControlTest, StopAndRestartUseTheirOwnCommands) {
  makeMonitor();
  installUnit();
  answer("is-active", "active\n");
  monitor_->restartDaemon();
  ASSERT_TRUE(settled(false));
  // The stop fails with status 1; the checks below show that a failed stop raises its own alert
  // without marking startup as failed.
  answer("stop", "Failed to stop: Access denied\n", 1);
  monitor_->stopDaemon();
  ASSERT_TRUE(test::processEventsUntil([&] { return !alerts_.alerts.empty(); }));
  EXPECT_EQ(changes(), (std::vector<std::string>{"--user restart " + kUnit, "--user stop " + kUnit}));
  EXPECT_EQ(alerts_.alerts[0], (Alert{Alert::Style::warning, "Failed to Stop Service", "Failed to stop: Access denied"}));
  EXPECT_FALSE(monitor_->daemonStartupFailed());
}

TEST(ServiceManagerChoiceTest, SystemdOnlyWhenItsUserManagerAnswers) {
  test::AppTree tree;
  test::installRecordingFake(tree.fakes, "systemctl");
  // Every case exits with status 1, so the choice rests on the text alone: running, degraded and
  // starting count as systemd, while offline, empty and blank do not.
  const std::pair<std::string, bool> cases[] = {
      {"running\n", true}, {"degraded\n", true}, {"starting", true}, {"offline\n", false}, {"", false}, {" \n", false}};
  for (const auto& [state, systemd] : cases) {
    test::writeText(tree.fakes / "systemctl.is-system-running.out", state);
    test::writeText(tree.fakes / "systemctl.is-system-running.status", "1");
    EXPECT_EQ(chooseServiceManager(tree.context(nullptr))->usesSystemd(), systemd) << state;
  }
  AppContext noSystemctl = tree.context(nullptr);
  // PATH points at an empty folder, so systemctl cannot be found and another manager is chosen.
  noSystemctl.environment.set("PATH", (tree.temp / "empty").string());
  EXPECT_FALSE(chooseServiceManager(noSystemctl)->usesSystemd());
}

}  // namespace
}  // namespace qd
