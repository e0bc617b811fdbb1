// The multi-column chat page over a fake model: the saved layout by fingerprint, filling empty
// columns, choosing from a list column, swapping columns, the growth lock, the last column, and
// what a notice or a new layout leaves standing (columns, open sheets, the keyboard focus).
#include "app/pagez/chat_responsive_page.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QToolButton>
#include <functional>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_init_prefs.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/intro_wizard_dialog.h"
#include "app/pagez/channel_creation_wizard_dialog.h"
#include "app/pagez/chat_profiles_page.h"
#include "app/widgetz/channel_spaces_column_w.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/kit_button.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/somebody_state_ui.h"
#include "core/qlog_capture.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/proc/fake_bg_port.h"
#include "tests/app/widgetz/nav_test_support.h"

namespace {

std::shared_ptr<ChannelStateUI> crpTestChannel(int64_t dbid, const std::string& name) {
  return std::make_shared<ChannelStateUI>(dbid, "uuid-" + name, name,
                                          std::make_shared<SomebodyStateUI>("me"),
                                          SomebodyStateUIMap{}, 10, ChannelStateUI::Options{});
}

QString fp(const std::string& uuid) { return QString::fromStdString(secretFingerprint(uuid)); }

class ChatResponsiveTest : public ::testing::Test {
 protected:
  ChatResponsiveTest() {
    AppInitPrefs::setStorePath(dir.filePath("prefs.ini"));
    AppInitPrefs::instance().init();
    AppState::resetForTests();
    channels = {crpTestChannel(1, "alpha"), crpTestChannel(2, "beta"), crpTestChannel(3, "gamma")};
    ConnectionStateUI::instance().setChannelStates(channels);
  }
  ~ChatResponsiveTest() override {
    page.reset();
    vornel_test::settleEvents();
    AppState::resetForTests();
    AppInitPrefs::setStorePath({});
  }
  // A page in a window of `width`, its first layout done and the restore run.
  ChatResponsivePage& open(int width) {
    window.resize(width, 700);
    page = std::make_unique<ChatResponsivePage>(&ui.clock, &window);
    page->resize(width, 700);
    window.show();
    page->initState();
    page->didChangeDependencies();
    vornel_test::settleEvents();
    return *page;
  }
  QStringList saved() { return AppInitPrefs::instance().getColumnChannelUuids(); }
  // On an open page: opens the composer of `column` by its keyboard button, types `draft`, lets
  // `meanwhile` re-arrange the page, then types on.
  void typeThrough(int column, const QString& draft, const std::function<void()>& meanwhile) {
    QApplication::setActiveWindow(&window);
    ChatWidget* view = chatIn(column);
    ASSERT_TRUE(view);
    auto* keyboard = view->findChild<QAbstractButton*>(QStringLiteral("composer-keyboard"));
    ASSERT_TRUE(keyboard);
    QTest::mouseClick(keyboard, Qt::LeftButton);
    QPlainTextEdit* field = view->textField();
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClicks(field, draft);

    meanwhile();
    vornel_test::settleEvents();

    EXPECT_EQ(chatIn(column), view);
    EXPECT_TRUE(view->isComposerExpanded());
    EXPECT_TRUE(field->isVisible());
    ASSERT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("tence"));
    EXPECT_EQ(field->toPlainText(), draft + QStringLiteral("tence"));
  }
  void typeThroughANotice(const QString& draft) {
    open(1200);
    typeThrough(0, draft, [] { AppState::instance().appStateNotify.notify(); });
  }
  // The chat view a column shows.
  ChatWidget* chatIn(int column) { return qobject_cast<ChatWidget*>(page->columnContent(column)); }
  std::string shown(int column) {
    const auto& c = AppState::instance().chatColumns[static_cast<size_t>(column)].channel;
    return c ? c->name() : "";
  }

  QTemporaryDir dir;
  vornel_test::UiClockScope ui;
  vornel_test::QlogCapture log;
  QWidget window;
  std::vector<std::shared_ptr<ChannelStateUI>> channels;
  std::unique_ptr<ChatResponsivePage> page;
};

