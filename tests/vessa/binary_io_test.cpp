/*
 * Tests the binary format of values and frames entirely in memory. The fixture's helpers write
 * through a fresh BinaryWriterImpl and read back through a BinaryReaderImpl that share one type
 * registry, so an adapter has to be registered there before a value that needs it is written or
 * read. Some tests compare exact bytes, which pins the format against changes that writer and
 * reader would make together unnoticed. Others hand the reader bytes built by hand, to separate
 * two outcomes: a cut or altered frame gives no frame, while a frame with a matching checksum but
 * bad content raises an error.
 */
#include "vessa/binary_io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/vessa/test_support.h"
#include "vessa/errors.h"
#include "vessa/object_list.h"

namespace vessa {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::hexBytes;
using testing::LogCapture;
using testing::rawFrame;

// googletest builds a new fixture for each test, so a test may add its own adapter to the registry
// without changing what the others see.
class FrameFormat : public ::testing::Test {
 protected:
  FrameFormat() { registerDefaultAdapters(registry); }

  std::vector<uint8_t> encode(const Frame& f) {
    BinaryWriterImpl w(registry);
    w.writeFrame(f);
    auto b = w.toBytes();
    // The bytes are copied into a vector of their own, so the result outlives the writer, which
    // ends with this call.
    return {b.begin(), b.end()};
  }
  std::vector<uint8_t> encodeValue(const Value& v) {
    BinaryWriterImpl w(registry);
    w.write(v);
    auto b = w.toBytes();
    return {b.begin(), b.end()};
  }
  Value decodeValue(const std::vector<uint8_t>& bytes) {
    BinaryReaderImpl r(bytes, registry);
    Value v = r.read();
    // A value that decodes correctly but leaves bytes behind is also an error. The check is an
    // EXPECT because ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    EXPECT_EQ(r.availableBytes(), 0u);
    return v;
  }

  TypeRegistryImpl registry;
};

// A frame is a little-endian length that counts itself, a key type byte with the key, the value,
// and a four-byte CRC. The deletion has no value: 4 + 1 + 4 + 4 = 13 bytes. The text key takes a
// type, a length byte and two letters, and the bool an id and one byte: 4 + 4 + 2 + 4 = 14. A
// plain integer is stored as a double, so 5 becomes id 01 and the eight bytes of 5.0.
TEST_F(FrameFormat, WorkedFramesEncodeByteForByteAndDecodeBack) {
  auto del = encode(Frame::deletion(Key(7)));
  EXPECT_THAT(del, ElementsAreArray(hexBytes("0d000000 0007000000 40cb918a")));
  auto ab = encode(Frame(Key("ab"), Value(true)));
  EXPECT_THAT(ab, ElementsAreArray(hexBytes("0e000000 01026162 0301 7d343cd8")));
  EXPECT_THAT(encodeValue(5), ElementsAreArray(hexBytes("01 0000000000001440")));

  std::vector<uint8_t> both = del;
  both.insert(both.end(), ab.begin(), ab.end());
  BinaryReaderImpl r(both, registry);
  // The second argument is the position the caller assigns to the frame, not a place to seek to:
  // the reader stands at byte 0 and the frame still reports 100. The next frame is therefore given
  // 100 + 13 = 113.
  auto first = r.readFrame(false, 100);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->deleted);
  EXPECT_EQ(first->key, Key(7));
  EXPECT_EQ(first->length, 13);
  EXPECT_EQ(first->offset, 100);
  EXPECT_EQ(r.usedBytes(), 13u);  // stands exactly after the CRC
  auto second = r.readFrame(false, 113);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->key, Key("ab"));
  EXPECT_EQ(second->value, Value(true));
  EXPECT_FALSE(second->deleted);
  EXPECT_EQ(second->length, 14);
  EXPECT_EQ(second->offset, 113);
  // Running out of data between frames is a normal end and gives no frame, not an exception.
  EXPECT_FALSE(r.readFrame());  // end of data
}

