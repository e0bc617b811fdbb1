/*
 * Converts an attachment's description between its in-memory object, a map with text keys and a
 * list of numbered record fields. Both readers first gather the optional values into an
 * AttachmentMetaOptions, pass the status number through one range check, and then hand everything
 * to the single constructor. Both writers emit the same twelve values, so a new field has to be
 * added to toMap, fromMap, toFields and fromFields together. The remaining methods derive their
 * answers from the stored texts: the kind from the media type's prefix, the extension from the
 * file name.
 */
#include "core/data/records/attachment_meta.h"

#include <utility>

#include "core/data/records/record_types.h"
#include "core/utilz/user_text.h"

namespace {

const std::string kRecord = "AttachmentMeta";

// Refuses a number outside the status list instead of casting it: 4 gives expired, 5 throws.
AttachmentStatus statusAt(int64_t index) {
  auto status = attachmentStatusAt(index);
  if (!status) throw RecordFormatError(kRecord + ": status index names no status");
  return *status;
}

// Map keys: missing and null are the same; integers must be integers, not reals.
template <typename T>
std::optional<T> optionalMetaKey(const vessa::Map& map, const char* key) {
  const vessa::Value* v = map.find(vessa::Value(key));
  if (!v || v->isNull()) return std::nullopt;
  try {
    return valueAs<T>(*v);
  } catch (const ValueCastError& e) {
    // Rethrown as the same error type that a missing required key gives, with the key's name
    // added, so callers of fromMap handle both in one place.
    throw RecordTypeError(kRecord + ": key \"" + key + "\": " + e.what());
  }
}

template <typename T>
T requiredMetaKey(const vessa::Map& map, const char* key) {
  auto v = optionalMetaKey<T>(map, key);
  if (!v) throw RecordTypeError(kRecord + ": required key \"" + key + "\" is missing");
  // Moves the value out of the local optional, so a long text is not copied.
  return *std::move(v);
}

bool startsWith(const std::string& s, std::string_view prefix) {
  // compare clamps the length to what the string holds, so a shorter text such as "image" simply
  // differs from "image/" and nothing throws.
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The parameters share the members' names, and inside the initializers the parameter is the one
// moved from. In a constructor body those names would mean the emptied parameters.
AttachmentMeta::AttachmentMeta(std::string fileCuid, std::string originalName, std::string mimeType,
                               int64_t sizeBytes, AttachmentMetaOptions o)
    : fileCuid(std::move(fileCuid)),
      thumbCuid(std::move(o.thumbCuid)),
      originalName(std::move(originalName)),
      mimeType(std::move(mimeType)),
      sizeBytes(sizeBytes),
      width(o.width),
      height(o.height),
      status(o.status),
      durationMs(o.durationMs),
      thumbSizeBytes(o.thumbSizeBytes),
      encryptedSizeBytes(o.encryptedSizeBytes),
      displayTitle(std::move(o.displayTitle)) {}

vessa::Map AttachmentMeta::toMap() const {
  return {{"fileCuid", fileCuid},
          {"thumbCuid", toValue(thumbCuid)},
          {"originalName", originalName},
          {"mimeType", mimeType},
          {"sizeBytes", sizeBytes},
          {"width", toValue(width)},
          {"height", toValue(height)},
          {"status", attachmentStatusIndex(status)},
          {"durationMs", toValue(durationMs)},
          {"thumbSizeBytes", toValue(thumbSizeBytes)},
          {"encryptedSizeBytes", toValue(encryptedSizeBytes)},
          {"displayTitle", toValue(displayTitle)}};
}

AttachmentMeta AttachmentMeta::fromMap(const vessa::Map& map) {
  AttachmentMetaOptions o;
  o.thumbCuid = optionalMetaKey<std::string>(map, "thumbCuid");
  o.width = optionalMetaKey<int64_t>(map, "width");
  o.height = optionalMetaKey<int64_t>(map, "height");
  // A missing or null status counts as index 0, pending. The optional keys are all read before the
  // required ones, so a wrong-kind optional key is reported ahead of a missing required key.
  o.status = statusAt(optionalMetaKey<int64_t>(map, "status").value_or(0));
  o.durationMs = optionalMetaKey<int64_t>(map, "durationMs");
  o.thumbSizeBytes = optionalMetaKey<int64_t>(map, "thumbSizeBytes");
  o.encryptedSizeBytes = optionalMetaKey<int64_t>(map, "encryptedSizeBytes");
  o.displayTitle = optionalMetaKey<std::string>(map, "displayTitle");
  // Braces read the keys in order, so the first missing key is the one named, whatever the
  // compiler.
  return AttachmentMeta{requiredMetaKey<std::string>(map, "fileCuid"),
                        requiredMetaKey<std::string>(map, "originalName"),
                        requiredMetaKey<std::string>(map, "mimeType"),
                        requiredMetaKey<int64_t>(map, "sizeBytes"), std::move(o)};
}

AttachmentKind AttachmentMeta::kind() const {
  if (isImage()) return AttachmentKind::image;
  if (isVideo()) return AttachmentKind::video;
  if (isAudio()) return AttachmentKind::audio;
  if (isText()) return AttachmentKind::text;
  // Whatever has none of the four prefixes ends here, for example "application/pdf" or an empty
  // media type.
  return AttachmentKind::document;
}

bool AttachmentMeta::isImage() const { return startsWith(mimeType, "image/"); }
bool AttachmentMeta::isVideo() const { return startsWith(mimeType, "video/"); }
bool AttachmentMeta::isAudio() const { return startsWith(mimeType, "audio/"); }
bool AttachmentMeta::isText() const { return startsWith(mimeType, "text/"); }

std::optional<std::string> AttachmentMeta::fileExtension() const {
  size_t dot = originalName.rfind('.');
  // "archive.tar.gz" goes on with "gz", and ".profile", whose dot is at 0, with "profile";
  // "notes." stops here because nothing follows the dot.
  if (dot == std::string::npos || dot + 1 == originalName.size()) return std::nullopt;
  std::string ext = originalName.substr(dot + 1);
  // Only ASCII a to z change, whatever the locale, so the bytes of multi-byte UTF-8 characters
  // stay intact.
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext;
}

std::string AttachmentMeta::toString() const {
  return "AttachmentMeta{fileCuid: " + fileCuid + ", name: " + UserText(originalName) +
         ", title: " + toValue(displayTitle).toString() + ", type: " + mimeType +
         ", size: " + std::to_string(sizeBytes) +
         ", status: " + std::string(attachmentStatusName(status)) + "}";
}

AttachmentMetaAdapter::AttachmentMetaAdapter()
    : RecordAdapter(typeIdOf(RecordType::AttachmentMeta), kFieldCount) {}

// The numbers are the stored field indexes and must match toFields. They do not follow the
// constructor's parameter order: the thumbnail id is field 1, between the file id (0) and the name
// (2).
std::shared_ptr<AttachmentMeta> AttachmentMetaAdapter::fromFields(const RecordFields& f) const {
  AttachmentMetaOptions o;
  o.thumbCuid = f.optional<std::string>(1);
  o.width = f.optional<int64_t>(5);
  o.height = f.optional<int64_t>(6);
  o.status = statusAt(f.valueOr<int64_t>(7, 0));
  o.durationMs = f.optional<int64_t>(8);
  o.thumbSizeBytes = f.optional<int64_t>(9);
  o.encryptedSizeBytes = f.optional<int64_t>(10);
  o.displayTitle = f.optional<std::string>(11);
  return std::make_shared<AttachmentMeta>(f.required<std::string>(0), f.required<std::string>(2),
                                          f.required<std::string>(3), f.required<int64_t>(4),
                                          std::move(o));
}

// Writes all twelve indexes, 0 to 11, even when a value is absent. Renumbering one would make
// records already stored read back into the wrong fields.
std::vector<RecordField> AttachmentMetaAdapter::toFields(const AttachmentMeta& r) const {
  return {{0, r.fileCuid},
          {1, toValue(r.thumbCuid)},
          {2, r.originalName},
          {3, r.mimeType},
          {4, r.sizeBytes},
          {5, toValue(r.width)},
          {6, toValue(r.height)},
          {7, attachmentStatusIndex(r.status)},
          {8, toValue(r.durationMs)},
          {9, toValue(r.thumbSizeBytes)},
          {10, toValue(r.encryptedSizeBytes)},
          {11, toValue(r.displayTitle)}};
}

void registerAttachmentMetaAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<AttachmentMeta>(std::make_shared<AttachmentMetaAdapter>());
}
