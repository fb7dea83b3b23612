/*
 * Keeps a tray icon and its menu in step with the health monitor. Each monitor signal calls
 * refresh, which reads all the monitor's getters into a menu model, repaints the icon only on a
 * colour change and rebuilds the menu only while it is closed. aboutToShow rebuilds from a fresh
 * model, so the menu opens on the current state. A chosen item, by click or by its shown keys,
 * reaches the matching Actions callback through run on a zero-delay timer.
 */
#include "app/tray/tray_menu.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>

#include <iostream>
#include <optional>
#include <utility>

namespace qd {
namespace {

QColor colorOf(StatusColor color) {
  switch (color) {
    case StatusColor::red: return QColor(0xFF, 0x3B, 0x30);
    case StatusColor::orange: return QColor(0xFF, 0x95, 0x00);
    case StatusColor::gray: return QColor(0x8E, 0x8E, 0x93);
    case StatusColor::green: return QColor(0x34, 0xC7, 0x59);
    case StatusColor::yellow: return QColor(0xFF, 0xCC, 0x00);
  }
  // Reached only for a value outside the cases listed above.
  return Qt::gray;
}

// A filled disc for the header's dot; a ring around a disc for the tray icon.
QPixmap paintDot(StatusColor color, int size, bool ring) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colorOf(color));
  if (!ring) {
    // The disc is inset by one pixel on each side: at size 16 it spans 1 to 15.
    painter.drawEllipse(QRectF(0, 0, size, size).adjusted(1, 1, -1, -1));
    return pixmap;
  }
  // The stroke is an eighth of the size and its path is inset by that width: at size 64 the pen is
  // 8 wide on a circle from 8 to 56, so the stroke covers 4 to 60.
  const qreal w = size / 8.0;
  painter.setPen(QPen(colorOf(color), w));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QRectF(w, w, size - 2 * w, size - 2 * w));
  painter.setPen(Qt::NoPen);
  painter.setBrush(colorOf(color));
  // The centre disc spans 0.3 to 0.7 of the size: 19.2 to 44.8 at size 64.
  painter.drawEllipse(QRectF(size * 0.3, size * 0.3, size * 0.4, size * 0.4));
  return pixmap;
}

// The keys the menu shows beside its items.
const std::pair<MenuItem, QKeyCombination> menuShortcuts[] = {
    {MenuItem::settings, Qt::CTRL | Qt::Key_Comma},
    {MenuItem::quit, Qt::CTRL | Qt::Key_Q},
};

std::optional<QKeySequence> shortcutOf(MenuItem item) {
  for (const auto& [shown, keys] : menuShortcuts) {
    if (shown == item) return QKeySequence(keys);
  }
  return std::nullopt;
}

}  // namespace

QIcon TrayMenu::statusIcon(StatusColor color, int size) { return QIcon(paintDot(color, size, true)); }

TrayMenu::TrayMenu(HealthMonitor& monitor, Actions actions, QObject* parent)
    : QObject(parent), monitor_(monitor), actions_(std::move(actions)), menu_(new QMenu), icon_(new QSystemTrayIcon(this)) {
  for (auto signal : {&HealthMonitor::healthDataChanged, &HealthMonitor::daemonAliveChanged,
                      &HealthMonitor::tinderboxAliveChanged, &HealthMonitor::tinderboxAppRunningChanged,
                      &HealthMonitor::daemonStartupInProgressChanged, &HealthMonitor::daemonStartupFailedChanged,
                      &HealthMonitor::xpcAuthRejectedChanged}) {
    // Refresh reads every field again, so which signal fired does not matter.
    connect(&monitor_, signal, this, &TrayMenu::refresh);
  }
  // Needed because refresh never rebuilds a visible menu.
  connect(menu_, &QMenu::aboutToShow, this, [this] { buildMenu(currentModel()); });
  // The start-up state shows only for a grace period after launch.
  QTimer::singleShot(initialStartupGracePeriod + std::chrono::milliseconds(50), this, &TrayMenu::refresh);
  // An action's own shortcut never fires while a popup menu is open (Qt matches it against
  // the window the menu belongs to, and a tray menu belongs to none), so the keys shown
  // beside the items are shortcuts of the menu's own window.
  for (const auto& [shown, keys] : menuShortcuts) {
    // Parented to the menu, so the shortcuts are deleted with it.
    auto* shortcut = new QShortcut(QKeySequence(keys), menu_);
    connect(shortcut, &QShortcut::activated, this, [this, item = shown] { pickByShortcut(item); });
  }

  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Other reasons, such as a context click, are left to the context menu set above.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick) popup();
  });
  // The icon gets its image and the menu its items before the icon is first shown.
  refresh();
  icon_->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) watchForTray();
}

// The menu has no parent and would otherwise outlive this object.
TrayMenu::~TrayMenu() { delete menu_; }

// A visible icon with no tray host is not in a tray.
bool TrayMenu::inTray() const { return QSystemTrayIcon::isSystemTrayAvailable() && icon_->isVisible(); }

