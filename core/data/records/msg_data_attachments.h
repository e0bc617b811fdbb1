// The attachments of one message, in the order the sender chose. Kept in the channel's
// attachments box under the message's timestamp, carried inside attachment bundles and
// crossing between the workers as a map.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/records/attachment_meta.h"
#include "core/data/records/record_adapter.h"
#include "vessa/vessa_object.h"

class MsgDataAttachments : public vessa::VessaObject {
 public:
  static constexpr const char* kTypeName = "MsgDataAttachments";
  std::string typeName() const override { return kTypeName; }

  explicit MsgDataAttachments(std::vector<AttachmentMeta> items = {});

  // {"items": [<item map>, ...]}, and "cancelled": true only for a transfer its sender
  // cancelled. `unsentText` never leaves the store: the map form also travels to other members.
  vessa::Map toMap() const;
  // "items" must be a list of text-keyed maps, each read by AttachmentMeta::fromMap, or be
  // missing or null (no items); "cancelled" a boolean or missing. Throws RecordTypeError /
  // RecordFormatError.
  static MsgDataAttachments fromMap(const vessa::Map& map);

  int64_t count() const { return static_cast<int64_t>(items.size()); }
  // Sum of the plain sizes.
  int64_t totalBytes() const;
  // Sum of the encrypted sizes, an item without one counting with its plain size.
  int64_t totalEncryptedBytes() const;
  bool hasErrors() const;

  // "MsgDataAttachments{count: 2, totalBytes: 150, items: [a.jpg, b.pdf]}".
  std::string toString() const override;

  // Whether the message's attachment message has gone to a relay (or into the durable
  // outgoing queue): a retry of an upload sends it only when it has not.
  bool messageSent() const { return !unsentText.has_value(); }

  std::vector<AttachmentMeta> items;
  // The sender's own record while its attachment message has not gone out: the message text
  // it is to carry. None once it went, in received records and in records stored before it
  // existed (their messages went with their upload, or were lost with it).
  std::optional<std::string> unsentText;
  // The sender cancelled the transfer (its items are marked error): shown as cancelled, not as
  // a failure.
  bool cancelled = false;
};

class MsgDataAttachmentsAdapter : public RecordAdapter<MsgDataAttachments> {
 public:
  static constexpr int kFieldCount = 3;
  MsgDataAttachmentsAdapter();

 protected:
  std::shared_ptr<MsgDataAttachments> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const MsgDataAttachments& record) const override;
};

void registerMsgDataAttachmentsAdapter(vessa::TypeRegistryImpl& registry);
