/*
 * Stores each value either as a length-prefixed encoded record appended to a chunk or as a plain
 * copy in a slot table, and answers with one 64-bit reference for both forms. keep chooses the
 * form; value, held and release tell them apart by the reference's top bit. Only the last chunk
 * takes further records. Releasing a packed record just moves its size from the live to the
 * garbage count, and the header's compact later copies the survivors through record and place.
 */
#include "vessa/value_arena.h"

#include <algorithm>
#include <cstring>

#include "vessa/errors.h"
#include "vessa/prefault.h"

namespace vessa {

namespace {

// Integers are stored as doubles: those beyond 2^53 would come back rounded.
bool arenaExactInt(int64_t i) { return i >= -kMaxSafeInt && i <= kMaxSafeInt; }

template <typename Ints>
bool arenaExactInts(const Ints& ints) {
  return std::all_of(ints.begin(), ints.end(), arenaExactInt);
}

// Packed records start with their byte count, seven bits a byte, low bits first.
size_t arenaPutLength(uint8_t* out, size_t n) {
  size_t i = 0;
  while (n >= 0x80) {
    // The cast keeps the low eight bits, and the top bit set says another byte follows: 300
    // becomes 0xAC, then 0x02.
    out[i++] = static_cast<uint8_t>(n | 0x80);
    n >>= 7;
  }
  out[i++] = static_cast<uint8_t>(n);
  return i;
}

// Reads until a byte with a clear top bit, with no end bound, so `in` must be the start of a
// record. 0xAC 0x02 gives 44 + (2 << 7) = 300 and a prefix of 2.
size_t arenaGetLength(const uint8_t* in, size_t& prefix) {
  size_t n = 0;
  int shift = 0;
  prefix = 0;
  uint8_t b;
  do {
    b = in[prefix++];
    n |= static_cast<size_t>(b & 0x7F) << shift;
    shift += 7;
  } while (b & 0x80);
  return n;
}

const TypeRegistry& arenaNoAdapters() {
  static const NullTypeRegistry none;
  return none;
}

}  // namespace

ValueArena::ValueArena() : packer_(arenaNoAdapters()) {}

ValueArena::~ValueArena() = default;

bool ValueArena::packable(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Bool:
    case Value::Kind::Real:
    case Value::Kind::Text:
    case Value::Kind::Bytes:
    case Value::Kind::RealList:
    case Value::Kind::BoolList:
    case Value::Kind::TextList:
    case Value::Kind::RealSet:
    case Value::Kind::TextSet:
      return true;
    case Value::Kind::Int:
      return arenaExactInt(value.asInt());
    case Value::Kind::IntList:
      return arenaExactInts(value.as<IntList>());
    case Value::Kind::IntSet:
      return arenaExactInts(value.as<IntSet>());
    case Value::Kind::List:
      return std::all_of(value.asList().begin(), value.asList().end(), packable);
    case Value::Kind::Set:
      return std::all_of(value.as<Set>().begin(), value.as<Set>().end(), packable);
    case Value::Kind::Map:
      return std::all_of(value.asMap().begin(), value.asMap().end(), [](const Map::Entry& e) {
        return packable(e.first) && packable(e.second);
      });
    // A kind not listed above is held as it is, so a new kind stays out of the packed form until
    // it is added here.
    default:
      return false;
  }
}

ValueArena::Ref ValueArena::keep(const Value& value, std::span<const uint8_t> encoded) {
  // Tested even when `encoded` is given, because value() decodes without adapters and could not
  // read back every frame's bytes.
  if (!packable(value)) return hold(value);
  std::span<const uint8_t> bytes = encoded;
  if (bytes.empty()) {
    // Also drops whatever a refused write left behind in an earlier call.
    packer_.clear();
    try {
      packer_.write(value);
    } catch (const std::exception&) {
      // A value the encoding refuses (a malformed text, nesting too deep) is kept as it is.
      return hold(value);
    }
    bytes = packer_.toBytes();
  }
  // Ten bytes are enough for a 64-bit length at seven bits a byte.
  uint8_t prefix[10];
  size_t prefixLength = arenaPutLength(prefix, bytes.size());
  const size_t size = prefixLength + bytes.size();
  // Laid out in place when it fits, so that the bytes are copied once.
  Chunk* chunk = chunks_.empty() ? nullptr : &chunks_.back();
  if (!chunk || chunk->size - chunk->used < size) {
    std::vector<uint8_t> record(prefix, prefix + prefixLength);
    record.insert(record.end(), bytes.begin(), bytes.end());
    return place(record);
  }
  uint8_t* at = claim(*chunk, size);
  std::memcpy(at, prefix, prefixLength);
  std::memcpy(at + prefixLength, bytes.data(), bytes.size());
  return reinterpret_cast<Ref>(at);
}

