// The control-message handler's view of the background actions: each request of a control
// message (member aliases, UI notices, messages of this user, ratchet keys, the clear a member
// announced, attachment downloads and their progress, the activity indicator) carried out by
// the service of the actions that owns it.
//
// Background worker only; owned by the actions and gone before the services it reaches.
#pragma once

#include "core/async/task_scope.h"
#include "core/proc/xtra/app_actions_bg_xtra_abstract.h"

class AppActionsBG;

class AppActionsBGXtra : public AppActionsBGXtraAbstract {
 public:
  explicit AppActionsBGXtra(AppActionsBG& actions);
  ~AppActionsBGXtra() override;

  MyVessa& store() override;
  UpdateSomebodyResult addUpdateSomebodyToChannel(ChannelState& channel, const std::string& uuid,
                                                  const std::string& alias) override;
  void sendMessageFromBG(int64_t channelDbid, MsgData msg, int64_t toRelayUserId,
                         int64_t relayMsgOptions) override;
  QCoro::Task<bool> sendRatchetSync(int64_t channelDbid, int64_t toRelayUserId) override;
  QCoro::Task<void> clearChannelMessages(int64_t channelDbid, ClearMark clear) override;
  AttachmentTransferCancelToken getCancelToken(const std::string& transferId) override;
  QCoro::Task<std::vector<vessa::Bytes>> getAttachmentChunks(
      int64_t channelDbid, std::string transferId, AttachmentTransferCancelToken cancelToken,
      AttachmentProgress onProgress, std::optional<int64_t> preferredRelayDbid,
      std::optional<int64_t> expectedBytes) override;

  void sendUISomebodyAliasUpdateCmd(int64_t channelDbid, const std::string& uuid,
                                    const std::string& alias,
                                    const std::optional<std::string>& oldAlias,
                                    bool isAliasResponse) override;
  void sendUIReactionCmd(int64_t channelDbid, int64_t targetTimestamp, const std::string& emoji,
                         const std::string& userUuid, bool added) override;
  void sendUIChannelReadOnlyCmd(int64_t channelDbid) override;
  void sendUIAttachmentReceivedCmd(int64_t channelDbid, int64_t key, int64_t count) override;
  void sendUIAttachmentProgressCmd(int64_t bytesDone, int64_t channelDbid,
                                   const std::string& transferId, const std::string& text,
                                   int status, int64_t totalBytes) override;

  void beginBackgroundActivity(const std::string& id, const std::string& detail,
                               const std::string& label) override;
  void updateBackgroundActivity(const std::string& id, const std::string& detail) override;
  void endBackgroundActivity(const std::string& id) override;

 private:
  AppActionsBG& actions_;
  TaskScope scope_{"AppActionsBGXtra"};
};
