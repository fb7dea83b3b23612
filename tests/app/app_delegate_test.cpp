// The launch sequence and termination, with a recording service manager.

#include "app/app_delegate.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "daemon/admin/daemon_admin_api.h"

namespace qd {
namespace {

// Stub service manager: it appends each verb's name to the shared log and reports success (status
// 0) and an unloaded service. comesUp decides whether the daemon's service is reported running.
class RecordingServices final : public ServiceManager {
 public:
  RecordingServices(std::vector<std::string>& log, bool systemd = true, bool comesUp = true)
      : log_(log), systemd_(systemd), comesUp_(comesUp) {}
  bool usesSystemd() const override { return systemd_; }
  bool isServiceLoaded() override { return false; }
  bool isDaemonServiceRunning() override { return comesUp_; }
  ServiceRun run(ServiceVerb verb, bool) override {
    // The name is picked by the verb's numeric value, so this order has to follow ServiceVerb's
    // declaration order.
    const char* names[] = {"restart", "stop", "reload", "start"};
    log_.push_back(names[static_cast<int>(verb)]);
    ServiceRun r;
    r.run.status = 0;
    return r;
  }
  std::optional<std::string> validateUnit(const std::filesystem::path&) override { return std::nullopt; }

 private:
  std::vector<std::string>& log_;
  bool systemd_;
  bool comesUp_;
};

// Puts each alert's title into the same log as the service calls, so tests can check their
// relative order. The informative texts are kept apart for content checks.
class LoggedAlerts final : public AlertPresenter {
 public:
  explicit LoggedAlerts(std::vector<std::string>& log) : log_(log) {}
  void present(const Alert& alert) override {
    log_.push_back("alert " + alert.title);
    texts.push_back(alert.informativeText);
  }
  std::vector<std::string> texts;

 private:
  std::vector<std::string>& log_;
};

class AppDelegateTest : public ::testing::Test {
 protected:
  // Makes sure a Qt application exists before delegates post events or start timers.
  void SetUp() override { test::qtApplication(); }

  // `comesUp`: whether the daemon's service runs once started.
  // `handStarted`: a daemon started by hand runs throughout, up for an hour.
  std::unique_ptr<AppDelegate> makeDelegate(AppContext context, bool answerInstall, bool systemd = true,
                                            bool comesUp = true, bool handStarted = false) {
    // Each hook logs into log_, so one vector records the whole launch and quit sequence.
    AppDelegate::Hooks hooks;
    hooks.askToInstall = [this, answerInstall] {
      log_.push_back("first-run");
      return answerInstall;
    };
    hooks.preStop = [this] { log_.push_back("pre-stop"); };
    hooks.evictConflicts = [this] { log_.push_back("conflicts"); };
    hooks.makeServiceManager = [this, systemd, comesUp](const AppContext&) {
      return std::make_unique<RecordingServices>(log_, systemd, comesUp);
    };
    // When the daemon was not started by hand, every health fetch throws a timeout, so the monitor
    // sees no daemon. Otherwise it reports this test process's pid with a fresh timestamp.
    hooks.monitorOptions.fetchHealth = [handStarted]() -> Json {
      if (!handStarted) throw DaemonAdminAPIError::timedOut();
      AppHealthData running;
      running.daemonPid = ::getpid();
      running.lastUpdate = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
      running.uptime = 3600;
      return running.toJson();
    };
    // The delay is ignored: the block runs on the next event-loop pass, so processEvents drives
    // the monitor without real waiting.
    hooks.monitorOptions.schedule = [](std::chrono::milliseconds, std::function<void()> block) {
      QTimer::singleShot(0, QCoreApplication::instance(), std::move(block));
    };
    return std::make_unique<AppDelegate>(std::move(context), std::move(hooks));
  }

