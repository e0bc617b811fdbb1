// Relay states with their recording fakes against one test relay on a virtual clock, for the
// tests of the relay state and its streams and transfers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/async/clock.h"
#include "core/relay/relay_state.h"
#include "tests/core/async/run_task.h"
#include "tests/core/proc/fakes/recording_proc_conn_state.h"
#include "tests/core/proc/fakes/recording_proc_msg.h"
#include "tests/core/relay/relay_test_support.h"

namespace vornel_test {

constexpr std::chrono::milliseconds kTestKnockPeriod{1000};

inline std::shared_ptr<ChannelState> channelState(int64_t dbid, const std::string& uuid) {
  return std::make_shared<ChannelState>(ChannelState{testChannel(dbid, uuid), nullptr});
}

using Channels = std::vector<std::pair<int64_t, std::string>>;
using EditRecord = std::function<void(RelayData&)>;

inline std::shared_ptr<RelayData> edited(std::shared_ptr<RelayData> record,
                                         const EditRecord& edit) {
  if (edit) edit(*record);
  return record;
}

// One relay state with its fakes.
struct Member {
  Member(LoopbackRelay& relay, const std::string& user, VirtualClock& clock,
         Channels channels = {{11, "uuid-a"}, {12, "uuid-b"}}, const EditRecord& edit = {})
      : state(edited(relay.record(1, user), edit), clock, kTestKnockPeriod) {
    for (const auto& [dbid, uuid] : channels) state.addChannelState(channelState(dbid, uuid));
  }
  RelayConnectResult connect() { return runTask(state.connect(&engine, &connState)); }

  RecordingProcMsg engine;
  RecordingProcConnState connState;
  RelayState state;
};

// A plaintext test relay; every member still connected is disconnected at the end.
class RelayStateFixture : public ::testing::Test {
 protected:
  RelayStateFixture() : relay(TlsKind::plaintext), service(relay.server.service()) { qtApp(); }
  ~RelayStateFixture() override {
    for (auto& m : members) {
      if (m->state.status != RelayConnectionStatus::disconnected) {
        runAdvancing(m->state.disconnect(), clock);
      }
    }
    // A close that ran out of its time limit goes on in the background (the channel's calls
    // cancelled, then a bounded wait for them): let those waits reach their ends before the
    // clock goes, so no task is left suspended past the test.
    runAdvancing(clock.sleep(std::chrono::seconds(16)), clock);
  }
  Member& member(const std::string& user, Channels channels = {{11, "uuid-a"}, {12, "uuid-b"}},
                 const EditRecord& edit = {}) {
    members.push_back(std::make_unique<Member>(relay, user, clock, std::move(channels), edit));
    return *members.back();
  }

  LoopbackRelay relay;
  TestRelayService& service;
  VirtualClock clock;
  std::vector<std::unique_ptr<Member>> members;
};

}  // namespace vornel_test
