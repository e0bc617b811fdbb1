// A recording fake of the background actions as the control-message handler sees them: every
// call becomes one line of `calls`; the store is the test's real one. Downloads answer the
// chunks the test set, after `downloadDelay` on the test's clock when one is set.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/async/clock.h"
#include "core/bloc/channel_state.h"
#include "core/data/my_vessa.h"
#include "core/data/records/channel_data.h"
#include "core/proc/xtra/app_actions_bg_xtra_abstract.h"

namespace vornel_test {

// Stands in for the background actions in the handler's tests. A call adds its line to `calls` in
// the order it arrives, so tests can compare whole sequences, and the public fields let a test
// choose the answers. Changing the wording of a line here breaks the expected strings in those
// tests.
class RecordingAppActionsBGXtra : public AppActionsBGXtraAbstract {
 public:
  // Keeps a reference, so the store has to outlive this object; a store opened later is not picked
  // up.
  explicit RecordingAppActionsBGXtra(MyVessa& store) : store_(store) {}

  MyVessa& store() override { return store_; }
  UpdateSomebodyResult addUpdateSomebodyToChannel(ChannelState& channel, const std::string& uuid,
                                                  const std::string& alias) override {
    calls.push_back("addUpdateSomebody " + std::to_string(channel.channelData->dbid) + " " + uuid +
                    " " + alias);
    // The channel itself is not changed: the outcome is whatever the test chose, which lets it
    // play an update or an error without arranging one.
    return somebodyAnswer;
  }
  void sendMessageFromBG(int64_t channelDbid, MsgData msg, int64_t toRelayUserId,
                         int64_t relayMsgOptions) override {
    // An absent second content and an empty one both print as '', so a test cannot tell them apart
    // from this line.
    calls.push_back("sendMessage " + std::to_string(channelDbid) + " " +
                    std::string(msgTypeName(msg.type())) + " '" + msg.content() + "' '" +
                    msg.content2().value_or("") + "' from=" + msg.userUuid() +
                    " to=" + std::to_string(toRelayUserId) +
                    " options=" + std::to_string(relayMsgOptions));
  }
  QCoro::Task<bool> sendRatchetSync(int64_t channelDbid, int64_t toRelayUserId) override {
    calls.push_back("sendRatchetSync " + std::to_string(channelDbid) + " to=" +
                    std::to_string(toRelayUserId));
    // Completes without suspending, so the handler goes straight on to its next step.
    co_return true;
  }
  QCoro::Task<void> clearChannelMessages(int64_t channelDbid, ClearMark clear) override {
    // Only the request is recorded; the messages stay in the store.
    calls.push_back("clear " + std::to_string(channelDbid) + " by=" + clear.clearer);
    co_return;
  }
  AttachmentTransferCancelToken getCancelToken(const std::string& transferId) override {
    calls.push_back("getCancelToken " + transferId);
    // Indexing adds a fresh token for an id not seen before, so a pull is not cancelled unless the
    // test cancelled its token beforehand.
    return tokens[transferId];
  }
  // The transfer id is taken by value because the coroutine may sleep and outlive the caller's
  // string. The token has no name as it is not consulted: the chunks are delivered even after a
  // cancellation.
  QCoro::Task<std::vector<vessa::Bytes>> getAttachmentChunks(
      int64_t channelDbid, std::string transferId, AttachmentTransferCancelToken,
      AttachmentProgress onProgress, std::optional<int64_t> preferredRelayDbid,
      std::optional<int64_t> expectedBytes) override {
    // Written before the wait, so the line is there even if the pull never gets its chunks. An
    // absent relay or size prints as -1.
    calls.push_back("download " + std::to_string(channelDbid) + " " + transferId + " relay=" +
                    std::to_string(preferredRelayDbid.value_or(-1)) +
                    " expected=" + std::to_string(expectedBytes.value_or(-1)));
    // Copied before the sleep, so a change to `chunks` in the meantime does not affect a download
    // already begun.
    auto answer = chunks;
    // Without a clock there is no suspension here and `downloadDelay` has no effect.
    if (clock) co_await clock->sleep(downloadDelay);
    int64_t received = 0;
    for (const auto& c : answer) received += static_cast<int64_t>(c.size());
    // Progress is reported once, with the sum of all chunks: 90 and 70 bytes give a single call
    // with 160.
    if (onProgress) onProgress(received);
    co_return answer;
  }
  void sendUISomebodyAliasUpdateCmd(int64_t channelDbid, const std::string& uuid,
                                    const std::string& alias,
                                    const std::optional<std::string>& oldAlias,
                                    bool isAliasResponse) override {
    // A missing old alias prints as "-", which keeps it apart from an empty one.
    calls.push_back("ui alias " + std::to_string(channelDbid) + " " + uuid + " " + alias +
                    " old=" + oldAlias.value_or("-") + " response=" +
                    (isAliasResponse ? "true" : "false"));
  }
  void sendUIReactionCmd(int64_t channelDbid, int64_t target, const std::string& emoji,
                         const std::string& user, bool added) override {
    calls.push_back("ui reaction " + std::to_string(channelDbid) + " " + std::to_string(target) +
                    " " + emoji + " " + user + " added=" + (added ? "true" : "false"));
  }
  void sendUIChannelReadOnlyCmd(int64_t channelDbid) override {
    calls.push_back("ui readOnly " + std::to_string(channelDbid));
  }
  void sendUIAttachmentReceivedCmd(int64_t channelDbid, int64_t key, int64_t count) override {
    calls.push_back("ui attachmentReceived " + std::to_string(channelDbid) + " " +
                    std::to_string(key) + " n=" + std::to_string(count));
  }
  void sendUIAttachmentProgressCmd(int64_t bytesDone, int64_t channelDbid,
                                   const std::string& transferId, const std::string& text,
                                   int status, int64_t total) override {
    // Prints done before total, as in "160/220", although total is the last parameter.
    calls.push_back("ui progress " + std::to_string(bytesDone) + "/" + std::to_string(total) +
                    " " + std::to_string(channelDbid) + " " + transferId + " '" + text +
                    "' status=" + std::to_string(status));
  }
  void beginBackgroundActivity(const std::string& id, const std::string& detail,
                               const std::string& label) override {
    // The detail comes before the label, matching the order of the parameters.
    calls.push_back("begin " + id + " '" + detail + "' '" + label + "'");
  }
  void updateBackgroundActivity(const std::string& id, const std::string& detail) override {
    calls.push_back("update " + id + " '" + detail + "'");
  }
  void endBackgroundActivity(const std::string& id) override { calls.push_back("end " + id); }

  // Grows until a test clears it; tests that send several messages do so between them.
  std::vector<std::string> calls;
  // The default is the outcome that makes the handler answer a live alias; tests set another to
  // see that no answer goes out.
  UpdateSomebodyResult somebodyAnswer = UpdateSomebodyResult::newAlias;
  std::vector<vessa::Bytes> chunks;
  std::map<std::string, AttachmentTransferCancelToken> tokens;
  // Not owned. The test that sets it also moves it forward, as a sleeping download does not wake
  // by itself.
  Clock* clock = nullptr;
  std::chrono::milliseconds downloadDelay{0};

 private:
  MyVessa& store_;
};

}  // namespace vornel_test
