// Mock chat traffic as the local user, for testing: a continuous loop that sends one random
// message after each pause of 1 to 8 s, and numbered bursts. Messages take the normal send path:
// a chat space that was viewed sends through `AppActionsUI::sendMessageOut` (shown at once), any
// other straight through the worker (`ProcMain::sendMessage`).
//
// One loop at most: `start` raises a generation number, and a loop whose generation is no longer
// current ends at its next check (before its next pause). The flag is checked only before each
// pause, so a stop during a pause still lets that pause's message out. Bursts ignore the running
// flag and may run beside the loop; every pause sleeps on the simulator's own scope, so nothing
// waits on after the simulator is gone. UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task_scope.h"
#include "core/bloc/channel_state_ui.h"

class Clock;
class SomebodyStateUI;

using ChannelStateUIPtr = std::shared_ptr<ChannelStateUI>;

class RelaySimulatorUI {
 public:
  static constexpr std::chrono::milliseconds kBurstPause{10};
  static constexpr int kMaxPauseSeconds = 8;

  // `clock` gives the clock of every pause (read when a pause starts).
  explicit RelaySimulatorUI(std::function<Clock&()> clock);
  ~RelaySimulatorUI();
  RelaySimulatorUI(const RelaySimulatorUI&) = delete;
  RelaySimulatorUI& operator=(const RelaySimulatorUI&) = delete;

  // From the next message on, the chat spaces to send into.
  void init(std::vector<ChannelStateUIPtr> channels);
  // Does nothing while running; with no chat spaces it warns and stays stopped.
  void start();
  void stop();
  bool isRunning() const { return running_; }
  const std::vector<ChannelStateUIPtr>& channels() const { return channels_; }

  // `count` numbered messages into the first chat space of the list (read again for every one).
  QCoro::Task<void> burst(int64_t count);
  // One mock message into `channel` (none: a random one of the list), with `textMsg` as its text
  // (none: random content). Never fails: an error is logged and dropped.
  QCoro::Task<void> sendOneMsgRando(ChannelStateUIPtr channel = nullptr,
                                    std::optional<std::string> textMsg = std::nullopt);

  static MsgDataUIPtr genMsgRando(const std::shared_ptr<SomebodyStateUI>& member);
  static MsgDataUIPtr genMsgText(const std::string& text,
                                 const std::shared_ptr<SomebodyStateUI>& member);
  // "Burst message #<i>" and two lines of six "QEX".
  static std::string burstText(int64_t i);

 private:
  QCoro::Task<void> mockLoop(uint64_t generation);
  QCoro::Task<void> sendTo(ChannelStateUIPtr channel, MsgDataUIPtr message);

  std::function<Clock&()> clock_;
  std::vector<ChannelStateUIPtr> channels_;
  bool running_ = false;
  uint64_t generation_ = 0;
  TaskScope scope_{"RelaySimulatorUI"};
};

class TestActions {
 public:
  // Flips the application state's simulator flag: on, the simulator sends into `channel` alone
  // and starts; off, it stops.
  static void toggleSimulator(const ChannelStateUIPtr& channel);
};
