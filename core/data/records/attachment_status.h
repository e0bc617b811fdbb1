// The transfer state of one attachment. Records store the value's index, so the order is
// fixed forever.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class AttachmentStatus : int {
  pending,       // described, not yet sent or fetched
  transferring,  // being sent or fetched
  complete,      // the file is available locally
  error,         // the transfer failed
  expired,       // the file is no longer available
};

inline constexpr int kAttachmentStatusCount = 5;

constexpr int attachmentStatusIndex(AttachmentStatus s) { return static_cast<int>(s); }
// The status at `index`, or none for an index that names no status.
std::optional<AttachmentStatus> attachmentStatusAt(int64_t index);
// "pending", "transferring", ...
std::string_view attachmentStatusName(AttachmentStatus s);
// "AttachmentStatus." followed by the name.
std::string attachmentStatusToString(AttachmentStatus s);
