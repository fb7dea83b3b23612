/*
 * Tests the tray application offscreen, where no system tray exists, so the application keeps
 * running with its menu alone. SetUp installs a shell script as the daemon executable that appends
 * its first argument to a log. It also injects a recording service manager, the fixture's scripted
 * health answers, a manual scheduler and an admin call that always times out. checkAnswers sets
 * the scripted health state and polls until the monitor reflects it. The tests then cover the
 * menu's items in each state, how an open menu weathers health polls, the shown shortcuts, the
 * order of steps on quit, and activation without a tray.
 */
#include "app/tray/tray_application.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <thread>

#include "tray_test_support.h"

namespace qd {
namespace {

// Separators become "---", so one list comparison checks the menu's layout as well as its labels.
QStringList actionTexts(QMenu& menu) {
  QStringList texts;
  for (QAction* action : menu.actions()) texts << (action->isSeparator() ? QString("---") : action->text());
  return texts;
}

// Returns the first action whose text matches exactly, or nullptr.
QAction* actionNamed(QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// The whole application offscreen (no tray) over a recording service manager, a scripted
// health answer and a daemon executable that records its control runs.
class TrayApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each control run of the daemon executable leaves its flag on its own line in daemon.log,
    // which later tests read back.
    test::writeText(fixture_.tree.bin / "QuarvelDorarovDaemon",
                    "#!/bin/sh\necho \"$1\" >> '" + (fixture_.tree.temp / "daemon.log").string() + "'\n", true);
    TrayApplication::Options options;
    options.hooks.evictConflicts = [] {};
    // Records how many service verbs had run when the hook fired; this relies on
    // makeServiceManager having already set services_.
    options.hooks.preStop = [this] { events_.push_back("pre-stop after " + std::to_string(services_->verbs.size())); };
    options.hooks.makeServiceManager = [this](const AppContext&) {
      // The application takes ownership of the manager; the test keeps only a raw pointer to
      // inspect its recorded verbs.
      auto services = std::make_unique<test::RecordingServices>();
      services_ = services.get();
      return services;
    };
    options.hooks.monitorOptions = fixture_.monitorOptions();
    options.settings.schedule = scheduler_.seam();
    // Every admin call throws a timeout, so the settings model never gets data from a daemon.
    options.settings.model.adminCall = [](const std::string&, const std::optional<Json>&) -> Json {
      throw DaemonAdminAPIError::timedOut();
    };
    options.settings.model.loadCatalog = false;
    options.settings.model.openFolder = [](const std::filesystem::path&) {};
    options.diagnostics.confirm = [](const std::string&) { return false; };
    app_ = std::make_unique<TrayApplication>(*fixture_.context, std::move(options));
    // Launching builds the tray menu that every test reaches through menu().
    app_->applicationDidFinishLaunching();
    ASSERT_NE(app_->trayMenu(), nullptr);
  }

  HealthMonitor& monitor() { return *app_->delegate().healthMonitor(); }
  QMenu& menu() { return *app_->trayMenu()->menu(); }
  void trigger(const QString& text) {
    QAction* action = actionNamed(menu(), text);
    ASSERT_NE(action, nullptr) << text.toStdString();
    action->trigger();
    QCoreApplication::processEvents();  // actions run once the menu has closed
  }
  // Returns false if the monitor never reaches the scripted state before processEventsUntil gives
  // up.
  bool checkAnswers(bool daemonUp, bool tinderboxUp, std::int64_t clients) {
    fixture_.daemonUp = daemonUp;
    fixture_.tinderboxUp = tinderboxUp;
    fixture_.clients = clients;
    monitor().checkHealth();
    return test::processEventsUntil([&] {
      const auto& record = monitor().healthData();
      // When the daemon is down, only that state is compared, not the record or the note app's
      // state.
      if (!daemonUp) return !monitor().daemonAlive();
      return monitor().daemonAlive() && monitor().tinderboxAlive() == tinderboxUp && record &&
             record->connectedClients == clients;
    });
  }

