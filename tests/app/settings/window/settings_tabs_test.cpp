/*
 * Tests the Logging and Advanced settings tabs through a WindowFixture, which builds the settings
 * window over a fake admin connection and a manually advanced scheduler. Edits reach the model at
 * once, but they reach the admin's save list only after the scheduler passes the save debounce and
 * the fixture settles. lastSaved reads the settings object of the newest save. The Advanced tests
 * share a fixture that serves manifests switched off and a maximum of 30, shows tab 4 and looks up
 * its editors.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "app/settings/window/advanced_tab.h"
#include "app/settings/window/logging_tab.h"
#include "app/settings/window/window_test_support.h"
#include "platform/user_folders.h"

namespace qd {
namespace {

using namespace std::chrono_literals;
using test::findByText;

// Reads the newest save, so callers must first make sure that a save happened: back() on an empty
// list is undefined.
Json lastSaved(test::WindowFixture& fixture) { return fixture.admin.saves().back().params->at("settings"); }

TEST(LoggingTabTest, PickerFollowsTheSwitchKeepsItsValueAndBothSetsBothFlags) {
  test::WindowFixture fixture;
  auto& root = fixture.make();
  root.show();
  root.tabs()->setCurrentIndex(3);
  auto* enable = findByText<QCheckBox>(root, "Enable Tool-Call Logging");
  auto* both = findByText<QPushButton>(root, "File + Tinderbox");
  auto* file = findByText<QPushButton>(root, "File");
  ASSERT_TRUE(enable && both && file);
  // File is the starting sink.
  EXPECT_TRUE(file->isChecked());

  both->click();
  EXPECT_EQ(fixture.model->loggingSinkMode(), LoggingSinkMode::both);
  // Switching logging off disables the picker but leaves its Both choice selected.
  enable->click();
  EXPECT_FALSE(both->isEnabled());
  EXPECT_TRUE(both->isChecked());
  // Moves the fake clock past the save debounce, then lets the save reach the fake admin.
  fixture.scheduler.advance(500ms);
  fixture.settle();
  const Json sent = lastSaved(fixture);
  // Even with logging off, Both still sends both sink flags as true, so the sink choice survives
  // the switch.
  EXPECT_EQ(sent.at("enableToolCallLogging"), Json(false));
  EXPECT_EQ(sent.at("logToolCallsToFile"), Json(true));
  EXPECT_EQ(sent.at("logToolCallsToTinderbox"), Json(true));

  // Arrow keys move along the segments.
  enable->click();
  both->setFocus();
  QTest::keyClick(both, Qt::Key_Left);
  EXPECT_EQ(fixture.model->loggingSinkMode(), LoggingSinkMode::tinderbox);
}

TEST(LoggingTabTest, FileLineNamesTheDataFolderFileWithHomeAsTilde) {
  // The cases cover the default data home under HOME/.local/share, a HOME with a trailing slash, a
  // data home outside HOME kept absolute, and "/home/annex". That last path shares the "/home/ann"
  // prefix but is not inside it, so it is not shortened to a tilde.
  const std::vector<std::pair<platform::Environment, std::string>> cases{
      {{{"HOME", "/home/ann"}}, "~/.local/share/QuarvelDorarov/tool-calls.log"},
      {{{"HOME", "/home/ann/"}, {"XDG_DATA_HOME", "/home/ann/data"}}, "~/data/QuarvelDorarov/tool-calls.log"},
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/srv/data"}}, "/srv/data/QuarvelDorarov/tool-calls.log"},
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/home/annex"}}, "/home/annex/QuarvelDorarov/tool-calls.log"},
  };
  for (const auto& [env, shown] : cases) {
    const QString text = LoggingTab::destinationsText(env);
    EXPECT_TRUE(text.contains(QString::fromStdString("\u2022 File: Write to " + shown + "\n"))) << text.toStdString();
  }
}

TEST(LoggingTabTest, OpenLogsFolderRunsXdgOpenOnlyWhenTheFolderExists) {
  test::WindowFixture fixture;
  const auto record = fixture.temp / "opened";
  // A script named xdg-open in the fixture's fakes folder appends its first argument to the record
  // file, so each launch leaves one line.
  test::writeText(fixture.temp / "fakes" / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + record.string() + "'\n", true);
  auto& root = fixture.make("dev", true);
  auto* open = findByText<QPushButton>(root, "Open Logs Folder...");
  ASSERT_NE(open, nullptr);

  // This first click comes before the logs folder exists, so it must launch nothing.
  open->click();
  const auto logs = platform::logsDirectory(fixture.environment("dev"));
  std::filesystem::create_directories(logs);
  open->click();
  // The script runs in its own process, so the test waits first for the file to appear and then
  // for it to have content.
  ASSERT_TRUE(test::processEventsUntil([&] { return std::filesystem::exists(record); }));
  ASSERT_TRUE(test::processEventsUntil([&] { return !test::readText(record).empty(); }));
  EXPECT_EQ(test::readText(record), logs.string() + "\n");  // once: the first click had no folder
}

// The Advanced tab shown with manifests switched off, "Max Custom Tools" 30.
struct AdvancedTabFixture {
  // The pointers stay null until the constructor finds the widgets, and the tests assert them
  // before use.
  test::WindowFixture fixture;
  SettingsWindowRoot* root = nullptr;
  QPlainTextEdit* editor = nullptr;
  QLineEdit* max = nullptr;
  QCheckBox* enable = nullptr;

  AdvancedTabFixture() {
    // These are the settings the window loads when it is made.
    fixture.serve(Json{{"enableCustomToolManifests", false},
                       {"customToolManifestDirectories", {"/opt/manifests"}},
                       {"maxCustomTools", 30}});
    root = &fixture.make();
    root->show();
    root->activateWindow();
    // The window must be active before focus changes and key clicks can reach the tab's widgets.
    EXPECT_TRUE(QTest::qWaitForWindowActive(root));
    root->tabs()->setCurrentIndex(4);
    editor = root->findChild<QPlainTextEdit*>();
    // The tab's first QLineEdit is taken to be the Max field.
    max = root->findChild<QLineEdit*>();
    enable = findByText<QCheckBox>(*root, "Enable Custom Tool Manifests");
  }
  // Types `text` over the field's text and presses Return.
  void typeMax(const QString& text) {
    max->setFocus();
    max->selectAll();
    // keyClicks with empty text types nothing, so Delete clears the selected text; otherwise the
    // typed text replaces the selection.
    if (text.isEmpty()) QTest::keyClick(max, Qt::Key_Delete);
    QTest::keyClicks(max, text);
    QTest::keyClick(max, Qt::Key_Return);
  }
  std::optional<Json> savedMax() {
    fixture.scheduler.advance(500ms);
    fixture.settle();
    // Returns nullopt when nothing was sent, so a test can tell "no save" apart from a saved
    // value.
    if (fixture.admin.saves().empty()) return std::nullopt;
    return lastSaved(fixture).at("maxCustomTools");
  }
};

TEST(AdvancedTabTest, EditorsFollowTheSwitchAndKeepTheirValues) {
  AdvancedTabFixture tab;
  ASSERT_TRUE(tab.editor && tab.max && tab.enable);
  // With manifests switched off, both editors are disabled but still show the served values.
  EXPECT_FALSE(tab.editor->isEnabled());
  EXPECT_FALSE(tab.max->isEnabled());
  EXPECT_EQ(tab.editor->toPlainText(), "/opt/manifests");
  EXPECT_EQ(tab.max->text(), "30");

  tab.enable->click();
  ASSERT_TRUE(tab.max->isEnabled());
  tab.typeMax("12");
  EXPECT_EQ(tab.savedMax(), Json(12));
  // Saving the maximum also resends the directory list unchanged.
  EXPECT_EQ(lastSaved(tab.fixture).at("customToolManifestDirectories"), Json({"/opt/manifests"}));

  // Letters are not taken; Tab leaves the multi-line editor, and the field commits when it
  // loses the focus.
  tab.max->setFocus();
  tab.max->selectAll();
  QTest::keyClicks(tab.max, "7x");
  // The validator refuses the letter, so only "7" is entered.
  EXPECT_EQ(tab.max->text(), "7");
  tab.editor->setFocus();
  // Tab leaves the plain-text editor instead of inserting a tab character. Focus leaving the Max
  // field commits 7 to the model without Return being pressed.
  QTest::keyClick(tab.editor, Qt::Key_Tab);
  EXPECT_FALSE(tab.editor->hasFocus());
  EXPECT_EQ(tab.editor->toPlainText(), "/opt/manifests");
  EXPECT_EQ(tab.fixture.model->maxCustomTools(), 7);
}

// "Max Custom Tools" takes whole numbers from the daemon's lower bound, 1, up; whatever is
// typed, the field then shows the value saved, also when the tab is opened again.
TEST(AdvancedTabTest, MaxCustomToolsTakesWholeNumbersFromOneAndShowsTheValueSaved) {
  AdvancedTabFixture tab;
  ASSERT_TRUE(tab.max && tab.enable);
  tab.enable->click();
  ASSERT_TRUE(tab.max->isEnabled());
  // Each case types over the one before it, so a refused entry keeps the previous value: "3.7"
  // after "0" stays 1, and "3,7" after "40" stays 40. An entry that overflows becomes
  // 9223372036854775807, the largest signed 64-bit value.
  const struct {
    const char* typed;
    std::int64_t saved;
  } cases[] = {
      {"0", 1},    // below the bound: held to it
      {"3.7", 1},  // a fraction: refused, the saved value stays
      {"12", 12},
      {"-4", 1},
      {"40", 40},
      {"3,7", 40},
      {"", 40},
      {"-", 40},
      {"+8", 8},
      {"9999999999999999999", std::numeric_limits<std::int64_t>::max()},  // past 64 bits: held to the top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    tab.typeMax(QString::fromUtf8(c.typed));
    EXPECT_EQ(tab.max->text().toStdString(), std::to_string(c.saved));
    EXPECT_EQ(tab.fixture.model->maxCustomTools(), c.saved);
    EXPECT_EQ(tab.savedMax(), Json(c.saved));
    // A fresh tab built on the same model shows the stored value, so the field reads from the
    // model rather than keeping what was typed.
    AdvancedTab reopened(*tab.fixture.model);
    auto* field = reopened.findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text().toStdString(), std::to_string(c.saved));
  }
}

}  // namespace
}  // namespace qd
