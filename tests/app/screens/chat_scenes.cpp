// chat-column, chat-column-menu, chat-column-details: a chat column over a seeded chat space
// (two days of messages, runs of one sender, reactions, a pending and a failed own message).
#include <QtCore/QCoreApplication>
#include <QtCore/QTimeZone>
#include <QtWidgets/QToolButton>

#include "app/bloc/chat_column_state.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/theme/theme_factory.h"
#include "app/widget_chatz/message_reaction_menu.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/chat_widget.h"
#include "core/async/clock.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

using namespace std::chrono_literals;

// Registers screenshots of a chat column over a seeded conversation, alone or with a menu, the
// message details or a reaction popup showing. seedChatSpace creates the people, messages and
// notifier, chatScene places a ChatWidget over them, and the returned callback applies the scene's
// action between two rounds of event processing. Several steps refer to messages by their position
// in the seeded list, so the order of the lines there matters. This clock is the base for message
// times and is also given to the widget and its animations.
VirtualClock& chatSceneClock() {
  static VirtualClock clock(QDateTime(QDate(2026, 3, 12), QTime(15, 40), QTimeZone::utc()));
  return clock;
}

// Kept by shared pointer in the callback that chatScene returns, so that the model is still alive
// when the scene's action runs.
struct ChatSceneData {
  std::shared_ptr<ChannelStateUI> channel;
  std::shared_ptr<DynamicMessagesNotify> notify;
  std::shared_ptr<ChatWidgetController> controller;
};

// Message ages are taken from the scene clock, set to 15:40 on 12 March 2026. An age of 60 * 24 +
// 30 minutes lands at 15:10 on the day before, which gives the conversation its second day.
ChatSceneData seedChatSpace() {
  Clock& clock = chatSceneClock();
  auto me = std::make_shared<SomebodyStateUI>("me-uuid", std::optional<std::string>("Robin"));
  SomebodyStateUIMap others;
  others.set("ann", std::make_shared<SomebodyStateUI>("ann", std::optional<std::string>("Ann")));
  others.set("kai", std::make_shared<SomebodyStateUI>("kai", std::optional<std::string>("Kai"),
                                                      std::optional<std::string>("Kai (garden)")));
  ChatSceneData d;
  d.channel = std::make_shared<ChannelStateUI>(1, "scene-uuid", "Garden club", me, others, 1,
                                               ChannelStateUI::Options{});
  struct Line {
    const char* who;
    int minutesAgo;
    const char* text;
  };
  // Newest first.
  const Line lines[] = {
      {"me-uuid", 1, "See you all at nine then."},
      {"kai", 3,
       "Perfect, I will bring the seedlings. Plan: https://garden.example/plan (or "
       "www.seeds.example)."},
      {"kai", 4, "\U0001F331\U0001F331"},
      {"ann", 6, "Saturday morning works for me."},
      {"me-uuid", 9,
       "Shall we meet on Saturday to plant the tomatoes? The forecast says dry "
       "weather all day."},
      {"ann", 60 * 24 + 30, "The new watering can arrived."},
      {"ann", 60 * 24 + 32, "Good morning everyone!"},
      {"kai", 60 * 24 + 50, "Who has the key to the shed?"},
  };
  MsgDataUIList list;
  for (const Line& l : lines) {
    const int64_t ms = clock.nowMs() - int64_t{l.minutesAgo} * 60'000;
    const QString text = QString::fromUtf8(l.text);
    // A text made up of emoji alone, such as the two seedlings, gets the large emoji type. The
    // user's own messages are recognised by comparing the uuid.
    auto m = std::make_shared<MsgDataUI>(
        MsgData(text.toStdString(),
                ChatWidget::isEmojiOnly(text) ? MsgType::emoji_large : MsgType::text, l.who,
                MsgDataOptions{.timestamp = vessa::DateTime{ms * 1000, false}}),
        std::string(l.who) == "me-uuid");
    m->sender = m->me ? me : others.find(l.who);
    list.push_back(std::move(m));
  }
  // The marks below go by position. Index 3 is Ann's Saturday reply, and 0 and 4 are the user's
  // own messages, so a line added higher up in the table shifts them all.
  list[3]->reactions = MsgDataUI::Reactions{{"\U0001F44D", {"kai", "me-uuid"}}};
  list[0]->isSent = false;  // pending
  list[4]->sendFailed = true;
  d.notify = std::make_shared<DynamicMessagesNotify>(clock);
  d.notify->setList(list);
  d.controller = std::make_shared<ChatWidgetController>();
  return d;
}

