// The network side as the message engine sees it: sends through the channel's relay pool,
// the current route, and attachment downloads. Implemented by the connection state.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/proc/seams/attachment_transfer_cancel_token.h"
#include "core/proc/seams/attachment_upload_data.h"
#include "core/proc/seams/relay_msg_data.h"
#include "core/proc/seams/send_out_result.h"

class NetworkSendAbstract {
 public:
  virtual ~NetworkSendAbstract() = default;

  // Never throws: failures come back as the result's disposition and error.
  virtual QCoro::Task<SendOutResult> sendOutDetailed(RelayMsgData msg) = 0;
  // True exactly when the detailed result is `sent`.
  virtual QCoro::Task<bool> sendOut(RelayMsgData msg) = 0;
  // The relays the channel sends through now; empty without a connected pool.
  virtual std::set<int64_t> getRouteRelayDbidsForChannel(int64_t channelDbid) = 0;
  // The chunks of one transfer from the channel's pool, in arrival order. Throws with
  // "Channel not found for dbid: <dbid>", "Relay pool not connected" or the transfer's failure
  // (also once more than `expectedBytes` arrive: the encrypted total its metadata announces).
  virtual QCoro::Task<std::vector<vessa::Bytes>> getAttachmentChunks(
      int64_t channelDbid, std::string transferId, AttachmentTransferCancelToken cancelToken,
      AttachmentProgress onProgress, std::optional<int64_t> preferredRelayDbid,
      std::optional<int64_t> expectedBytes = std::nullopt) = 0;
};
