/*
 * Runs the health checks and the service control declared in the header. The constructor fills in
 * the default admin call and scheduler, then starts the worker thread, which sleeps until
 * checkHealth raises a count of pending checks. Each check runs off the GUI thread and posts its
 * result back, where assign publishes only changed values. A start ensures the unit is current,
 * clears stale socket files when no daemon lives, restarts or reloads and starts the service, then
 * polls every 1.5 s until a daemon started since the request appears or attempts run out. The
 * destructor must stop and join the worker before the members it uses go away.
 */
#include "app/health_monitor.h"

#include <QMetaObject>
#include <QPointer>

#include <iostream>

#include "app/health_texts.h"
#include "daemon/admin/daemon_admin_api.h"
#include "daemon/admin/admin_protocol.h"

namespace qd {
namespace {

// Wall-clock milliseconds since 1970, the unit of a record's lastUpdate and of requestedAtMs.
std::int64_t millisecondsSince1970(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count();
}

}  // namespace

// launchedAt_ reads options_.clock, which works because options_ is declared, and so initialised,
// before it.
HealthMonitor::HealthMonitor(const AppContext& context, ServiceManager& services, AppInstaller& installer,
                             Options options, QObject* parent)
    : QObject(parent),
      context_(context),
      services_(services),
      installer_(installer),
      options_(std::move(options)),
      launchedAt_(options_.clock->now()) {
  if (!options_.fetchHealth) {
    // The admin socket is found beside the configured socket path; the lambda keeps its own copy
    // of the string.
    const std::string socket = DaemonAdminXPCProtocol::socketPathBeside(context_.configuration().socketPath());
    options_.fetchHealth = [socket] { return DaemonAdminAPI::request(socket, "app_get_health", std::nullopt); };
  }
  if (!options_.schedule) {
    // The single-shot timer takes the monitor as its context, so Qt drops a pending follow-up when
    // the monitor is destroyed.
    options_.schedule = [this](std::chrono::milliseconds delay, std::function<void()> block) {
      QTimer::singleShot(delay, this, std::move(block));
    };
  }
  // Started only after both defaults are in place, since runCheck calls options_.fetchHealth from
  // this thread.
  worker_ = std::thread([this] { workerLoop(); });
  if (options_.startPolling && !context_.isTestHost()) startMonitoring();
}

// stopping_ is set under the mutex so the worker's wait predicate cannot miss it; checks still
// pending are abandoned.
HealthMonitor::~HealthMonitor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();  // a check in flight ends within the admin call's 8 s
}

// After a withdrawn start nothing is shown unless a new start is under way; otherwise the free
// function decides from the flags and the time since the monitor was built.
bool HealthMonitor::shouldShowStartupState() const {
  if (startupWithdrawn_ && !daemonStartupInProgress_) return false;
  return qd::shouldShowStartupState(daemonStartupInProgress_, daemonAlive_, daemonStartupFailed_,
                                    options_.clock->now() - launchedAt_);
}

// Also lowers the in-progress flag directly, not through assign, so the signal fires even without
// a change.
void HealthMonitor::startupWithdrawn() {
  startupWithdrawn_ = true;
  daemonStartupInProgress_ = false;
  // Told even when the flag was already down: what the start-up state shows has changed.
  emit daemonStartupInProgressChanged();
}

// The first check is queued through the event loop; the timer is made once, so a second call only
// adds one more check.
void HealthMonitor::startMonitoring() {
  postToGui([this] { checkHealth(); });
  if (timer_) return;
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { checkHealth(); });
  timer_->start(options_.pollInterval);
}

// Requests are counted, not merged: three calls while a check runs give three more checks.
void HealthMonitor::checkHealth() {
  {
    std::lock_guard lock(mutex_);
    ++pendingChecks_;
  }
  wake_.notify_one();
}

// The lock is released around runCheck so checkHealth and the destructor never wait on a slow
// admin call; stopping_ is tested before the count, so queued checks are skipped at shutdown.
void HealthMonitor::workerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || pendingChecks_ > 0; });
    if (stopping_) return;
    --pendingChecks_;
    lock.unlock();
    runCheck();
    lock.lock();
  }
}