TEST_F(FrameFormat, LazyFrameSkipsTheValue) {
  Map m{{"k", Value(Bytes(300, 7))}};
  auto bytes = encode(Frame(Key(3), m));
  BinaryReaderImpl r(bytes, registry);
  auto f = r.readFrame(true, 40);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->lazy);
  EXPECT_TRUE(f->value.isNull());
  EXPECT_EQ(f->offset, 40);
  // Although the value is not decoded, the reader must pass over all of it and the CRC, or the
  // next frame would be read from the middle of this one.
  EXPECT_EQ(r.usedBytes(), bytes.size());
  // A frame that was never written has no length and the offset -1.
  EXPECT_EQ(Frame(Key(3), m).toLazy().toString(), "Frame.lazy(key: 3, length: null, offset: -1)");
}

// The name labels a failure through SCOPED_TRACE; the type id is what the first encoded byte must
// be.
struct KindCase {
  const char* name;
  Value value;
  int typeId;
};

TEST_F(FrameFormat, EveryValueKindRoundTripsWithItsTypeId) {
  auto obj = std::make_shared<UnboundVessaList>("people", std::vector<Key>{1, "x"});
  // The times are whole milliseconds, because the format stores milliseconds and finer
  // microseconds would not come back equal.
  std::vector<KindCase> cases = {
      {"null", Value(), kTypeNull},
      {"int", Value(-42), kTypeInt},
      {"real", Value(2.5), kTypeReal},
      {"bool", Value(false), kTypeBool},
      {"text", Value("héllo ✓"), kTypeText},
      {"bytes", Value(Bytes{0, 1, 255}), kTypeBytes},
      {"int list", Value(IntList{1, -2, 3}), kTypeIntList},
      {"real list", Value(RealList{0.5, -1e300}), kTypeRealList},
      {"bool list", Value(BoolList{true, false, true}), kTypeBoolList},
      {"text list", Value(TextList{"a", "", "ü"}), kTypeTextList},
      {"list", Value(List{1, "two", Value(Bytes{3}), List{}}), kTypeList},
      {"map with int keys", Value(Map{{1, "one"}, {"k", Map{{2.5, true}}}}), kTypeMap},
      {"object list", Value(obj), kTypeVessaList},
      {"int set", Value(IntSet{3, 1, 2}), kTypeIntSet},
      {"real set", Value(RealSet{1.5, -0.25}), kTypeRealSet},
      {"text set", Value(TextSet{"b", "a"}), kTypeTextSet},
      {"date without zone", Value(DateTimeWithoutTZ{1'700'000'000'123'000}),
       kTypeDateTimeWithoutTZ},
      {"big integer", Value(BigInt::parse("123456789012345678901234567890")), kTypeBigInt},
      {"date-time UTC", Value(DateTime{-5'000, true}), kTypeDateTime},
      {"set", Value(Set{1, "1", 1.0}), kTypeSet},
      {"duration", Value(Duration{-3'000}), kTypeDuration},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = encodeValue(c.value);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], c.typeId);
    Value back = decodeValue(bytes);
    // The kind is compared separately, so a value that came back as another kind would fail even
    // if the two compared equal.
    EXPECT_EQ(back.kind(), c.value.kind());
    EXPECT_EQ(back, c.value) << back.toString() << " vs " << c.value.toString();
  }
}

TEST_F(FrameFormat, NestedElementsKeepTheirOwnIds) {
  auto bytes = encodeValue(List{Value(Bytes{9})});
  // 10, count 1, then the byte array with id 5
  EXPECT_THAT(bytes, ElementsAreArray(hexBytes("0a 01000000 05 01000000 09")));
  Value set = decodeValue(encodeValue(IntSet{7, 8}));
  ASSERT_TRUE(set.is<IntSet>());
  // Looking up a member checks that the decoded set can be searched, not just that it holds the
  // right elements.
  EXPECT_TRUE(set.as<IntSet>().contains(8));
  EXPECT_EQ(decodeValue(hexBytes("03 02")), Value(true));  // any non-zero byte is true
}

// Maps are decoded entry by entry into their place; a key the bytes repeat keeps its first
// place and takes the last value, whether the map is searched by walking or by its index, and
// keys that share their length and first bytes stay apart.
TEST_F(FrameFormat, MapEntriesDecodeInPlaceAndRepeatedKeysTakeTheLastValue) {
  using Entries = std::vector<std::pair<Value, Value>>;
  // Writes the map id, the count and the pairs by hand, so that the bytes can repeat a key.
  auto mapBytes = [&](const Entries& entries) {
    BinaryWriterImpl w(registry);
    w.writeByte(kTypeMap);
    w.writeUint32(static_cast<int64_t>(entries.size()));
    for (const auto& [k, v] : entries) {
      w.write(k);
      w.write(v);
    }
    auto b = w.toBytes();
    return std::vector<uint8_t>(b.begin(), b.end());
  };
  Entries wide, wideExpected;
  for (int i = 0; i < 12; ++i) wide.emplace_back("key" + std::to_string(i), i);
  wideExpected = wide;
  // Thirteen pairs go into the bytes but twelve entries must come out: "key3" stays at index 3 and
  // takes the value "again".
  wide.emplace_back("key3", "again");
  wideExpected[3].second = "again";
  struct Case {
    const char* name;
    Entries written;
    Entries expected;  // in order
  };
  const std::vector<Case> cases = {
      {"text key twice", {{"a", 1}, {"b", 2}, {"a", 3}}, {{"a", 3}, {"b", 2}}},
      {"same length and first seven bytes",
       {{"abcdefgX", 1}, {"abcdefgY", 2}, {"abcdefgX", 3}},
       {{"abcdefgX", 3}, {"abcdefgY", 2}}},
      {"integer and text keys", {{1, "x"}, {"1", "y"}, {1, "z"}}, {{1, "z"}, {"1", "y"}}},
      {"past the index", wide, wideExpected},
      {"nested values",
       {{"m", Map{{"n", List{Map{{"o", 1}}}}}}, {"t", TextList{"p", "q"}}},
       {{"m", Map{{"n", List{Map{{"o", 1}}}}}}, {"t", TextList{"p", "q"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value back = decodeValue(mapBytes(c.written));
    ASSERT_TRUE(back.isMap());
    const auto& entries = back.asMap().entries();
    ASSERT_EQ(entries.size(), c.expected.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].first, c.expected[i].first) << i;
      // Kinds are checked too, since the integer 1 and the text "1" must remain two different
      // keys.
      EXPECT_EQ(entries[i].first.kind(), c.expected[i].first.kind()) << i;
      EXPECT_EQ(entries[i].second, c.expected[i].second) << i;
      // Compares addresses: find must lead to the very entry at this index, so a lookup that still
      // pointed to a stale or duplicate entry would fail.
      EXPECT_EQ(back.asMap().find(c.expected[i].first), &entries[i].second) << i;
    }
    // Inside a list and a frame, the same.
    Value listed = decodeValue(encodeValue(List{back, back}));
    EXPECT_EQ(listed, Value(List{back, back}));
    auto frame = encode(Frame(Key("k"), back));
    BinaryReaderImpl r(frame, registry);
    auto decoded = r.readFrame();
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->value, back);
    EXPECT_EQ(*decoded->length, static_cast<int64_t>(frame.size()));
  }
}

TEST_F(FrameFormat, KeysAtTheFormatLimitsRoundTrip) {
  std::string longest(255, 'k');
  std::string longestMultibyte;
  while (longestMultibyte.size() + 2 <= 255) longestMultibyte += "é";
  // The integer limit is the largest unsigned 32-bit number and the text limit is 255 bytes, what
  // one length byte can hold. With two-byte letters the loop above stops at 127 letters, 254
  // bytes, as one more would make 256.
  for (const Key& k : {Key(0), Key(4294967295LL), Key(longest), Key(longestMultibyte), Key("")}) {
    auto bytes = encode(Frame(k, 1));
    BinaryReaderImpl r(bytes, registry);
    auto f = r.readFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->key, k);
  }
}

TEST_F(FrameFormat, KeysBeyondTheLimitsAreRefusedBeforeAnythingIsWritten) {
  for (const Key& k : {Key(-1), Key(4294967296LL), Key(std::string(256, 'k'))}) {
    BinaryWriterImpl w(registry);
    // Something is written first so that the size to preserve is not zero. A refused frame must
    // leave neither a length nor part of a key behind the earlier value.
    w.write(Value("earlier"));
    size_t before = w.size();
    EXPECT_THROW(w.writeFrame(Frame(k, 1)), VessaError) << k.toString().size();
    EXPECT_THROW(w.writeFrame(Frame::deletion(k)), VessaError);
    EXPECT_EQ(w.size(), before);
  }
  BinaryWriterImpl w(registry);
  // A big integer is stored as its decimal text behind one length byte, so 255 digits fit and 256
  // do not.
  EXPECT_THROW(w.write(Value(BigInt::parse(std::string(256, '9')))), VessaError);
  EXPECT_NO_THROW(w.write(Value(BigInt::parse(std::string(255, '9')))));
}

TEST_F(FrameFormat, IntegersPast2To53WarnAndLosePrecision) {
  LogCapture log;
  // 2^53 - 1 is the last value without a warning; 2^53 itself already warns.
  EXPECT_EQ(decodeValue(encodeValue(9007199254740991LL)), Value(9007199254740991LL));
  EXPECT_TRUE(log.lines.empty());
  encodeValue(9007199254740992LL);
  encodeValue(9007199254740993LL);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_THAT(log.lines[0], HasSubstr("WARNING: Writing integer values greater than 2^53"));
  // A double cannot hold 2^53 + 1, which becomes 2^53. This write also logs the third warning, so
  // the count of three below means that the integer list added none.
  EXPECT_EQ(decodeValue(encodeValue(9007199254740993LL)), Value(9007199254740992LL));
  // Integer lists are converted without the check.
  encodeValue(IntList{9007199254740993LL});
  EXPECT_EQ(log.lines.size(), 3u);
}

TEST_F(FrameFormat, StoredIntegersAreTruncatedTowardZero) {
  // The sign must not change the direction: -2.9 gives -2, not -3. Doubles beyond the 64-bit range
  // stop at its ends, but NaN has no nearest integer and raises an error.
  for (auto [stored, expected] : std::vector<std::pair<double, int64_t>>{
           {2.9, 2}, {-2.9, -2}, {1e300, INT64_MAX}, {-1e300, INT64_MIN}}) {
    BinaryWriterImpl w(registry);
    w.writeDouble(stored);
    BinaryReaderImpl r(w.toBytes(), registry);
    EXPECT_EQ(r.readInt(), expected);
  }
  BinaryWriterImpl w(registry);
  w.writeDouble(std::nan(""));
  BinaryReaderImpl r(w.toBytes(), registry);
  EXPECT_THROW(r.readInt(), FormatError);
}

struct IdAdapter : TypeAdapter {
  explicit IdAdapter(int id) : id(id) {}
  int typeId() const override { return id; }
  // Defined below Tagged, because both bodies need the complete type. The payload is a single
  // byte, so the tests use small numbers such as 42 and 9.
  Value read(BinaryReader& r) const override;
  void write(BinaryWriter& w, const Value& v) const override;
  int id;
};

struct Tagged : Object {
  static constexpr const char* kTypeName = "Tagged";
  explicit Tagged(int v, bool e = false) : v(v), e(e) {}
  // An object of an unrelated type makes the cast give null and compares unequal. The enum mark
  // takes no part in equality.
  bool equals(const Object& o) const override {
    auto t = dynamic_cast<const Tagged*>(&o);
    return t && t->v == v;
  }
  bool isEnum() const override { return e; }
  int v;
  bool e;
};
struct Tagged2 : Tagged {
  using Tagged::Tagged;
};

Value IdAdapter::read(BinaryReader& r) const { return std::make_shared<Tagged>(r.readByte()); }
void IdAdapter::write(BinaryWriter& w, const Value& v) const {
  w.writeByte(v.object<Tagged>()->v);
}

// Record ids are stored 32 above the declared id, which leaves the low ids to built-in kinds. 223
// + 32 = 255 (ff) still fits one byte; 224 would need 256, so the escape byte 15 comes first and a
// two-byte id follows.
TEST_F(FrameFormat, RecordAdapterIdsUseOneByteOrTheEscape) {
  struct Case {
    int declared;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{{223, "ff 2a"}, {224, "15 4001 2a"}}) {
    TypeRegistryImpl reg;
    reg.registerAdapter<Tagged>(std::make_shared<IdAdapter>(c.declared));
    BinaryWriterImpl w(reg);
    w.write(std::make_shared<Tagged>(42));
    auto b = w.toBytes();
    EXPECT_THAT(std::vector<uint8_t>(b.begin(), b.end()), ElementsAreArray(hexBytes(c.expected)));
    BinaryReaderImpl r(b, reg);
    EXPECT_EQ(r.read().object<Tagged>()->v, 42);
  }
}

TEST_F(FrameFormat, UnknownValuesAndIdsFailWithTheirMessages) {
  BinaryWriterImpl w(registry);
  try {
    w.write(std::make_shared<Tagged>(1));
    FAIL();
  } catch (const VessaError& e) {
    EXPECT_EQ(e.message(),
              "Cannot write, unknown type: Tagged. Did you forget to register an adapter?");
  }
  // Hex 28 is 40, which falls in the record range as declared id 8, and no adapter is registered
  // under it.
  auto bytes = hexBytes("28 00");
  BinaryReaderImpl r(bytes, registry);
  try {
    r.read();
    FAIL();
  } catch (const VessaError& e) {
    EXPECT_THAT(e.message(),
                ::testing::StartsWith(
                    "Cannot read, unknown typeId: 40. Did you forget to register an adapter?"));
  }
}

TEST_F(FrameFormat, InspectorWriterFramesAdapterValues) {
  // Declared id 3 appears in the bytes as 3 + 32 = 35, hex 23.
  registry.registerAdapter<Tagged>(std::make_shared<IdAdapter>(3));
  RawObjectWriter w(registry);
  w.write(List{Value(std::make_shared<Tagged>(9, true)), Value(Duration{2000})});
  auto b = w.toBytes();
  // list of 2: record id 35, enum mark 1, length 1, payload; built-in duration without framing
  EXPECT_THAT(std::vector<uint8_t>(b.begin(), b.end()),
              ElementsAreArray(hexBytes("0a 02000000 23 01 01000000 09 14 0000000000000040")));
}

TEST_F(FrameFormat, WriterGrowsToAPowerOfTwo) {
  BinaryWriterImpl w(registry);
  EXPECT_EQ(w.capacity(), 4096u);
  std::vector<uint8_t> big(5000, 1);
  // With false no count is written before the bytes, so the size below is exactly 5000. Growth
  // doubles the needed size and rounds it up to a power of two: 2 x 5000 = 10000 gives 16384.
  w.writeByteList(big, false);
  EXPECT_EQ(w.capacity(), 16384u);
  EXPECT_EQ(w.size(), 5000u);
  w.writeByteList(std::vector<uint8_t>(11384, 2), false);
  EXPECT_EQ(w.capacity(), 16384u);  // exactly full: no growth
  w.writeByte(3);
  EXPECT_EQ(w.capacity(), 65536u);  // 2 x 16385 rounded up
}

TEST_F(FrameFormat, DamagedFramesGiveNone) {
  auto good = encode(Frame(Key("key"), Map{{"a", List{1, 2.5, "x"}}}));
  // Cut at every byte.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    BinaryReaderImpl r(cut, registry);
    EXPECT_FALSE(r.readFrame()) << "cut at " << n;
  }
  // Flip every bit of every byte.
  for (size_t i = 0; i < good.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      auto bad = good;
      // The loops also reach the length field and the CRC itself. A changed length either runs
      // past the data or makes the CRC cover the wrong bytes.
      bad[i] ^= static_cast<uint8_t>(1 << bit);
      BinaryReaderImpl r(bad, registry);
      EXPECT_FALSE(r.readFrame()) << "byte " << i << " bit " << bit;
    }
  }
  // Lengths below 8 and beyond the data.
  for (const char* hex : {"07000000 00000000", "00000000", "ffffffff 00 01 02 03"}) {
    // Eight bytes is the least a frame can claim, four for the length and four for the CRC;
    // ffffffff claims far more than is there.
    auto bad = hexBytes(hex);
    BinaryReaderImpl r(bad, registry);
    EXPECT_FALSE(r.readFrame()) << hex;
  }
}

TEST_F(FrameFormat, CrcValidFramesWithBadContentRaise) {
  struct Case {
    const char* name;
    std::string body;
    const char* message;  // substring of what() to expect
  };
  // The bodies hold only key and value, without length or CRC. The integer list claims 0x20000000
  // elements of eight bytes, 2^32 bytes in all, which a 32-bit size would wrap to 0; counts must
  // be checked against the remaining bytes before memory is reserved. "c0 80" is an overlong zero,
  // "ed a0 80" the surrogate U+D800, "2d 61" the text "-a", and the date is about 1.1e21
  // milliseconds.
  std::vector<Case> cases = {
      {"key type 2", "02 00", "Unsupported key type. Frame might be corrupted."},
      {"text key past the frame", "01 09 61", "Not enough bytes available."},
      {"text past the frame", "00 01000000 04 ff000000 61", "Not enough bytes available."},
      {"huge list count", "00 01000000 0a ffffffff 00", "Not enough bytes available."},
      {"huge map count", "00 01000000 0b ffffffff 00 00", "Not enough bytes available."},
      {"huge int list", "00 01000000 06 00000020", "Not enough bytes available."},
      {"bad UTF-8", "00 01000000 04 02000000 c0 80", "Invalid UTF-8"},
      {"surrogate in text", "00 01000000 04 03000000 ed a0 80", "Invalid UTF-8"},
      {"unknown id", "00 01000000 16", "Cannot read, unknown typeId: 22."},
      {"bad big integer", "00 01000000 11 02 2d 61", "Could not parse BigInt"},
      {"date out of range", "00 01000000 12 0000000000004e44 01", "outside valid range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = rawFrame(hexBytes(c.body));
    BinaryReaderImpl r(frame, registry);
    try {
      r.readFrame();
      // Does not end the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST_F(FrameFormat, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
  // Each level is a list id and a count of 1, five bytes, so the body is about 500,000 bytes. It
  // is built as raw bytes because a Value nested this deep would itself strain the stack when
  // built or destroyed.
  std::vector<uint8_t> body = hexBytes("00 01000000");
  for (int i = 0; i < 100000; ++i) {
    body.push_back(kTypeList);
    body.insert(body.end(), {1, 0, 0, 0});
  }
  body.push_back(kTypeNull);
  auto frame = rawFrame(body);
  BinaryReaderImpl r(frame, registry);
  EXPECT_THROW(r.readFrame(), VessaError);
}

TEST_F(FrameFormat, MalformedTextIsRefusedOnWrite) {
  // The reader refuses malformed UTF-8, so the writer must refuse it as well, in values and in
  // keys, or it would produce frames that cannot be read back.
  BinaryWriterImpl w(registry);
  EXPECT_THROW(w.write(Value(std::string("\xff", 1))), VessaError);
  EXPECT_THROW(w.writeKey(Key(std::string("\xc0\x80", 2))), VessaError);
}

}  // namespace
}  // namespace vessa