TEST_F(ChatResponsiveTest, TheSavedLayoutHoldsFingerprintsNotUuids) {
  // Column 0 saved empty, column 1 gamma, column 2 gamma again.
  AppInitPrefs::instance().setColumnChannelUuids({"", fp("uuid-gamma"), fp("uuid-gamma")});
  ChatResponsivePage& p = open(1200);
  ASSERT_EQ(p.columnCount(), 3);
  EXPECT_EQ(shown(1), "gamma");
  // Stored twins fill one column: the other gets a chat space that no column shows.
  EXPECT_FALSE(shown(2).empty());
  EXPECT_NE(shown(2), "gamma");
  EXPECT_NE(shown(2), shown(0));
  EXPECT_FALSE(shown(0).empty()) << "the empty entry is left for the fill step";
  for (const QString& entry : saved()) {
    EXPECT_FALSE(entry.contains("uuid-")) << entry.toStdString();
    EXPECT_FALSE(entry.isEmpty());
  }
  EXPECT_EQ(saved()[1], fp("uuid-gamma"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("uuid-"), std::string::npos) << line;
}

TEST_F(ChatResponsiveTest, RestoredAndFilledColumnsLogTheNamesFingerprintOnly) {
  AppInitPrefs::instance().setColumnChannelUuids({"", fp("uuid-gamma")});
  open(1200);
  ASSERT_EQ(shown(1), "gamma");
  ASSERT_FALSE(shown(0).empty());
  EXPECT_TRUE(log.contains("[CRP] Restored column 1 → " + secretFingerprint("gamma")));
  EXPECT_TRUE(log.contains("[CRP] Populating column 0 with " + secretFingerprint(shown(0))));
  // The column's title on screen keeps the name.
  EXPECT_EQ(page->columnTitle(1), QStringLiteral("gamma"));
  for (const auto& line : log.lines())
    for (const char* name : {"alpha", "beta", "gamma"})
      EXPECT_EQ(line.find(name), std::string::npos) << line;
}

TEST_F(ChatResponsiveTest, RawUuidsSavedEarlierRestoreNothingAndColumnsAreFilled) {
  AppInitPrefs::instance().setColumnChannelUuids({"uuid-beta"});
  ChatResponsivePage& p = open(760);
  ASSERT_EQ(p.columnCount(), 2);
  EXPECT_FALSE(shown(0).empty());
  EXPECT_FALSE(shown(1).empty());
  EXPECT_NE(shown(0), shown(1));
}

TEST_F(ChatResponsiveTest, FewerChatSpacesThanColumnsLeaveSelectAChannel) {
  ConnectionStateUI::instance().setChannelStates({channels[0]});
  ChatResponsivePage& p = open(1200);
  ASSERT_EQ(p.columnCount(), 3);
  EXPECT_EQ(shown(0), "alpha");
  for (int i : {1, 2}) {
    auto* label = qobject_cast<QLabel*>(p.columnContent(i));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Select a channel");
  }
}

TEST_F(ChatResponsiveTest, AChoiceInAListColumnOpensInItsNeighbour) {
  ChatResponsivePage& p = open(1200);
  EXPECT_EQ(p.neighborColumnForSelection(0), 1);
  EXPECT_EQ(p.neighborColumnForSelection(2), 1);
  p.showChannelListInColumn(2);
  EXPECT_EQ(p.listColumns(), std::set<int>{2});
  EXPECT_EQ(p.columnTitle(2), "Chat Spaces List");
  p.onChannelSelectedFromColumnList(2, channels[2]);
  EXPECT_EQ(shown(1), "gamma");
  EXPECT_EQ(p.listColumns(), std::set<int>{2});
  EXPECT_EQ(AppInitPrefs::instance().getColumnChatSpacesListIndices(), std::vector<int>{2});
}

TEST_F(ChatResponsiveTest, ASingleColumnListOpensInItself) {
  ChatResponsivePage& p = open(1200);
  p.syncColumnsTo(1);
  EXPECT_EQ(p.neighborColumnForSelection(0), 0);
  p.showChannelListInColumn(0);
  p.onChannelSelectedFromColumnList(0, channels[1]);
  EXPECT_EQ(shown(0), "beta");
  EXPECT_EQ(p.listColumns(), std::set<int>{0});
}

TEST_F(ChatResponsiveTest, DraggingSwapsTwoColumnsAndTheListMarkMoves) {
  ChatResponsivePage& p = open(1200);
  const std::string a = shown(0), b = shown(1), c = shown(2);
  p.showChannelListInColumn(0);
  p.reorderColumns(0, 2);
  EXPECT_EQ(shown(0), c);
  EXPECT_EQ(shown(1), b);
  EXPECT_EQ(shown(2), a);
  EXPECT_EQ(p.listColumns(), std::set<int>{2});
  // Onto its own header: refused.
  p.reorderColumns(1, 1);
  EXPECT_EQ(shown(1), b);
}

// A column's chat view is kept across rebuilds and moves with its column when two columns are
// swapped: its request for older messages is for the chat space of the column it now stands in.
TEST_F(ChatResponsiveTest, AfterASwapAViewAsksForOlderMessagesOfItsOwnColumn) {
  vornel_test::ProcLogRecorder actions{&AppActionsUI::setLog};
  ChatResponsivePage& p = open(1200);
  auto& columns = AppState::instance().chatColumns;
  p.reorderColumns(0, 1);
  for (int column : {0, 1}) {
    SCOPED_TRACE(column);
    ASSERT_TRUE(p.columnContent(column));
    ChatWidget* view = chatIn(column);
    ASSERT_TRUE(view);
    const auto& channel = columns[static_cast<size_t>(column)].channel;
    ASSERT_EQ(view->channel(), channel);
    actions.lines->clear();
    view->controller().isNearTop = true;
    view->handleUpArrowPressed();
    std::vector<std::string> asked;
    for (const auto& line : *actions.lines)
      if (line.message.rfind("[AAUI] getPrevMsgs()  channelDbid: ", 0) == 0)
        asked.push_back(line.message);
    EXPECT_EQ(asked, std::vector<std::string>{"[AAUI] getPrevMsgs()  channelDbid: " +
                                              std::to_string(channel->dbid) + ", limit: " +
                                              std::to_string(AppActionsUI::kPrevMsgsLimit)});
  }
}

// An app-state notice (a member's new alias, a sent status) comes while a person types in a
// column: the composer stays open, with the focus and what comes next from the keyboard; before,
// the notice folded a blank composer and sent the next keys elsewhere.
TEST_F(ChatResponsiveTest, ANoticeLeavesTheComposerBeingTypedInOpenAndFocused) {
  typeThroughANotice({});
}
TEST_F(ChatResponsiveTest, ANoticeLeavesAStartedMessageFocused) {
  typeThroughANotice(QStringLiteral("half a sen"));
}

// A chat space chosen in a list column lays the columns out again; the composer being typed in
// in another column keeps the focus.
TEST_F(ChatResponsiveTest, AChoiceInAListColumnLeavesTheComposerBeingTypedInFocused) {
  ChatResponsivePage& p = open(1200);
  p.showChannelListInColumn(0);
  vornel_test::settleEvents();
  typeThrough(2, QStringLiteral("half a sen"), [&] {
    p.onChannelSelectedFromColumnList(0, channels[0]);
    EXPECT_EQ(shown(1), "alpha");
  });
}

// Leaving the composer still folds it when blank, also after a notice.
TEST_F(ChatResponsiveTest, ABlankComposerLeftForAnotherColumnFolds) {
  open(1200);
  QApplication::setActiveWindow(&window);
  ChatWidget* view = chatIn(0);
  ASSERT_TRUE(view);
  view->expandComposer();
  ASSERT_TRUE(view->textField()->hasFocus());
  AppState::instance().appStateNotify.notify();
  vornel_test::settleEvents();
  ASSERT_TRUE(view->textField()->hasFocus());
  ChatWidget* other = chatIn(1);
  ASSERT_TRUE(other);
  other->expandComposer();
  EXPECT_TRUE(other->textField()->hasFocus());
  EXPECT_FALSE(view->isComposerExpanded());
}

// A notice changes nothing that a column shows: every column stands as it was, so a sheet open
// in a list column, the wizard's field being typed in and its focus all stay. Before, each notice
// made the list columns and the last column's views anew or took them out of their row.
TEST_F(ChatResponsiveTest, ANoticeLeavesEveryColumnAsItStands) {
  ChatResponsivePage& p = open(1200);
  p.showChannelListInColumn(0);
  p.showWizardInLastColumn();
  vornel_test::settleEvents();
  QPointer<ChannelSpacesColumnW> list = qobject_cast<ChannelSpacesColumnW*>(p.columnContent(0));
  ASSERT_TRUE(list);
  list->showOverlay(ColumnOverlayType::editChannel, channels[1]);
  vornel_test::settleEvents();
  QApplication::setActiveWindow(&window);
  vornel_test::settleEvents();
  auto* wizard = p.columnContent(2)->findChild<ChannelCreationWizardDialog*>();
  ASSERT_NE(wizard, nullptr);
  QPointer<QLineEdit> field = wizard->findChild<QLineEdit*>(QStringLiteral("WizardInviteCode"));
  ASSERT_TRUE(field);
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("Clim"));
  ASSERT_EQ(QApplication::focusWidget(), field.data());
  std::vector<QWidget*> before;
  for (int i = 0; i < p.columnCount(); ++i)
    before.insert(before.end(), {p.columnHeader(i), p.columnContent(i)});

  AppState::instance().appStateNotify.notify();
  vornel_test::settleEvents();

  std::vector<QWidget*> after;
  for (int i = 0; i < p.columnCount(); ++i)
    after.insert(after.end(), {p.columnHeader(i), p.columnContent(i)});
  EXPECT_EQ(after, before);
  ASSERT_TRUE(list);
  ASSERT_TRUE(field);
  EXPECT_EQ(list->activeOverlay(), ColumnOverlayType::editChannel);
  EXPECT_TRUE(list->isVisible());
  ASSERT_EQ(QApplication::focusWidget(), field);
  QTest::keyClicks(field, QStringLiteral("bing"));
  EXPECT_EQ(field->text(), QStringLiteral("Climbing"));
}

