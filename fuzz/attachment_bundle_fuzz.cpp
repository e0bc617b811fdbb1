// Attachment bundles arrive from other people's devices. Any input must either be rejected
// with AttachmentBundleError or read as a bundle that writes and reads back to the same
// content; anything else (a crash, another exception, a mismatch) is a finding.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "core/data/records/attachment_wire_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<AttachmentWireData> bundle;
  try {
    bundle.emplace(AttachmentWireData::fromBytes(std::span<const uint8_t>(data, size)));
  } catch (const AttachmentBundleError&) {
    return 0;
  }

  for (const auto& [id, bytes] : bundle->thumbnails)
    if (!AttachmentWireData::isValidAttachmentId(id)) std::abort();
  for (const auto& [id, bytes] : bundle->fileData)
    if (!AttachmentWireData::isValidAttachmentId(id)) std::abort();

  AttachmentWireData again = AttachmentWireData::fromBytes(bundle->toNotificationBytes());
  if (!(again.attachments.toMap() == bundle->attachments.toMap())) std::abort();
  if (again.thumbnailsToBytes() != bundle->thumbnailsToBytes()) std::abort();
  if (!again.fileData.empty()) std::abort();
  return 0;
}
