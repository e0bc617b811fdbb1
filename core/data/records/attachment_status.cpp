/*
 * Turns stored status numbers into enum values and enum values into names.
 */
#include "core/data/records/attachment_status.h"

#include <array>

namespace {

// Indexed by the enum's value, so the names must keep the enum's order.
constexpr std::array<std::string_view, kAttachmentStatusCount> kNames{
    "pending", "transferring", "complete", "error", "expired"};

}  // namespace

std::optional<AttachmentStatus> attachmentStatusAt(int64_t index) {
  // Compared at 64 bits before the cast, so 4294967296 is refused and not narrowed to 0.
  if (index < 0 || index >= kAttachmentStatusCount) return std::nullopt;
  return static_cast<AttachmentStatus>(index);
}

std::string_view attachmentStatusName(AttachmentStatus s) {
  return kNames.at(static_cast<size_t>(attachmentStatusIndex(s)));
}

std::string attachmentStatusToString(AttachmentStatus s) {
  return "AttachmentStatus." + std::string(attachmentStatusName(s));
}
