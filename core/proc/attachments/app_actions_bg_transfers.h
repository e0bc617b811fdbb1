// What the background actions know of each running attachment transfer, by transfer id: its
// cancel token and the dbid of the relay that carries it; with the transfer-id key rule and
// the cut of the upload bytes into chunks. Used from the background worker's event loop only
// (plain maps, no lock). Forgetting or replacing a token neither cancels nor resumes an
// upload or pull that already holds it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/proc/seams/attachment_transfer_cancel_token.h"
#include "vessa/value.h"

class AppActionsBGTransfers {
 public:
  // 3.5 MiB: the piece size of an upload.
  static constexpr size_t kChunkBytes = 3'670'016;

  // The registered token; a fresh, uncancelled one is made and registered when absent.
  AttachmentTransferCancelToken getCancelToken(const std::string& transferId);
  void clearCancelToken(const std::string& transferId);
  // Replaces what was recorded.
  void trackTransferRelay(const std::string& transferId, int64_t relayDbid);
  std::optional<int64_t> trackedRelayDbid(const std::string& transferId) const;
  // Forgets token and relay.
  void clearTransferState(const std::string& transferId);

  // "<channel uuid>_<milliseconds>": the last "_"-separated part as an integer; none with
  // fewer than two parts or when that part is no integer.
  static std::optional<int64_t> attachmentKeyFromTransferId(const std::string& transferId);
  // Consecutive copies of kChunkBytes, the last one the rest; one empty piece for no bytes.
  static std::vector<vessa::Bytes> chunkUploadBytes(const vessa::Bytes& bytes);

 private:
  std::map<std::string, AttachmentTransferCancelToken> cancelTokens_;
  std::map<std::string, int64_t> transferRelays_;
};