void TrayMenu::watchForTray() {
  std::cerr << "Quarvel Dorarov: no system tray is available; the app runs on without an icon and shows it when a "
               "tray appears"
            << std::endl;
  trayWatch_ = new QTimer(this);
  connect(trayWatch_, &QTimer::timeout, this, [this] {
    // Polls every trayWatchInterval until a tray exists, then stops for good.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    trayWatch_->stop();
    // Hiding and showing again puts the icon up in the tray that has appeared.
    icon_->hide();
    icon_->show();
  });
  trayWatch_->start(trayWatchInterval);
}

MenuModel TrayMenu::currentModel() const {
  MenuState state;
  state.daemonAlive = monitor_.daemonAlive();
  state.tinderboxAlive = monitor_.tinderboxAlive();
  state.tinderboxAppRunning = monitor_.tinderboxAppRunning();
  state.daemonStartupInProgress = monitor_.daemonStartupInProgress();
  state.daemonStartupFailed = monitor_.daemonStartupFailed();
  state.xpcAuthRejected = monitor_.xpcAuthRejected();
  state.shouldShowStartupState = monitor_.shouldShowStartupState();
  // Without a health record the client count keeps its MenuState default.
  if (const auto& record = monitor_.healthData()) state.connectedClients = record->connectedClients;
  return MenuModel::from(state);
}

void TrayMenu::refresh() {
  const MenuModel model = currentModel();
  // painted_ guards the first call, before paintedColor_ has been set; the tooltip, unlike the
  // icon, is set on every call.
  if (!painted_ || paintedColor_ != model.iconColor) {
    icon_->setIcon(statusIcon(model.iconColor, 64));
    paintedColor_ = model.iconColor;
    painted_ = true;
  }
  icon_->setToolTip(QString::fromStdString("Quarvel Dorarov: " + model.title));
  if (!menu_->isVisible()) buildMenu(model);
}

void TrayMenu::buildMenu(const MenuModel& model) {
  // Unchanged menu content leaves the existing actions in place.
  if (builtModel_ && builtModel_->showsSameMenuAs(model)) return;
  builtModel_ = model;
  // clear deletes the previous actions, which is why triggered handlers defer their work.
  menu_->clear();
  // The same pixmap for the disabled mode, or the style would grey the dot out.
  const QPixmap dot = paintDot(model.dotColor, 16, false);
  QIcon dotIcon;
  dotIcon.addPixmap(dot, QIcon::Normal);
  dotIcon.addPixmap(dot, QIcon::Disabled);
  QAction* title = menu_->addAction(dotIcon, QString::fromStdString(model.title + (model.busy ? " …" : "")));
  title->setEnabled(false);
  title->setObjectName("statusTitle");
  if (model.secondLine) {
    QAction* line = menu_->addAction(QString::fromStdString(*model.secondLine));
    line->setEnabled(false);
    line->setObjectName("statusLine");
  }
  menu_->addSeparator();
  for (MenuItem item : model.items) {
    if (item == MenuItem::separator) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(QString::fromStdString(menuItemText(item)));
    // pickByShortcut finds actions by this value; header and separator actions carry none and
    // never match.
    action->setData(static_cast<int>(item));
    if (const auto keys = shortcutOf(item)) {
      action->setShortcut(*keys);
      action->setShortcutVisibleInContextMenu(true);
    }
    // After the menu has closed and its actions are no longer in use (a rebuild deletes them).
    connect(action, &QAction::triggered, this, [this, item] {
      QTimer::singleShot(0, this, [this, item] { run(item); });
    });
  }
}

void TrayMenu::pickByShortcut(MenuItem item) {
  for (QAction* action : menu_->actions()) {
    // The first enabled action with this item's value is taken; if the model has no such item, the
    // keys do nothing.
    if (!action->isEnabled() || action->data() != QVariant(static_cast<int>(item))) continue;
    menu_->hide();
    action->trigger();
    return;
  }
}

void TrayMenu::run(MenuItem item) {
  const std::function<void()>* action = nullptr;
  switch (item) {
    case MenuItem::separator: return;
    case MenuItem::settings: action = &actions_.settings; break;
    case MenuItem::restartService: action = &actions_.restartService; break;
    case MenuItem::emailDiagnostics: action = &actions_.emailDiagnostics; break;
    case MenuItem::viewLogs: action = &actions_.viewLogs; break;
    case MenuItem::restartTinderbox: action = &actions_.restartTinderbox; break;
    case MenuItem::quitTinderbox: action = &actions_.quitTinderbox; break;
    case MenuItem::connectTinderbox: action = &actions_.connectTinderbox; break;
    case MenuItem::openTinderbox: action = &actions_.openTinderbox; break;
    case MenuItem::quit: action = &actions_.quit; break;
  }
  // An empty callback is skipped, so an item with no action set does nothing.
  if (action && *action) (*action)();
}

void TrayMenu::popup() {
  const QRect geometry = icon_->geometry();
  // When the icon reports an invalid or empty rectangle, the menu opens at the pointer.
  menu_->popup(geometry.isValid() && !geometry.isEmpty() ? geometry.center() : QCursor::pos());
}

}  // namespace qd
