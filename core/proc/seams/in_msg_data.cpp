/*
 * Resolves an inbound message's channel record through its channel state, null-safely.
 */
#include "core/proc/seams/in_msg_data.h"

#include "core/bloc/channel_state.h"

std::shared_ptr<ChannelData> InMsgData::channelRecord() const {
  return channelState ? channelState->channelData : nullptr;
}
