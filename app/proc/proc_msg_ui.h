// Incoming messages from the background worker: each finds its channel and sender, counts, and
// shows in every list that shows the channel. Reactions and alias responses are rows of the
// lists only; every other message enters the channel's model.
//
// Lines start with "[PMUI]" and go to the handler's own logger (errors and fatal lines only,
// unless a test replaces it). A message's text never reaches a log line. UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/bloc/channel_state_ui.h"

class LevelLogger;
class SomebodyStateUI;

struct ProcMsgUIData {
  std::shared_ptr<ChannelStateUI> channel;
  std::shared_ptr<SomebodyStateUI> sender;  // none when the channel does not know the user
};

class ProcMsgUI {
 public:
  static QCoro::Task<void> inMessageProc(int64_t channelDbid, MsgDataUIPtr message);
  static std::optional<ProcMsgUIData> getProcMsgUIData(int64_t channelDbid,
                                                       const std::string& userUuid);

  static LevelLogger& log();
  static void setLog(std::shared_ptr<LevelLogger> logger);
};
