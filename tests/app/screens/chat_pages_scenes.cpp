// The chat view's pages over a seeded fake model: channel-list-page, sort-menu, chat-page,
// selector-open, chat-responsive-3, column-list, change-log and column-intro.
#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QMenu>

#include "app/bloc/app_init_prefs.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/change_log_dialog.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/pagez/chat_page.h"
#include "app/pagez/chat_responsive_page.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/channel_list_sort_menu_w.h"
#include "app/widgetz/channel_selector_dropdown_w.h"
#include "core/async/clock.h"
#include "tests/app/bloc/test_channels.h"
#include "tests/app/screens/screen_scenes.h"
#include "tests/app/widgetz/chat_test_support.h"

namespace {

using vornel_test::TestChannel;

// Registers screenshots of whole pages: the channel list page, a single chat page and the
// multi-column page. They share one model and a set of application-wide singletons, which
// pagesSceneSetUp points at that model and at a temporary preferences file. It must therefore run
// before a page is constructed, and the factories call it first. Work that needs a laid-out page
// waits for beforeGrab, where rounds of event processing surround each step.
VirtualClock& pagesSceneClock() {
  static VirtualClock clock;
  return clock;
}

// The model every page scene shows: a few chat spaces, the first with a conversation.
std::vector<std::shared_ptr<ChannelStateUI>>& pagesSceneModel() {
  // Built once, on first use, and kept until exit, which matters because setup hands out the
  // vector's address. The scenes share these channel objects, so a change made to one of them in a
  // scene is still there in the next.
  static std::vector<std::shared_ptr<ChannelStateUI>> model = [] {
    const std::string local = "beta1 pool";
    auto channels = vornel_test::makeTestChannels(
        {
            {"lobby", "Vornel Beta Support", 2, true, local, 3, 1},
            {"bug reports", "Vornel Beta Support", {}, true, local, 0, 1},
            {"Family", "Family,Starred", 30, false, "Home pool", 12, 2},
            {"Work team", "Work", 1, false, "Office pool", 4, 3},
            {"Book club", "Friends", 200, false, "Home pool", 0, 5},
            {"Climbing", "Friends,Sport", 5, false, "Home pool", 2, 6},
        },
        pagesSceneClock().nowMs());
    const char* lines[] = {"Morning! Is the relay up again?", "Yes, it came back an hour ago.",
                           "Great, messages are flowing.", "See you at the meeting."};
    // Odd lines come from the user and even ones from ann-uuid. The offset 40 - i * 10 gives 40,
    // 30, 20 and 10, so the conversation is added oldest first.
    for (int i = 0; i < 4; ++i)
      channels[0]->addMessage(chat_test::message(pagesSceneClock(), *channels[0],
                                                 i % 2 ? channels[0]->me->uuid : "ann-uuid",
                                                 40 - i * 10, MsgType::text, lines[i]));
    return channels;
  }();
  return model;
}

// Can be called again for every scene. The directory is static, so later calls use the same
// preferences file, and values saved by one scene carry over to the next.
void pagesSceneSetUp() {
  static QTemporaryDir prefsDir;
  // The path must be set before init(), so that the preferences come from the temporary file and
  // not from the user's own.
  AppInitPrefs::setStorePath(prefsDir.filePath(QStringLiteral("prefs.ini")));
  AppInitPrefs::instance().init();
  ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, false));
  AnimationController::setZeroLength(true);
  ConnectionStateUI::instance().setChannelStates(pagesSceneModel());
  ChannelListSource source;
  source.channelStates = [] { return &pagesSceneModel(); };
  source.sortOption = [] { return SortOption::smart; };
  chatPagesEnv().listSource = source;
}

// A fixed number of passes, because handling one event may queue others. Being bounded, it ends
// even if a widget keeps posting events.
void pagesSceneSettle() {
  for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
}

// The action runs between two settling rounds: the first gives it a page that is laid out, the
// second lets whatever it opened take shape before the grab.
ScreenShot listPageShot(std::function<void(ChannelListPage*)> then) {
  pagesSceneSetUp();
  ScreenShot shot;
  shot.window = std::make_unique<QWidget>();
  shot.window->resize(460, 820);
  auto* page = new ChannelListPage(nullptr, &pagesSceneClock(), shot.window.get());
  page->resize(460, 820);
  shot.beforeGrab = [page, then] {
    pagesSceneSettle();
    if (then) then(page);
    pagesSceneSettle();
  };
  return shot;
}