// A notice that changes only what a header shows (here a chat space's entry made anew by the
// model) rebuilds the header row; the contents stand and keep the keyboard focus.
TEST_F(ChatResponsiveTest, ANoticeThatChangesAHeaderOnlyLeavesTheContentsStanding) {
  ChatResponsivePage& p = open(1200);
  QApplication::setActiveWindow(&window);
  ChatWidget* view = chatIn(0);
  ASSERT_TRUE(view);
  view->expandComposer();
  ASSERT_TRUE(view->textField()->hasFocus());
  const std::string name = shown(0);
  std::vector<std::shared_ptr<ChannelStateUI>> remade;
  for (const auto& c : channels)
    remade.push_back(c->name() == name ? crpTestChannel(c->dbid, name) : c);
  ConnectionStateUI::instance().setChannelStates(remade);
  QPointer<QWidget> header = p.columnHeader(0);
  QWidget* content = p.columnContent(0);

  AppState::instance().appStateNotify.notify();
  vornel_test::settleEvents();

  EXPECT_NE(p.columnHeader(0), header.data());
  EXPECT_TRUE(p.columnHeader(0)->isVisible());
  EXPECT_EQ(p.columnContent(0), content);
  EXPECT_TRUE(view->textField()->hasFocus());
}

// A chat space chosen in a list column opens in its neighbour; the list itself stands as it
// was (where it was scrolled to), and so does a column whose content did not change.
TEST_F(ChatResponsiveTest, AChoiceInAListColumnLeavesTheListAsItStands) {
  ChatResponsivePage& p = open(1200);
  p.showChannelListInColumn(0);
  p.onSettingsNavigate(SettingsNavigationTarget::introWizard);
  vornel_test::settleEvents();
  QPointer<QWidget> list = p.columnContent(0);
  QPointer<QWidget> intro = p.columnContent(2);
  ASSERT_TRUE(qobject_cast<ChannelSpacesColumnW*>(list));
  ASSERT_TRUE(qobject_cast<IntroWizardDialog*>(intro));
  p.onChannelSelectedFromColumnList(0, channels[2]);
  vornel_test::settleEvents();
  EXPECT_EQ(shown(1), "gamma");
  ASSERT_TRUE(list);
  ASSERT_TRUE(intro);
  EXPECT_EQ(p.columnContent(0), list.data());
  EXPECT_EQ(p.columnContent(2), intro.data());
  EXPECT_TRUE(list->isVisible());
  EXPECT_TRUE(intro->isVisible());
}

