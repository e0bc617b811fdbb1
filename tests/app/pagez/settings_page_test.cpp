// The settings page over the fake background port and a virtual clock: the stored indexes it
// clamps, the look through the notifier, the default order stored and reaching every list once,
// where its rows lead (embedded and on its own), the reset panel and the reset's two endings.
#include "app/pagez/settings_page.h"

#include <gtest/gtest.h>

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_notifier.h"
#include "app/bloc/channel_arrangement.h"
#include "app/dialogs/form_cards.h"
#include "app/dialogs/intro_wizard_dialog.h"
#include "app/pagez/app_routes.h"
#include "app/pagez/channel_spaces_list_w.h"
#include "app/pagez/chat_page.h"
#include "app/pagez/chat_responsive_page.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/navigator.h"
#include "tests/app/bloc/app_state_fixture.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;

namespace {

// Shared ground for the tests below: the base fixture supplies the application state, a fake
// background worker and a virtual clock, and this class adds a shown window and one settings page
// at a time. open() puts a fresh page into `page`, and an embedded page reports where it wants to
// go through `targets` and `closes`. Commands the page sends stay unanswered until the test
// replies through worker(), so a test can look at the state between the request and its answer.
class SettingsPageTest : public vornel_test::AppStateFixture {
 public:
  SettingsPageTest() {
    // A global pointer to a fixture member, so it is set before a widget is built and taken back
    // in the destructor.
    AnimationController::setDefaultClock(&clock);
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    // A marker for the reset tests: it must still be 5 after a refused reset and 0 after a
    // successful one.
    AppInitPrefs::instance().setTotalUnreadCount(5);
    // The height of 520 matters: with the reset panel open the content is taller than this, which
    // gives the scroll bar a range to move in.
    window.resize(440, 520);
    window.show();
  }
  ~SettingsPageTest() override {
    // The page dies and its leftover events run while the virtual clock is still installed; the
    // clock is withdrawn last.
    page.reset();
    pumpEvents();
    // The reset tests store a lambda here that refers to a local vector, so it must not stay
    // behind for the next test.
    AppActionsUI::exitApp = nullptr;
    AnimationController::setDefaultClock(nullptr);
  }

