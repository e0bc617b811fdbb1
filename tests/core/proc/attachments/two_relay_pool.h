// Two live test relays (dbids 1 and 2, plain text) carrying one channel in a pool of mode
// single, so that the pool's own attachment choice is relay 1 while it is connected. Sets
// the channel's pool; disconnects the relays and unsets that pool when it goes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/async/clock.h"
#include "core/bloc/channel_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/records/relay_pool_data.h"
#include "core/relay/relay_state.h"
#include "tests/core/async/run_task.h"
#include "tests/core/proc/fakes/recording_proc_conn_state.h"
#include "tests/core/proc/fakes/recording_proc_msg.h"
#include "tests/core/relay/relay_test_support.h"

namespace vornel_test {

class TwoRelayPool {
 public:
  TwoRelayPool(const std::shared_ptr<ChannelState>& channel, int64_t poolDbid, Clock& clock) {
    for (int64_t dbid : {1, 2}) {
      servers.push_back(std::make_unique<LoopbackRelay>(TlsKind::plaintext));
      auto relay = std::make_shared<RelayState>(servers.back()->record(dbid, "user-1"), clock);
      relay->addChannelState(channel);
      EXPECT_EQ(runTask(relay->connect(&engine, &events)), RelayConnectResult::connected);
      relays.push_back(relay);
    }
    auto poolData = std::make_shared<RelayPoolData>(poolDbid, "pool", RelayMode::single);
    poolData->relayDbIdList = {1, 2};
    pool = std::make_shared<RelayPoolState>(poolData);
    pool->initState(relays, {channel});
    pool->updateRelayPoolStatus();
    channel->relayPoolState = pool;
    channel_ = channel;
  }
  ~TwoRelayPool() {
    for (auto& r : relays) runTask(r->disconnect());
    // The channel points at the pool, the pool at the relays and each relay back at the
    // channel: cut that ring as the connection state does when it goes, or none of them goes.
    if (auto channel = channel_.lock(); channel && channel->relayPoolState == pool)
      channel->relayPoolState.reset();
  }
  TwoRelayPool(const TwoRelayPool&) = delete;
  TwoRelayPool& operator=(const TwoRelayPool&) = delete;

  TestRelayService& service(int64_t dbid) { return servers[dbid - 1]->server.service(); }

  RecordingProcMsg engine;
  RecordingProcConnState events;
  std::vector<std::unique_ptr<LoopbackRelay>> servers;
  std::vector<std::shared_ptr<RelayState>> relays;
  std::shared_ptr<RelayPoolState> pool;

 private:
  std::weak_ptr<ChannelState> channel_;
};

}  // namespace vornel_test
