// The binary bundle in which attachment descriptions and small encrypted files (thumbnails)
// travel between devices inside an attachment message. All integers are unsigned and
// big-endian:
//
//   u32 J, J bytes of compact UTF-8 JSON (the MsgDataAttachments map form),
//   u32 F, F file entries, u32 T, T thumbnail entries;
//   entry: u16 L, L bytes of id, u32 D, D bytes of data.
//
// The thumbnail section (T and its entries) also travels alone as the thumbnail block of an
// upload. The data are the encrypted files exactly as the attachment file store keeps them;
// the bundle adds no encryption of its own.
//
// Bundles come from other people's devices and their ids later become file names, so the
// reader accepts only ids of this system's own shape (see isValidAttachmentId), in the
// entries and in the metadata alike, and checks every length against the bytes left before
// it allocates anything.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/data/records/msg_data_attachments.h"
#include "vessa/value.h"

// A bundle that cannot be read (or, for the writer, cannot be written). Texts name what is
// wrong and where, never an id or any content of the bundle.
class AttachmentBundleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Id -> bytes in insertion order; setting an id that is already there replaces its bytes and
// keeps its position.
class AttachmentBlobMap {
 public:
  using Entry = std::pair<std::string, vessa::Bytes>;

  AttachmentBlobMap() = default;
  AttachmentBlobMap(std::initializer_list<Entry> entries);

  void set(std::string id, vessa::Bytes bytes);
  // The bytes under `id`, or null.
  const vessa::Bytes* find(const std::string& id) const;
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> positions_;
};

class AttachmentWireData {
 public:
  // Ids of this system are 24 characters; other collision-resistant ids of the same alphabet
  // reach 32 at most.
  static constexpr size_t kMaxIdLength = 32;

  AttachmentWireData(MsgDataAttachments attachments, AttachmentBlobMap thumbnails,
                     AttachmentBlobMap fileData = {});

  // The whole bundle with no file entries (whatever fileData holds) and every thumbnail in
  // map order: the only bundle form this system writes. Throws AttachmentBundleError for an
  // id past 65,535 bytes or a data block past 4,294,967,295 bytes.
  vessa::Bytes toNotificationBytes() const;
  // The thumbnail section alone.
  vessa::Bytes thumbnailsToBytes() const;
  // The whole bundle or AttachmentBundleError; never a partial result. File entries are
  // accepted; an id that occurs twice keeps its later data; bytes after the thumbnail
  // section are ignored.
  [[nodiscard]] static AttachmentWireData fromBytes(std::span<const uint8_t> bytes);

  // 1 to kMaxIdLength characters, each a lower-case ASCII letter or a digit: an id that is
  // safe to use as a file name.
  static bool isValidAttachmentId(std::string_view id);

  // Sum of the data lengths of all files and thumbnails.
  int64_t totalBytes() const;
  // "AttachmentWireData{attachments: 1, files: 0, thumbs: 1, totalBytes: 1000}".
  std::string toString() const;

  MsgDataAttachments attachments;
  AttachmentBlobMap fileData;    // file id -> encrypted file
  AttachmentBlobMap thumbnails;  // thumbnail id -> encrypted thumbnail
};
