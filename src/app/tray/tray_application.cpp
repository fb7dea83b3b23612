/*
 * Wires the tray application together. The constructor adjusts the AppDelegate hooks and creates
 * the delegate. applicationDidFinishLaunching() then builds TinderboxControl, Diagnostics,
 * SettingsWindowController and TrayMenu, but only when the delegate offers a health monitor, and
 * all of them share that monitor. Pre-stop work runs the options' own hook first, then the hooks
 * the settings registered. That sequence runs both from the delegate's preStop and from quit().
 */
#include "app/tray/tray_application.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/note_app_detection.h"
#include "app/settings/admin_call.h"
#include "app/message_box_question.h"
#include "app/tray/updater.h"

namespace qd {

TrayApplication::TrayApplication(AppContext context, Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  // preStop is replaced by a wrapper so that hooks the settings register after launch also run;
  // the caller's hook is kept in outerPreStop_. The monitor and schedule defaults are filled in
  // only where the options left them empty.
  AppDelegate::Hooks hooks = options_.hooks;
  outerPreStop_ = std::move(hooks.preStop);
  hooks.preStop = [this] { runPreStopHooks(); };
  HealthMonitor::Options& monitor = hooks.monitorOptions;
  if (!monitor.isTinderboxRunning) {
    monitor.isTinderboxRunning = [own = TinderboxControl::ownExecutablesOf(context)] { return isNoteAppRunning(own); };
  }
  if (!monitor.maybeAutoLaunchTinderbox) {
    // tinderbox_ exists only after launch has finished with a monitor, so until then this does
    // nothing.
    monitor.maybeAutoLaunchTinderbox = [this] {
      if (tinderbox_) tinderbox_->maybeAutoLaunchTinderbox();
    };
  }
  if (!monitor.schedule) monitor.schedule = options_.settings.schedule;
  if (!options_.tinderbox.schedule) options_.tinderbox.schedule = options_.settings.schedule;
  Updater::shared().setAlerts(context.alerts);
  delegate_ = std::make_unique<AppDelegate>(std::move(context), std::move(hooks));
  connect(delegate_.get(), &AppDelegate::activateRequested, this, &TrayApplication::activate);
}

TrayApplication::~TrayApplication() {
  // The views first: they hold on to the monitor, which the delegate owns.
  tray_.reset();
  settings_.reset();
  diagnostics_.reset();
  tinderbox_.reset();
}

// The caller's hook runs first, then the registered hooks in the order they were added.
void TrayApplication::runPreStopHooks() {
  if (outerPreStop_) outerPreStop_();
  for (const auto& hook : preStopHooks_) hook();
}

void TrayApplication::applicationDidFinishLaunching() {
  delegate_->applicationDidFinishLaunching();
  HealthMonitor* monitor = delegate_->healthMonitor();
  if (!monitor) return;  // another instance runs
  const AppContext& context = delegate_->context();

  tinderbox_ = std::make_unique<TinderboxControl>(context, *monitor, options_.tinderbox);

  Diagnostics::Options diagnostics = options_.diagnostics;
  if (!diagnostics.confirm) diagnostics.confirm = confirmDiagnosticsWithMessageBox;
  diagnostics_ = std::make_unique<Diagnostics>(context, *monitor, *delegate_->serviceManager(),
                                               *delegate_->installer(), std::move(diagnostics));

  SettingsWindowController::Options settings = options_.settings;
  // Hooks are only ever appended and never removed.
  settings.root.registerPreStop = [this](std::function<void()> hook) { preStopHooks_.push_back(std::move(hook)); };
  if (!settings.root.alerts) settings.root.alerts = context.alerts;
  settings.root.environment = context.environment;
  settings.root.installer.environment = context.environment;
  settings.root.installer.appFolder = context.binFolder;
  settings.model.environment = context.environment;
  if (!settings.model.adminCall) settings.model.adminCall = adminCallFor(context);
  if (!settings.emailDiagnostics) settings.emailDiagnostics = [this] { diagnostics_->emailDiagnostics(); };
  settings_ = std::make_unique<SettingsWindowController>(*monitor, std::move(settings));

  TrayMenu::Actions actions;
  actions.settings = [this] { settings_->showSettingsWindow(); };
  actions.restartService = [monitor] { monitor->restartDaemon(); };
  actions.emailDiagnostics = [this] { diagnostics_->emailDiagnostics(); };
  actions.viewLogs = [this] { diagnostics_->openLogsDirectory(); };
  actions.restartTinderbox = [this] {
    tinderbox_->runDaemonHelper(TinderboxControl::restartArgument, TinderboxControl::restartFailureTitle);
  };
  actions.quitTinderbox = [this] {
    tinderbox_->runDaemonHelper(TinderboxControl::stopArgument, TinderboxControl::quitFailureTitle);
  };
  // Connecting to the note app runs the same helper call as restarting it.
  actions.connectTinderbox = actions.restartTinderbox;
  actions.openTinderbox = [this] { tinderbox_->startTinderbox(); };
  actions.quit = [this] { quit(); };
  tray_ = std::make_unique<TrayMenu>(*monitor, std::move(actions));
}

void TrayApplication::applicationWillTerminate() { delegate_->applicationWillTerminate(); }

// The pre-stop hooks run before the daemon is stopped. The daemon is left running when there is no
// monitor or when running on the test host.
void TrayApplication::quit() {
  runPreStopHooks();
  if (HealthMonitor* monitor = delegate_->healthMonitor(); monitor && !delegate_->context().isTestHost()) {
    monitor->stopDaemon();
  }
  QCoreApplication::quit();
}

// A visible settings window is raised first; otherwise the tray menu pops up if it is in the tray;
// otherwise the settings window is shown. Before launch has built these objects, this does
// nothing.
void TrayApplication::activate() {
  if (settings_ && settings_->window() && settings_->window()->isVisible()) {
    settings_->window()->raise();
    settings_->window()->activateWindow();
    return;
  }
  if (tray_ && tray_->inTray()) {
    tray_->popup();
    return;
  }
  if (settings_) settings_->showSettingsWindow();
}

// Returns the user's choice from the scrolling-text question, which uses the confirm title both as
// the window title and as the main text.
bool confirmDiagnosticsWithMessageBox(const std::string& informativeText) {
  return askWithScrollingText(QMessageBox::Information, Diagnostics::confirmTitle, Diagnostics::confirmTitle,
                              QString::fromStdString(informativeText), "Send Email", "Cancel");
}

}  // namespace qd