TEST_F(ChatResponsiveTest, TheGrowthLockStopsGrowingButNotShrinking) {
  ChatResponsivePage& p = open(760);
  ASSERT_EQ(p.columnCount(), 2);
  p.toggleColumnGrowthLock();
  EXPECT_TRUE(p.isGrowthLocked());
  EXPECT_EQ(p.lockButton()->toolTip(), "Columns locked (no auto-expand)");
  window.resize(1200, 700);
  p.onSizeChanged({1200, 700});
  EXPECT_EQ(p.columnCount(), 2);
  p.onSizeChanged({700, 700});
  EXPECT_EQ(p.columnCount(), 1);
  window.resize(1200, 700);
  p.toggleColumnGrowthLock();
  vornel_test::settleEvents();
  EXPECT_EQ(p.columnCount(), 3);
  EXPECT_FALSE(shown(2).empty()) << "the added columns are filled";
}

TEST_F(ChatResponsiveTest, TheLastColumnViews) {
  ChatResponsivePage& p = open(760);
  p.showWizardInLastColumn();
  EXPECT_EQ(p.lastColumnView(), LastColumnView::wizard);
  p.showWizardInLastColumn();
  EXPECT_EQ(p.lastColumnView(), LastColumnView::chat);
  p.toggleLastColumnView(LastColumnView::settings);
  p.showWizardInLastColumn();
  EXPECT_EQ(p.lastColumnView(), LastColumnView::wizard) << "the wizard replaces the settings";
  p.onSettingsNavigate(SettingsNavigationTarget::chatProfiles);
  auto* profiles = p.columnContent(1)->findChild<ChatProfilesPage*>();
  ASSERT_NE(profiles, nullptr);
  ASSERT_NE(profiles->closeButton(), nullptr) << "embedded, the title bar has Close";
  EXPECT_EQ(profiles->closeButton()->toolTip(), QStringLiteral("Close"));
  p.rebuild();
  EXPECT_EQ(p.columnContent(1)->findChild<ChatProfilesPage*>(), profiles) << "kept across rebuilds";
  profiles->closeButton()->click();
  EXPECT_EQ(p.lastColumnView(), LastColumnView::settings) << "profiles go back to the settings";
  p.onChannelSelected(1, channels[0]);
  EXPECT_EQ(p.lastColumnView(), LastColumnView::chat);
}

