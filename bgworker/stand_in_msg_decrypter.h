// Reads stored messages back for display until the message engine runs in the worker. A
// message of a channel without encryption layers (combo 0) is decrypted with the channel's
// static key schedule; a message of an encrypted channel needs the engine's per-sender key
// replay, which is not here, so it is shown as an unreadable placeholder and its date is
// unknown (an age purge keeps it).
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/task_scope.h"
#include "core/crypto/crypto_zaq.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/records/msg_data.h"
#include "core/proc/engine/proc_bg_msg_crypto_context.h"

class MyVessa;

class StandInMsgDecrypter {
 public:
  explicit StandInMsgDecrypter(MyVessa& store);

  // One message per stored one, in order, with the stored serial as `ingestOrderLocal`.
  QCoro::Task<std::vector<MsgData>> decryptStoredMsgs(int64_t channelDbid, MsgEncList stored);
  // The date the message claims; none when it cannot be read.
  QCoro::Task<std::optional<vessa::DateTime>> extractMessageTimestamp(
      int64_t channelDbid, std::shared_ptr<MsgDataEnc> msg);

 private:
  // The channel's static context, or none for an encrypted channel.
  std::optional<CryptoContext> staticContext(int64_t channelDbid);

  MyVessa& store_;
  ProcBgMsgCryptoContext contexts_;
  CryptoZaq crypto_;
  TaskScope scope_{"StandInMsgDecrypter"};
};