// Expects pagesSceneSetUp to have run and the window to have its final size, which the page
// copies. The notifier is filled from the first chat space before the page is built on it, and
// initState is called by hand once the page has its size.
ChatPage* addChatPage(QWidget* window) {
  auto channel = pagesSceneModel()[0];
  auto notify = std::make_shared<DynamicMessagesNotify>(pagesSceneClock());
  notify->syncFrom(*channel);
  auto* page = new ChatPage(channel, notify, &pagesSceneClock(), window);
  page->resize(window->size());
  page->initState();
  return page;
}

ScreenShot responsiveShot(int width, std::function<void(ChatResponsivePage*)> then) {
  pagesSceneSetUp();
  ScreenShot shot;
  shot.window = std::make_unique<QWidget>();
  shot.window->resize(width, 760);
  auto* page = new ChatResponsivePage(&pagesSceneClock(), shot.window.get());
  page->resize(width, 760);
  shot.beforeGrab = [page, then] {
    // The number of columns follows from the window's width. The columns have to exist before
    // populateEmptyColumns can fill them, so each of the two steps is followed by a settling
    // round.
    page->syncColumnsTo(calculateChatColumns(page->window()->width()));
    pagesSceneSettle();
    page->populateEmptyColumns();
    pagesSceneSettle();
    if (then) then(page);
    pagesSceneSettle();
  };
  return shot;
}

const bool kListPageRegistered =
    registerScreenScene(QStringLiteral("channel-list-page"), [] { return listPageShot(nullptr); });

const bool kSortMenuRegistered = registerScreenScene(QStringLiteral("sort-menu"), [] {
  return listPageShot([](ChannelListPage* page) {
    // The menu drawn inside the window, where the button opens it.
    QMenu* menu = page->sortMenu()->buildMenu(page);
    // As a plain child widget the menu is drawn as part of the window, where a popup would be a
    // separate top-level window. Changing the flags hides a widget, so show() has to come
    // afterwards.
    menu->setWindowFlags(Qt::Widget);
    const QPoint at = page->sortMenu()->mapTo(page, QPoint(0, page->sortMenu()->height() + 8));
    // Gives the menu its real width, which the next line uses.
    menu->adjustSize();
    // Keeps the menu at least 8 pixels from the right edge. On a page 460 wide, a 200 pixel menu
    // is placed no further right than x = 252.
    menu->move(std::min(at.x(), page->width() - menu->width() - 8), at.y());
    menu->show();
    menu->raise();
  });
});

const bool kChatPageRegistered = registerScreenScene(QStringLiteral("chat-page"), [] {
  pagesSceneSetUp();
  ScreenShot shot;
  shot.window = std::make_unique<QWidget>();
  shot.window->resize(460, 820);
  addChatPage(shot.window.get());
  shot.beforeGrab = pagesSceneSettle;
  return shot;
});

const bool kSelectorRegistered = registerScreenScene(QStringLiteral("selector-open"), [] {
  pagesSceneSetUp();
  ScreenShot shot;
  shot.window = std::make_unique<QWidget>();
  shot.window->resize(460, 820);
  ChatPage* page = addChatPage(shot.window.get());
  // The overlay is opened on a settled page and is then given its own round of events before the
  // grab.
  shot.beforeGrab = [page] {
    pagesSceneSettle();
    page->selector()->showOverlay();
    pagesSceneSettle();
  };
  return shot;
});

const bool kResponsiveRegistered = registerScreenScene(
    QStringLiteral("chat-responsive-3"), [] { return responsiveShot(1200, nullptr); });

const bool kColumnListRegistered = registerScreenScene(QStringLiteral("column-list"), [] {
  return responsiveShot(1200, [](ChatResponsivePage* page) { page->showChannelListInColumn(0); });
});

const bool kChangeLogRegistered = registerScreenScene(QStringLiteral("change-log"), [] {
  return listPageShot([](ChannelListPage* page) { ChangeLogDialog::show(page); });
});

// Reaches the intro through the page's own settings navigation handler, so the scene covers that
// route as well as the result.
const bool kColumnIntroRegistered = registerScreenScene(QStringLiteral("column-intro"), [] {
  return responsiveShot(1200, [](ChatResponsivePage* page) {
    page->onSettingsNavigate(SettingsNavigationTarget::introWizard);
  });
});

}  // namespace
