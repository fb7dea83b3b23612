/*
 * Tests the settings window's tools tab: a sidebar of tool categories, a detail list of each
 * category's tools, a header bulk button and a per-category context menu. Each test builds a
 * `test::ToolsFixture`, opens the tab and feeds it a catalog. The tab then builds its category
 * rows, selection and switches from that catalog. Switch changes go through the fixture's
 * `ToolSettingsViewModel`, so tests read the outcome from `model->isEnabled` and from the admin
 * calls and saves the fixture records. The helpers below skip menu separators, so menu checks
 * count only real items.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/settings/window/tools/category_delegate.h"
#include "app/settings/window/tools/category_sidebar.h"
#include "app/settings/window/tools/tool_detail_delegate.h"
#include "app/settings/window/tools/tool_schema_popover.h"
#include "tools_tab_test_support.h"

namespace qd {
namespace {

using namespace std::chrono_literals;
using test::CatalogTool;

// Turns each non-separator action into its text, with " [off]" appended when it is disabled, so
// one vector comparison checks labels and enabled states together. For example, a disabled "Enable
// Read-Write (0)" reads "Enable Read-Write (0) [off]".
std::vector<std::string> menuTexts(QMenu& menu) {
  std::vector<std::string> texts;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) continue;
    texts.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " [off]"));
  }
  return texts;
}

// Finds an action by its position among non-separator actions only, so 0 is the first item and 4
// the fifth, however many separators lie between; returns nullptr when the menu has fewer items.
QAction* menuAction(QMenu& menu, int position) {
  int at = 0;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) continue;
    // The post-increment compares before counting, so the first real item matches position 0.
    if (at++ == position) return action;
  }
  return nullptr;
}

// The sidebar's delegate, noting where each row was painted and where its description went.
class PaintRecordingCategoryDelegate : public CategoryDelegate {
 public:
  using CategoryDelegate::CategoryDelegate;
  // The rect the view gave the row and the description rect the delegate's own geometry computed
  // from the same option, both in viewport coordinates.
  struct Painted {
    QRect row;
    QRect description;
  };
  // Mutable because paint is const; keyed by row, so a repaint overwrites the entry, and the map's
  // ordering lets the test walk rows upward from 0.
  mutable std::map<int, Painted> painted;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Records first, from the same option and index the base paint receives, so the recorded
    // description is the one actually drawn.
    painted[index.row()] = {option.rect, geometry(option, index).description};
    CategoryDelegate::paint(painter, option, index);
  }
};

// Rows painted in order, each description inside its own row and no row over the next.
void expectDescriptionsInsideTheirRows(const std::vector<std::pair<QRect, QRect>>& rows, const std::string& where) {
  // Each description must lie between its row's top and bottom, and the next row must start one
  // pixel below this row's bottom. QRect's bottom is top + height - 1, so a row at top 0 with
  // height 40 ends at 39 and the next must start at 40: no gap and no overlap.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [row, description] = rows[i];
    SCOPED_TRACE(where + ", row " + std::to_string(i));
    EXPECT_GE(description.top(), row.top());
    EXPECT_LE(description.bottom(), row.bottom());
    if (i + 1 < rows.size()) {
      EXPECT_EQ(rows[i + 1].first.top(), row.bottom() + 1);
    }
  }
}

// Runs the check at the default size, the minimum size and the default size again, so the rows
// must also regrow correctly after shrinking.
TEST(ToolsTabTest, WrappedDescriptionsStayInsideTheirRowsAtEveryWindowSize) {
  test::ToolsFixture fixture;
  ToolsTab& tab = fixture.open();
  // Parented to the sidebar, so it lives and dies with the view that uses it.
  auto* recorder = new PaintRecordingCategoryDelegate(tab.sidebar());
  tab.sidebar()->setItemDelegate(recorder);
  // Every category with a description: enough rows for a scroll bar, several that wrap.
  std::vector<CatalogTool> tools;
  // Seventeen categories, more than the sidebar shows at once, so its scroll bar appears.
  for (const char* category :
       {"Router Core", "Tinderbox Core", "TBX Navigation", "TBX Document", "TBX Export", "Bookends", "OmniFocus",
        "DEVONthink", "Apple Apps: Contacts", "Apple Apps: Notes", "Apple Apps: Mail", "Apple Apps: Messages",
        "Apple Apps: Reminders", "Apple Apps: Calendar", "Apple Apps: Maps", "ATBRef", "Time"}) {
    tools.push_back({std::string("tool of ") + category, category});
  }
  const std::string longText =
      "Detailed diagnostics of the daemon (pid, socket, lock and health files, and its runtime state), long enough "
      "to wrap past two lines in any window.";
  // Even indices get the long text and odd ones "Short.", so six of the twelve rows wrap and six
  // do not, next to each other.
  for (int i = 0; i < 12; ++i) {
    tools.push_back({"detail_" + std::to_string(i), "Router Core", "read", false, {}, i % 2 ? "Short." : longText});
  }
  fixture.feed(tools);
  tab.selectCategory("Router Core");

  for (const QSize size : {SettingsWindowRoot::defaultWindowSize, SettingsWindowRoot::minimumWindowSize,
                           SettingsWindowRoot::defaultWindowSize}) {
    const std::string where = std::to_string(size.width()) + "x" + std::to_string(size.height());
    fixture.root->resize(size);
    // The second pass handles events posted while the first one ran, such as layout requests set
    // off by the resize.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    CategorySidebar& sidebar = *tab.sidebar();
    // The rows must be laid out with the scroll bar taking part of the width, at every size.
    ASSERT_TRUE(sidebar.verticalScrollBar()->isVisible()) << where;
    recorder->painted.clear();
    // Painting the viewport into a pixmap runs the recorder's paint for every row on screen.
    sidebar.viewport()->grab();
    std::vector<std::pair<QRect, QRect>> sidebarRows;
    for (const auto& [row, painted] : recorder->painted) {
      // Takes only the unbroken run of rows from 0; rows scrolled out of view are not painted, so
      // the first gap ends the run.
      if (row != static_cast<int>(sidebarRows.size())) break;  // from the first row on, those on screen
      sidebarRows.emplace_back(painted.row, painted.description);
    }
    // At least eight rows, so several wrapped descriptions are covered at each size.
    ASSERT_GE(sidebarRows.size(), 8u) << where;
    expectDescriptionsInsideTheirRows(sidebarRows, "sidebar at " + where);

    // The detail's tool rows, where its delegate puts their descriptions.
    ToolTreeView& list = fixture.list();
    auto* delegate = qobject_cast<ToolDetailDelegate*>(list.itemDelegate());
    ASSERT_NE(delegate, nullptr);
    std::vector<std::pair<QRect, QRect>> toolRows;
    for (int i = 0; i < 12; ++i) {
      const QModelIndex tool = fixture.toolRow("detail_" + std::to_string(i));
      const QRect row = list.visualRect(tool);
      // The detail rows are measured through the delegate's geometry for the row's visual rect
      // rather than by painting.
      toolRows.emplace_back(row, delegate->geometry(row, tool, list.viewport()).secondLine);
    }
    // The list's order need not follow the names' numbers, so rows are put in screen order before
    // the adjacency check.
    std::sort(toolRows.begin(), toolRows.end(),
              [](const auto& a, const auto& b) { return a.first.top() < b.first.top(); });
    expectDescriptionsInsideTheirRows(toolRows, "tool list at " + where);
  }
}

// Covers start-up before any catalog, the two triggers that ask for it again, the first selection,
// and the repair of the selection when its category disappears or the catalog empties.
TEST(ToolsTabTest, StartsUpWithoutACatalogThenSelectsTheFirstCategoryAndRepairsTheSelection) {
  test::ToolsFixture fixture;
  ToolsTab& tab = fixture.open();
  EXPECT_TRUE(tab.startingUp());
  EXPECT_TRUE(tab.showsPlaceholder());
  EXPECT_TRUE(tab.selectedCategory().isEmpty());
  EXPECT_EQ(tab.bulkButton()->text(), "Enable All Tools");
  // Opening may have asked more than once, so the later checks count relative to this baseline.
  const int asked = fixture.admin.count("app_get_tool_catalog");
  EXPECT_GE(asked, 1);  // shown: the catalog was asked for
  test::findByText<QPushButton>(tab, "Retry Now")->click();
  fixture.waitForCatalog();
  // Each retry asks exactly once more.
  EXPECT_EQ(fixture.admin.count("app_get_tool_catalog"), asked + 1);

  // The application becoming active asks again.
  QMetaObject::invokeMethod(qApp, "applicationStateChanged", Qt::DirectConnection,
                            Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
  fixture.waitForCatalog();
  EXPECT_EQ(fixture.admin.count("app_get_tool_catalog"), asked + 2);

  fixture.feed({{"b_tool", "Beta"}, {"a_tool", "Alpha"}, {"c_tool", "Gamma"}});
  EXPECT_FALSE(tab.startingUp());
  EXPECT_FALSE(tab.showsPlaceholder());
  // Beta was fed first, yet Alpha is selected: the first category is taken in sorted order, not
  // feed order.
  EXPECT_EQ(tab.selectedCategory(), "Alpha");
  EXPECT_EQ(tab.sidebar()->currentIndex().data().toString(), "Alpha");
  EXPECT_EQ(fixture.detail().category(), "Alpha");
  // The checkboxes have no visible label of their own: the rows name them.
  EXPECT_EQ(tab.sidebar()->currentIndex().data(Qt::AccessibleTextRole).toString(), "Alpha");
  EXPECT_EQ(fixture.toolRow("a_tool").data(Qt::AccessibleTextRole).toString(), "a_tool");
  EXPECT_TRUE(fixture.toolRow("a_tool").data(Qt::AccessibleDescriptionRole).toString().contains("View MCP tool schema"));

  tab.selectCategory("Gamma");
  // An unknown category is ignored, so Gamma stays selected.
  tab.selectCategory("Nowhere");  // unknown: nothing changes
  EXPECT_EQ(fixture.detail().category(), "Gamma");
  // The selected category is gone, so the selection falls back to the first remaining one.
  fixture.feed({{"b_tool", "Beta"}, {"a_tool", "Alpha"}});  // Gamma vanished
  EXPECT_EQ(tab.selectedCategory(), "Alpha");
  EXPECT_EQ(fixture.detail().category(), "Alpha");

  // The daemon goes away: the catalog empties.
  *fixture.catalog = Json();
  fixture.fetcher.loadToolMetadata();
  fixture.waitForCatalog();
  EXPECT_TRUE(tab.startingUp());
  EXPECT_TRUE(tab.showsPlaceholder());
  EXPECT_TRUE(tab.selectedCategory().isEmpty());
}

// Covers per-category capability counts and shows that menu actions and checkboxes change only
// tools in available categories.
TEST(ToolsTabTest, CategoryRowsCountCapabilitiesAndSwitchOnlyAvailableTools) {
  test::ToolsFixture fixture;
  *fixture.settings = Json{{"requireExplicitToolEnable", true}};
  ToolsTab& tab = fixture.open();
  fixture.feed({{"sql_search", "Bookends", "read"},
                {"bookends", "Bookends", "write"},
                {"r1", "Mixed", "read"},
                {"r2", "Mixed", "read"},
                {"w1", "Mixed", "write"},
                {"rw1", "Mixed", std::nullopt},  // no capability counts as read-write
                {"odd", "Mixed", "sometimes"},
                {"agent_tool", "Agent Coordination"}});
  CategoryListModel& categories = *tab.categories();
  const int bookends = categories.rowOf("Bookends");
  const int mixed = categories.rowOf("Mixed");
  const QModelIndex bookendsRow = categories.index(bookends);
  const QModelIndex mixedRow = categories.index(mixed);
  EXPECT_FALSE(bookendsRow.data(CategoryListModel::AvailableRole).toBool());
  EXPECT_TRUE(mixedRow.data(CategoryListModel::AvailableRole).toBool());
  EXPECT_EQ(bookendsRow.data(CategoryListModel::DescriptionRole).toString(), "Reference management");
  EXPECT_EQ(categories.index(categories.rowOf("Agent Coordination")).data(CategoryListModel::DescriptionRole).toString(),
            "");
  // r1 and r2 count as read and w1 as write; rw1 has no capability and counts as read-write. "odd"
  // has an unknown capability and counts in none of the three.
  EXPECT_EQ(mixedRow.data(CategoryListModel::ReadOnlyCountRole).toInt(), 2);
  EXPECT_EQ(mixedRow.data(CategoryListModel::WriteOnlyCountRole).toInt(), 1);
  EXPECT_EQ(mixedRow.data(CategoryListModel::ReadWriteCountRole).toInt(), 1);

  // The unavailable category: counts include its tools, every action leaves them alone.
  std::unique_ptr<QMenu> menu(tab.categoryMenu(bookends));
  // The unavailable category still counts its tools, 1 read and 1 write, and its zero read-write
  // count disables that item.
  EXPECT_EQ(menuTexts(*menu), (std::vector<std::string>{"Enable All", "Enable Read-Only (1)", "Enable Write-Only (1)",
                                                        "Enable Read-Write (0) [off]", "Disable All"}));
  // Every menu item and the checkbox are tried, and none may switch a tool on.
  for (QAction* action : menu->actions()) action->trigger();
  categories.setData(bookendsRow, Qt::Checked, Qt::CheckStateRole);
  QCoreApplication::processEvents();
  EXPECT_FALSE(fixture.model->isEnabled("sql_search"));
  EXPECT_FALSE(fixture.model->isEnabled("bookends"));
  EXPECT_EQ(categories.index(bookends).data(Qt::CheckStateRole), Qt::Unchecked);

  // Read-only adds the read tools and leaves the others off.
  menu.reset(tab.categoryMenu(mixed));
  // Position 1 is "Enable Read-Only".
  menuAction(*menu, 1)->trigger();
  QCoreApplication::processEvents();
  EXPECT_TRUE(fixture.model->isEnabled("r1") && fixture.model->isEnabled("r2"));
  EXPECT_FALSE(fixture.model->isEnabled("w1") || fixture.model->isEnabled("rw1"));
  // w1, rw1 and odd stay off, so the category is not fully checked.
  EXPECT_EQ(categories.index(mixed).data(Qt::CheckStateRole), Qt::Unchecked);

  // The checkbox sets the whole category; then the first item reads "Disable All".
  categories.setData(categories.index(mixed), Qt::Checked, Qt::CheckStateRole);
  QCoreApplication::processEvents();
  EXPECT_EQ(categories.index(mixed).data(Qt::CheckStateRole), Qt::Checked);
  EXPECT_EQ(categories.index(mixed).data(Qt::ToolTipRole).toString(), "Disable all tools");
  menu.reset(tab.categoryMenu(mixed));
  EXPECT_EQ(menuAction(*menu, 0)->text(), "Disable All");

  // The last item always disables, also when the first reads "Enable All".
  fixture.model->setToolEnabledConsideringOperations(false, "r1");
  menu.reset(tab.categoryMenu(mixed));
  EXPECT_EQ(menuAction(*menu, 0)->text(), "Enable All");
  // Position 4 is "Disable All"; it also turns off "odd", which none of the counts include.
  menuAction(*menu, 4)->trigger();
  for (const char* tool : {"r1", "r2", "w1", "rw1", "odd"}) EXPECT_FALSE(fixture.model->isEnabled(tool)) << tool;
}

// The header button turns on every tool, even in unavailable categories, but turns off only tools
// in available ones.
TEST(ToolsTabTest, HeaderEnablesEveryToolButDisablesOnlyAvailableOnes) {
  test::ToolsFixture fixture;
  *fixture.settings = Json{{"requireExplicitToolEnable", true}, {"helperToolEnabled", {{"sql_search", true}}}};
  ToolsTab& tab = fixture.open();
  fixture.feed({{"sql_search", "Bookends", "read"}, {"bookends", "Bookends", "write"}, {"time_now", "Time", "read"}});
  QPushButton& bulk = *tab.bulkButton();
  // The only tool that is on is in an unavailable category, so the header does not count it as on.
  EXPECT_EQ(bulk.text(), "Enable All Tools");  // only an unavailable tool is on

  bulk.click();
  QCoreApplication::processEvents();
  for (const char* tool : {"sql_search", "bookends", "time_now"}) EXPECT_TRUE(fixture.model->isEnabled(tool)) << tool;
  EXPECT_EQ(bulk.text(), "Disable All Tools");

  bulk.click();
  QCoreApplication::processEvents();
  // Only time_now is available, so only it goes off; the button still reads "Enable" because the
  // remaining tools on are unavailable.
  EXPECT_FALSE(fixture.model->isEnabled("time_now"));
  EXPECT_TRUE(fixture.model->isEnabled("sql_search"));
  EXPECT_TRUE(fixture.model->isEnabled("bookends"));
  EXPECT_EQ(bulk.text(), "Enable All Tools");
}

// The tab lists the grouped note-app tools one per operation. A per-operation tool without
// a switch of its own shows its grouped tool's, as the daemon reads it; the bulk switches
// set the grouped tool's switch with them, so none is left on behind tools shown off.
TEST(ToolsTabTest, BulkSwitchesReachTheGroupedToolsBehindTheirPerOperationTools) {
  // The grouped switches tbx_doc and tbx_nav are on and tbx_export is off. Per-operation tools
  // without their own switch show these values.
  test::ToolsFixture fixture;
  *fixture.settings = Json{{"helperToolEnabled", {{"tbx_doc", true}, {"tbx_nav", true}, {"tbx_export", false}}}};
  ToolsTab& tab = fixture.open();
  fixture.feed({{"tbx_doc_delete_note", "TBX Document", "write"},
                {"tbx_doc_list_tinderbox_windows", "TBX Document", "read"},
                {"tbx_export_print_note", "TBX Export", "read"},
                {"time_now", "Time", "read"}});
  ToolSettingsViewModel& model = *fixture.model;
  EXPECT_TRUE(model.isEnabled("tbx_doc_delete_note"));
  EXPECT_FALSE(model.isEnabled("tbx_export_print_note"));
  CategoryListModel& categories = *tab.categories();
  EXPECT_EQ(categories.index(categories.rowOf("TBX Export")).data(Qt::CheckStateRole), Qt::Unchecked);

  QPushButton& bulk = *tab.bulkButton();
  ASSERT_EQ(bulk.text(), "Disable All Tools");
  bulk.click();
  QCoreApplication::processEvents();
  // Includes the grouped keys tbx_doc and tbx_export, not only the listed per-operation tools.
  const auto expectAll = [&](bool on) {
    for (const char* tool : {"tbx_doc_delete_note", "tbx_doc_list_tinderbox_windows", "tbx_export_print_note",
                             "time_now", "tbx_doc", "tbx_export"}) {
      EXPECT_EQ(model.isEnabled(tool), on) << tool;
    }
  };
  expectAll(false);
  // No per-operation tool of tbx_nav is listed, so the bulk switch never reaches it.
  EXPECT_TRUE(model.isEnabled("tbx_nav"));  // none of its tools is listed
  // The save waits on the manual scheduler; advancing it 500 ms lets the save run, and settle
  // waits for it to finish.
  fixture.scheduler.advance(500ms);
  fixture.settle();
  ASSERT_FALSE(fixture.admin.saves().empty());
  // The last save carries both the grouped key and the per-operation key, so the daemon reads the
  // same off value through either key.
  const Json saved = fixture.admin.saves().back().params->at("settings").at("helperToolEnabled");
  EXPECT_EQ(saved.at("tbx_doc"), Json(false));
  EXPECT_EQ(saved.at("tbx_doc_delete_note"), Json(false));

  bulk.click();  // "Enable All Tools"
  QCoreApplication::processEvents();
  expectAll(true);

  // A category's switch: its grouped tool goes with it, the others stay.
  categories.setData(categories.index(categories.rowOf("TBX Document")), Qt::Unchecked, Qt::CheckStateRole);
  QCoreApplication::processEvents();
  EXPECT_FALSE(model.isEnabled("tbx_doc"));
  EXPECT_FALSE(model.isEnabled("tbx_doc_delete_note"));
  EXPECT_TRUE(model.isEnabled("tbx_export"));
  EXPECT_TRUE(model.isEnabled("tbx_export_print_note"));
}

// With settings unloaded, every switch is refused but browsing and the schema popover still work;
// reloading the settings turns the switches back on.
TEST(ToolsTabTest, SettingsNotLoadedLeaveSwitchesDisabledAndBrowsingUsable) {
  test::ToolsFixture fixture;
  *fixture.settings = Json();
  *fixture.catalog = test::catalogJson({{"mail", "Mail", "write", false, {"read", "send"}}});
  ToolsTab& tab = fixture.open();
  ASSERT_FALSE(fixture.model->settingsLoaded());
  EXPECT_FALSE(tab.bulkButton()->isEnabled());
  // Without the user-checkable flag, the views offer no checkbox to toggle.
  EXPECT_FALSE(tab.categories()->flags(tab.categories()->index(0)) & Qt::ItemIsUserCheckable);
  const QModelIndex mail = fixture.toolRow("mail");
  EXPECT_FALSE(mail.flags() & Qt::ItemIsUserCheckable);
  // The first child row under mail, one of its operations, is not checkable either.
  EXPECT_FALSE(fixture.detail().index(0, 0, mail).flags() & Qt::ItemIsUserCheckable);
  std::unique_ptr<QMenu> menu(tab.categoryMenu(0));
  // Every non-separator item is disabled; separators are exempt from the check.
  for (QAction* action : menu->actions()) EXPECT_FALSE(action->isEnabled() && !action->isSeparator());

  fixture.list().setFocus();
  fixture.list().setCurrentIndex(mail);
  // Space would toggle the row's switch; the save count of 0 shows nothing was written.
  QTest::keyClick(&fixture.list(), Qt::Key_Space);
  EXPECT_EQ(fixture.admin.count("app_save_settings"), 0);
  QTest::keyClick(&fixture.list(), Qt::Key_Return);  // the schema still opens
  ASSERT_NE(tab.detail()->popover(), nullptr);
  tab.detail()->popover()->close();

  // Once the settings load, the switches work.
  *fixture.settings = test::loadedSettings();
  // Reloads from the now-loaded settings; settle and processEvents let the tab refresh its flags.
  fixture.model->reload();
  fixture.settle();
  QCoreApplication::processEvents();
  EXPECT_TRUE(tab.bulkButton()->isEnabled());
  EXPECT_TRUE(fixture.toolRow("mail").flags() & Qt::ItemIsUserCheckable);
}

// Checks Tab order across the header button and both lists, the Space key on a category, and both
// context-menu keys.
TEST(ToolsTabTest, KeyboardReachesBothListsAndOpensTheCategoryMenu) {
  test::ToolsFixture fixture;
  *fixture.catalog = test::catalogJson({{"time_now", "Time", "read"}, {"time_convert", "Time", "read"}});
  ToolsTab& tab = fixture.open();
  // Focus moves and focusWidget reports only inside the active window.
  QApplication::setActiveWindow(fixture.root.get());
  tab.bulkButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(tab.bulkButton(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), tab.sidebar());
  QTest::keyClick(tab.sidebar(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), &fixture.list());

  // Space on the sidebar row flips the category checkbox.
  tab.sidebar()->setFocus();
  QTest::keyClick(tab.sidebar(), Qt::Key_Space);
  QCoreApplication::processEvents();
  // Both Time tools start on here, so flipping the category turns both off.
  EXPECT_FALSE(fixture.model->isEnabled("time_now"));
  EXPECT_FALSE(fixture.model->isEnabled("time_convert"));

  for (const auto& [key, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
           {Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}}) {
    QTest::keyClick(tab.sidebar(), key, modifiers);
    // The category menu opens as the application's active popup.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << key;
    EXPECT_EQ(menuTexts(*menu), (std::vector<std::string>{"Enable All", "Enable Read-Only (2)",
                                                          "Enable Write-Only (0) [off]", "Enable Read-Write (0) [off]",
                                                          "Disable All"}));
    // Closed before the next key so the next iteration finds a fresh popup.
    menu->close();
    QCoreApplication::processEvents();
  }
}

}  // namespace
}  // namespace qd