// Offers two hooks for the scene's action: after gets just the column, and withData also gets the
// seeded model. Both are optional and are copied into the callback, because the references passed
// in may be gone by the time it runs.
ScreenShot chatScene(const std::function<void(ChatWidget*)>& after,
                     const std::function<void(ChatWidget*, ChatSceneData&)>& withData = {}) {
  ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, true));
  // These settings are static and shared with the other scenes, so they are set again here before
  // the column is built.
  AnimationController::setDefaultClock(&chatSceneClock());
  AnimationController::setZeroLength(true);
  auto data = std::make_shared<ChatSceneData>(seedChatSpace());
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Vornel chat column"));
  window->setAutoFillBackground(true);
  window->resize(420, 760);
  // The column is a child of the window and is destroyed with it, so the callback can keep a bare
  // pointer.
  auto* column = new ChatWidget(
      data->channel, data->notify, data->controller, [] {}, window.get(), &chatSceneClock());
  column->setGeometry(0, 0, 420, 760);
  return {std::move(window), [column, after, withData, data] {
            QCoreApplication::processEvents();
            if (after) after(column);
            if (withData) withData(column, *data);
            QCoreApplication::processEvents();
          }};
}

const bool chatScenesRegistered = [] {
  registerScreenScene(QStringLiteral("chat-column"), [] { return chatScene({}); });
  registerScreenScene(QStringLiteral("chat-column-menu"), [] {
    return chatScene([](ChatWidget* c) {
      // The point lies 30 pixels in from the right edge of the 420 pixel column and is converted
      // to screen coordinates.
      c->showOverlay(ChatOverlayType::channelMenu, c->mapToGlobal(QPoint(390, 40)));
    });
  });
  registerScreenScene(QStringLiteral("chat-column-details"),
                      [] { return chatScene([](ChatWidget* c) { c->toggleShowDetails(); }); });
  registerScreenScene(QStringLiteral("chat-text-links"),
                      [] { return chatScene([](ChatWidget* c) { c->toggleShowDetails(); }); });
  // Shared by both popup scenes, which differ in whether the emoji list is expanded. They capture
  // it by value because it is a local of this initialiser.
  const auto popup = [](bool expand) {
    return chatScene({}, [expand](ChatWidget* c, ChatSceneData& d) {
      // Recorded before the popup is opened, so that there is a recent emoji for it to offer.
      MessageReactionMenu::recordRecentEmoji(QStringLiteral("\U0001F331"));
      // Index 3 is where the seed puts the message that already has reactions.
      c->showReactionOverlay(d.channel, c->mapToGlobal(QPoint(40, 420)), d.notify->llist[3]);
      // Lets the popup finish building before its expand button is looked up. If the button is not
      // found, the popup is left unexpanded.
      QCoreApplication::processEvents();
      if (expand) {
        if (auto* b = c->findChild<QToolButton*>(QStringLiteral("reaction-expand"))) b->click();
      }
    });
  };
  registerScreenScene(QStringLiteral("reaction-popup"), [popup] { return popup(false); });
  registerScreenScene(QStringLiteral("reaction-popup-expanded"), [popup] { return popup(true); });
  registerScreenScene(QStringLiteral("reactors"), [] {
    return chatScene({}, [](ChatWidget* c, ChatSceneData&) {
      // The names are passed as ready display text, so this overlay does not depend on the
      // reactions stored in the seeded message.
      c->showReactionDetailsOverlay("\U0001F44D", {"Kai", "Me"});
    });
  });
  return true;
}();

}  // namespace