// Queued calls run on the monitor's thread in the order posted, so results are applied in the
// order the checks finished.
void HealthMonitor::postToGui(std::function<void()> block) {
  // Dropped by Qt when the monitor is gone before the event is delivered.
  QMetaObject::invokeMethod(this, std::move(block), Qt::QueuedConnection);
}

void HealthMonitor::later(std::chrono::milliseconds delay, std::function<void()> block) {
  // The scheduler may come from outside; a follow-up of a monitor that is gone does nothing.
  QPointer<HealthMonitor> self(this);
  options_.schedule(delay, [self, block = std::move(block)] {
    if (self) block();
  });
}

// Runs on the worker thread and reads no published field; every liveness test is done here and
// only plain values cross to the GUI thread.
void HealthMonitor::runCheck() {
  const bool appRunning = options_.isTinderboxRunning ? options_.isTinderboxRunning() : false;
  std::optional<AppHealthData> record = fetchLiveHealth();
  // No usable answer publishes a stale state, with the note-app flag still updated.
  if (!record) {
    postToGui([this, appRunning] { applyHealthState(std::nullopt, false, false, appRunning, false); });
    return;
  }
  // A record's freshness comes from its lastUpdate against the clock's wall time now.
  const bool fresh = isHealthRecordFresh(record->lastUpdate, millisecondsSince1970(*options_.clock));
  const bool daemonLive = isRecordedProcessAlive(record->daemonPid);
  // A recorded note-app process is checked directly; without one the record's connected flag
  // decides, and a missing flag counts as false.
  const bool tinderboxLive =
      record->tinderboxPid ? isRecordedProcessAlive(*record->tinderboxPid) : record->tinderboxConnected.value_or(false);
  postToGui([this, record, daemonLive, tinderboxLive, appRunning, fresh] {
    applyHealthState(record, daemonLive, tinderboxLive, appRunning, fresh);
  });
}

