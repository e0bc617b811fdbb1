// One record of a box's log: a key and a value, a deletion mark, or (in lazy boxes) only the
// key and the frame's place in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vessa/key.h"
#include "vessa/value.h"

namespace vessa {

struct Frame {
  Key key;
  Value value;  // null in deletion and lazy frames
  bool deleted = false;
  bool lazy = false;
  std::optional<int64_t> length;  // size of the whole encoded frame, once written or read
  int64_t offset = -1;            // file offset of the first byte; -1 while not in the file

  Frame() = default;
  Frame(Key k, Value v) : key(std::move(k)), value(std::move(v)) {}

  static Frame deletion(Key k, std::optional<int64_t> length = std::nullopt, int64_t offset = -1);
  static Frame lazyFrame(Key k, std::optional<int64_t> length, int64_t offset);

  // A deletion frame stays as it is; any other frame becomes a lazy frame at the same place.
  Frame toLazy() const;

  std::string toString() const;

  // Keys, values, lengths and deletion marks; offsets and lazy marks are not compared.
  friend bool operator==(const Frame& a, const Frame& b) {
    return a.key == b.key && a.value == b.value && a.length == b.length && a.deleted == b.deleted;
  }
};

// What a key scan learns of one frame: its key, whether it deletes it, and its place.
struct FramePlace {
  Key key;
  bool deleted = false;
  uint32_t length = 0;  // size of the whole encoded frame
  int64_t offset = -1;  // file offset of its first byte
};

struct FrameHash {
  size_t operator()(const Frame& f) const;
};

}  // namespace vessa
