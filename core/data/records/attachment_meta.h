// The description of one attached file: its ids, name, media type, sizes, picture or play
// dimensions and transfer state. A plain record, stored only inside the item list of a
// MsgDataAttachments; it crosses between the workers and inside attachment bundles as a map.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/data/records/attachment_status.h"
#include "core/data/records/record_adapter.h"

// Derived from the media type, never stored.
enum class AttachmentKind { image, video, audio, text, document };

// The optional fields of an attachment, in stored index order.
struct AttachmentMetaOptions {
  std::optional<std::string> thumbCuid;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  AttachmentStatus status = AttachmentStatus::pending;
  std::optional<int64_t> durationMs;
  std::optional<int64_t> thumbSizeBytes;
  std::optional<int64_t> encryptedSizeBytes;
  std::optional<std::string> displayTitle;
};

class AttachmentMeta : public vessa::Object {
 public:
  static constexpr const char* kTypeName = "AttachmentMeta";
  std::string typeName() const override { return kTypeName; }

  AttachmentMeta(std::string fileCuid, std::string originalName, std::string mimeType,
                 int64_t sizeBytes, AttachmentMetaOptions options = {});

  // Every key, in stored index order; absent values as null, the status as its index.
  vessa::Map toMap() const;
  // "fileCuid", "originalName", "mimeType" (texts) and "sizeBytes" (an integer) are required;
  // the other keys may be missing or null. RecordTypeError for a missing required key or a
  // key of the wrong kind, RecordFormatError for a status index that names no status.
  static AttachmentMeta fromMap(const vessa::Map& map);

  // By the media type's prefix, case-sensitive: "image/", "video/", "audio/", "text/".
  AttachmentKind kind() const;
  bool isImage() const;
  bool isVideo() const;
  bool isAudio() const;
  bool isText() const;
  // The name's text after its last ".", in upper case ("photo.heic" gives "HEIC"); none when
  // the name has no "." or ends with it.
  std::optional<std::string> fileExtension() const;

  // "AttachmentMeta{fileCuid: <id>, name: <name>, title: <title>, type: <mime>,
  // size: <bytes>, status: pending}".
  std::string toString() const override;

  std::string fileCuid;  // the encrypted file's id, which is also its file name
  std::optional<std::string> thumbCuid;
  std::string originalName;  // shown and used for export
  std::string mimeType;
  int64_t sizeBytes;  // of the plain file
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  AttachmentStatus status;  // the only field that changes after construction
  std::optional<int64_t> durationMs;
  std::optional<int64_t> thumbSizeBytes;      // of the encrypted thumbnail file
  std::optional<int64_t> encryptedSizeBytes;  // of the encrypted attachment file
  std::optional<std::string> displayTitle;    // shown instead of the name
};

class AttachmentMetaAdapter : public RecordAdapter<AttachmentMeta> {
 public:
  static constexpr int kFieldCount = 12;
  AttachmentMetaAdapter();

 protected:
  std::shared_ptr<AttachmentMeta> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const AttachmentMeta& record) const override;
};

void registerAttachmentMetaAdapter(vessa::TypeRegistryImpl& registry);