ValueArena::Ref ValueArena::place(std::span<const uint8_t> record) {
  Chunk* chunk = chunks_.empty() ? nullptr : &chunks_.back();
  if (!chunk || chunk->size - chunk->used < record.size()) {
    // A record too large for a shared chunk gets one of its own, which the next records do
    // not try to fill.
    const bool own = record.size() > kChunkBytes / 4;
    size_t shared = kFirstChunkBytes;
    // Doubles the largest chunk so far up to the cap: after chunks of 64 and 128 KiB the next has
    // 256. Chunks made for a single record count too.
    for (const Chunk& c : chunks_) shared = std::min(kChunkBytes, std::max(shared, c.size * 2));
    Chunk fresh;
    fresh.size = own ? record.size() : std::max(shared, record.size());
    fresh.bytes = allocatePageBlock(fresh.size);
    if (own && !chunks_.empty()) {
      // Goes in before the last chunk, which stays the one being filled. The pointer is taken
      // again afterwards because the insertion can move the vector's elements.
      chunks_.insert(chunks_.end() - 1, std::move(fresh));
      chunk = &chunks_[chunks_.size() - 2];
    } else {
      chunks_.push_back(std::move(fresh));
      chunk = &chunks_.back();
    }
  }
  uint8_t* at = claim(*chunk, record.size());
  std::memcpy(at, record.data(), record.size());
  return reinterpret_cast<Ref>(at);
}

uint8_t* ValueArena::claim(Chunk& chunk, size_t size) {
  uint8_t* at = chunk.bytes.get() + chunk.used;
  chunk.used += size;
  liveBytes_ += size;
  // In a 128 KiB chunk a first record of 100 bytes prefaults 65,636 bytes, and the next call comes
  // once `used` passes that mark.
  if (chunk.used > chunk.faulted) {
    // One call for the next pages instead of one fault per page as the records reach them.
    const size_t upto = std::min(chunk.size, chunk.used + kPrefaultBytes);
    prefaultPages(chunk.bytes.get() + chunk.faulted, upto - chunk.faulted);
    chunk.faulted = upto;
  }
  return at;
}

ValueArena::Ref ValueArena::hold(const Value& value) {
  uint32_t index;
  if (!freeHeld_.empty()) {
    index = freeHeld_.back();
    freeHeld_.pop_back();
    held_[index] = value;
  } else {
    index = static_cast<uint32_t>(held_.size());
    held_.push_back(value);
  }
  // Slot 0 gives the bare top bit, so no held reference equals 0. Packed references are addresses
  // and must have that bit clear.
  return kHeldBit | index;
}

std::span<const uint8_t> ValueArena::record(Ref ref) {
  const auto* at = reinterpret_cast<const uint8_t*>(ref);
  size_t prefix;
  size_t n = arenaGetLength(at, prefix);
  return {at, prefix + n};
}

std::span<const uint8_t> ValueArena::payload(Ref ref) {
  const auto* at = reinterpret_cast<const uint8_t*>(ref);
  size_t prefix;
  size_t n = arenaGetLength(at, prefix);
  return {at + prefix, n};
}

Value ValueArena::value(Ref ref) const {
  if (ref == 0) return Value();
  if (isHeld(ref)) return held_[static_cast<size_t>(ref & ~kHeldBit)];
  BinaryReaderImpl reader(payload(ref), arenaNoAdapters());
  return reader.read();
}

const Value* ValueArena::held(Ref ref) const {
  if (!isHeld(ref)) return nullptr;
  // Points into held_, so a later keep that grows the table can leave it dangling.
  return &held_[static_cast<size_t>(ref & ~kHeldBit)];
}

void ValueArena::release(Ref ref) {
  if (ref == 0) return;
  if (isHeld(ref)) {
    auto index = static_cast<uint32_t>(ref & ~kHeldBit);
    // Frees the value now instead of when the slot is reused. A reference may be released only
    // once: a second time would list the slot twice and give it to two values.
    held_[index] = Value();
    freeHeld_.push_back(index);
    return;
  }
  const size_t size = record(ref).size();
  liveBytes_ -= size;
  garbageBytes_ += size;
}

void ValueArena::trim() {
  if (chunks_.empty()) return;
  // To the chunk's end: a huge page comes in whole, however little of it was asked for.
  Chunk& last = chunks_.back();
  releasePages(last.bytes.get() + last.used, last.size - last.used);
  // Without this, claim would take the returned pages for resident and skip prefaulting them.
  last.faulted = last.used;
}

void ValueArena::reset() {
  chunks_.clear();
  held_.clear();
  freeHeld_.clear();
  liveBytes_ = garbageBytes_ = 0;
}

bool ValueArena::wantsCompaction() const {
  // A compaction copies the live bytes, so it must win back more than it copies: 3 MiB of garbage
  // beside 2 MiB live qualifies, beside 4 MiB it does not.
  return garbageBytes_ > kCompactionGarbageBytes && garbageBytes_ > liveBytes_;
}

}  // namespace vessa