// An answer that does not parse gives none and leaves the rejection flag as it was; a parsed
// record clears it; a rejected connection sets it from its cause; every other error leaves it
// unchanged.
std::optional<AppHealthData> HealthMonitor::fetchLiveHealth() {
  try {
    std::optional<AppHealthData> record = AppHealthData::fromJson(options_.fetchHealth());
    if (!record) return std::nullopt;
    postToGui([this] { assign(xpcAuthRejected_, false, &HealthMonitor::xpcAuthRejectedChanged); });
    return record;
  } catch (const DaemonAdminAPIError& e) {
    // Other admin error codes return none without touching the rejection flag.
    if (e.code() != DaemonAdminAPIError::Code::connectionRejected) return std::nullopt;
    // Only a daemon that accepted the connection and closed it unanswered has refused us;
    // a connect that found nobody listening (a daemon still starting) is no rejection.
    const bool rejected =
        e.cause() == DaemonAdminAPIError::Cause::closedWithoutReply && services_.isDaemonServiceRunning();
    // The flag is posted rather than set, because this runs on the worker thread.
    postToGui([this, rejected] { assign(xpcAuthRejected_, rejected, &HealthMonitor::xpcAuthRejectedChanged); });
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The note-app flag is published for every check, fresh or not.
void HealthMonitor::applyHealthState(std::optional<AppHealthData> health, bool daemonLive, bool tinderboxLive,
                                     bool appRunning, bool isFresh) {
  assign(tinderboxAppRunning_, appRunning, &HealthMonitor::tinderboxAppRunningChanged);
  // A missing or stale record clears the record and both liveness flags.
  if (!isFresh || !health) {
    applyStaleHealth();
    return;
  }
  applyFreshHealth(*health, daemonLive, tinderboxLive);
}

// The startup flags end only when the record's daemon process is alive, so a fresh record naming a
// dead process leaves a start in progress.
void HealthMonitor::applyFreshHealth(const AppHealthData& health, bool daemonLive, bool tinderboxLive) {
  assign(healthData_, std::optional<AppHealthData>(health), &HealthMonitor::healthDataChanged);
  assign(daemonAlive_, daemonLive, &HealthMonitor::daemonAliveChanged);
  assign(tinderboxAlive_, tinderboxLive, &HealthMonitor::tinderboxAliveChanged);
  if (!daemonLive) return;
  assign(daemonStartupInProgress_, false, &HealthMonitor::daemonStartupInProgressChanged);
  assign(daemonStartupFailed_, false, &HealthMonitor::daemonStartupFailedChanged);
  // Called after every such record, whether or not anything changed.
  if (options_.maybeAutoLaunchTinderbox) options_.maybeAutoLaunchTinderbox();
}

// The startup flags are left as they are: a start in progress keeps waiting.
void HealthMonitor::applyStaleHealth() {
  assign(healthData_, std::optional<AppHealthData>(), &HealthMonitor::healthDataChanged);
  assign(daemonAlive_, false, &HealthMonitor::daemonAliveChanged);
  assign(tinderboxAlive_, false, &HealthMonitor::tinderboxAliveChanged);
}

// Posted even from the GUI thread, so the flags land after any check result queued before them;
// the outcome then gets true exactly when `failed` is false.
void HealthMonitor::postStartupFlags(bool inProgress, bool failed, StartOutcome outcome) {
  postToGui([this, inProgress, failed, outcome = std::move(outcome)] {
    assign(daemonStartupInProgress_, inProgress, &HealthMonitor::daemonStartupInProgressChanged);
    assign(daemonStartupFailed_, failed, &HealthMonitor::daemonStartupFailedChanged);
    if (outcome) outcome(!failed);
  });
}

// Under a test host or without a presenter the line goes to standard error; otherwise the alert is
// posted, so the caller's steps finish before it shows.
void HealthMonitor::showError(const std::string& title, const std::string& message) {
  const std::string text = sanitizedUserMessage(message);
  if (context_.isTestHost() || !context_.alerts) {
    std::cerr << "[HealthMonitor XCTest] " << title << ": " << text << "\n" << std::flush;
    return;
  }
  postToGui([this, title, text] { context_.alerts->present(Alert{Alert::Style::warning, title, text}); });
}

// --- service control --------------------------------------------------------------------

void HealthMonitor::startDaemon(StartOutcome outcome) {
  // Taken before any service work, so only a daemon whose start follows this moment can satisfy
  // the wait.
  const std::int64_t requestedAtMs = millisecondsSince1970(*options_.clock);
  postStartupFlags(true, false);
  if (!installer_.ensureLaunchdPlistIsCurrent()) {
    postStartupFlags(false, true, std::move(outcome));
    return;
  }
  // The stale clean-up: only when the service is not running and health.json names no
  // live daemon (one started by hand keeps its socket).
  const Configuration& configuration = context_.configuration();
  if (!services_.isServiceLoaded() && !healthFileNamesLiveDaemon(configuration.healthFilePath())) {
    for (const char* name : {"daemon.sock", "daemon.lock", "daemon.pid"}) {
      const auto path = configuration.appSupportDir() / name;
      std::error_code error;
      // symlink_status looks at the link itself, so a symlink is removed rather than its target;
      // folders and entries that cannot be read are skipped.
      const auto status = std::filesystem::symlink_status(path, error);
      if (error || status.type() == std::filesystem::file_type::directory) continue;
      std::filesystem::remove(path, error);
    }
  }
  std::error_code error;
  // A missing unit at this point fails the start with an alert that sends the user to the menu.
  if (!std::filesystem::exists(context_.installedUnitPath(), error)) {
    showError("Service Not Installed", "Install the service from the menu first, then try Start again.");
    postStartupFlags(false, true, std::move(outcome));
    return;
  }
  // The service manager neither creates the folder its output files go to nor keeps them
  // private: both are made here, before it opens them.
  (void)openDaemonOutputFile(configuration.logsDir() / "daemon.log");
  (void)openDaemonOutputFile(configuration.daemonErrorLogPath());

  // A loaded service is restarted; if it is not loaded or the restart fails, the service is
  // stopped, reloaded and started.
  if (services_.isServiceLoaded() && services_.run(ServiceVerb::restart, true).run.succeeded()) {
    waitForDaemonStartupOrShowError(requestedAtMs, std::move(outcome));
    return;
  }
  (void)services_.run(ServiceVerb::stop, true);
  // A reload that fails here is run once more through runReporting, which turns its failure into
  // an alert.
  if (services_.run(ServiceVerb::reload, true).run.succeeded()) {
    if (runReporting(ServiceVerb::start, "Failed to Start Service")) {
      waitForDaemonStartupOrShowError(requestedAtMs, std::move(outcome));
    } else {
      postStartupFlags(false, true, std::move(outcome));
    }
    return;
  }
  (void)runReporting(ServiceVerb::reload, "Failed to Start Service");
  postStartupFlags(false, true, std::move(outcome));
}

// Both flags drop at once; no wait follows a stop.
void HealthMonitor::stopDaemon() {
  postStartupFlags(false, false);
  (void)runReporting(ServiceVerb::stop, "Failed to Stop Service");
}

// An unloaded service falls through to a full start, which sets the flags again and reports no
// outcome.
void HealthMonitor::restartDaemon() {
  const std::int64_t requestedAtMs = millisecondsSince1970(*options_.clock);
  postStartupFlags(true, false);
  if (!services_.isServiceLoaded()) {
    startDaemon();
    return;
  }
  if (runReporting(ServiceVerb::restart, "Failed to Restart Service")) {
    waitForDaemonStartupOrShowError(requestedAtMs, {});
  } else {
    postStartupFlags(false, true);
  }
}

// Success schedules one more check 2 s later; a failure is shown as a launch error, a timeout with
// the full command, or the exit status with the command's output.
bool HealthMonitor::runReporting(ServiceVerb verb, const std::string& failureTitle) {
  const ServiceRun result = services_.run(verb, false);
  if (result.run.succeeded()) {
    later(recheckAfterRun, [this] { checkHealth(); });
    return true;
  }
  if (result.run.launchError) {
    showError(failureTitle, *result.run.launchError);
  } else if (result.run.timedOut) {
    std::string command = result.program;
    for (const std::string& argument : result.arguments) command += " " + argument;
    // For a program "prog" run with arguments "a" and "b" the command reads "prog a b".
    showError(failureTitle, result.program + " did not finish in time and was stopped.\n\nCommand: " + command);
  } else {
    showError(failureTitle, serviceRunFailureMessage(result.program, result.run.status, result.arguments,
                                                     result.run.standardError, result.run.standardOutput));
  }
  return false;
}

// The first poll comes one interval, 1.5 s, after the request.
void HealthMonitor::waitForDaemonStartupOrShowError(std::int64_t requestedAtMs, StartOutcome outcome) {
  later(startupWaitInterval,
        [this, requestedAtMs, outcome = std::move(outcome)] { poll(1, requestedAtMs, outcome); });
}

// For example, a request at 100000 ms and a record with lastUpdate 104500 and uptime 3 give a
// start at 101500, which counts; an uptime of 60 gives 44500, which does not.
bool HealthMonitor::daemonStartedSince(std::int64_t requestedAtMs) const {
  // A daemon that was running before the start (one started by hand, whose presence makes
  // the service's own daemon exit) says nothing of the start: only a live daemon whose
  // record dates its start after the request counts. The uptime is whole seconds rounded
  // down, so the start it gives is never earlier than the real one.
  return daemonAlive_ && healthData_ && healthData_->lastUpdate - healthData_->uptime * 1000 >= requestedAtMs;
}

// Ends early on a daemon started since the request or a running service; 25 attempts 1.5 s apart
// allow about 37.5 s before the failure alert.
void HealthMonitor::poll(int attempt, std::int64_t requestedAtMs, StartOutcome outcome) {
  checkHealth();  // publishes later: this poll sees an earlier check's answer
  if (daemonStartedSince(requestedAtMs) || services_.isDaemonServiceRunning()) {
    postStartupFlags(false, false, std::move(outcome));
    return;
  }
  if (attempt < startupWaitChecks) {
    later(startupWaitInterval, [this, attempt, requestedAtMs, outcome = std::move(outcome)] {
      poll(attempt + 1, requestedAtMs, outcome);
    });
    return;
  }
  // The alert names the daemon path from the installed unit and the daemon's error log.
  const Configuration& configuration = context_.configuration();
  showError("Service Did Not Stay Running",
            daemonStartupFailureSummary(installer_.installedDaemonExecutablePath(), configuration.daemonErrorLogPath()));
  postStartupFlags(false, true, std::move(outcome));
}

}  // namespace qd
