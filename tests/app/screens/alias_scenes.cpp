// alias-forced, alias-own, alias-member, special-rows, delete-admin, delete-member,
// mood-selector, colour-picker: the alias card, the event rows, the delete confirmation, the
// mood selector and the colour picker, in a chat column over a small seeded chat space.
#include <QtCore/QCoreApplication>
#include <QtCore/QTimeZone>
#include <QtWidgets/QPlainTextEdit>

#include "app/bloc/app_init_prefs.h"
#include "app/bloc/app_notifier.h"
#include "app/bloc/app_state.h"
#include "app/bloc/chat_column_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/theme/theme_factory.h"
#include "app/widget_chatz/special_rows.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/color_picker_sheet.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

// Starts at a fixed 15:40 UTC and is not advanced by the scenes, so message times come out the
// same on every run.
VirtualClock& aliasSceneClock() {
  static VirtualClock clock(QDateTime(QDate(2026, 3, 12), QTime(15, 40), QTimeZone::utc()));
  return clock;
}

// Held by the step that aliasScene returns, so the chat space, the message list and the controller
// live at least as long as that step.
struct AliasSceneData {
  std::shared_ptr<ChannelStateUI> channel;
  std::shared_ptr<DynamicMessagesNotify> notify;
  std::shared_ptr<ChatWidgetController> controller;
};

// Each call builds its own participant objects, so clearing an alias in one chat space leaves the
// others alone even though "me" has the same uuid in all of them. An empty `myAlias` means that
// the user has not chosen one yet.
std::shared_ptr<ChannelStateUI> aliasSceneChannel(int64_t dbid, const char* name,
                                                  std::optional<std::string> myAlias, bool admin) {
  SomebodyStateUIMap others;
  others.set("ann", std::make_shared<SomebodyStateUI>("ann", std::optional<std::string>("Ann")));
  others.set("kai", std::make_shared<SomebodyStateUI>("kai", std::optional<std::string>("Kai"),
                                                      std::optional<std::string>("Kai (garden)")));
  ChannelStateUI::Options o;
  o.isAdmin = admin;
  return std::make_shared<ChannelStateUI>(
      dbid, "scene-" + std::to_string(dbid), name,
      std::make_shared<SomebodyStateUI>("cm1a2b3c4d5e6f7g8h9i0j1k", std::move(myAlias)), others, 1,
      o);
}

// `who` is "me" or a key of the chat space's othersMap, here "ann" or "kai". The time is counted
// back from the scene clock: 2 minutes ago is 120,000 ms before 15:40, so 15:38. The factor 1000
// then turns milliseconds into microseconds.
MsgDataUIPtr aliasSceneMsg(const ChannelStateUI& c, const char* who, int minutesAgo, MsgType type,
                           std::string content, std::optional<std::string> content2 = {}) {
  const int64_t ms = aliasSceneClock().nowMs() - int64_t{minutesAgo} * 60'000;
  MsgDataOptions o;
  o.timestamp = vessa::DateTime{ms * 1000, false};
  o.content2 = std::move(content2);
  const bool me = std::string(who) == "me";
  auto m = std::make_shared<MsgDataUI>(
      MsgData(std::move(content), type, me ? c.me->uuid : std::string(who), std::move(o)), me);
  // The message data carries only the sender's uuid, so the participant is looked up in the chat
  // space and set separately.
  m->sender = me ? c.me : c.othersMap.find(who);
  return m;
}

// A column over "Garden club"; the other chat spaces (aliases "bob" and "Ann") feed the alias
// card's drop-down.
ScreenShot aliasScene(bool myAlias, bool admin, MsgDataUIList list,
                      const std::function<void(ChatWidget*, AliasSceneData&)>& after,
                      int height = 760) {
  ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, true));
  // Nothing here moves this clock, so an animation with a real length would stay at its start;
  // zero length lets it reach its end at once.
  AnimationController::setDefaultClock(&aliasSceneClock());
  AnimationController::setZeroLength(true);
  auto data = std::make_shared<AliasSceneData>();
  data->channel = aliasSceneChannel(
      1, "Garden club", myAlias ? std::optional<std::string>("Robin") : std::nullopt, admin);
  // The first entry is the very object the column shows, which lets a scene tell it from the other
  // two by comparing pointers.
  AppState::instance().connectionState.setChannelStates(
      {data->channel, aliasSceneChannel(2, "Book club", "bob", false),
       aliasSceneChannel(3, "Climbing", "Ann", false)});
  // An empty list stands for "no special content": the column then gets two plain messages, newest
  // first like every list here.
  if (list.empty()) {
    list = {aliasSceneMsg(*data->channel, "ann", 2, MsgType::text, "Saturday works for me."),
            aliasSceneMsg(*data->channel, "kai", 5, MsgType::text, "Who has the shed key?")};
  }
  data->notify = std::make_shared<DynamicMessagesNotify>(aliasSceneClock());
  data->notify->setList(list);
  data->controller = std::make_shared<ChatWidgetController>();
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Vornel chat column"));
  window->setAutoFillBackground(true);
  window->resize(420, height);
  auto* column = new ChatWidget(
      data->channel, data->notify, data->controller, [] {}, window.get(), &aliasSceneClock());
  column->setGeometry(0, 0, 420, height);
  // The window owns the column, so the raw pointer is good only while the window lives. Events run
  // once before `after`, so that it works on a column that has handled its pending events, and
  // three times afterwards to let what it opened settle.
  return {std::move(window), [column, after, data] {
            QCoreApplication::processEvents();
            if (after) after(column, *data);
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
          }};
}

