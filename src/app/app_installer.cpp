/*
 * Writes and checks the per-user service unit that runs the daemon. The launch command is built
 * from the context's daemon and resources paths. Installing stops the service, renders the
 * resources' unit template with that command and the user's folders, writes the result in one step
 * and has the service manager validate it. ensureLaunchdPlistIsCurrent rewrites the unit only when
 * it is missing or no longer matches the command. Failures are either shown as an alert, or
 * printed to standard error when there is no presenter, or written to standard output.
 */
#include "app/app_installer.h"

#include <unistd.h>

#include <iostream>

#include "daemon/utilities/atomic_file.h"
#include "platform/user_folders.h"

namespace qd {
namespace {

// Printed to standard output, not shown as an alert, by both installLaunchdPlist and
// ensureLaunchdPlistIsCurrent.
constexpr const char* kMissingResources = "Error: Could not find installation resources";


}  // namespace

// Only the unit file's presence counts; with the error_code overload a path that cannot be checked
// reads as not installed instead of throwing.
bool AppInstaller::isInstalled() const {
  std::error_code error;
  return std::filesystem::exists(context_.installedUnitPath(), error);
}

// Alerts go to the context's presenter; without one the same title and text go to standard error.
void AppInstaller::showError(const std::string& message) {
  const Alert alert{Alert::Style::warning, "Installation Failed", message};
  if (context_.alerts) {
    context_.alerts->present(alert);
  } else {
    std::cerr << alert.title << ": " << alert.informativeText << "\n";
  }
}

// Returns none without any alert when either path is unknown; only a daemon path that is not
// executable for this user is reported.
std::optional<LaunchCommand> AppInstaller::resolveLaunchCommand() {
  const auto resources = context_.resourcesFolder();
  const auto daemon = context_.daemonExecutable();
  if (!resources || !daemon) return std::nullopt;
  if (::access(daemon->c_str(), X_OK) != 0) {
    showError("The daemon executable QuarvelDorarovDaemon was not found beside the application in " +
              daemon->parent_path().string() + ".");
    return std::nullopt;
  }
  // The command holds the daemon path, the "--daemon" argument and the resources folder;
  // isInstalledUnitCurrent compares against these fields.
  return LaunchCommand{daemon->string(), "--daemon", resources->string()};
}

// Each step returns false on failure, so a later step never runs on an earlier one's missing
// result; true only after the written unit passes validation.
bool AppInstaller::installLaunchdPlist() {
  const auto resources = context_.resourcesFolder();
  if (!resources) {
    std::cout << kMissingResources << std::endl;
    return false;
  }
  const auto command = resolveLaunchCommand();
  if (!command) return false;
  // Stopping first means a running daemon never keeps running from a unit we replace.
  (void)services_.run(ServiceVerb::stop, true);

  // Parent folder is created first; create_directories reports no error when it already exists.
  const std::filesystem::path installed = context_.installedUnitPath();
  std::error_code error;
  std::filesystem::create_directories(installed.parent_path(), error);
  if (error) {
    std::cout << "Error creating systemd user unit directory: " << error.message() << std::endl;
    return false;
  }
  std::optional<std::string> templateText;
  // A read that throws is treated like a missing template.
  try {
    templateText = readFileIfPresent(*resources / serviceUnitName);
  } catch (const Error&) {
  }
  if (!templateText) {
    std::cout << "Error reading service unit template" << std::endl;
    return false;
  }
  // A rendered unit without text carries the reason in `error`, which is shown as an alert.
  const RenderedUnit rendered =
      renderServiceUnit(*templateText, *command, platform::homeDirectory(context_.environment),
                        context_.configuration().logsDir(), installed.parent_path(),
                        serviceEnvironment(context_.environment));
  if (!rendered.text) {
    showError(rendered.error);
    return false;
  }
  try {
    // Written atomically, so the unit file is either the old or the whole new text.
    writeFileAtomically(installed, *rendered.text, AtomicWriteOptions());
  } catch (const Error& e) {
    std::cout << "Error writing service unit: " << e.description() << std::endl;
    return false;
  }
  // A unit that fails validation is left on disk, but the install reports failure.
  if (auto invalid = services_.validateUnit(installed)) {
    showError(*invalid);
    return false;
  }
  std::cout << "✅ Installed service unit to " << installed.string() << std::endl;
  return true;
}

// The first ExecStart word of the installed unit, none when the unit cannot be read.
std::optional<std::string> AppInstaller::installedDaemonExecutablePath() const {
  const auto unit = readServiceUnitFile(context_.installedUnitPath());
  if (!unit) return std::nullopt;
  return unit->execStart.front();
}

// The unit is current only when executable, working directory and environment all match and the
// executable still runs for this user; for example, an installation moved to another prefix
// changes the executable path and forces a rewrite.
bool AppInstaller::isInstalledUnitCurrent(const LaunchCommand& command) const {
  const auto unit = readServiceUnitFile(context_.installedUnitPath());
  if (!unit) return false;
  return unit->execStart.front() == command.executable && unit->workingDirectory == command.workingDirectory &&
         unit->environment == serviceEnvironment(context_.environment) &&
         ::access(unit->execStart.front().c_str(), X_OK) == 0;
}

bool AppInstaller::ensureLaunchdPlistIsCurrent() {
  if (!context_.resourcesFolder()) {
    std::cout << kMissingResources << std::endl;
    return false;
  }
  // The command is resolved before the unit is looked at, so a missing daemon fails without
  // touching the installed unit.
  const auto command = resolveLaunchCommand();
  if (!command) return false;
  if (!isInstalled()) return installLaunchdPlist();
  if (isInstalledUnitCurrent(*command)) return true;
  return installLaunchdPlist();
}

}  // namespace qd