  test::TrayFixture fixture_;
  test::ManualScheduler scheduler_;
  test::RecordingServices* services_ = nullptr;
  std::vector<std::string> events_;
  std::unique_ptr<TrayApplication> app_;
};

TEST_F(TrayApplicationTest, MenuFollowsTheStateAndItsActionsReachTheMonitor) {
  // Offscreen there is no tray: the application runs on with its menu.
  EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_FALSE(app_->trayMenu()->inTray());

  ASSERT_TRUE(checkAnswers(false, false, 0));
  const QStringList stopped = actionTexts(menu());
  EXPECT_TRUE(stopped.contains("Restart Service") && stopped.contains("Email Diagnostics...") &&
              stopped.contains("View Logs"))
      << stopped.join("|").toStdString();
  // The header lines vary with the state, so only the fixed part from the first separator on is
  // compared.
  EXPECT_EQ(stopped.mid(stopped.indexOf("---")),
            (QStringList{"---", "Settings...", "---", "Restart Service", "Email Diagnostics...", "View Logs", "---",
                         "Quit"}));
  // The first action is a status header, disabled so it cannot be triggered.
  EXPECT_FALSE(menu().actions().front()->isEnabled());  // the header
  EXPECT_EQ(actionNamed(menu(), "Settings...")->shortcut(), QKeySequence("Ctrl+,"));
  EXPECT_EQ(actionNamed(menu(), "Quit")->shortcut(), QKeySequence("Ctrl+Q"));

  trigger("Restart Service");
  // Restarting a stopped service records one start verb.
  EXPECT_EQ(services_->count(ServiceVerb::start), 1);

  // A state change rebuilds the menu.
  ASSERT_TRUE(checkAnswers(true, true, 5));
  EXPECT_EQ(actionTexts(menu()), (QStringList{"Dorarov Running", "5 external clients", "---", "Settings...", "---",
                                              "Restart Tinderbox", "Quit Tinderbox", "---", "Quit"}));
  trigger("Quit Tinderbox");
  // The script writes the stop flag to its log, showing the action ran the daemon executable with
  // it.
  ASSERT_TRUE(test::processEventsUntil(
      [&] { return test::readText(fixture_.tree.temp / "daemon.log") == "--stop-tinderbox\n"; }));

  ASSERT_TRUE(checkAnswers(true, false, 1));
  EXPECT_EQ(actionTexts(menu()).mid(0, 2),
            (QStringList{"Dorarov Running", "Tinderbox not connected (optional); daemon is serving"}));
  EXPECT_NE(actionNamed(menu(), "Open Tinderbox"), nullptr);
}

// On xcb, replacing an open menu's actions closes it: a health poll must neither do that
// nor move what the user has selected, while the icon and its tooltip still follow at once.
TEST_F(TrayApplicationTest, AnOpenMenuKeepsItsItemsAndSelectionThroughHealthChanges) {
  ASSERT_TRUE(checkAnswers(true, true, 1));
  const QList<QAction*> idle = menu().actions();
  // A poll that changes nothing the menu shows (only the record's times) leaves it alone.
  const std::int64_t firstUpdate = monitor().healthData()->lastUpdate;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  monitor().checkHealth();
  ASSERT_TRUE(test::processEventsUntil([&] { return monitor().healthData()->lastUpdate != firstUpdate; }));
  // The same action pointers show the menu was not rebuilt when only the record's times changed.
  EXPECT_EQ(menu().actions(), idle);

  app_->trayMenu()->popup();
  ASSERT_TRUE(test::processEventsUntil([&] { return menu().isVisible(); }));
  QAction* settings = actionNamed(menu(), "Settings...");
  menu().setActiveAction(settings);
  const QList<QAction*> shown = menu().actions();

  // This change alters what the menu shows, yet the open menu keeps its actions and active item
  // while the icon turns yellow at once.
  ASSERT_TRUE(checkAnswers(true, false, 3));  // the note app went away
  EXPECT_TRUE(menu().isVisible());
  EXPECT_EQ(menu().activeAction(), settings);
  EXPECT_EQ(menu().actions(), shown);
  EXPECT_EQ(app_->trayMenu()->trayIcon()->icon().pixmap(64).toImage(),
            TrayMenu::statusIcon(StatusColor::yellow, 64).pixmap(64).toImage());

  menu().hide();
  app_->trayMenu()->popup();
  ASSERT_TRUE(test::processEventsUntil([&] { return menu().isVisible(); }));
  // Once reopened, the menu shows the new state it held back while open.
  EXPECT_EQ(actionTexts(menu()).mid(0, 2),
            (QStringList{"Dorarov Running", "Tinderbox not connected (optional); daemon is serving"}));
  EXPECT_NE(actionNamed(menu(), "Open Tinderbox"), nullptr);
  menu().hide();
}

// The keys shown beside Settings... and Quit work while the menu is open.
TEST_F(TrayApplicationTest, TheShortcutsTheOpenMenuShowsWork) {
  ASSERT_TRUE(checkAnswers(true, true, 1));
  services_->running = true;
  app_->trayMenu()->popup();
  ASSERT_TRUE(test::processEventsUntil([&] { return menu().isVisible(); }));
  QTest::keyClick(&menu(), Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(test::processEventsUntil([&] {
    auto* window = app_->settingsWindowController()->window();
    return window && window->isVisible();
  }));
  // Opening settings from the shortcut also closes the menu.
  EXPECT_FALSE(menu().isVisible());
  app_->settingsWindowController()->window()->hide();

  // A baseline, because each test's teardown path may also stop the service.
  const int stops = services_->count(ServiceVerb::stop);
  app_->trayMenu()->popup();
  ASSERT_TRUE(test::processEventsUntil([&] { return menu().isVisible(); }));
  QTest::keyClick(&menu(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(test::processEventsUntil([&] { return services_->count(ServiceVerb::stop) == stops + 1; }));
}

TEST_F(TrayApplicationTest, QuitRunsThePreStopHookBeforeStoppingTheService) {
  const std::size_t before = services_->verbs.size();
  app_->quit();
  // The hook saw the same verb count as before quit, so it ran before the stop.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], "pre-stop after " + std::to_string(before));
  EXPECT_EQ(services_->count(ServiceVerb::stop), 1);
  // The termination handler runs them once more.
  app_->applicationWillTerminate();
  EXPECT_EQ(events_.size(), 2u);
  EXPECT_EQ(services_->count(ServiceVerb::stop), 2);
}

// Without a tray, another launch's "activate" runs the settings request; with the window
// shown it only raises it.
TEST_F(TrayApplicationTest, ActivateWithoutTrayOpensSettings) {
  services_->running = true;
  emit app_->delegate().activateRequested();
  auto* window = app_->settingsWindowController()->window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Settings");
  // The settings window opens at its default size of 700 by 640.
  EXPECT_EQ(window->size(), QSize(700, 640));
  emit app_->delegate().activateRequested();
  // A second activation reuses the shown window instead of creating another.
  EXPECT_EQ(app_->settingsWindowController()->window(), window);
  window->hide();
}

}  // namespace
}  // namespace qd
