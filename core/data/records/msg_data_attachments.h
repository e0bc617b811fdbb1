// The attachments of one message, in the order the sender chose. Kept in the channel's
// attachments box under the message's timestamp, carried inside attachment bundles and
// crossing between the workers as a map.
#pragma once

#include <cstdint>
#include <memory>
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

  // {"items": [<item map>, ...]}.
  vessa::Map toMap() const;
  // "items" must be a list of text-keyed maps, each read by AttachmentMeta::fromMap, or be
  // missing or null (no items). Throws RecordTypeError / RecordFormatError.
  static MsgDataAttachments fromMap(const vessa::Map& map);

  int64_t count() const { return static_cast<int64_t>(items.size()); }
  // Sum of the plain sizes.
  int64_t totalBytes() const;
  // Sum of the encrypted sizes, an item without one counting with its plain size.
  int64_t totalEncryptedBytes() const;
  bool hasErrors() const;

  // "MsgDataAttachments{count: 2, totalBytes: 150, items: [a.jpg, b.pdf]}".
  std::string toString() const override;

  std::vector<AttachmentMeta> items;
};

class MsgDataAttachmentsAdapter : public RecordAdapter<MsgDataAttachments> {
 public:
  static constexpr int kFieldCount = 1;
  MsgDataAttachmentsAdapter();

 protected:
  std::shared_ptr<MsgDataAttachments> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const MsgDataAttachments& record) const override;
};

void registerMsgDataAttachmentsAdapter(vessa::TypeRegistryImpl& registry);
