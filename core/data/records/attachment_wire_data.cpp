/*
 * Writes and reads the binary attachment bundle. The writers append to one growing byte vector
 * through small helpers that put a length in front of each variable part. Reading goes through a
 * single cursor, in the order metadata, files, thumbnails, and each part is checked as it is
 * reached. A failure to read, parse or validate surfaces as an AttachmentBundleError, and the
 * result object is built only after the last section has been read. Ids map to bytes through a
 * container that keeps insertion order, which fixes the order of entries on the wire.
 */
#include "core/data/records/attachment_wire_data.h"

#include <cstdint>
#include <limits>

#include "core/utilz/json_value.h"

namespace {

// The limits of the u16 and u32 length fields. The much shorter id limit, kMaxIdLength, is applied
// when reading.
constexpr size_t kMaxIdBytes = std::numeric_limits<uint16_t>::max();
constexpr size_t kMaxDataBytes = std::numeric_limits<uint32_t>::max();
// The metadata is three levels deep; anything much deeper is not ours and would only cost
// stack.
constexpr int kMaxJsonDepth = 32;

// ---- writing ----

void putU32(vessa::Bytes& out, size_t n) {
  // Highest byte first, each cast keeping the low 8 bits: 1000 becomes 00 00 03 E8.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
}

// Bits above the 16th are dropped without notice, so the caller checks the range first.
void putU16(vessa::Bytes& out, size_t n) {
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
}

void putBlock(vessa::Bytes& out, std::span<const uint8_t> data, const char* what) {
  // Checked before the length is written, since a larger size would be cut to 32 bits and no
  // longer match the data behind it.
  if (data.size() > kMaxDataBytes)
    throw AttachmentBundleError(std::string("Attachment bundle: ") + what +
                                " longer than 4294967295 bytes");
  putU32(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
}

// A throw midway leaves a partly written section in the output; both callers pass a local vector,
// which is then discarded.
void putSection(vessa::Bytes& out, const AttachmentBlobMap& entries) {
  putU32(out, entries.size());
  for (const auto& [id, data] : entries) {
    if (id.size() > kMaxIdBytes)
      throw AttachmentBundleError("Attachment bundle: id longer than 65535 bytes");
    putU16(out, id.size());
    out.insert(out.end(), id.begin(), id.end());
    putBlock(out, data, "data block");
  }
}

// Reads the bundle front to back; every read checks the bytes left first.
class BundleReader {
 public:
  // Holds a view, not a copy, so the input must outlive the reader and the spans it returns.
  explicit BundleReader(std::span<const uint8_t> in) : in_(in) {}

  uint32_t u32(const std::string& what) {
    auto b = take(4, what);
    // The bytes are widened to unsigned first; otherwise a top byte of 0x80 or more would be
    // shifted into the sign bit of an int.
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  }

  uint16_t u16(const std::string& what) {
    auto b = take(2, what);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
  }

  std::span<const uint8_t> take(size_t n, const std::string& what) {
    // The position never passes the end, so this cannot wrap, and comparing with the bytes left
    // avoids the overflow that position + n could have. With 10 bytes, position 8 and n = 4, 2 are
    // left and the read throws without moving.
    size_t left = in_.size() - pos_;
    if (n > left)
      throw AttachmentBundleError("Attachment bundle truncated: " + what + " at offset " +
                                  std::to_string(pos_) + " needs " + std::to_string(n) +
                                  " bytes, " + std::to_string(left) + " left");
    auto out = in_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  // One section: its count, then that many entries. An entry's id is checked before its
  // data is copied.
  void section(AttachmentBlobMap& into, const std::string& kind) {
    // The count is not used to reserve memory. A huge count over a short input just fails at the
    // first entry that is not there.
    uint32_t count = u32(kind + " count");
    for (uint32_t i = 0; i < count; ++i) {
      std::string entry = kind + " " + std::to_string(i);
      uint16_t idLength = u16(entry + " id length");
      auto idBytes = take(idLength, entry + " id");
      std::string id(idBytes.begin(), idBytes.end());
      if (!AttachmentWireData::isValidAttachmentId(id))
        throw AttachmentBundleError("Attachment bundle rejected: " + entry +
                                    " has an id that is not a valid attachment id");
      uint32_t dataLength = u32(entry + " data length");
      auto data = take(dataLength, entry + " data");
      // Copies the data out of the input. A repeated id replaces the earlier bytes, so the map can
      // end up smaller than the count.
      into.set(std::move(id), vessa::Bytes(data.begin(), data.end()));
    }
  }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

// Works in three steps: parse the JSON, build the attachments from the map, then check the ids,
// which the later steps may rely on having the right shape.
MsgDataAttachments readMetadata(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  vessa::Map metadata;
  try {
    metadata = JsonValue::parseObject(text, kMaxJsonDepth);
  } catch (const JsonDecodeError& e) {
    switch (e.reason()) {
      case JsonDecodeError::Reason::NotUtf8:
        throw AttachmentBundleError("Attachment bundle rejected: metadata is not valid UTF-8");
      case JsonDecodeError::Reason::TooDeep:
        throw AttachmentBundleError("Attachment bundle rejected: metadata nested too deeply");
      case JsonDecodeError::Reason::NotObject:
        throw AttachmentBundleError("Attachment bundle rejected: metadata is not a JSON object");
      case JsonDecodeError::Reason::NotJson:
        // Leaves the switch for the general message below, which also covers a reason without a
        // case of its own.
        break;
    }
    throw AttachmentBundleError("Attachment bundle rejected: metadata is not valid JSON");
  }
  MsgDataAttachments attachments;
  // Record errors are turned into bundle errors here, so a caller of fromBytes need not know how
  // the metadata is stored.
  try {
    attachments = MsgDataAttachments::fromMap(metadata);
  } catch (const RecordTypeError& e) {
    throw AttachmentBundleError(std::string("Attachment bundle rejected: ") + e.what());
  } catch (const RecordFormatError& e) {
    throw AttachmentBundleError(std::string("Attachment bundle rejected: ") + e.what());
  }
  // The thumbnail id is optional and is checked only when present. The error gives the item's
  // position, counted from 0, and not the id itself.
  for (size_t i = 0; i < attachments.items.size(); ++i) {
    const auto& item = attachments.items[i];
    if (!AttachmentWireData::isValidAttachmentId(item.fileCuid) ||
        (item.thumbCuid && !AttachmentWireData::isValidAttachmentId(*item.thumbCuid)))
      throw AttachmentBundleError("Attachment bundle rejected: metadata item " + std::to_string(i) +
                                  " has an id that is not a valid "
                                  "attachment id");
  }
  return attachments;
}

}  // namespace

AttachmentBlobMap::AttachmentBlobMap(std::initializer_list<Entry> entries) {
  // Goes through set, so duplicates in the list follow its rule: a=1, b=2, a=3 gives a=3, b=2.
  for (const auto& [id, bytes] : entries) set(id, bytes);
}

void AttachmentBlobMap::set(std::string id, vessa::Bytes bytes) {
  auto it = positions_.find(id);
  if (it != positions_.end()) {
    entries_[it->second].second = std::move(bytes);
    return;
  }
  // Must come before the append: the current size is the new entry's index, and the id is still
  // needed as a key before it is moved away. Entries are never removed, so stored indexes stay
  // right.
  positions_.emplace(id, entries_.size());
  entries_.emplace_back(std::move(id), std::move(bytes));
}

// The pointer leads into the vector, so a later set that adds an id can leave it dangling.
const vessa::Bytes* AttachmentBlobMap::find(const std::string& id) const {
  auto it = positions_.find(id);
  return it == positions_.end() ? nullptr : &entries_[it->second].second;
}

// Thumbnails come before files here, the reverse of the bundle and of the member order. Both have
// the same type, so swapped arguments would still compile.
AttachmentWireData::AttachmentWireData(MsgDataAttachments attachments, AttachmentBlobMap thumbnails,
                                       AttachmentBlobMap fileData)
    : attachments(std::move(attachments)),
      fileData(std::move(fileData)),
      thumbnails(std::move(thumbnails)) {}

vessa::Bytes AttachmentWireData::toNotificationBytes() const {
  std::string json;
  try {
    // Uses the same depth limit as the reader, so metadata nested too deeply for it is refused at
    // writing.
    json = JsonValue::toText(attachments.toMap(), kMaxJsonDepth);
  } catch (const JsonEncodeError& e) {
    throw AttachmentBundleError(std::string("Attachment bundle: metadata cannot be written: ") +
                                e.what());
  }
  vessa::Bytes out;
  putBlock(out, std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()), "metadata");
  putU32(out, 0);  // file entries travel separately, in chunks
  putSection(out, thumbnails);
  return out;
}

// One thumbnail with a 24-character id and 1000 bytes of data gives 4 + 2 + 24 + 4 + 1000 = 1034
// bytes; no thumbnails give four zero bytes.
vessa::Bytes AttachmentWireData::thumbnailsToBytes() const {
  vessa::Bytes out;
  putSection(out, thumbnails);
  return out;
}

// The reads share one cursor and must stay in this order. Files and thumbnails go into separate
// maps, so an id found in both sections does not overwrite anything.
AttachmentWireData AttachmentWireData::fromBytes(std::span<const uint8_t> bytes) {
  BundleReader reader(bytes);
  uint32_t metadataLength = reader.u32("metadata length");
  MsgDataAttachments attachments = readMetadata(reader.take(metadataLength, "metadata"));
  AttachmentBlobMap files;
  reader.section(files, "file");
  AttachmentBlobMap thumbs;
  reader.section(thumbs, "thumbnail");
  return AttachmentWireData(std::move(attachments), std::move(thumbs), std::move(files));
}

bool AttachmentWireData::isValidAttachmentId(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  // Leaves no room for dots, slashes or upper-case letters, so an id cannot form a path or differ
  // from another only by case.
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

int64_t AttachmentWireData::totalBytes() const {
  // Counts only the data; ids, length fields and metadata are left out, so this is less than the
  // bundle's size.
  int64_t sum = 0;
  for (const auto& [id, data] : fileData) sum += static_cast<int64_t>(data.size());
  for (const auto& [id, data] : thumbnails) sum += static_cast<int64_t>(data.size());
  return sum;
}

// Gives counts and a size only, so no id or file name ends up in the text.
std::string AttachmentWireData::toString() const {
  return "AttachmentWireData{attachments: " + std::to_string(attachments.count()) +
         ", files: " + std::to_string(fileData.size()) +
         ", thumbs: " + std::to_string(thumbnails.size()) +
         ", totalBytes: " + std::to_string(totalBytes()) + "}";
}
