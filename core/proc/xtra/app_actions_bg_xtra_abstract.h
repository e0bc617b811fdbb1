// The background actions as the control-message handler sees them: the member list, the UI
// commands the control messages cause, queuing a message of this user, the clear, ratchet
// key answers, attachment downloads with their cancel tokens, and the activity indicator.
// Implemented over the background worker's actions; tests put a recording fake in its place.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/data/records/msg_data.h"
#include "core/proc/clear/clear_mark.h"
#include "core/proc/seams/attachment_transfer_cancel_token.h"
#include "core/proc/seams/attachment_upload_data.h"
#include "core/proc/settings/app_actions_bg_settings.h"
#include "vessa/value.h"

class MyVessa;
struct ChannelState;

class AppActionsBGXtraAbstract {
 public:
  virtual ~AppActionsBGXtraAbstract() = default;

  virtual MyVessa& store() = 0;
  // Records an alias a member announced; adds the member when it is new.
  virtual UpdateSomebodyResult addUpdateSomebodyToChannel(ChannelState& channel,
                                                          const std::string& uuid,
                                                          const std::string& alias) = 0;
  // Queues a message of this user for the channel (to one member when `toRelayUserId` is
  // not -1); returns at once.
  virtual void sendMessageFromBG(int64_t channelDbid, MsgData msg, int64_t toRelayUserId,
                                 int64_t relayMsgOptions) = 0;
  // Sends the own ratchet keys of the channel (to one member when `toRelayUserId` is not -1).
  virtual QCoro::Task<bool> sendRatchetSync(int64_t channelDbid, int64_t toRelayUserId) = 0;
  // The local clear a member's notice asks for, of what was sent before it; drops that
  // member's ratchet state too and records the clear as applied.
  virtual QCoro::Task<void> clearChannelMessages(int64_t channelDbid, ClearMark clear) = 0;
  // The token of the transfer, created when absent; the user's cancel sets it.
  virtual AttachmentTransferCancelToken getCancelToken(const std::string& transferId) = 0;
  // The encrypted chunks of one transfer from the channel's pool; throws on any failure
  // (more bytes than `expectedBytes` included).
  virtual QCoro::Task<std::vector<vessa::Bytes>> getAttachmentChunks(
      int64_t channelDbid, std::string transferId, AttachmentTransferCancelToken cancelToken,
      AttachmentProgress onProgress, std::optional<int64_t> preferredRelayDbid,
      std::optional<int64_t> expectedBytes) = 0;

  // ---- UI commands ----
  virtual void sendUISomebodyAliasUpdateCmd(int64_t channelDbid, const std::string& uuid,
                                            const std::string& alias,
                                            const std::optional<std::string>& oldAlias,
                                            bool isAliasResponse) = 0;
  virtual void sendUIReactionCmd(int64_t channelDbid, int64_t targetTimestamp,
                                 const std::string& emoji, const std::string& userUuid,
                                 bool added) = 0;
  virtual void sendUIChannelReadOnlyCmd(int64_t channelDbid) = 0;
  virtual void sendUIAttachmentReceivedCmd(int64_t channelDbid, int64_t key, int64_t count) = 0;
  // Download progress of a transfer (its id stands as file and transfer id).
  virtual void sendUIAttachmentProgressCmd(int64_t bytesDone, int64_t channelDbid,
                                           const std::string& transferId,
                                           const std::string& text, int status,
                                           int64_t totalBytes) = 0;

  // ---- activity indicator ----
  virtual void beginBackgroundActivity(const std::string& id, const std::string& detail,
                                       const std::string& label) = 0;
  virtual void updateBackgroundActivity(const std::string& id, const std::string& detail) = 0;
  virtual void endBackgroundActivity(const std::string& id) = 0;
};