  SettingsPage& open(bool embedded = false) {
    // The assignment builds the new page first and then destroys the old one, so a reference from
    // an earlier open() is dead after this call. Without `embedded` the page gets an empty
    // navigation callback and has to push its own routes.
    page = std::make_unique<SettingsPage>(
        state().appNotifier, embedded, [this] { ++closes; },
        embedded ? std::function<void(SettingsNavigationTarget)>(
                       [this](SettingsNavigationTarget t) { targets.push_back(t); })
                 : nullptr,
        &clock, &window);
    page->resize(window.size());
    page->show();
    pumpEvents();
    return *page;
  }
  // Time in frame-sized steps, with the layout passes in between.
  void advance(std::chrono::milliseconds span) {
    // A span of 25 ms runs as 10, 10 and 5. One big jump would give the layout a single pass at
    // the end, and a scroll range that grows during the animation would be seen too late.
    while (span > 0ms) {
      const auto step = std::min(span, 10ms);
      clock.advance(step);
      span -= step;
      pumpEvents();
    }
  }
  static void doubleClick(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    // sendEvent delivers synchronously, so the handler has run when this returns. The double-click
    // event goes alone, without the press and release that precede it on a real mouse.
    QMouseEvent e(QEvent::MouseButtonDblClick, at, w->mapToGlobal(at), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  static void click(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    // After the release no button is held, hence NoButton in the second place, as Qt itself
    // reports it.
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
  }
  std::vector<QString> alerts() const {
    return {GlobalUIAlert::alertList.begin(), GlobalUIAlert::alertList.end()};
  }

  // Declared before `page` and therefore destroyed after it. The page is a child of the window, so
  // a window dying first would delete an object the unique_ptr still owns.
  QWidget window;
  std::unique_ptr<SettingsPage> page;
  std::vector<SettingsNavigationTarget> targets;
  int closes = 0;
};

TEST_F(SettingsPageTest, StoredIndexesOutsideTheirRangesAreClamped) {
  // Values beyond either end settle on the nearest one: sort 12 shows "Oldest" and -4 "Smart",
  // alert -1 shows the first style and 3 shows "Fade", which is index 2. The last row is within
  // range and must come through unchanged.
  const struct {
    int64_t sort, alert;
    const char* sortShown;
    const char* alertShown;
  } cases[] = {
      {12, -1, "Oldest", "Horizontal Flip"},
      {-4, 3, "Smart", "Fade"},
      {4, 1, "Unread", "Vertical Flip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sortShown);
    // Written before open(), because the test looks at what a newly built page makes of stored
    // values.
    state().settingsState.userSettings->defaultSortOrder = c.sort;
    state().settingsState.userSettings->alertAnimation = c.alert;
    SettingsPage& p = open();
    EXPECT_EQ(p.sortBox()->currentText(), c.sortShown);
    EXPECT_EQ(p.alertBox()->currentText(), c.alertShown);
  }
}

TEST_F(SettingsPageTest, TheLookGoesThroughTheNotifierAndTheThemeInForceChangesNothing) {
  AppNotifier& look = state().appNotifier;
  // A known look is set before the page exists, so the first expectations cover what the page
  // reads while it is built.
  look.updateTheme(ThemeOptions::vornel);
  look.updateThemeMode(AppThemeMode::dark);
  look.updateUseThemeFont(true);
  SettingsPage& p = open();
  EXPECT_TRUE(p.themeFontSwitch()->isChecked());
  EXPECT_TRUE(p.darkSwitch()->isChecked());
  QStringList labels;
  for (int i = 0; i < p.themeBox()->count(); ++i) labels << p.themeBox()->itemText(i);
  // The row numbers emitted below rest on this order: 0 is "Vornel" and 2 is "Sunset Retro".
  EXPECT_EQ(labels, QStringList({"Vornel", "Hippie Blue", "Sunset Retro", "Hacker", "Cyberpunk"}));

  // The font off, then the theme already in force chosen again: the font stays off.
  p.themeFontSwitch()->click();
  pumpEvents();
  // An assertion that stops the test: with the font still on, choosing the same theme again would
  // prove nothing.
  ASSERT_FALSE(look.useThemeFont);
  EXPECT_FALSE(p.themeFontSwitch()->isChecked());
  emit p.themeBox()->activated(0);
  pumpEvents();
  EXPECT_EQ(look.themeOption, ThemeOptions::vornel);
  EXPECT_FALSE(look.useThemeFont);
  EXPECT_FALSE(AppInitPrefs::instance().getUseThemeFont());

  // Another theme (the dropdown's third entry) switches the font on; the page shows both.
  emit p.themeBox()->activated(2);
  pumpEvents();
  EXPECT_EQ(look.themeOption, ThemeOptions::retro);
  EXPECT_EQ(AppInitPrefs::instance().getTheme(), ThemeOptions::retro);
  EXPECT_TRUE(look.useThemeFont);
  // Emitting activated() by hand does not move the combo box, so this text shows that the page
  // itself followed the notifier.
  EXPECT_EQ(p.themeBox()->currentText(), "Sunset Retro");
  EXPECT_TRUE(p.themeFontSwitch()->isChecked());

  p.darkSwitch()->click();
  pumpEvents();
  // The test started in dark mode, so one click on the switch must lead to light, in the notifier
  // and in the stored preferences alike.
  EXPECT_EQ(look.themeMode, AppThemeMode::light);
  EXPECT_FALSE(AppInitPrefs::instance().isDarkTheme());
  EXPECT_FALSE(p.darkSwitch()->isChecked());
}

// A theme's own font is wider: the title takes the room its text needs, not the old width.
TEST_F(SettingsPageTest, TheTitleFollowsAWiderFont) {
  SettingsPage& p = open();
  auto* title = p.findChild<QLabel*>(QStringLiteral("SettingsTitle"));
  ASSERT_TRUE(title);
  pumpEvents();
  // Read after the layout has settled, as the width the old font needed.
  const int before = title->width();
  QFont wide(QStringLiteral("Courier"));
  wide.setPixelSize(26);
  wide.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  title->setFont(wide);
  pumpEvents();
  // Proves that the new font really needs more room than before; without it the next check could
  // pass with a title that was not resized.
  EXPECT_GT(title->sizeHint().width(), before);
  EXPECT_GE(title->width(), title->sizeHint().width());
}

TEST_F(SettingsPageTest, ANewOrderIsStoredThenEveryListArrangesItselfOnce) {
  // Two lists, so that a change reaching one of them, or one of them twice, shows up in the
  // rebuild counts.
  std::vector<std::unique_ptr<ChannelSpacesListW>> lists;
  for (int i = 0; i < 2; ++i)
    lists.push_back(
        std::make_unique<ChannelSpacesListW>(appStateListSource(), nullptr, clock, &window));
  int notices = 0;
  QObject::connect(&state().appStateNotify, &AppStateNotify::changed, &window,
                   [&notices] { ++notices; });
  SettingsPage& p = open();
  pumpEvents();

  enum class Answer { stored, refused, failed };
  // `index` is both the dropdown row and the number stored. The rows run in sequence on one page
  // and alternate 7, 6, 7, so each starts from a different order than it asks for. A refusal and a
  // worker error still end in the new order for this run.
  const struct {
    const char* what;
    int index;
    SortOption option;
    Answer answer;
    std::vector<std::string> order;
  } cases[] = {
      {"stored", 7, SortOption::alphabeticalRev, Answer::stored, {"chat c2", "chat c1"}},
      {"refused: not looked at",
       6,
       SortOption::alphabetical,
       Answer::refused,
       {"chat c1", "chat c2"}},
      {"worker error: kept for this run",
       7,
       SortOption::alphabeticalRev,
       Answer::failed,
       {"chat c2", "chat c1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The worker's count, the notices and the rebuilds add up over the rows, so each row compares
    // with its own starting values.
    const int sentBefore = worker().countOf("StoreUserSettingsCmd");
    const int noticesBefore = notices;
    std::vector<int> rebuildsBefore;
    for (const auto& l : lists) rebuildsBefore.push_back(l->rebuildCount());

    emit p.sortBox()->activated(c.index);
    // The box and the settings in memory change at once, before the worker has answered.
    EXPECT_EQ(p.sortBox()->currentText(), ChannelArrangement::sortLabel(c.option));
    EXPECT_EQ(state().settingsState.userSettings->defaultSortOrder, c.index);
    const vessa::Map sent = lastCommand("StoreUserSettingsCmd");
    ASSERT_EQ(worker().countOf("StoreUserSettingsCmd"), sentBefore + 1);
    vessa::Map expected;
    // The command carries the changed key alone; sending the whole settings map would fail the
    // comparison.
    expected[vessa::Value("defaultSortOrder")] = static_cast<int64_t>(c.index);
    EXPECT_EQ(StoreUserSettingsCmd::fromMap(sent).settings, expected);
    // Nothing is re-arranged before the store has answered.
    pumpEvents();
    EXPECT_EQ(notices, noticesBefore);
    // The order in force is still the old one here. It changes when the answer arrives, whatever
    // that answer is.
    EXPECT_NE(state().defaultSortOption, c.option);

    // Replies are matched to requests by this id, for the error as well as for the result.
    const int64_t id = commandId(sent);
    if (c.answer == Answer::failed) {
      worker().deliver(MiscError(id, "store locked"));
    } else {
      worker().reply(StoreUserSettingsResult(id, c.answer == Answer::stored));
    }
    pumpEvents();
    EXPECT_EQ(state().defaultSortOption, c.option);
    EXPECT_EQ(notices, noticesBefore + 1);
    for (size_t i = 0; i < lists.size(); ++i) {
      // Exactly one rebuild for one notice: a list that also reacted to the settings change itself
      // would count two.
      EXPECT_EQ(lists[i]->rebuildCount(), rebuildsBefore[i] + 1) << "list " << i;
      std::vector<std::string> names;
      for (const auto& channel : lists[i]->sortedChannelStates()) names.push_back(channel->name());
      EXPECT_EQ(names, c.order) << "list " << i;
    }
  }

  // The alert style is stored the same way and re-arranges nothing.
  const int noticesBefore = notices;
  emit p.alertBox()->activated(2);
  EXPECT_EQ(state().settingsState.userSettings->alertAnimation, 2);
  vessa::Map expected;
  expected[vessa::Value("alertAnimation")] = int64_t{2};
  const vessa::Map sent = lastCommand("StoreUserSettingsCmd");
  EXPECT_EQ(StoreUserSettingsCmd::fromMap(sent).settings, expected);
  worker().reply(StoreUserSettingsResult(commandId(sent), true));
  pumpEvents();
  // Row 2 is the fade style, the same one that the stored value 3 was clamped to in the first
  // test.
  EXPECT_EQ(p.alertAnimation(), AlertAnimation::fade);
  EXPECT_EQ(notices, noticesBefore);

  // A page closed while its store is under way changes nothing further.
  emit p.sortBox()->activated(0);
  const vessa::Map last = lastCommand("StoreUserSettingsCmd");
  // The command is out and unanswered when the page dies. The reply then arrives with no page to
  // act on it, and the notice count must stay where it was.
  page.reset();
  worker().reply(StoreUserSettingsResult(commandId(last), true));
  pumpEvents();
  EXPECT_EQ(notices, noticesBefore);
}

TEST_F(SettingsPageTest, EmbeddedItAsksItsHostAndPushesNothing) {
  Navigator nav(&window, &clock);
  nav.resize(window.size());
  nav.setOnGenerateRoute(&AppRoutes::onGenerateRoute);
  SettingsPage* shown = nullptr;
  nav.push(Route::instant([&] {
    // Built with both callbacks inside a real navigator, so that a route pushed by mistake would
    // be visible in its route list.
    shown = new SettingsPage(
        state().appNotifier, true, [this] { ++closes; },
        [this](SettingsNavigationTarget t) { targets.push_back(t); }, &clock);
    return shown;
  }));
  nav.show();
  pumpEvents();
  ASSERT_TRUE(shown);
  ASSERT_TRUE(shown->closeButton());
  EXPECT_EQ(shown->closeButton()->toolTip(), "Close");

  click(shown->titleLabel());  // a single click does nothing
  EXPECT_TRUE(targets.empty());
  doubleClick(shown->titleLabel());
  shown->chatProfilesRow()->click();
  shown->tutorialRow()->click();
  pumpEvents();
  // The order of the requests is that of the clicks: title, profiles row, tutorial row.
  EXPECT_EQ(targets, (std::vector<SettingsNavigationTarget>{
                         SettingsNavigationTarget::testPage, SettingsNavigationTarget::chatProfiles,
                         SettingsNavigationTarget::introWizard}));
  // Still the single route that holds the page itself: requests went to the host instead.
  EXPECT_EQ(nav.routes().size(), 1u);
  EXPECT_EQ(window.findChild<IntroWizardDialog*>(), nullptr);
  // The page reports the wish to close and leaves the closing to its host; the callback here just
  // counts.
  shown->closeButton()->click();
  EXPECT_EQ(closes, 1);
}

TEST_F(SettingsPageTest, OnItsOwnItPushesRoutesAndOpensTheIntroductionOverItself) {
  Navigator nav(&window, &clock);
  nav.resize(window.size());
  nav.setOnGenerateRoute(&AppRoutes::onGenerateRoute);
  nav.show();
  // The page comes from the route table, with no host callbacks, which is why it has no close
  // button below.
  nav.pushNamed(SettingsPage::kRouteName);
  pumpEvents();
  ASSERT_EQ(nav.routes().size(), 1u);
  auto* shown = qobject_cast<SettingsPage*>(nav.routes()[0]->page());
  ASSERT_TRUE(shown) << "the route builds the settings page";
  EXPECT_FALSE(shown->closeButton());

  click(shown->titleLabel());
  EXPECT_EQ(nav.routes().size(), 1u);
  // Both presses come before the events are pumped, and their routes stack up in order: settings,
  // test page, chat profiles.
  doubleClick(shown->titleLabel());
  shown->chatProfilesRow()->click();
  pumpEvents();
  ASSERT_EQ(nav.routes().size(), 3u);
  EXPECT_EQ(nav.routes()[1]->settings().name, "/TestPage");
  EXPECT_EQ(nav.routes()[2]->settings().name, SettingsPage::kChatProfilesRoute);

  // The row belongs to the page at the bottom of the stack; the dialog is then looked for among
  // the window's descendants.
  shown->tutorialRow()->click();
  pumpEvents();
  auto* intro = window.findChild<IntroWizardDialog*>();
  ASSERT_TRUE(intro);
  EXPECT_EQ(intro->closeAction(), nullptr) << "the modal introduction, not the embedded one";
}

TEST_F(SettingsPageTest, TheMultiColumnPageKeepsItsSettingsAcrossRebuildsAndServesItsRequests) {
  window.resize(800, 700);
  ChatResponsivePage chat(&clock, &window);
  chat.resize(800, 700);
  chat.show();
  chat.initState();
  chat.didChangeDependencies();
  pumpEvents();
  // With a single column there would be no separate last column for the settings to take.
  ASSERT_GE(chat.columnCount(), 2);
  const int last = chat.columnCount() - 1;
  chat.toggleLastColumnView(LastColumnView::settings);
  auto* settings = qobject_cast<SettingsPage*>(chat.columnContent(last));
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->isEmbedded());
  // Opening the reset panel gives the page a state that would be lost if the rebuild below made a
  // new one.
  settings->resetRow()->click();
  state().appStateNotify.notify();
  pumpEvents();
  EXPECT_EQ(chat.columnContent(last), settings) << "the same page after a rebuild";
  EXPECT_TRUE(settings->isVisible());
  EXPECT_TRUE(settings->isResetExpanded());

  settings->chatProfilesRow()->click();
  pumpEvents();
  // The host answers the request by switching the view of its last column.
  EXPECT_EQ(chat.lastColumnView(), LastColumnView::chatProfiles);
  chat.toggleLastColumnView(LastColumnView::settings);
  // The pointer has to be fetched again: leaving the settings view ended the earlier page, and
  // coming back builds another with its panel closed.
  settings = qobject_cast<SettingsPage*>(chat.columnContent(last));
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->isResetExpanded()) << "a new page";
  settings->closeButton()->click();
  pumpEvents();
  EXPECT_EQ(chat.lastColumnView(), LastColumnView::chat);
}

TEST_F(SettingsPageTest, TheResetPanelOpensScrollsArmsAndDisarmsWhenClosed) {
  SettingsPage& p = open();
  QScrollBar* bar = p.scrollArea()->verticalScrollBar();
  EXPECT_FALSE(p.resetPanel()->isVisible());
  EXPECT_EQ(p.resetChevronAngle(), 0);

  click(p.resetRow());
  EXPECT_TRUE(p.isResetExpanded());
  // Time since the click: 240 ms here, just short of the 250 ms wait; 300 ms after the next step,
  // when the chevron has finished its turn; 600 ms after the third, when the scrolling is over.
  advance(240ms);
  EXPECT_EQ(bar->value(), 0) << "the page scrolls only 250 ms after opening";
  advance(60ms);
  EXPECT_DOUBLE_EQ(p.resetChevronAngle(), 90);
  EXPECT_TRUE(p.resetPanel()->isVisible());
  advance(300ms);
  // Without a range the next line would compare 0 with 0 and pass with no scrolling done.
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum()) << "at the page's end";
  KitButton* button = p.resetButton();
  const QWidget* frame = button->parentWidget();
  EXPECT_EQ(button->text(), "Delete");
  EXPECT_GT(button->x(), frame->width() / 2) << "at the right edge";

  button->click();
  pumpEvents();
  EXPECT_TRUE(p.isResetArmed());
  EXPECT_EQ(button->text(), "Confirm");
  // The armed button lies wholly in the left half, while before its left edge was right of the
  // middle, so a second press on the same spot does not hit it.
  EXPECT_LT(button->x() + button->width(), frame->width() / 2) << "at the left edge";
  // The first press arms and sends nothing to the worker.
  EXPECT_EQ(worker().countOf("ResetAppCmd"), 0);

  click(p.resetRow());
  // Disarming takes effect at once, before the closing animation has run, so a half-closed panel
  // is no longer armed.
  EXPECT_FALSE(p.isResetArmed());
  advance(300ms);
  EXPECT_FALSE(p.resetPanel()->isVisible());
  EXPECT_DOUBLE_EQ(p.resetChevronAngle(), 0);
  click(p.resetRow());
  advance(300ms);
  EXPECT_EQ(p.resetButton()->text(), "Delete");
  EXPECT_FALSE(p.isResetArmed());
}

TEST_F(SettingsPageTest, ConfirmWaitsForTheResetAndARefusalLeavesEverythingAndDisarms) {
  std::vector<int> exits;
  // Records the exit code in place of ending the test process.
  AppActionsUI::exitApp = [&exits](int code) { exits.push_back(code); };
  const struct {
    const char* what;
    bool closePage;
  } cases[] = {{"page shown", false}, {"page closed meanwhile", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GlobalUIAlert::alertList.clear();
    SettingsPage& p = open();
    p.toggleReset();
    advance(300ms);
    // The first click arms the button, the second confirms and sends the command.
    p.resetButton()->click();
    p.resetButton()->click();
    pumpEvents();
    EXPECT_TRUE(p.isResetting());
    EXPECT_TRUE(p.resetButton()->isProcessing());
    // A running total over both rows, so it is 1 in the first and 2 in the second; what matters is
    // that it does not grow.
    const int sent = worker().countOf("ResetAppCmd");
    p.resetButton()->click();  // a press while it runs does nothing
    // This call goes around the button, so the page itself has to turn it down while a reset is
    // running.
    p.pressResetButton();
    pumpEvents();
    EXPECT_EQ(worker().countOf("ResetAppCmd"), sent);

    // The id is taken before the page may be destroyed, so the reply can be sent either way.
    const int64_t id = commandId(lastCommand("ResetAppCmd"));
    if (c.closePage) page.reset();
    worker().reply(ResetAppResult(id, false));
    pumpEvents();
    // The alert appears even when the page that asked for the reset is gone.
    EXPECT_EQ(alerts(), std::vector<QString>{"[ERR ] App reset failed"});
    EXPECT_EQ(AppInitPrefs::instance().getTotalUnreadCount(), 5);
    // Longer than the five seconds after which a successful reset ends the process, so a wrongly
    // started countdown would show.
    advance(6s);
    EXPECT_TRUE(exits.empty());
    // After page.reset() the reference `p` is dead, so the checks on the page must be skipped.
    if (c.closePage) continue;
    EXPECT_FALSE(p.isResetting());
    EXPECT_FALSE(p.isResetArmed());
    EXPECT_TRUE(p.isResetExpanded());
    EXPECT_FALSE(p.resetButton()->isProcessing());
    EXPECT_EQ(p.resetButton()->text(), "Delete");
  }
}

TEST_F(SettingsPageTest, AConfirmedResetEndsTheProcessFiveSecondsLater) {
  std::vector<int> exits;
  AppActionsUI::exitApp = [&exits](int code) { exits.push_back(code); };
  SettingsPage& p = open();
  p.toggleReset();
  p.resetButton()->click();
  p.resetButton()->click();
  const int64_t id = commandId(lastCommand("ResetAppCmd"));
  EXPECT_EQ(AppInitPrefs::instance().getTotalUnreadCount(), 5);
  worker().reply(ResetAppResult(id, true));
  pumpEvents();
  EXPECT_EQ(AppInitPrefs::instance().getTotalUnreadCount(), 0);
  // Unlike after a refusal, the page stays busy until the process ends.
  EXPECT_TRUE(p.isResetting());
  // The clock has not moved since the reply, so the countdown is measured from there: nothing at
  // 4999 ms, exit code 0 at 5000.
  clock.advance(4999ms);
  pumpEvents();
  EXPECT_TRUE(exits.empty());
  clock.advance(1ms);
  pumpEvents();
  EXPECT_EQ(exits, std::vector<int>{0});
}

}  // namespace
