// A UI bridge that records what the background side tells the UI worker.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bloc/msg_data_ui.h"
#include "core/proc/seams/ui_send_abstract.h"

namespace vornel_test {

// Reports are kept in lists that only grow, while background activities are tracked as live state:
// begin and update write `activities`, end removes from it, and the idle answer is read from it.
// No call here suspends, so a record is complete as soon as the call returns.
class RecordingUISend : public UISendAbstract {
 public:
  struct RelayReport {
    int64_t relayDbid;
    RelayConnectionStatus status;
    std::optional<vessa::DateTime> lastConnected;
  };

  QCoro::Task<void> sendUI(int64_t channelDbid, const MsgDataUI& msg) override {
    uiChannels.push_back(channelDbid);
    shown.push_back(msg);
    co_return;
  }
  QCoro::Task<void> relayConnectionStateUI(int64_t relayDbid, RelayConnectionStatus status,
                                           std::optional<vessa::DateTime> lastConnected) override {
    relayReports.push_back({relayDbid, status, lastConnected});
    co_return;
  }
  void sendUISentStatus(int64_t channelDbid, int64_t timestampMs, bool success,
                        std::optional<int64_t> localSerial) override {
    sentStatuses.push_back({channelDbid, timestampMs, success, localSerial});
  }
  // Start, done and total events are written as text into one list, so their order across the
  // three calls can be compared: a start of 5 on relay 2 and then its end give "start 2 5", "done
  // 2".
  void sendUIRelaySyncStart(int64_t relayDbid, int64_t count) override {
    syncEvents.push_back("start " + std::to_string(relayDbid) + " " + std::to_string(count));
  }
  void sendUIRelaySyncDone(int64_t relayDbid) override {
    syncEvents.push_back("done " + std::to_string(relayDbid));
  }
  void sendUITotalMsgCount(int64_t relayDbid, int64_t count) override {
    syncEvents.push_back("total " + std::to_string(relayDbid) + " " + std::to_string(count));
  }
  void sendRelayConnectionError(int64_t relayDbid, RelayConnectionStatus status) override {
    connectionErrors.push_back({relayDbid, status, std::nullopt});
  }
  void sendUIForceRefreshFcmToken(int64_t relayDbid) override { fcmRefreshes.push_back(relayDbid); }
  // Keyed by id, so beginning a running id again replaces its detail and one end still closes it.
  // The third argument is not recorded.
  void beginBackgroundActivity(const std::string& id, const std::string& detail,
                               const std::string&) override {
    activities[id] = detail;
  }
  // An id that was never begun, or has already ended, is added here as well, and the bridge then
  // counts as busy until that id ends.
  void updateBackgroundActivity(const std::string& id, const std::string& detail) override {
    activities[id] = detail;
  }
  // Ending an unknown id erases nothing but is still noted. A missing linger is stored as an empty
  // text, so it looks the same as an empty linger, and a second end of the same id overwrites the
  // first.
  void endBackgroundActivity(const std::string& id, std::optional<std::string> linger) override {
    activities.erase(id);
    endedActivities[id] = linger.value_or("");
  }
  bool isBgActivityIdle() const override { return activities.empty(); }

  struct SentStatus {
    int64_t channelDbid;
    int64_t timestampMs;
    bool success;
    std::optional<int64_t> localSerial;
  };

  std::vector<int64_t> uiChannels;
  std::vector<MsgDataUI> shown;  // the messages of uiChannels, in the same order
  // The texts of `shown` (decrypt errors as "!<title>").
  std::vector<std::string> shownTexts() const {
    // The mark is part of the text: a decrypt error titled "x" and a plain message "!x" both come
    // out as "!x", so a test that must tell them apart has to look at the types in `shown`.
    std::vector<std::string> out;
    for (const auto& m : shown)
      out.push_back((m.msgData.type() == MsgType::decrypt_error ? "!" : "") +
                    m.msgData.content());
    return out;
  }
  std::vector<SentStatus> sentStatuses;
  std::vector<std::string> syncEvents;  // "start <relay> <count>", "done <relay>", "total ..."
  std::map<std::string, std::string> endedActivities;  // id -> linger detail
  std::vector<RelayReport> relayReports;
  std::vector<RelayReport> connectionErrors;  // without a time
  std::vector<int64_t> fcmRefreshes;
  std::map<std::string, std::string> activities;  // running activity id -> detail
};

}  // namespace vornel_test