TEST_F(ChatResponsiveTest, TheIntroductionIsTheRealWizardAndEachWayOutReturnsToTheChat) {
  ChatResponsivePage& p = open(760);
  const std::string lastChat = shown(1);
  using Exit = std::function<void(IntroWizardDialog&)>;
  const std::vector<std::pair<const char*, Exit>> exits = {
      {"skip", [](IntroWizardDialog& w) { w.skipButton()->click(); }},
      {"close", [](IntroWizardDialog& w) { w.closeAction()->click(); }},
      {"finish", [](IntroWizardDialog& w) { w.getStartedButton()->click(); }},
  };
  for (const auto& [name, exit] : exits) {
    SCOPED_TRACE(name);
    p.onSettingsNavigate(SettingsNavigationTarget::introWizard);
    ASSERT_EQ(p.lastColumnView(), LastColumnView::introWizard);
    auto* wizard = qobject_cast<IntroWizardDialog*>(p.columnContent(1));
    ASSERT_NE(wizard, nullptr) << "the last column shows the introduction itself";
    ASSERT_NE(wizard->closeAction(), nullptr) << "embedded, with its own close action";
    EXPECT_EQ(p.columnContent(0)->findChild<IntroWizardDialog*>(), nullptr);
    exit(*wizard);
    vornel_test::settleEvents();
    EXPECT_EQ(p.lastColumnView(), LastColumnView::chat);
    EXPECT_EQ(qobject_cast<IntroWizardDialog*>(p.columnContent(1)), nullptr);
    EXPECT_EQ(shown(1), lastChat) << "the column's chat space is untouched";
  }
}

TEST_F(ChatResponsiveTest, TheEmbeddedCreationWizardPutsItsChatSpaceIntoTheLastColumn) {
  ChatResponsivePage& p = open(760);
  const std::string lastChat = shown(1);
  // Close: nothing changes but the view.
  p.showWizardInLastColumn();
  auto* wizard = p.columnContent(1)->findChild<ChannelCreationWizardDialog*>();
  ASSERT_NE(wizard, nullptr);
  wizard->findChild<QToolButton*>("WizardClose")->click();
  vornel_test::settleEvents();
  EXPECT_EQ(p.lastColumnView(), LastColumnView::chat);
  EXPECT_EQ(shown(1), lastChat);
  EXPECT_TRUE(log.contains("[CRP] Wizard completed: cancelled"));
  // A created chat space goes into the last column and is saved there.
  p.showWizardInLastColumn();
  wizard = p.columnContent(1)->findChild<ChannelCreationWizardDialog*>();
  ASSERT_NE(wizard, nullptr);
  auto made = crpTestChannel(9, "delta");
  wizard->state()->onComplete(WizardCompletionResult{made});
  vornel_test::settleEvents();
  EXPECT_EQ(p.lastColumnView(), LastColumnView::chat);
  EXPECT_EQ(shown(1), "delta");
  EXPECT_TRUE(log.contains("[CRP] Wizard completed: " + secretFingerprint("delta")));
}

}  // namespace
