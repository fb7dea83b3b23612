/*
 * Turns one snapshot of the monitor's state into the tray's display model: icon and dot colours,
 * title, second line and the menu items. Each part is a pure function of the snapshot, and the
 * order of its checks sets which state wins when several flags are up. The model can be compared
 * with another so that a change of icon colour alone does not rebuild the menu.
 */
#include "app/menu_model.h"

#include <algorithm>

namespace qd {
namespace {

// A rejection is red above everything; any start-up state is orange before a failed or dead daemon
// turns gray; only a live daemon is green or yellow.
StatusColor iconColorOf(const MenuState& s) {
  if (s.xpcAuthRejected) return StatusColor::red;
  if (s.shouldShowStartupState || s.daemonStartupInProgress) return StatusColor::orange;
  if (s.daemonStartupFailed || !s.daemonAlive) return StatusColor::gray;
  return s.tinderboxAlive ? StatusColor::green : StatusColor::yellow;
}

// Every special title needs the daemon to be not alive, so a live daemon always reads "Dorarov
// Running", even with a rejected connection.
std::string titleOf(const MenuState& s) {
  if (!s.daemonAlive && s.xpcAuthRejected) return "Auth Error";
  if (!s.daemonAlive && s.shouldShowStartupState) return "Starting Service";
  if (!s.daemonAlive && s.daemonStartupFailed) return "Service Error";
  return s.daemonAlive ? "Dorarov Running" : "Dorarov Stopped";
}

// These rows do not test daemonAlive first: a rejected connection is told even while an
// earlier record still shows the daemon alive.
std::string subtitleOf(const MenuState& s) {
  if (s.xpcAuthRejected) return MenuModel::authRejectedSubtitle;
  if (s.shouldShowStartupState) return "Launching daemon and verifying connection (usually 1-3s)";
  if (s.daemonStartupFailed) return "Could not connect to daemon. Restart Service or Email Diagnostics.";
  // The note app open without a connection gets a hint to connect it.
  if (s.daemonAlive && !s.tinderboxAlive && s.tinderboxAppRunning) {
    return "Tinderbox is open but not toolbox-controlled; click Connect Tinderbox";
  }
  if (s.daemonAlive && !s.tinderboxAlive) return "Tinderbox not connected (optional); daemon is serving";
  // Reached only with a daemon that is not alive and no start-up or rejection flag, since a live
  // daemon without the note app returns above and the caller skips this when both are alive.
  return "Quarvel Dorarov is not currently running";
}

// Unlike the icon, a failed start is red, the in-progress flag is not consulted, and the flags
// count only while the daemon is not alive.
StatusColor dotColorOf(const MenuState& s) {
  if (!s.daemonAlive && s.xpcAuthRejected) return StatusColor::red;
  if (!s.daemonAlive && s.shouldShowStartupState) return StatusColor::orange;
  if (!s.daemonAlive && s.daemonStartupFailed) return StatusColor::red;
  if (s.daemonAlive) return s.tinderboxAlive ? StatusColor::green : StatusColor::yellow;
  return StatusColor::gray;
}

}  // namespace

MenuModel MenuModel::from(const MenuState& s) {
  MenuModel model;
  model.iconColor = iconColorOf(s);
  model.dotColor = dotColorOf(s);
  model.title = titleOf(s);
  // Red text only when the daemon is not alive and the connection was rejected or the start
  // failed.
  const bool alarming = !s.daemonAlive && (s.xpcAuthRejected || s.daemonStartupFailed);
  model.titleColor = alarming ? TextColor::red : TextColor::primary;
  // Busy follows the in-progress flag alone, even when the start-up state is no longer shown.
  model.busy = s.daemonStartupInProgress;

  // With both alive and no client count the second line stays at the model's default.
  if (!s.daemonAlive || !s.tinderboxAlive) {
    model.secondLine = subtitleOf(s);
    model.secondLineColor = alarming ? TextColor::red : TextColor::secondary;
  } else if (s.connectedClients) {
    // The application talks to the daemon over the admin socket, so none of the clients the
    // daemon counts is its own.
    model.secondLine = std::to_string(std::max<std::int64_t>(*s.connectedClients, 0)) + " external clients";
    model.secondLineColor = TextColor::secondary;
  }

  // Only the branch for a daemon that is not alive adds its own trailing separator.
  model.items = {MenuItem::settings, MenuItem::separator};
  if (!s.daemonAlive) {
    model.items.insert(model.items.end(),
                       {MenuItem::restartService, MenuItem::emailDiagnostics, MenuItem::viewLogs, MenuItem::separator});
  } else if (s.tinderboxAlive) {
    model.items.insert(model.items.end(), {MenuItem::restartTinderbox, MenuItem::quitTinderbox});
  } else if (s.tinderboxAppRunning) {
    model.items.push_back(MenuItem::connectTinderbox);
  } else {
    model.items.push_back(MenuItem::openTinderbox);
  }
  // Keeps exactly one separator before "Quit" in every branch.
  if (model.items.back() != MenuItem::separator) model.items.push_back(MenuItem::separator);
  model.items.push_back(MenuItem::quit);
  return model;
}

// Copies the other model and overwrites its icon colour with this one's, so two models that differ
// only in icon colour compare as the same menu.
bool MenuModel::showsSameMenuAs(const MenuModel& other) const {
  MenuModel sameIcon = other;
  sameIcon.iconColor = iconColor;
  return sameIcon == *this;
}

// The separator has no text; the return after the switch covers values outside the enumeration.
std::string menuItemText(MenuItem item) {
  switch (item) {
    case MenuItem::separator: return "";
    case MenuItem::settings: return "Settings...";
    case MenuItem::restartService: return "Restart Service";
    case MenuItem::emailDiagnostics: return "Email Diagnostics...";
    case MenuItem::viewLogs: return "View Logs";
    case MenuItem::restartTinderbox: return "Restart Tinderbox";
    case MenuItem::quitTinderbox: return "Quit Tinderbox";
    case MenuItem::connectTinderbox: return "Connect Tinderbox";
    case MenuItem::openTinderbox: return "Open Tinderbox";
    case MenuItem::quit: return "Quit";
  }
  return "";
}

}  // namespace qd
