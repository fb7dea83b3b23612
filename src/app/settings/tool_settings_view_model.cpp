/*
 * Keeps the settings window's copy of the daemon's tool settings and moves it to and from the
 * daemon, one admin request at a time. submit() runs perform() on a one-thread pool, puts each
 * Outcome in outcomes_ under a mutex, and posts drainOutcomes() to the GUI thread. There the
 * result is applied, and startNext() then starts any queued load or save. Every property is
 * assigned through publish(), so each assignment emits its own signal and then changed(). A record
 * is only sent when its encoding differs from lastSavedPayloadData_, and the release-tier gates
 * apply both to the properties and to the encoded record.
 */
#include "app/settings/tool_settings_view_model.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "app/settings/settings_seams.h"
#include "daemon/admin/daemon_admin_api.h"
#include "daemon/config/tool_switches.h"
#include "daemon/utilities/tool_availability.h"
#include "platform/user_folders.h"

namespace qd {
namespace {

// A payload that does not read back as an object; the encoder never makes one.
class SettingsPayloadError : public Error {
 public:
  // Thrown by perform() when the parsed payload is not a JSON object; perform() catches it, and
  // its what() text becomes the Outcome's error.
  SettingsPayloadError() : Error("The operation couldn't be completed. (ToolSettingsViewModel error 1.)") {}
  static constexpr const char* domain = "ToolSettingsViewModel";
  static constexpr int code = 1;
};

}  // namespace

// Every missing option is filled in before load() runs, because the first load already reads
// options_.adminCall on the worker thread.
ToolSettingsViewModel::ToolSettingsViewModel(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  if (!options_.adminCall) options_.adminCall = defaultAdminCall();
  if (!options_.schedule) {
    // The timer uses this model as its context, so a pending block is dropped if the model is
    // destroyed first.
    options_.schedule = [this](std::chrono::milliseconds delay, std::function<void()> block) {
      QTimer::singleShot(delay, this, std::move(block));
    };
  }
  // One AutoDownloadSetting supplies both halves. It is built only when at least one half is
  // missing, and only the missing half is taken from it.
  if (!options_.readAutoDownloadUpdates || !options_.writeAutoDownloadUpdates) {
    AutoDownloadSetting setting = autoDownloadSettingOf(options_.environment);
    if (!options_.readAutoDownloadUpdates) options_.readAutoDownloadUpdates = std::move(setting.read);
    if (!options_.writeAutoDownloadUpdates) options_.writeAutoDownloadUpdates = std::move(setting.write);
  }
  if (!options_.openFolder) options_.openFolder = folderOpenerOf(options_.environment);
  metadataFetcher_ = options_.metadataFetcher ? options_.metadataFetcher : &ToolMetadataFetcher::shared();
  // An unset tier variable counts as release, which turns on the gates in applyReleaseTierGates()
  // and encodedCurrentPayload().
  featureTier_ = options_.environment.get(featureTierVariable).value_or("release");
  // A single worker thread means requests never run side by side, even apart from the
  // requestInFlight_ flag.
  pool_.setMaxThreadCount(1);

  // The first load runs on the worker, so construction does not wait for the daemon; the catalog
  // request is made right after it is submitted.
  load();
  if (options_.loadCatalog) metadataFetcher_->loadToolMetadata();
}

// Waits so that no worker task is still reading options_ or pushing to outcomes_ while members are
// destroyed.
ToolSettingsViewModel::~ToolSettingsViewModel() { pool_.waitForDone(); }

// ---- setters ----

void ToolSettingsViewModel::setHelperToolEnabled(SwitchMap value) {
  publish(helperToolEnabled_, std::move(value), &ToolSettingsViewModel::helperToolEnabledChanged);
}
void ToolSettingsViewModel::setOperationEnabled(SwitchMap value) {
  publish(operationEnabled_, std::move(value), &ToolSettingsViewModel::operationEnabledChanged);
}
void ToolSettingsViewModel::setRequireExplicitToolEnable(bool value) {
  publish(requireExplicitToolEnable_, value, &ToolSettingsViewModel::requireExplicitToolEnableChanged);
}
void ToolSettingsViewModel::setAllowBroadcastNotifications(bool value) {
  publish(allowBroadcastNotifications_, value, &ToolSettingsViewModel::allowBroadcastNotificationsChanged);
}
void ToolSettingsViewModel::setMaxNotificationItems(std::int64_t value) {
  publish(maxNotificationItems_, value, &ToolSettingsViewModel::maxNotificationItemsChanged);
}
void ToolSettingsViewModel::setMaxConcurrentJobs(std::int64_t value) {
  publish(maxConcurrentJobs_, value, &ToolSettingsViewModel::maxConcurrentJobsChanged);
}
void ToolSettingsViewModel::setEnableLogging(bool value) {
  publish(enableLogging_, value, &ToolSettingsViewModel::enableLoggingChanged);
}
void ToolSettingsViewModel::setEnableMessaging(bool value) {
  publish(enableMessaging_, value, &ToolSettingsViewModel::enableMessagingChanged);
}
void ToolSettingsViewModel::setEnableAgentCoordination(bool value) {
  publish(enableAgentCoordination_, value, &ToolSettingsViewModel::enableAgentCoordinationChanged);
}
void ToolSettingsViewModel::setEnableHookSync(bool value) {
  publish(enableHookSync_, value, &ToolSettingsViewModel::enableHookSyncChanged);
}
void ToolSettingsViewModel::setEnableTinderboxPassthroughTools(bool value) {
  publish(enableTinderboxPassthroughTools_, value, &ToolSettingsViewModel::enableTinderboxPassthroughToolsChanged);
}
void ToolSettingsViewModel::setEnableToolCallLogging(bool value) {
  publish(enableToolCallLogging_, value, &ToolSettingsViewModel::enableToolCallLoggingChanged);
}
void ToolSettingsViewModel::setLogToolCallsToFile(bool value) {
  publish(logToolCallsToFile_, value, &ToolSettingsViewModel::logToolCallsToFileChanged);
}
void ToolSettingsViewModel::setLogToolCallsToTinderbox(bool value) {
  publish(logToolCallsToTinderbox_, value, &ToolSettingsViewModel::logToolCallsToTinderboxChanged);
}
void ToolSettingsViewModel::setEnableCustomToolManifests(bool value) {
  publish(enableCustomToolManifests_, value, &ToolSettingsViewModel::enableCustomToolManifestsChanged);
}
void ToolSettingsViewModel::setCustomToolManifestDirectoriesText(std::string value) {
  publish(customToolManifestDirectoriesText_, std::move(value),
          &ToolSettingsViewModel::customToolManifestDirectoriesTextChanged);
}
void ToolSettingsViewModel::setMaxCustomTools(std::int64_t value) {
  publish(maxCustomTools_, value, &ToolSettingsViewModel::maxCustomToolsChanged);
}
void ToolSettingsViewModel::setLoggingSinkMode(LoggingSinkMode value) {
  publish(loggingSinkMode_, value, &ToolSettingsViewModel::loggingSinkModeChanged);
}
void ToolSettingsViewModel::setAutoDownloadUpdates(bool value) {
  publish(autoDownloadUpdates_, value, &ToolSettingsViewModel::autoDownloadUpdatesChanged);
}
void ToolSettingsViewModel::setStatusMessage(std::string value) {
  publish(statusMessage_, std::move(value), &ToolSettingsViewModel::statusMessageChanged);
}
void ToolSettingsViewModel::setSettingsLoaded(bool value) {
  publish(settingsLoaded_, value, &ToolSettingsViewModel::settingsLoadedChanged);
}

// ---- values ----

bool ToolSettingsViewModel::readUpdaterSetting() const { return options_.readAutoDownloadUpdates(); }

// Copies a decoded daemon record into the properties in field order. Each assignment emits
// changed(), so the window may schedule auto-saves here; those find nothing to send once
// applyLoadOutcome() has set the baseline.
void ToolSettingsViewModel::applyLoaded(const LocalToolSettings& s) {
  setHelperToolEnabled(s.helperToolEnabled);
  setOperationEnabled(s.operationEnabled);
  setRequireExplicitToolEnable(s.requireExplicitToolEnable);
  setAllowBroadcastNotifications(s.allowBroadcastNotifications);
  setMaxNotificationItems(s.maxNotificationItems);
  setMaxConcurrentJobs(s.maxConcurrentJobs);
  setEnableLogging(s.enableLogging);
  setEnableMessaging(s.enableMessaging);
  setEnableAgentCoordination(s.enableAgentCoordination);
  setEnableHookSync(s.enableHookSync);
  setEnableTinderboxPassthroughTools(s.enableTinderboxPassthroughTools);
  setEnableToolCallLogging(s.enableToolCallLogging);
  setLogToolCallsToFile(s.logToolCallsToFile);
  setLogToolCallsToTinderbox(s.logToolCallsToTinderbox);
  setEnableCustomToolManifests(s.enableCustomToolManifests);
  // The directory list is kept as text with one path per line; customToolManifestDirectories()
  // turns it back into a list when encoding.
  setCustomToolManifestDirectoriesText(manifestDirectoriesText(s.customToolManifestDirectories));
  setMaxCustomTools(s.maxCustomTools);
  setAutoDownloadUpdates(s.autoDownloadUpdates);
  // Written at once, so the updater follows the daemon's record even before anything is saved.
  options_.writeAutoDownloadUpdates(s.autoDownloadUpdates);
  // Derived last, from the two flags just set; encodedCurrentPayload() later derives the flags
  // back from this mode.
  setLoggingSinkMode(loggingSinkModeFromFlags(s.logToolCallsToFile, s.logToolCallsToTinderbox));
}

// The defaults of a failed load and of a reset (which also clears the operation switches).
void ToolSettingsViewModel::applyDefaults() {
  // Only calendar gets an explicit entry. The operation switches are left alone here, and
  // resetToDefaults() clears them separately.
  setHelperToolEnabled({{"calendar", false}});
  setRequireExplicitToolEnable(false);
  setAllowBroadcastNotifications(true);
  setMaxNotificationItems(1000);
  setMaxConcurrentJobs(2);
  setEnableLogging(true);
  setEnableMessaging(true);
  setEnableAgentCoordination(true);
  setEnableHookSync(true);
  setEnableTinderboxPassthroughTools(true);
  setEnableToolCallLogging(true);
  setLogToolCallsToFile(true);
  setLogToolCallsToTinderbox(false);
  setEnableCustomToolManifests(false);
  setCustomToolManifestDirectoriesText({});
  setMaxCustomTools(25);
  setLoggingSinkMode(LoggingSinkMode::file);
  // The updater's current preference is read back instead of using a fixed default, so a failed
  // load or a reset shows what the updater actually uses.
  setAutoDownloadUpdates(readUpdaterSetting());
}

void ToolSettingsViewModel::applyReleaseTierGates() {
  // Forces the same values onto the screen that encodedCurrentPayload() forces into the record, so
  // the window shows what will be sent.
  if (!isReleaseTier()) return;
  setEnableLogging(false);
  setEnableToolCallLogging(false);
  setLoggingSinkMode(LoggingSinkMode::off);
  setLogToolCallsToFile(false);
  setLogToolCallsToTinderbox(false);
  setAllowBroadcastNotifications(false);
  setMaxNotificationItems(1000);
  setEnableTinderboxPassthroughTools(true);
}

std::vector<std::string> ToolSettingsViewModel::customToolManifestDirectories() const {
  return manifestDirectoriesFromText(customToolManifestDirectoriesText_);
}

// Builds the record to send from the properties. Counts below 1 are raised to 1 (0 or -5 becomes
// 1), the two logging flags come from the sink mode, and the release tier overrides the gated
// fields. The resulting string is compared with lastSavedPayloadData_ to decide whether a save is
// needed.
std::string ToolSettingsViewModel::encodedCurrentPayload() const {
  LocalToolSettings s;
  s.helperToolEnabled = helperToolEnabled_;
  s.operationEnabled = operationEnabled_;
  s.requireExplicitToolEnable = requireExplicitToolEnable_;
  s.allowBroadcastNotifications = allowBroadcastNotifications_;
  s.maxNotificationItems = std::max<std::int64_t>(maxNotificationItems_, 1);
  s.maxConcurrentJobs = std::max<std::int64_t>(maxConcurrentJobs_, 1);
  s.enableLogging = enableLogging_;
  s.enableMessaging = enableMessaging_;
  s.enableAgentCoordination = enableAgentCoordination_;
  s.enableHookSync = enableHookSync_;
  s.enableTinderboxPassthroughTools = enableTinderboxPassthroughTools_;
  s.enableToolCallLogging = enableToolCallLogging_;
  // The sink mode is the source of the two flags; the published flags are not read.
  s.logToolCallsToFile = logsToFile(loggingSinkMode_);
  s.logToolCallsToTinderbox = logsToTinderbox(loggingSinkMode_);
  s.enableCustomToolManifests = enableCustomToolManifests_;
  s.customToolManifestDirectories = customToolManifestDirectories();
  s.maxCustomTools = std::max<std::int64_t>(maxCustomTools_, 1);
  s.autoDownloadUpdates = autoDownloadUpdates_;
  // Applied even if the properties were changed after the gates ran, so a release-tier record
  // never carries logging or broadcast switched on.
  if (isReleaseTier()) {
    s.maxNotificationItems = 1000;
    s.enableTinderboxPassthroughTools = true;
    s.enableLogging = false;
    s.allowBroadcastNotifications = false;
    s.enableToolCallLogging = false;
    s.logToolCallsToFile = false;
    s.logToolCallsToTinderbox = false;
  }
  return dumpJson(s.toJson());
}

// ---- operations ----

void ToolSettingsViewModel::load() { submit(Request{RequestKind::load, std::nullopt}); }

// While a request runs, this only marks a load as queued, and startNext() runs it afterwards; once
// settings are loaded it does nothing.
void ToolSettingsViewModel::reload() {
  if (settingsLoaded_ || loadQueued_) return;
  if (requestInFlight_) {
    loadQueued_ = true;
    return;
  }
  load();
}

void ToolSettingsViewModel::save() {
  if (!settingsLoaded_) {
    // Nothing is sent before the daemon's settings have been read: a save of the
    // defaults would replace every stored setting. Ask again instead, once.
    if (!requestInFlight_ && !loadQueued_) load();
    return;
  }
  if (requestInFlight_) {
    saveQueued_ = true;  // runs after the request, with the values current then
    return;
  }
  std::string payload = encodedCurrentPayload();
  // An unchanged record is not sent. Loads and successful saves are what update
  // lastSavedPayloadData_.
  if (lastSavedPayloadData_ == payload) return;
  submit(Request{RequestKind::save, std::move(payload)});
}

// Each call increases the generation, and a scheduled block only saves if its generation is still
// the latest. For example, calls at 0, 200 and 400 ms give one save at about 900 ms. QPointer
// makes a block that fires after the model is gone do nothing.
void ToolSettingsViewModel::scheduleAutoSave() {
  const std::uint64_t generation = ++debounceGeneration_;
  QPointer<ToolSettingsViewModel> self(this);
  options_.schedule(autoSaveDelay, [self, generation] {
    if (self && self->debounceGeneration_ == generation) self->save();
  });
}

// The gates run after the defaults because applyDefaults() turns logging and broadcast on. save()
// is called directly, so the reset is sent without waiting for the debounce.
void ToolSettingsViewModel::resetToDefaults() {
  if (!settingsLoaded_) return;
  applyDefaults();
  // With an empty map, every operation follows its tool's switch through isOperationEnabled().
  setOperationEnabled({});
  applyReleaseTierGates();
  save();
}

void ToolSettingsViewModel::openLogsDirectory() {
  // The folder is not created. If it is missing or the check fails, the failure goes into error
  // and nothing is opened.
  const std::filesystem::path folder = platform::logsDirectory(options_.environment);
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return;
  options_.openFolder(folder);
}

void ToolSettingsViewModel::flushPendingSave() {
  ++debounceGeneration_;  // the debounced save, if any, is this one
  // Waits for the daemon client's time-out plus one second. If the task is still running after
  // that, requestInFlight_ stays true and the final save below is skipped.
  pool_.waitForDone(static_cast<int>(DaemonAdminAPI::replyTimeout.count()) + 1000);
  // flushing_ stops drainOutcomes() from calling startNext(), which would put a queued request
  // back on the worker.
  flushing_ = true;
  drainOutcomes();
  flushing_ = false;
  // Queued requests are dropped. The save below covers a queued save, since it encodes the values
  // as they are now.
  loadQueued_ = false;
  saveQueued_ = false;
  if (requestInFlight_ || !settingsLoaded_) return;
  std::string payload = encodedCurrentPayload();
  if (lastSavedPayloadData_ == payload) return;
  requestInFlight_ = true;
  // perform() runs here on the calling thread rather than the worker, and its outcome is applied
  // at once, the same way as a worker's.
  Outcome outcome = perform(Request{RequestKind::save, std::move(payload)});
  requestInFlight_ = false;
  applySaveOutcome(outcome);
}

// ---- requests ----

void ToolSettingsViewModel::submit(Request request) {
  // While a request runs, a new one only sets its queue flag, so repeated loads or saves collapse
  // into one of each. A queued save is encoded again by save() when it finally starts.
  if (requestInFlight_) {
    (request.kind == RequestKind::load ? loadQueued_ : saveQueued_) = true;
    return;
  }
  requestInFlight_ = true;
  // The task captures this; the destructor's waitForDone() keeps the model alive until the task
  // finishes.
  pool_.start([this, request = std::move(request)] {
    Outcome outcome = perform(request);
    {
      std::lock_guard lock(outcomesMutex_);
      outcomes_.push_back(std::move(outcome));
    }
    // Dropped by Qt when the model is gone; the destructor waits for this task first.
    QMetaObject::invokeMethod(this, [this] { drainOutcomes(); }, Qt::QueuedConnection);
  });
}

// Runs on the worker and only reads options_. Any exception from the admin call, the parse or the
// shape check becomes an outcome with no reply and the exception text as its error.
ToolSettingsViewModel::Outcome ToolSettingsViewModel::perform(const Request& request) const {
  Outcome outcome{request.kind, request.payload, std::nullopt, {}};
  try {
    if (request.kind == RequestKind::load) {
      outcome.reply = options_.adminCall("app_get_settings", std::nullopt);
      return outcome;
    }
    // The stored string is parsed back into JSON, so the daemon receives an object under
    // "settings" rather than a string.
    Json settings = parseJson(*request.payload);
    if (!settings.is_object()) throw SettingsPayloadError();
    outcome.reply = options_.adminCall("app_save_settings", Json{{"settings", std::move(settings)}});
  } catch (const std::exception& error) {
    outcome.reply.reset();
    outcome.error = error.what();
  }
  return outcome;
}

// Applies each finished outcome in the order the worker pushed them. The mutex is held only while
// popping, so the worker can push while an outcome is being applied.
void ToolSettingsViewModel::drainOutcomes() {
  for (;;) {
    std::optional<Outcome> next;
    {
      std::lock_guard lock(outcomesMutex_);
      if (outcomes_.empty()) return;
      next = std::move(outcomes_.front());
      outcomes_.pop_front();
    }
    // Cleared before the result is applied and before startNext(), which starts nothing while this
    // flag is set.
    requestInFlight_ = false;
    if (next->kind == RequestKind::load) {
      applyLoadOutcome(*next);
    } else {
      applySaveOutcome(*next);
    }
    if (!flushing_) startNext();
  }
}

// A queued load goes before a queued save. The save stays queued and runs after that load's
// outcome is drained.
void ToolSettingsViewModel::startNext() {
  if (requestInFlight_) return;
  if (loadQueued_) {
    loadQueued_ = false;
    load();
    return;
  }
  if (saveQueued_) {
    saveQueued_ = false;
    save();
  }
}

// For example: a first load that fails shows the defaults and the defaults status, and
// settingsLoaded stays false; a second failure changes nothing; a later success replaces
// everything, clears the status and sets settingsLoaded.
void ToolSettingsViewModel::applyLoadOutcome(const Outcome& outcome) {
  std::optional<LocalToolSettings> settings;
  if (outcome.reply) {
    try {
      settings = LocalToolSettings::fromJson(*outcome.reply);
    } catch (const std::exception&) {
      // A record of the wrong shape counts as a failed load.
    }
  }
  const bool firstLoad = !loadedOnce_;
  loadedOnce_ = true;
  if (!settings && !firstLoad) return;  // a repeated failure: the defaults and their status stay
  if (settings) {
    applyLoaded(*settings);
  } else {
    applyDefaults();
  }
  applyReleaseTierGates();
  // The loaded or default record, with gates applied, becomes the baseline, so the auto-saves
  // scheduled by these assignments find nothing to send.
  lastSavedPayloadData_ = encodedCurrentPayload();
  setStatusMessage(settings ? std::string() : std::string(defaultsStatus));
  if (settings) setSettingsLoaded(true);
}

void ToolSettingsViewModel::applySaveOutcome(const Outcome& outcome) {
  // A failure leaves lastSavedPayloadData_ as it was, so the next save sends the same record
  // again.
  if (!outcome.reply) {
    setStatusMessage(saveFailedPrefix + outcome.error);
    return;
  }
  // The updater gets what the daemon got, which may differ from the value on screen now.
  if (auto sent = parseJson(*outcome.payload); sent.contains("autoDownloadUpdates")) {
    options_.writeAutoDownloadUpdates(sent["autoDownloadUpdates"].get<bool>());
  }
  // The record that was sent becomes the baseline, not the one on screen. Edits made while it was
  // in flight still differ from it and are sent by the queued save.
  lastSavedPayloadData_ = outcome.payload;
  if (statusMessage_ != savedStatus) setStatusMessage(savedStatus);
}

// ---- tool catalogue ----

std::vector<std::string> ToolSettingsViewModel::toolNames() const {
  return ToolCatalogue::toolNames(metadataFetcher_->toolMetadata(), featureTier_);
}

std::vector<ToolCatalogue::Group> ToolSettingsViewModel::groupedTools() const {
  return ToolCatalogue::groupedTools(metadataFetcher_->toolMetadata(), featureTier_);
}

bool ToolSettingsViewModel::isEnabled(const std::string& tool) const {
  return ToolSwitches::isToolEnabled(helperToolEnabled_, requireExplicitToolEnable_, tool);
}

std::vector<std::string> ToolSettingsViewModel::operations(const std::string& tool) const {
  return ToolCatalogue::operations(metadataFetcher_->toolMetadata(), tool);
}

bool ToolSettingsViewModel::isOperationEnabled(const std::string& operation, const std::string& tool) const {
  // Without a switch of its own, an operation shows its tool's.
  return ToolSwitches::ownOperationSwitch(operationEnabled_, tool, operation).value_or(isEnabled(tool));
}

// Writes only this operation's key into a copy of the map and publishes the whole map, so the
// other operations keep their entries.
void ToolSettingsViewModel::setOperationEnabled(bool value, const std::string& operation, const std::string& tool) {
  SwitchMap map = operationEnabled_;
  map[ToolSwitches::operationKey(tool, operation)] = value;
  setOperationEnabled(std::move(map));
}

void ToolSettingsViewModel::enableAllOperations(const std::string& tool) {
  // Each operation is published on its own, so a tool with three operations emits three
  // operationEnabled changes.
  for (const std::string& operation : operations(tool)) setOperationEnabled(true, operation, tool);
}

void ToolSettingsViewModel::disableAllOperations(const std::string& tool) {
  for (const std::string& operation : operations(tool)) setOperationEnabled(false, operation, tool);
}

// The tool switch is published first. Then every operation of the tool gets an explicit entry
// equal to it, replacing any switch of its own.
void ToolSettingsViewModel::setToolEnabledConsideringOperations(bool value, const std::string& tool) {
  SwitchMap map = helperToolEnabled_;
  map[tool] = value;
  setHelperToolEnabled(std::move(map));
  if (value) {
    enableAllOperations(tool);
  } else {
    disableAllOperations(tool);
  }
}

bool ToolSettingsViewModel::isToolAvailable(const std::string& tool) const {
  // The install root is looked up again on each call; nothing is cached here.
  return ToolCatalogue::isToolAvailable(tool, ToolAvailability::installRoot());
}

std::optional<std::string> ToolSettingsViewModel::unavailableReason(const std::string& tool) const {
  return ToolCatalogue::unavailableReason(tool, ToolAvailability::installRoot());
}

std::optional<std::string> ToolSettingsViewModel::groupHint(const std::string& category) const {
  return ToolCatalogue::groupHint(category, ToolAvailability::installRoot());
}

}  // namespace qd