// One row for each kind of event, from 1 to 10 minutes old. Alias changes, decrypt errors and
// cleared messages come twice, with and without their optional text, to show both forms.
MsgDataUIList aliasSceneEvents(const ChannelStateUI& c) {
  QString diagnostics;
  // Sixteen lines, from "step 0" with counter 40 to "step 15" with counter 55, make a long
  // diagnostics text for the expanded error row.
  for (int i = 0; i < 16; ++i)
    diagnostics += QStringLiteral("step %1: header key mismatch (counter %2)\n").arg(i).arg(40 + i);
  // Newest first.
  return {
      aliasSceneMsg(c, "ann", 1, MsgType::alias_response, "Ann"),
      aliasSceneMsg(c, "kai", 2, MsgType::emoji_large, "\U0001F389"),
      aliasSceneMsg(c, "ann", 3, MsgType::decrypt_error, "Message could not be decrypted",
                    diagnostics.toStdString()),
      aliasSceneMsg(c, "kai", 4, MsgType::decrypt_error, "Encryption ratchet resynced"),
      aliasSceneMsg(c, "ann", 5, MsgType::alias, "Bea", std::string("Ann")),
      aliasSceneMsg(c, "ann", 6, MsgType::alias, "Ann"),
      aliasSceneMsg(c, "kai", 7, MsgType::leave, ""),
      aliasSceneMsg(c, "me", 8, MsgType::clear_messages,
                    "Deleted for all participants:\n12 msgs, 3 reactions, 1 attach-meta"),
      aliasSceneMsg(c, "ann", 9, MsgType::clear_messages, ""),
      aliasSceneMsg(c, "ann", 10, MsgType::deleted, ""),
  };
}

// Only the factories are stored during static initialisation; AppState and the widgets are first
// touched when a scene is asked for.
const bool aliasScenesRegistered = [] {
  registerScreenScene(QStringLiteral("alias-forced"), [] {
    return aliasScene(false, false, {}, [](ChatWidget* c, AliasSceneData& d) {
      // The column's own chat space has no alias already; clearing "bob" and "Ann" as well leaves
      // the card no earlier alias to offer.
      for (const auto& other : AppState::instance().connectionState.channelStates())
        if (other != d.channel) other->me->alias.reset();
      c->showAliasSetupOverlay(d.channel, true);
    });
  });
  // Here the other chat spaces keep their aliases, so the drop-down has "bob" and "Ann" to draw on
  // beside the current "Robin".
  registerScreenScene(QStringLiteral("alias-own"), [] {
    return aliasScene(true, false, {}, [](ChatWidget* c, AliasSceneData& d) {
      c->showAliasSetupOverlay(d.channel);
    });
  });
  registerScreenScene(QStringLiteral("alias-member"), [] {
    return aliasScene(true, false, {}, [](ChatWidget* c, AliasSceneData& d) {
      // Passing a participant turns the card to that member instead of the user; "kai" is the one
      // built with a second name, "Kai (garden)".
      c->showAliasSetupOverlay(d.channel, false, false, d.channel->othersMap.find("kai"));
    });
  });
  registerScreenScene(QStringLiteral("special-rows"), [] {
    // The events need a chat space before aliasScene has made its own, so their senders come from
    // this separate one, built with the same names and ids.
    auto channel = aliasSceneChannel(1, "Garden club", "Robin", false);
    return aliasScene(
        true, false, aliasSceneEvents(*channel),
        [](ChatWidget* c, AliasSceneData&) {
          // toggle() flips the state, so rows that are already open are skipped, or they would
          // close.
          for (auto* error : c->findChildren<ChatDecryptErrorW*>())
            if (error->isError() && !error->expanded()) error->toggle();
        },
        1040);
  });
  // This scene and the next differ only in the admin flag, so any difference between the two
  // confirmations comes from it.
  registerScreenScene(QStringLiteral("delete-admin"), [] {
    return aliasScene(true, true, {}, [](ChatWidget* c, AliasSceneData&) {
      c->showOverlay(ChatOverlayType::deleteConfirm);
    });
  });
  registerScreenScene(QStringLiteral("delete-member"), [] {
    return aliasScene(true, false, {}, [](ChatWidget* c, AliasSceneData&) {
      c->showOverlay(ChatOverlayType::deleteConfirm);
    });
  });
  registerScreenScene(QStringLiteral("mood-selector"), [] {
    return aliasScene(true, false, {}, [](ChatWidget* c, AliasSceneData&) {
      c->expandComposer();
      c->textField()->setPlainText(QStringLiteral("hi "));
      c->showOverlay(ChatOverlayType::moodSelector);
    });
  });
  registerScreenScene(QStringLiteral("colour-picker"), [] {
    return aliasScene(true, false, {}, [](ChatWidget* c, AliasSceneData&) {
      // Static because the sheet's coroutine keeps using the notifier after this function has
      // returned. The preferences come first, as the notifier is built on them and must be
      // destroyed before them.
      static AppInitPrefs prefs;
      static AppNotifier notifier(prefs);
      notifier.themeMode = AppThemeMode::light;
      // Left open for the photo; the sheet's answer is not awaited.
      startDetached(
          [](QWidget* page) -> QCoro::Task<void> {
            co_await showColorPickerSheet(notifier, page);
          }(c->window()),
          {});
      // Gives the sheet a chance to appear before it is searched for; if it is not found, no
      // colour is selected.
      QCoreApplication::processEvents();
      if (auto* sheet = c->window()->findChild<ColorPickerSheetContent*>()) sheet->select(21);
    });
  });
  return true;
}();

}  // namespace
