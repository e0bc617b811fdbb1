/*
 * Checks how a registry turns declared type ids into stored ones, how it picks an adapter for a
 * value or a stored id, and which bytes the built-in adapters produce. The registration tests fill
 * a fresh TypeRegistryImpl with stub adapters and recognise the winner by its id or name. The
 * encoding tests send values through a writer and a reader bound to the same registry and compare
 * both the bytes and the value read back.
 */
#include "vessa/type_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/vessa/test_support.h"
#include "vessa/binary_io.h"
#include "vessa/errors.h"

namespace vessa {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::hexBytes;
using testing::LogCapture;

// Root of a small class hierarchy for lookups by type; the registration warning prints kTypeName.
struct Animal : Object {
  static constexpr const char* kTypeName = "Animal";
};
struct Cat : Animal {
  // Hides the inherited constant, so Cat does not go by the name Animal.
  static constexpr const char* kTypeName = "Cat";
};

// Adapter with a chosen id and name. Its read and write move no data, so it suits registration and
// lookup tests but not encoding ones.
class FixedAdapter : public TypeAdapter {
 public:
  explicit FixedAdapter(int id, std::string name = "FixedAdapter") : id_(id), name_(name) {}
  int typeId() const override { return id_; }
  Value read(BinaryReader&) const override { return Value(); }
  void write(BinaryWriter&, const Value&) const override {}
  std::string name() const override { return name_; }

