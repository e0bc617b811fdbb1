// The engine's seams for benchmarks: a network that takes every message at once and a UI
// bridge that drops everything, so what is measured is the engine's own path.
#pragma once

#include <QCoro/QCoroTask>
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/bloc/msg_data_ui.h"
#include "core/proc/seams/network_send_abstract.h"
#include "core/proc/seams/ui_send_abstract.h"

namespace vornel_bench {

// Both send calls end in the same counter and report success without awaiting any I/O, so a
// caller's send completes without network delay.
class SinkNetwork : public NetworkSendAbstract {
 public:
  // The id 1 in the result is the one getRouteRelayDbidsForChannel gives, so a send's outcome
  // agrees with the channel's routes.
  QCoro::Task<SendOutResult> sendOutDetailed(RelayMsgData) override {
    ++sent;
    co_return SendOutResult{SendOutDisposition::sent, {1}, 1, std::nullopt};
  }
  // Goes through sendOutDetailed, so a message sent either way is counted once.
  QCoro::Task<bool> sendOut(RelayMsgData msg) override {
    co_return (co_await sendOutDetailed(std::move(msg))).sent();
  }
  std::set<int64_t> getRouteRelayDbidsForChannel(int64_t) override { return {1}; }
  QCoro::Task<std::vector<vessa::Bytes>> getAttachmentChunks(int64_t, std::string,
                                                             AttachmentTransferCancelToken,
                                                             AttachmentProgress,
                                                             std::optional<int64_t>,
                                                             std::optional<int64_t>) override {
    // No chunks for any request; the progress callback is left uncalled.
    co_return std::vector<vessa::Bytes>{};
  }
  // A plain integer, not an atomic, so sends must not run on several threads at once.
  int64_t sent = 0;
};

class QuietUi : public UISendAbstract {
 public:
  QCoro::Task<void> sendUI(int64_t, const MsgDataUI&) override { co_return; }
  QCoro::Task<void> relayConnectionStateUI(int64_t, RelayConnectionStatus,
                                           std::optional<vessa::DateTime>) override {
    co_return;
  }
  void sendUISentStatus(int64_t, int64_t, bool, std::optional<int64_t>) override {}
  void sendUIRelaySyncStart(int64_t, int64_t) override {}
  void sendUIRelaySyncDone(int64_t) override {}
  void sendUITotalMsgCount(int64_t, int64_t) override {}
  void sendRelayConnectionError(int64_t, RelayConnectionStatus) override {}
  void sendUIForceRefreshFcmToken(int64_t) override {}
  void beginBackgroundActivity(const std::string&, const std::string&,
                               const std::string&) override {}
  void updateBackgroundActivity(const std::string&, const std::string&) override {}
  void endBackgroundActivity(const std::string&, std::optional<std::string>) override {}
  // Begin and end calls leave no state behind, so this stays true even between them.
  bool isBgActivityIdle() const override { return true; }
};

// The middle value of a set of timings.
inline double median(std::vector<double> v) {
  // Partial ordering is enough to place the middle element; v is a copy, so the caller's order is
  // kept. It must not be empty, as v[0] would then be out of range. An even count gives the upper
  // middle: {4, 1, 3, 2} picks index 2, which is 3.
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace vornel_bench
