// Where an in-memory box keeps its values, so that a record costs little more than its bytes.
//
// A value made only of the encoding's own kinds (null, integers within 2^53, reals, booleans,
// texts, bytes, the typed lists and sets, lists, sets and maps of these) is kept packed: its
// bytes in the value encoding, one after another in large chunks, with no heap block of its
// own. Reading it decodes those bytes anew, which gives a value equal to the one kept. Any
// other value (stored objects, whose identity counts, and values of adapters such as
// date-times, durations and big integers, or integers that a double would round) is held as
// it is.
//
// A reference stays valid until it is released. Released packed bytes stay in their chunk
// until `compact` moves the live ones together; the caller decides when (no reference may be
// kept anywhere else than where `compact` finds it).
//
// Single-threaded, as its keystore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vessa/binary_io.h"
#include "vessa/prefault.h"
#include "vessa/value.h"

namespace vessa {

class ValueArena {
 public:
  // A kept value: the address of its packed bytes, or a held value's index with the top bit
  // set. 0 is no value.
  using Ref = uint64_t;

  ValueArena();
  ~ValueArena();
  ValueArena(const ValueArena&) = delete;
  ValueArena& operator=(const ValueArena&) = delete;

  // Keeps a copy of `value`. `encoded`, when not empty, is the value's encoding (as a frame
  // holds it), which a packed value takes instead of encoding it again.
  Ref keep(const Value& value, std::span<const uint8_t> encoded = {});
  // The value kept under `ref` (null for 0).
  Value value(Ref ref) const;
  // The held value under `ref`, or null when it is packed or 0 (a packed value is never a
  // stored object).
  const Value* held(Ref ref) const;
  void release(Ref ref);
  // Releases everything and frees the chunks.
  void reset();
  // Gives back the pages of the newest chunk that no record uses yet (a loader calls it when
  // it is done, so that an open box holds little more than its records).
  void trim();

  // Whether released packed bytes outweigh the live ones enough to be worth a compaction.
  bool wantsCompaction() const;
  // Moves the live packed values into fresh chunks. `forEachRef(fn)` calls fn(Ref&) for every
  // live reference, which gets the new address.
  template <typename ForEachRef>
  void compact(ForEachRef&& forEachRef) {
    std::vector<Chunk> old;
    old.swap(chunks_);
    liveBytes_ = garbageBytes_ = 0;
    forEachRef([this](Ref& ref) {
      if (ref != 0 && !isHeld(ref)) ref = place(record(ref));
    });
  }

  size_t liveBytes() const { return liveBytes_; }
  size_t garbageBytes() const { return garbageBytes_; }

 private:
  static constexpr Ref kHeldBit = Ref{1} << 63;
  // Shared chunks grow from the first to the largest size, doubling, so that a small box stays
  // small and a large one lives in huge pages.
  static constexpr size_t kFirstChunkBytes = size_t{1} << 16;
  static constexpr size_t kChunkBytes = kHugePageBytes;
  // Released bytes past this much (and past the live ones) are worth a compaction.
  static constexpr size_t kCompactionGarbageBytes = size_t{1} << 20;
  // How far ahead of the records a chunk's pages are made resident.
  static constexpr size_t kPrefaultBytes = size_t{1} << 16;

  struct Chunk {
    PageBlock bytes;
    size_t size = 0;
    size_t used = 0;
    size_t faulted = 0;  // bytes from the start whose pages were made resident
  };

  static bool isHeld(Ref ref) { return (ref & kHeldBit) != 0; }
  // Whether `value` decodes from its encoding as an equal value, without adapters.
  static bool packable(const Value& value);
  // The whole record of a packed value: its length prefix and its bytes.
  static std::span<const uint8_t> record(Ref ref);
  static std::span<const uint8_t> payload(Ref ref);
  // Copies a record into the chunks; answers its reference.
  Ref place(std::span<const uint8_t> record);
  // Takes `size` bytes at the end of `chunk`, which has room for them.
  uint8_t* claim(Chunk& chunk, size_t size);
  Ref hold(const Value& value);

  std::vector<Chunk> chunks_;
  std::vector<Value> held_;
  std::vector<uint32_t> freeHeld_;
  BinaryWriterImpl packer_;
  size_t liveBytes_ = 0;
  size_t garbageBytes_ = 0;
};

}  // namespace vessa