  // Runs the launch and everything it posted.
  void launch(AppDelegate& delegate) {
    delegate.applicationDidFinishLaunching();
    // A fixed five passes, so work that was posted by posted work also gets to run.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // Declared before alerts_, which binds to it in its initializer; members are initialised in
  // declaration order.
  std::vector<std::string> log_;
  LoggedAlerts alerts_{log_};
  test::AppTree tree_;
};

TEST_F(AppDelegateTest, AnInstalledServiceIsStartedBeforeTheConflictPass) {
  auto delegate = makeDelegate(tree_.context(&alerts_), false);
  {
    // A separate stub installs the service file first, and the log is cleared so that only the
    // launch's calls are compared.
    RecordingServices services(log_);
    const AppContext context = tree_.context(&alerts_);
    ASSERT_TRUE(AppInstaller(context, services).installLaunchdPlist());
    log_.clear();
  }
  launch(*delegate);
  ASSERT_TRUE(delegate->healthMonitor());
  // The already installed service is stopped, reloaded and started before the conflict pass.
  EXPECT_EQ(log_, (std::vector<std::string>{"stop", "reload", "start", "conflicts"}));
  log_.clear();
  delegate->applicationWillTerminate();
  delegate->applicationWillTerminate();  // once only, however often quitting is asked
  EXPECT_EQ(log_, (std::vector<std::string>{"pre-stop", "stop"}));
}

// Declining the first-run question installs nothing and starts nothing.
TEST_F(AppDelegateTest, WithoutAServiceTheFirstRunQuestionComesThenTheConflictPass) {
  auto declined = makeDelegate(tree_.context(&alerts_), false);
  launch(*declined);
  EXPECT_EQ(log_, (std::vector<std::string>{"first-run", "conflicts"}));
  EXPECT_FALSE(std::filesystem::exists(tree_.context(nullptr).installedUnitPath()));
  // Nothing is being started, so the tray shows the stopped state at once, not "Starting".
  EXPECT_FALSE(declined->healthMonitor()->daemonStartupInProgress());
  EXPECT_FALSE(declined->healthMonitor()->shouldShowStartupState());
}

// After "Install" the closing alert says the daemon is active, so it comes only once the
// start has held, and says how the daemon was started; a start that fails (the daemon
// exits at once, e.g. on a tool-settings.json it cannot read, or on a daemon the user
// started by hand that is still running) shows its own alert alone.
TEST_F(AppDelegateTest, TheFirstRunsClosingAlertFollowsTheStartAndOnlyWhenItHeld) {
  const std::string logged = "Error: Cannot use the tool settings file tool-settings.json: Permission denied.";
  const std::string alreadyRunning = "Error: Daemon already running with PID " + std::to_string(::getpid()) + ".";
  // Each case gives the service manager setup, whether the service comes up and whether a
  // hand-started daemon answers, plus the alert expected.
  const struct {
    bool systemd;
    bool comesUp;
    bool handStarted;
    std::string title;
    std::string text;  // the alert's text, or a part of it
  } cases[] = {
      {true, true, false, "Installation Complete",
       "The Quarvel Dorarov service has been installed and started.\nQuarvel Dorarov is now active."},
      {false, true, false, "Installation Complete",
       "The Quarvel Dorarov service has been installed. No service manager is running, so Quarvel Dorarov started "
       "the daemon itself; it runs while Quarvel Dorarov runs.\nQuarvel Dorarov is now active."},
      {true, false, false, "Service Did Not Stay Running", logged},
      {true, false, true, "Service Did Not Stay Running", alreadyRunning},
  };
  for (const auto& c : cases) {
    // Removing the unit resets the state between cases, so each delegate asks the first-run
    // question again.
    std::filesystem::remove(tree_.context(nullptr).installedUnitPath());
    log_.clear();
    alerts_.texts.clear();
    // The delegate quotes this error log in its failure alert. The hand-started case logs the
    // "already running" line instead.
    test::writeText(tree_.context(nullptr).configuration().daemonErrorLogPath(),
                    (c.handStarted ? alreadyRunning : logged) + "\n");
    auto delegate = makeDelegate(tree_.context(&alerts_), true, c.systemd, c.comesUp, c.handStarted);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return std::find(log_.begin(), log_.end(), "alert " + c.title) != log_.end(); }))
        << c.title;
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();  // whatever else the start posted
    // The service calls are the same in every case; only the closing alert differs. That alert
    // comes after the conflict pass.
    EXPECT_EQ(log_, (std::vector<std::string>{"first-run", "stop", "stop", "reload", "start", "conflicts",
                                              "alert " + c.title}))
        << c.title << " " << c.systemd;
    // Exactly one alert is shown, so a failed start shows no success alert.
    ASSERT_EQ(alerts_.texts.size(), 1u) << c.title;
    EXPECT_NE(alerts_.texts[0].find(c.text), std::string::npos) << alerts_.texts[0];
  }
}

TEST_F(AppDelegateTest, UnderATestHostTheLaunchStopsAfterTheMonitorAndQuittingLeavesTheService) {
  AppContext context = tree_.context(&alerts_);
  // The variable is set with an empty value, and the test expects the launch to stop after the
  // monitor.
  context.environment.set(AppContext::testHostVariable, "");
  auto delegate = makeDelegate(context, true);
  launch(*delegate);
  EXPECT_TRUE(delegate->healthMonitor());
  delegate->applicationWillTerminate();
  // Quitting runs only the pre-stop hook and issues no service stop.
  EXPECT_EQ(log_, std::vector<std::string>{"pre-stop"});
}

TEST_F(AppDelegateTest, ASecondInstanceAsksTheFirstToShowItselfAndTouchesNothing) {
  auto first = makeDelegate(tree_.context(&alerts_), false);
  launch(*first);
  int activations = 0;
  QObject::connect(first.get(), &AppDelegate::activateRequested, [&] { ++activations; });
  log_.clear();

  auto second = makeDelegate(tree_.context(&alerts_), false);
  second->applicationDidFinishLaunching();
  // The second instance creates no monitor and calls no service; it only makes the first emit
  // activateRequested.
  EXPECT_FALSE(second->healthMonitor());
  ASSERT_TRUE(test::processEventsUntil([&] { return activations == 1; }));
  second->applicationWillTerminate();
  EXPECT_TRUE(log_ == std::vector<std::string>{"pre-stop"}) << log_.size();
}

}  // namespace
}  // namespace qd
