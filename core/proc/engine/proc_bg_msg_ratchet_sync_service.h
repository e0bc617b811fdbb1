// Ratchet sync messages: the own published ratchet public keys sent to members
// (`ratchet_sync_response`), and a request for a member's keys (`ratchet_sync_request`).
// Both are keyed by the sender's counter-0 key, which every member derives without any ratchet
// state, so a receiver whose chain is out of step still reads them. They bypass the engine's
// queues: sent at once, never stored, mirrored or retried.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async/task_scope.h"
#include "core/data/records/msg_data.h"
#include "core/data/records/zaq_data.h"

class ProcBgMsg;

class ProcBgMsgRatchetSyncService {
 public:
  explicit ProcBgMsgRatchetSyncService(ProcBgMsg& engine) : engine_(engine) {}

  // Never throw: false when nothing was sent (plaintext channel, no own uuid, no keys to
  // share, a failed send or any error).
  QCoro::Task<bool> sendRatchetSync(int64_t channelDbid, int64_t toRelayUserId);
  QCoro::Task<bool> sendRatchetSyncRequest(int64_t channelDbid, int64_t toRelayUserId);

 private:
  // What both kinds need before anything is sealed: the channel's uuid, its cipher settings
  // (a plaintext channel has none to sync) and the own identifier.
  struct SyncTarget {
    std::string uuid;
    std::shared_ptr<const ZAQData> settings;
    std::string me;
  };
  // None (logged under `what`) when the channel cannot send a sync message; throws when the
  // channel has no uuid.
  std::optional<SyncTarget> syncTarget(int64_t channelDbid, const char* what) const;
  // Encrypts under the own counter-0 key and sends without notification.
  QCoro::Task<bool> sealAndSend(int64_t channelDbid, std::string uuid,
                                std::shared_ptr<const ZAQData> settings, MsgData msg,
                                int64_t toRelayUserId);

  ProcBgMsg& engine_;
  TaskScope scope_{"The ratchet sync service"};
};
