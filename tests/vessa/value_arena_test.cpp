#include "vessa/value_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vessa {
namespace {

// A stored record stands for itself: only the very object may come back.
class Record : public Object {};

TEST(ValueArena, EveryValueComesBackEqualAndOnlyExactOnesArePacked) {
  auto record = std::make_shared<Record>();
  struct Case {
    const char* name;
    Value value;
    bool packed;
  };
  const std::vector<Case> cases = {
      {"null", Value(), true},
      {"200 bytes", Bytes(200, 7), true},
      {"text",
       "gr\xC3\xBC\xC3\x9F"
       "e",
       true},
      {"2^53", Value(int64_t{9'007'199'254'740'992}), true},
      {"-2^53", Value(int64_t{-9'007'199'254'740'992}), true},
      {"2^53 + 1", Value(int64_t{9'007'199'254'740'993}), false},
      {"record map",
       Map{{"dbid", 7},
           {"name", "channel 7"},
           {"flags", BoolList{true, false}},
           {"tags", TextSet{"work", "family"}},
           {"score", -0.0},
           {"nested", List{1, Set{"x", 2, RealList{1.5}}}}},
       true},
      {"integer list reaching past 2^53", IntList{1, int64_t{1} << 60}, false},
      {"integer set reaching past 2^53", IntSet{-(int64_t{1} << 60)}, false},
      {"date-time with microseconds", DateTime{1'700'000'000'123'457LL, true}, false},
      {"duration", Duration{1}, false},
      {"big integer", BigInt::parse("123456789012345678901234567890"), false},
      {"map holding a date-time", Map{{"at", DateTime{1, false}}}, false},
      {"stored object", Value(ObjectPtr(record)), false},
  };
  ValueArena arena;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValueArena::Ref ref = arena.keep(c.value);
    ASSERT_NE(ref, 0u);
    EXPECT_EQ(arena.value(ref), c.value);
    EXPECT_EQ(arena.value(ref).kind(), c.value.kind());
    EXPECT_EQ(arena.held(ref) == nullptr, c.packed);
  }
  Value again = arena.value(arena.keep(Value(ObjectPtr(record))));
  EXPECT_EQ(again.asObject().get(), record.get());
  EXPECT_EQ(arena.value(0), Value());
}

TEST(ValueArena, CompactionMovesTheLiveValuesTogetherAndDropsTheReleasedBytes) {
  ValueArena arena;
  std::vector<std::pair<ValueArena::Ref, Value>> live;
  // Several chunks' worth, of which a quarter stays; with a value too large to share a chunk
  // and a held one among them.
  for (int i = 0; i < 12'000; ++i) {
    Value v = Bytes(200, static_cast<uint8_t>(i));
    if (i == 5'000) v = Bytes(600'000, 9);
    if (i == 6'000) v = DateTime{int64_t{i}, true};
    ValueArena::Ref ref = arena.keep(v);
    if (i % 4 == 0) {
      live.emplace_back(ref, std::move(v));
    } else {
      arena.release(ref);
    }
  }
  EXPECT_TRUE(arena.wantsCompaction());
  const size_t liveBytes = arena.liveBytes();
  arena.compact([&](auto&& move) {
    for (auto& entry : live) move(entry.first);
  });
  EXPECT_EQ(arena.garbageBytes(), 0u);
  EXPECT_EQ(arena.liveBytes(), liveBytes);
  EXPECT_FALSE(arena.wantsCompaction());
  for (const auto& [ref, v] : live) ASSERT_EQ(arena.value(ref), v);
  ValueArena::Ref after = arena.keep("after");
  EXPECT_EQ(arena.value(after), Value("after"));
  EXPECT_EQ(arena.value(live.front().first), live.front().second);
}

// A box hands the arena each value's encoding as its frame holds it; the arena keeps those
// bytes instead of encoding the value again, and what comes back is the same as if it had.
TEST(ValueArena, ValuesKeptFromTheirFramesEncodingComeBackEqual) {
  TypeRegistryImpl registry;
  registerDefaultAdapters(registry);
  const std::vector<std::pair<Key, Value>> records = {
      {7, Bytes(200, 3)},
      {"a text key", Map{{"dbid", 7}, {"name", "channel 7"}, {"flags", BoolList{true}}}},
      {Key::kMaxIntKey, List{1, 2.5, "x", Value()}},
      {std::string(255, 'k'),
       "gr\xC3\xBC\xC3\x9F"
       "e"},
      {8, DateTime{5, true}},  // not packable: held as it is whatever the bytes
  };
  ValueArena fromFrames, anew;
  for (const auto& [key, value] : records) {
    SCOPED_TRACE(key.toString());
    BinaryWriterImpl w(registry);
    const auto length = static_cast<size_t>(w.writeFrame(Frame(key, value)));
    auto [at, size] = plainFrameValueAt(key, length);
    ValueArena::Ref ref = fromFrames.keep(value, w.toBytes().subspan(at, size));
    EXPECT_EQ(fromFrames.value(ref), value);
    EXPECT_EQ(fromFrames.value(ref).kind(), value.kind());
    anew.keep(value);
    EXPECT_EQ(fromFrames.liveBytes(), anew.liveBytes());
  }
}

// The loader gives back the pages it took ahead; values kept before and after stay intact, in
// shared chunks of every size the arena grows through.
TEST(ValueArena, TrimmingKeepsEveryValueAndTheArenaGoesOn) {
  ValueArena arena;
  std::vector<std::pair<ValueArena::Ref, Value>> kept;
  // Larger than the first chunk, yet not large enough for a chunk of its own.
  Value first = Bytes(100'000, 1);
  kept.emplace_back(arena.keep(first), first);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 12'000; ++i) {
      Value v = Bytes(200 + i % 7, static_cast<uint8_t>(i + round));
      kept.emplace_back(arena.keep(v), std::move(v));
    }
    arena.trim();
    arena.trim();  // twice does no harm
  }
  for (const auto& [ref, v] : kept) ASSERT_EQ(arena.value(ref), v);
  ValueArena empty;
  empty.trim();
  EXPECT_EQ(empty.liveBytes(), 0u);
}

}  // namespace
}  // namespace vessa
