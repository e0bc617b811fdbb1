// A network side that records sends and answers with what the test set.
#pragma once

#include <QCoro/QCoroTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/proc/seams/network_send_abstract.h"

namespace vornel_test {

class RecordingNetworkSend : public NetworkSendAbstract {
 public:
  QCoro::Task<SendOutResult> sendOutDetailed(RelayMsgData msg) override {
    if (onSend) onSend(msg);
    sent.push_back(msg);
    // A held send waits (in real time, briefly) until the test opens the gate.
    for (auto gate = sendGate; gate && !*gate;)
      co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (results.empty()) co_return SendOutResult{SendOutDisposition::sent, {1}, 1, std::nullopt};
    SendOutResult result = results.front();
    results.pop_front();
    co_return result;
  }
  QCoro::Task<bool> sendOut(RelayMsgData msg) override {
    SendOutResult result = co_await sendOutDetailed(std::move(msg));
    co_return result.sent();
  }
  std::set<int64_t> getRouteRelayDbidsForChannel(int64_t channelDbid) override {
    auto it = routes.find(channelDbid);
    return it == routes.end() ? std::set<int64_t>{} : it->second;
  }
  QCoro::Task<std::vector<vessa::Bytes>> getAttachmentChunks(int64_t channelDbid,
                                                             std::string transferId,
                                                             AttachmentTransferCancelToken,
                                                             AttachmentProgress,
                                                             std::optional<int64_t>,
                                                             std::optional<int64_t>) override {
    downloads.emplace_back(channelDbid, transferId);
    auto it = attachments.find(transferId);
    if (it == attachments.end()) {
      throw std::runtime_error("Channel not found for dbid: " + std::to_string(channelDbid));
    }
    co_return it->second;
  }

  std::vector<RelayMsgData> sent;
  std::vector<std::pair<int64_t, std::string>> downloads;
  // Answers, set by the test: queued send results (sent when empty), routes, attachments.
  std::deque<SendOutResult> results;
  std::map<int64_t, std::set<int64_t>> routes;
  std::map<std::string, std::vector<vessa::Bytes>> attachments;
  // Called with each message as it is handed over, before it is recorded.
  std::function<void(const RelayMsgData&)> onSend;
  // While set and false, every send waits after it was recorded.
  std::shared_ptr<bool> sendGate;
};

}  // namespace vornel_test
