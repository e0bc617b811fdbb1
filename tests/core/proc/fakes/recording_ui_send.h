// A UI bridge that records what the background side tells the UI worker.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/proc/seams/ui_send_abstract.h"

namespace vornel_test {

class RecordingUISend : public UISendAbstract {
 public:
  struct RelayReport {
    int64_t relayDbid;
    RelayConnectionStatus status;
    std::optional<vessa::DateTime> lastConnected;
  };

  // The message itself is another worker's type; the fake keeps who got one.
  QCoro::Task<void> sendUI(int64_t channelDbid, const MsgDataUI&) override {
    uiChannels.push_back(channelDbid);
    co_return;
  }
  QCoro::Task<void> relayConnectionStateUI(int64_t relayDbid, RelayConnectionStatus status,
                                           std::optional<vessa::DateTime> lastConnected) override {
    relayReports.push_back({relayDbid, status, lastConnected});
    co_return;
  }
  void beginBackgroundActivity(const std::string& id, const std::string& detail,
                               const std::string&) override {
    activities[id] = detail;
  }
  void updateBackgroundActivity(const std::string& id, const std::string& detail) override {
    activities[id] = detail;
  }
  void endBackgroundActivity(const std::string& id, std::optional<std::string>) override {
    activities.erase(id);
  }
  bool isBgActivityIdle() const override { return activities.empty(); }

  std::vector<int64_t> uiChannels;
  std::vector<RelayReport> relayReports;
  std::map<std::string, std::string> activities;  // running activity id -> detail
};

}  // namespace vornel_test
