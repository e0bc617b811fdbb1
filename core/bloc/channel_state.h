// One channel of the user paired with the relay pool that carries it. The connection state
// holds one per channel and shares it with the pool and with the relay states of that pool.
#pragma once

#include <memory>

class ChannelData;
class RelayPoolState;

struct ChannelState {
  std::shared_ptr<ChannelData> channelData;
  std::shared_ptr<RelayPoolState> relayPoolState;  // none when the channel's pool does not exist
};
