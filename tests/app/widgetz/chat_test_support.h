// A chat space with the user and two members, messages in it, and a shown chat column over it,
// on a virtual clock with animations at zero length.
#pragma once

#include <QtCore/QCoreApplication>
#include <memory>
#include <string>
#include <vector>

#include "app/bloc/chat_column_state.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/chat_column_actions.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/dynamic_list_widget.h"
#include "app/widgetz/overlay_slot.h"
#include "tests/app/widgetz/kit_test_support.h"

namespace chat_test {

inline std::shared_ptr<ChannelStateUI> makeChannel(bool meHasAlias = true, int64_t dbid = 7) {
  auto me = std::make_shared<SomebodyStateUI>(
      "me-uuid", meHasAlias ? std::optional<std::string>("Me") : std::nullopt);
  SomebodyStateUIMap others;
  others.set("ann-uuid", std::make_shared<SomebodyStateUI>("ann-uuid", "Ann"));
  others.set("bob-uuid", std::make_shared<SomebodyStateUI>("bob-uuid", "Bob", "Bobby"));
  return std::make_shared<ChannelStateUI>(dbid, "chan-uuid-" + std::to_string(dbid), "Garden", me,
                                          others, 1, ChannelStateUI::Options{});
}

// A message `minutesAgo` before the clock's now, linked to its sender in `channel`.
inline MsgDataUIPtr message(Clock& clock, const ChannelStateUI& channel, const std::string& user,
                            int minutesAgo, MsgType type = MsgType::text,
                            std::string content = "hello") {
  const int64_t ms = clock.nowMs() - int64_t{minutesAgo} * 60'000;
  auto m = std::make_shared<MsgDataUI>(
      MsgData(std::move(content), type, user,
              MsgDataOptions{.timestamp = vessa::DateTime{ms * 1000, false}}),
      user == channel.me->uuid);
  m->sender = user == channel.me->uuid ? channel.me : channel.othersMap.find(user);
  return m;
}

class ChatColumnTest : public KitWindowTest {
 protected:
  void SetUp() override {
    KitWindowTest::SetUp();
    clock.advance(std::chrono::hours(12));  // midday: a few minutes back is still today
    GlobalUIAlert::resetForTests();
    GlobalUIAlert::setClock(clock);
    ChatColumnActions::current() = {};
    ChatColumnActions::current().sendMessageOut = [this](auto, MsgDataUIPtr m) {
      sent.push_back(m);
    };
    controller = std::make_shared<ChatWidgetController>();
  }
  void TearDown() override {
    delete column;
    column = nullptr;
    flush();
    ChatColumnActions::current() = {};
    GlobalUIAlert::resetForTests();
    KitWindowTest::TearDown();
  }
  // `count` messages, newest first, alternating runs of two from Ann and Bob, a minute apart.
  void fill(int count) {
    MsgDataUIList list;
    for (int i = 0; i < count; ++i) {
      list.push_back(message(clock, *channel, i / 2 % 2 ? "bob-uuid" : "ann-uuid", i + 1,
                             MsgType::text, "message " + std::to_string(i)));
    }
    notify->setList(list);
  }
  ChatWidget* open(QSize size = {420, 700}) {
    // As a page does: a request for older messages runs until the test ends it.
    column = new ChatWidget(
        channel, notify, controller,
        [this] {
          ++loadMoreCalls;
          controller->isLoadingMore = true;
        },
        window.get(), &clock);
    window->resize(size);
    column->setGeometry(0, 0, size.width(), size.height());
    column->show();
    flush();
    return column;
  }
  static void flush() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  std::shared_ptr<ChannelStateUI> channel = makeChannel();
  std::shared_ptr<DynamicMessagesNotify> notify = std::make_shared<DynamicMessagesNotify>(clock);
  std::shared_ptr<ChatWidgetController> controller;
  ChatWidget* column = nullptr;
  std::vector<MsgDataUIPtr> sent;
  int loadMoreCalls = 0;
};

}  // namespace chat_test
