// The diagnostics confirmation shows the report with the daemon's log tails, whose lines
// may be of any length: the box has to stay on the screen with both buttons, and the
// whole report still has to be readable in it.

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>

#include "app/tray/tray_application.h"
#include "tray_test_support.h"

namespace qd {
namespace {

// Runs the confirmation for `text` and, once it shows, hands it to `look`, then answers
// it: `key` typed where the focus is (in the report when `focusReport`), or the window
// closed when `key` is 0. Without a box every window is closed, so the test cannot hang.
bool answerConfirmation(const std::string& text, bool focusReport, int key,
                        const std::function<void(QWidget&)>& look) {
  QTimer::singleShot(0, qApp, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr) {
      ADD_FAILURE() << "no confirmation shows";
      QApplication::closeAllWindows();
      return;
    }
    // A generous wait: a busy machine may take seconds to activate it.
    EXPECT_TRUE(QTest::qWaitForWindowActive(box, 60000));
    look(*box);
    auto* report = box->findChild<QPlainTextEdit*>();
    if (focusReport && report) report->setFocus();
    if (key == 0) {
      box->close();
      return;
    }
    QWidget* target = QApplication::focusWidget();
    EXPECT_TRUE(!focusReport || (report && target == report)) << "the report has no focus";
    QTest::keyClick(target ? target : box, static_cast<Qt::Key>(key));
  });
  return confirmDiagnosticsWithMessageBox(text);
}

bool onScreen(const QWidget& widget, const QRect& screen) {
  return screen.contains(QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()));
}

TEST(DiagnosticsConfirmationTest, FitsOnTheScreenWithTheWholeReportAndItsButtons) {
  test::TrayFixture fixture;
  fixture.makeMonitor();
  Diagnostics::Options options;
  options.confirm = [](const std::string&) { return false; };
  Diagnostics diagnostics(*fixture.context, *fixture.monitor, fixture.services, *fixture.installer,
                          std::move(options));
  const Configuration& configuration = fixture.context->configuration();

  std::string words;
  for (int i = 0; i < 400; ++i) words += "word" + std::to_string(i) + " ";
  struct Case {
    const char* name;
    std::string logLine;  // every line of both logs
    bool focusReport;
    int key;  // 0: the window is closed
    bool sends;
  };
  const Case cases[] = {
      {"lines of 5000 characters without spaces, Return", std::string(5000, 'x'), false, Qt::Key_Return, true},
      {"long lines of words, Escape", words, false, Qt::Key_Escape, false},
      {"Return in the report", "line", true, Qt::Key_Return, true},
      {"Escape in the report", "line", true, Qt::Key_Escape, false},
      {"closed", "line", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    for (int i = 0; i < 20; ++i) log += std::to_string(i) + c.logLine + "\n";
    test::writeText(configuration.logsDir() / "daemon.log", log);
    test::writeText(configuration.daemonErrorLogPath(), log);
    const std::string text = std::string(Diagnostics::preface) + diagnostics.diagnosticsSummary();

    const bool sent = answerConfirmation(text, c.focusReport, c.key, [&](QWidget& box) {
      // The offscreen screen (800 x 600) is smaller than the 1280 x 1024 one of the report.
      const QRect screen = box.screen()->availableGeometry();
      EXPECT_TRUE(screen.contains(box.frameGeometry())) << box.width() << " x " << box.height();
      for (const char* label : {"Send Email", "Cancel"}) {
        const QPushButton* button = test::findByText<QPushButton>(box, label);
        EXPECT_TRUE(button && button->isVisible() && onScreen(*button, screen)) << label;
      }
      const auto* report = box.findChild<QPlainTextEdit*>();
      ASSERT_NE(report, nullptr);
      EXPECT_EQ(report->toPlainText().toStdString(), text);
      // Lines wrap: no part of one is hidden to the right.
      EXPECT_EQ(report->horizontalScrollBar()->maximum(), 0);
      EXPECT_TRUE(onScreen(*report, screen));
    });
    EXPECT_EQ(sent, c.sends);
  }
}

}  // namespace
}  // namespace qd