 private:
  int id_;
  std::string name_;
};

// Declared ids 0 to 223 are shifted by 32, and those from 224 on by 96, so 223 becomes 255 and 224
// becomes 320. That leaves 0 to 31 and 256 to 319 for internal adapters: internal 31 stays 31,
// while internal 32 moves to 256.
TEST(TypeRegistry, DeclaredIdsMapToStoredIds) {
  struct Case {
    int declared;
    bool internal;
    int stored;
  };
  for (auto c : std::vector<Case>{{0, false, 32},
                                  {223, false, 255},
                                  {224, false, 320},
                                  {65439, false, 65535},
                                  {18, true, 18},
                                  {31, true, 31},
                                  {32, true, 256}}) {
    EXPECT_EQ(TypeRegistryImpl::calculateTypeId(c.declared, c.internal), c.stored) << c.declared;
  }
  // The values just outside the range. 65439 + 96 is 65535, the largest 16-bit number, so 65440
  // would no longer fit.
  for (int bad : {-1, 65440}) {
    try {
      TypeRegistryImpl::calculateTypeId(bad, false);
      FAIL() << bad;
    } catch (const VessaError& e) {
      EXPECT_EQ(e.message(), "TypeId " + std::to_string(bad) +
                                 " not allowed. Type ids must be in the range 0 <= typeId <= "
                                 "65439.");
    }
  }
  EXPECT_TRUE(TypeRegistryImpl::isInternalTypeId(31));
  EXPECT_FALSE(TypeRegistryImpl::isInternalTypeId(32));
  EXPECT_TRUE(TypeRegistryImpl::isInternalTypeId(319));
  EXPECT_FALSE(TypeRegistryImpl::isInternalTypeId(320));
}

// Two adapters may not share an id, but a second adapter for the same type is accepted with a
// warning.
TEST(TypeRegistry, DuplicateRegistrationsFailOrWarn) {
  TypeRegistryImpl reg;
  reg.registerAdapter<Animal>(std::make_shared<FixedAdapter>(5, "AnimalAdapter"));
  try {
    reg.registerAdapter<Cat>(std::make_shared<FixedAdapter>(5));
    FAIL();
  } catch (const VessaError& e) {
    EXPECT_EQ(e.message(), "There is already a TypeAdapter for typeId 5.");
  }
  EXPECT_FALSE(reg.findAdapterForType<Cat>());  // registry unchanged

  LogCapture log;
  // A free id with a taken type. The warning quotes the declared ids 5 and 6, while the lookups
  // below return stored ids, 5 + 32 = 37 and 6 + 32 = 38.
  reg.registerAdapter<Animal>(std::make_shared<FixedAdapter>(6, "OtherAdapter"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "WARNING: You are trying to register OtherAdapter (typeId 6) for type Animal but "
            "there is already a TypeAdapter for this type: AnimalAdapter (typeId 5). Note that "
            "OtherAdapter (typeId 6) will have no effect as AnimalAdapter (typeId 5) takes "
            "precedence. If you want to override the existing adapter, set override: true.");
  // The earlier registration keeps winning.
  EXPECT_EQ(reg.findAdapterForValue(Value(std::make_shared<Animal>()))->typeId, 37);
  // Losing the lookup by type does not remove an adapter from the lookup by id, so data stored
  // under 38 can still find it.
  EXPECT_EQ(reg.findAdapterForTypeId(38)->adapter->name(), "OtherAdapter");

  reg.registerAdapter<Value>(std::make_shared<FixedAdapter>(7));
  EXPECT_EQ(log.lines.size(), 2u);  // warned about the universal type, still registered
  EXPECT_TRUE(reg.findAdapterForTypeId(39));
}

TEST(TypeRegistry, ExactTypeWinsOverAnEarlierBaseType) {
  TypeRegistryImpl reg;
  reg.registerAdapter<Animal>(std::make_shared<FixedAdapter>(1));
  reg.registerAdapter<Cat>(std::make_shared<FixedAdapter>(2));
  struct Lion : Cat {};
  EXPECT_EQ(reg.findAdapterForValue(Value(std::make_shared<Cat>()))->typeId, 34);
  EXPECT_EQ(reg.findAdapterForValue(Value(std::make_shared<Animal>()))->typeId, 33);
  // Lion has no adapter of its own and fits both others. Registration order decides, not
  // closeness: Animal came first, giving 1 + 32 = 33, although Cat is the nearer base.
  EXPECT_EQ(reg.findAdapterForValue(Value(std::make_shared<Lion>()))->typeId, 33);  // first base
  EXPECT_EQ(reg.findAdapterForValue(Value(3)), nullptr);

  TypeRegistryImpl defaults;
  registerDefaultAdapters(defaults);
  EXPECT_EQ(defaults.findAdapterForValue(Value(DateTime{0, true}))->typeId, 18);
  EXPECT_EQ(defaults.findAdapterForValue(Value(DateTimeWithoutTZ{0}))->typeId, 16);
}

// A null result would look like an unknown id, so this registry throws instead of answering.
TEST(TypeRegistry, KeyScannerRegistryRefusesLookups) {
  NullTypeRegistry reg;
  EXPECT_THROW(reg.findAdapterForTypeId(40), UnimplementedError);
}

// Gives each test a registry holding just the default adapters. The writer and the reader must use
// the same one, or the ids in the bytes would not lead back to the same adapters.
class BuiltInAdapters : public ::testing::Test {
 protected:
  BuiltInAdapters() { registerDefaultAdapters(reg); }
  std::vector<uint8_t> encode(const Value& v) {
    BinaryWriterImpl w(reg);
    w.write(v);
    // Copied into a vector because the writer ends with this function.
    auto b = w.toBytes();
    return {b.begin(), b.end()};
  }
  Value decode(const std::vector<uint8_t>& b) {
    BinaryReaderImpl r(b, reg);
    return r.read();
  }
  TypeRegistryImpl reg;
};

// Each encoding starts with the type id, for example 0x12 for 18. Times follow as a little-endian
// double counting milliseconds: 1'000'000 us is 1000.0. Dates round down, so -1 us becomes -1 ms,
// whereas durations drop the fraction towards zero, so -1'500 us also becomes -1 ms. The big
// integer is a length byte of 4 and then the ASCII text "-123".
TEST_F(BuiltInAdapters, StoredBytesAndRounding) {
  struct Case {
    const char* name;
    Value written;
    std::string bytes;
    Value readBack;
  };
  std::vector<Case> cases = {
      {"UTC date-time", DateTime{1'000'000, true}, "12 0000000000408f40 01",
       DateTime{1'000'000, true}},
      {"local date-time", DateTime{1'000'000, false}, "12 0000000000408f40 00",
       DateTime{1'000'000, false}},
      {"1 us before the epoch", DateTime{-1, true}, "12 000000000000f0bf 01",
       DateTime{-1000, true}},
      {"date without zone", DateTimeWithoutTZ{1'000'999}, "10 0000000000408f40",
       DateTimeWithoutTZ{1'000'000}},
      {"duration 1.5 ms", Duration{1'500}, "14 000000000000f03f", Duration{1'000}},
      {"duration -1.5 ms", Duration{-1'500}, "14 000000000000f0bf", Duration{-1'000}},
      {"big integer -123", BigInt::parse("-123"), "11 04 2d313233", BigInt(-123)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = encode(c.written);
    EXPECT_THAT(bytes, ElementsAreArray(hexBytes(c.bytes)));
    // Compared with readBack, not with what was written, because fractions of a millisecond are
    // lost on the way.
    EXPECT_EQ(decode(bytes), c.readBack);
  }
}

// Leading zeros, a plus sign and the sign of zero vanish on parsing, so equal numbers have one
// text form. At least one decimal digit is required, and blanks, fractions and hex prefixes are
// refused.
TEST(BigIntText, ParsesCanonically) {
  EXPECT_EQ(BigInt::parse("-0007").toString(), "-7");
  EXPECT_EQ(BigInt::parse("-0").toString(), "0");
  EXPECT_EQ(BigInt::parse("+15").toString(), "15");
  for (const char* bad : {"", "-", "1.5", " 1", "0x10"})
    EXPECT_THROW(BigInt::parse(bad), FormatError) << bad;
}

}  // namespace
}  // namespace vessa
