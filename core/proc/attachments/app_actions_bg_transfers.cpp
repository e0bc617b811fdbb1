#include "core/proc/attachments/app_actions_bg_transfers.h"

#include <algorithm>
#include <charconv>

AttachmentTransferCancelToken AppActionsBGTransfers::getCancelToken(
    const std::string& transferId) {
  // Copies share the flag: the caller's token is the registered one.
  return cancelTokens_.try_emplace(transferId).first->second;
}

void AppActionsBGTransfers::clearCancelToken(const std::string& transferId) {
  cancelTokens_.erase(transferId);
}

void AppActionsBGTransfers::trackTransferRelay(const std::string& transferId,
                                               int64_t relayDbid) {
  transferRelays_[transferId] = relayDbid;
}

std::optional<int64_t> AppActionsBGTransfers::trackedRelayDbid(
    const std::string& transferId) const {
  const auto it = transferRelays_.find(transferId);
  if (it == transferRelays_.end()) return std::nullopt;
  return it->second;
}

void AppActionsBGTransfers::clearTransferState(const std::string& transferId) {
  cancelTokens_.erase(transferId);
  transferRelays_.erase(transferId);
}

std::optional<int64_t> AppActionsBGTransfers::attachmentKeyFromTransferId(
    const std::string& transferId) {
  const size_t underscore = transferId.rfind('_');
  if (underscore == std::string::npos) return std::nullopt;
  const std::string_view last = std::string_view(transferId).substr(underscore + 1);
  int64_t key = 0;
  const char* begin = last.data();
  const char* end = begin + last.size();
  // An optional leading "+" or "-" as integer texts may carry; nothing else around the digits.
  if (begin != end && *begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, key);
  if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
  return key;
}

std::vector<vessa::Bytes> AppActionsBGTransfers::chunkUploadBytes(const vessa::Bytes& bytes) {
  std::vector<vessa::Bytes> chunks;
  if (bytes.empty()) {
    chunks.emplace_back();
    return chunks;
  }
  for (size_t at = 0; at < bytes.size(); at += kChunkBytes) {
    const size_t n = std::min(kChunkBytes, bytes.size() - at);
    chunks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return chunks;
}
