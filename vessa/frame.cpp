/*
 * Builds the value-less forms of a log record, and prints and hashes records; both factories leave
 * the value at its default and carry only the key, the mark and the frame's place.
 */
#include "vessa/frame.h"

namespace vessa {

namespace {
std::string lengthText(const std::optional<int64_t>& l) {
  return l ? std::to_string(*l) : "null";
}
}  // namespace

Frame Frame::deletion(Key k, std::optional<int64_t> length, int64_t offset) {
  Frame f;
  f.key = std::move(k);
  f.deleted = true;
  f.length = length;
  f.offset = offset;
  return f;
}

Frame Frame::lazyFrame(Key k, std::optional<int64_t> length, int64_t offset) {
  Frame f;
  f.key = std::move(k);
  f.lazy = true;
  f.length = length;
  f.offset = offset;
  return f;
}

Frame Frame::toLazy() const {
  // Turned lazy, a deletion would lose its mark and pass for a live entry whose value waits in the
  // file.
  if (deleted) return *this;
  return lazyFrame(key, length, offset);
}

std::string Frame::toString() const {
  if (deleted) return "Frame.deleted(key: " + key.toString() + ", length: " + lengthText(length) + ")";
  if (lazy)
    return "Frame.lazy(key: " + key.toString() + ", length: " + lengthText(length) +
           ", offset: " + std::to_string(offset) + ")";
  return "Frame(key: " + key.toString() + ", value: " + value.toString() +
         ", length: " + lengthText(length) + ", offset: " + std::to_string(offset) + ")";
}

// Mixes just the fields that operator== compares, so equal frames hash alike even when their
// offsets or lazy marks differ. An absent length contributes 0.
size_t FrameHash::operator()(const Frame& f) const {
  size_t h = KeyHash()(f.key);
  h = h * 31 + ValueHash()(f.value);
  h = h * 31 + (f.length ? std::hash<int64_t>()(*f.length) : 0);
  return h * 31 + f.deleted;
}

}  // namespace vessa
