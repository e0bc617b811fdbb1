// One chunked attachment upload as the background actions hand it to a relay state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/proc/seams/attachment_transfer_cancel_token.h"
#include "vessa/value.h"

// Called with the number of bytes handed over (or received) so far.
using AttachmentProgress = std::function<void(int64_t bytesSoFar)>;

struct AttachmentUploadData {
  int64_t channelDbid = -1;
  std::string transferId;
  // What the relay's upload carries as metadata: left empty. The relay needs none, and
  // receivers read the attachment record from the encrypted message, never from here.
  std::string metadataJson;
  vessa::Bytes thumbnail;            // may be empty
  std::vector<vessa::Bytes> chunks;  // in order
  int64_t totalBytes = 0;
  AttachmentTransferCancelToken cancelToken;
  AttachmentProgress onProgress;  // optional
};
