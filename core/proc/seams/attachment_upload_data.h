// One chunked attachment upload as the background actions hand it to a relay state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/proc/seams/attachment_transfer_cancel_token.h"
#include "vessa/value.h"

// Called with the number of bytes handed over (or received) so far.
using AttachmentProgress = std::function<void(int64_t bytesSoFar)>;

// The upload's bytes, cut into chunks, handed over one chunk at a time: ready in memory, or
// read when the upload comes to each chunk (from the stored files), so that reading one chunk
// overlaps the sending of the one before and the files are never held whole.
class AttachmentUploadChunks {
 public:
  // Chunk `index`'s bytes; may throw (a read that failed).
  using Read = std::function<vessa::Bytes(size_t index)>;

  AttachmentUploadChunks() = default;
  // Chunks ready in memory, in order.
  AttachmentUploadChunks(std::vector<vessa::Bytes> ready);
  AttachmentUploadChunks(size_t count, int64_t totalBytes, Read read)
      : count_(count), totalBytes_(totalBytes), read_(std::move(read)) {}

  size_t size() const { return count_; }
  int64_t totalBytes() const { return totalBytes_; }
  // Chunk `index` (below `size()`), handed over once: a ready chunk leaves this list.
  vessa::Bytes take(size_t index) const { return read_(index); }

 private:
  size_t count_ = 0;
  int64_t totalBytes_ = 0;
  Read read_;
};

inline AttachmentUploadChunks::AttachmentUploadChunks(std::vector<vessa::Bytes> ready)
    : count_(ready.size()) {
  for (const auto& chunk : ready) totalBytes_ += static_cast<int64_t>(chunk.size());
  auto held = std::make_shared<std::vector<vessa::Bytes>>(std::move(ready));
  read_ = [held](size_t index) { return std::exchange((*held)[index], vessa::Bytes()); };
}

struct AttachmentUploadData {
  int64_t channelDbid = -1;
  std::string transferId;
  // What the relay's upload carries as metadata: left empty. The relay needs none, and
  // receivers read the attachment record from the encrypted message, never from here.
  std::string metadataJson;
  vessa::Bytes thumbnail;  // may be empty
  AttachmentUploadChunks chunks;
  int64_t totalBytes = 0;
  AttachmentTransferCancelToken cancelToken;
  AttachmentProgress onProgress;  // optional
};
