/*
 * Sends mock messages into a set of chat spaces, either in an endless loop with random pauses or
 * as a numbered burst. Both go through `sendOneMsgRando`, which picks the chat space and the
 * content where none is given and leaves the route to `sendTo`. A failed send is logged there and
 * the loop or burst goes on, whereas a closed scope passes through as `TaskScopeClosed` and ends
 * the coroutine. `init` must come before `start`, which refuses an empty list.
 */
#include "app/devtools/relay_simulator_ui.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/devtools/mock_that_shiz.h"
#include "app/proc/proc_main.h"
#include "app/proc/reply_waits.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/bloc/somebody_state_ui.h"
#include "core/proc/cmd/send_msg_data.h"
#include "core/utilz/qlog.h"

namespace {

constexpr const char* kRsuNoChannels = "[RelaySimulatorUI] no channels to simulate";

void rsuError(const std::string& error) { Qlog::log().error("[LOOP] ERR:\n" + error); }

}  // namespace

RelaySimulatorUI::RelaySimulatorUI(std::function<Clock&()> clock) : clock_(std::move(clock)) {}

RelaySimulatorUI::~RelaySimulatorUI() { scope_.close(); }

void RelaySimulatorUI::init(std::vector<ChannelStateUIPtr> channels) {
  channels_ = std::move(channels);
  Qlog::log().info("[RelaySimulatorUI] initialized with " + std::to_string(channels_.size()) +
                   " channels");
}

void RelaySimulatorUI::start() {
  if (running_) return;
  if (channels_.empty()) {
    Qlog::log().warning(kRsuNoChannels);
    return;
  }
  running_ = true;
  // A stop and restart within one pause sets `running_` again before the old loop looks at it.
  // That loop still holds generation 1 while the current one is 2, so it ends instead of running
  // on beside the new loop.
  startDetached(mockLoop(++generation_), rsuError);
}

void RelaySimulatorUI::stop() { running_ = false; }

QCoro::Task<void> RelaySimulatorUI::mockLoop(uint64_t generation) {
  auto guard = scope_.enter();
  while (running_ && generation == generation_) {
    try {
      // 0..7 plus 1 gives 1 to 8 seconds.
      const int seconds = MockThatShizAbstract::random().draw(0, kMaxPauseSeconds - 1) + 1;
      Qlog::log().info("[LOOP] waiting " + std::to_string(seconds) + " seconds...");
      co_await scope_.sleep(clock_(), std::chrono::seconds(seconds));
      // The scope may have closed during the wait, so this check comes before the members are used
      // again.
      guard.check();
      co_await sendOneMsgRando();
      guard.check();
    } catch (const TaskScopeClosed&) {
      // Must stay ahead of the general handler, so that a closed scope ends the loop rather than
      // being logged and followed by another round.
      throw;
    } catch (const std::exception& e) {
      rsuError(e.what());
    }
  }
}

QCoro::Task<void> RelaySimulatorUI::burst(int64_t count) {
  auto guard = scope_.enter();
  if (channels_.empty()) {
    Qlog::log().warning(kRsuNoChannels);
    co_return;
  }
  for (int64_t i = 1; i <= count; ++i) {
    // `init` may swap the list during a pause. If it is now empty, the null channel makes
    // `sendOneMsgRando` log an error, and the burst counts on.
    ChannelStateUIPtr first = channels_.empty() ? nullptr : channels_.front();
    std::optional<std::string> text = burstText(i);
    co_await sendOneMsgRando(first, text);
    guard.check();
    co_await scope_.sleep(clock_(), kBurstPause);
    guard.check();
  }
}

std::string RelaySimulatorUI::burstText(int64_t i) {
  return "Burst message #" + std::to_string(i) +
         "\nQEX QEX QEX QEX QEX QEX\nQEX QEX QEX QEX QEX QEX";
}

QCoro::Task<void> RelaySimulatorUI::sendOneMsgRando(ChannelStateUIPtr channel,
                                                    std::optional<std::string> textMsg) {
  auto guard = scope_.enter();
  try {
    if (!channel) {
      if (channels_.empty()) throw std::out_of_range("no channels to pick from");
      const int last = static_cast<int>(channels_.size()) - 1;
      channel = channels_.at(static_cast<size_t>(MockThatShizAbstract::random().draw(0, last)));
    }
    MsgDataUIPtr message = textMsg ? genMsgText(*textMsg, channel->me) : genMsgRando(channel->me);
    co_await sendTo(channel, message);
    guard.check();
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    rsuError(e.what());
  }
}

QCoro::Task<void> RelaySimulatorUI::sendTo(ChannelStateUIPtr channel, MsgDataUIPtr message) {
  if (channel->hasBeenViewed()) {
    co_await AppActionsUI::sendMessageOut(channel, message);
    co_return;
  }
  // Shown once the chat space's messages are next loaded.
  ProcMain* proc = AppState::instance().getProcInitSafe();
  // Ends up in the log of `sendOneMsgRando`, the caller.
  if (!proc) throw BgServiceError(ProcMain::kNotConnectedText);
  const SendMsgData data(channel->dbid, message->msgData.toMap());
  QCoro::Task<bool> sending = proc->sendMessage(data);
  co_await sending;
}

MsgDataUIPtr RelaySimulatorUI::genMsgRando(const std::shared_ptr<SomebodyStateUI>& member) {
  const vessa::DateTime now = AppActionsUI::localNow();
  try {
    // A 1 picks an emoji, a 0 a text. If that attempt throws, one text is tried outside the `try`,
    // and an error there reaches the caller.
    if (MockThatShizAbstract::random().draw(0, 1) == 1)
      return MsgEmojiMock::genMsgData(member, now);
    return MsgTextMock::genMsgData(member, now);
  } catch (const std::exception& e) {
    rsuError(e.what());
  }
  return MsgTextMock::genMsgData(member, now);
}

MsgDataUIPtr RelaySimulatorUI::genMsgText(const std::string& text,
                                          const std::shared_ptr<SomebodyStateUI>& member) {
  return MockThatShizAbstract::message(text, MsgType::text, member, AppActionsUI::localNow());
}

void TestActions::toggleSimulator(const ChannelStateUIPtr& channel) {
  AppState& app = AppState::instance();
  app.isSimulatorOn = !app.isSimulatorOn;
  if (app.isSimulatorOn) {
    // Replaces the whole list, so switching on from another chat space moves the simulator there.
    app.relaySimulator->init({channel});
    app.relaySimulator->start();
    GlobalUIAlert::showSuccess(QStringLiteral("Simulator mode enabled"));
  } else {
    app.relaySimulator->stop();
    GlobalUIAlert::showWarning(QStringLiteral("Simulator mode disabled"));
  }
}
