/*
 * Exercises the generic record machinery with a small sample type instead of a real record.
 * SampleDataAdapter maps SampleData to indexed fields, and the fixture registers it together with
 * an adapter for its enumeration. Tests either go through the registry, where the stored type id
 * leads the bytes, or call the adapter directly on a body that starts at the count byte. They
 * cover layout, defaults, type errors, short input, enumerations and write checks, and a last test
 * checks the ids in the record type table.
 */
#include "core/data/records/record_adapter.h"

#include <gtest/gtest.h>

#include "core/data/records/record_types.h"
#include "vessa/errors.h"

namespace {

// A record shaped like the real ones: a required text, a defaulted integer, an optional
// text, an enumeration, a text list and an optional nested record; indices with a gap.
enum class SampleMode { first, second, third };

struct SampleData : vessa::Object {
  static constexpr const char* kTypeName = "SampleData";
  std::string name;
  // The same default is repeated in fromFields, where it replaces a missing or null field.
  int64_t count = 5;
  std::optional<std::string> note;
  SampleMode mode = SampleMode::second;
  std::vector<std::string> tags;
  std::shared_ptr<SampleData> child;
};

class SampleDataAdapter : public RecordAdapter<SampleData> {
 public:
  // 200 is the type id, which is stored as 232, and 6 equals the number of entries toFields
  // returns.
  SampleDataAdapter() : RecordAdapter(200, 6) {}

 protected:
  // Only index 0 is required and throws when missing or null. The others fall back to a default or
  // stay absent, which is what lets shorter bodies be read.
  std::shared_ptr<SampleData> fromFields(const RecordFields& f) const override {
    auto r = std::make_shared<SampleData>();
    r->name = f.required<std::string>(0);
    r->count = f.valueOr<int64_t>(1, 5);
    r->note = f.optional<std::string>(2);
    r->mode = f.valueOr(4, SampleMode::second);
    r->tags = f.valueOr(5, std::vector<std::string>{});
    r->child = f.valueOr<std::shared_ptr<SampleData>>(7, nullptr);
    return r;
  }
  // Indices rise strictly, as RecordFields::write demands, and 3 and 6 stay unused. Absent values
  // are listed too, so the count is the same for every record.
  std::vector<RecordField> toFields(const SampleData& r) const override {
    return {{0, r.name},          {1, r.count},         {2, toValue(r.note)},
            {4, toValue(r.mode)}, {5, toValue(r.tags)}, {7, toValue(r.child)}};
  }
};

class RecordAdapterTest : public ::testing::Test {
 protected:
  RecordAdapterTest() {
    // The enumeration needs its own adapter because a mode is written as a registered value with
    // its own id, 201, and not as a bare integer.
    registry_.registerAdapter<SampleData>(std::make_shared<SampleDataAdapter>());
    registry_.registerAdapter<RecordEnum<SampleMode>>(
        std::make_shared<RecordEnumAdapter<SampleMode>>(201, 3));
  }

  // A body written field by field, as a peer or an older version might have.
  vessa::Bytes body(const std::vector<std::pair<int, vessa::Value>>& fields,
                    std::optional<int> count = std::nullopt) {
    vessa::BinaryWriterImpl w(registry_);
    // An explicit count may differ from the fields that follow, which is how a truncated body is
    // made. No type id is written, so the result suits readBody but not readValue.
    w.writeByte(count.value_or(static_cast<int>(fields.size())));
    for (const auto& [i, v] : fields) {
      w.writeByte(i);
      w.write(v);
    }
    return {w.toBytes().begin(), w.toBytes().end()};
  }

  // Calls the adapter directly, so the bytes must begin with the count. The registry is still
  // needed for nested values such as the mode.
  std::shared_ptr<SampleData> readBody(const vessa::Bytes& bytes) {
    vessa::BinaryReaderImpl r(bytes, registry_);
    return adapter_.read(r).object<SampleData>();
  }

  // Writes through the registry, so for a record the result starts with the stored type id, unlike
  // the output of body().
  vessa::Bytes writeValue(const vessa::Value& v) {
    vessa::BinaryWriterImpl w(registry_);
    w.write(v);
    return {w.toBytes().begin(), w.toBytes().end()};
  }

  vessa::Value readValue(const vessa::Bytes& bytes) {
    vessa::BinaryReaderImpl r(bytes, registry_);
    return r.read();
  }

  vessa::TypeRegistryImpl registry_;
  SampleDataAdapter adapter_;
};

TEST_F(RecordAdapterTest, WritesCountThenIndexAndValueForEveryField) {
  auto r = std::make_shared<SampleData>();
  r->name = "n";
  vessa::Bytes bytes = writeValue(vessa::Value(r));
  // Stored type id 232 (200 + 32), six fields, then index 0 with the text "n".
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 232);
  EXPECT_EQ(bytes[1], 6);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[3], vessa::kTypeText);
  // The absent note is written as the engine's null value, under its index.
  vessa::Bytes expected{232};
  vessa::Bytes fields = body({{0, "n"},
                              {1, 5},
                              {2, nullptr},
                              {4, toValue(SampleMode::second)},
                              {5, vessa::TextList{}},
                              {7, nullptr}});
  // body() leaves out the type id, so its bytes are appended after the 232 already placed in
  // expected.
  expected.insert(expected.end(), fields.begin(), fields.end());
  EXPECT_EQ(bytes, expected);
}

TEST_F(RecordAdapterTest, RoundTripsEveryFieldIncludingNestedRecords) {
  // The values differ from the defaults, for example count -3 instead of 5 and mode first instead
  // of second, so a field lost on the way cannot pass for one that was restored.
  auto child = std::make_shared<SampleData>();
  child->name = "child";
  child->mode = SampleMode::third;
  auto r = std::make_shared<SampleData>();
  r->name = "root";
  r->count = -3;
  r->note = "note";
  r->mode = SampleMode::first;
  r->tags = {"a", "b"};
  r->child = child;

  auto back = readValue(writeValue(vessa::Value(r))).object<SampleData>();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "root");
  EXPECT_EQ(back->count, -3);
  EXPECT_EQ(back->note, "note");
  EXPECT_EQ(back->mode, SampleMode::first);
  EXPECT_EQ(back->tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(back->child);
  EXPECT_EQ(back->child->name, "child");
  EXPECT_EQ(back->child->mode, SampleMode::third);
  EXPECT_FALSE(back->child->child);
}

TEST_F(RecordAdapterTest, ReadsBodiesByTheConventionRules) {
  // Count 0 with a required field fails; defaults fill what a body leaves out.
  EXPECT_THROW(readBody(body({})), RecordTypeError);
  auto d = readBody(body({{0, "only"}}));
  EXPECT_EQ(d->count, 5);
  EXPECT_FALSE(d->note);
  EXPECT_EQ(d->mode, SampleMode::second);
  EXPECT_TRUE(d->tags.empty());

  // A null value takes the default; an optional field stays absent.
  auto n = readBody(body({{0, "x"}, {1, nullptr}, {2, nullptr}}));
  EXPECT_EQ(n->count, 5);
  EXPECT_FALSE(n->note);

  // A repeated index keeps the later value; unknown indices are skipped.
  auto r = readBody(body({{0, "first"}, {3, vessa::Map{{"x", 1}}}, {0, "second"}, {250, 1.5}}));
  EXPECT_EQ(r->name, "second");

  // Integer fields take the integer part of any stored number; written back, the field is an
  // integer in the engine's number encoding again.
  auto i = readBody(body({{0, "x"}, {1, 7.9}}));
  EXPECT_EQ(i->count, 7);
  // Writes straight through the adapter, so no type id comes first and RecordFields::read can
  // start at the count byte.
  vessa::BinaryWriterImpl w(registry_);
  adapter_.write(w, vessa::Value(i));
  vessa::BinaryReaderImpl again(w.toBytes(), registry_);
  RecordFields rewritten = RecordFields::read(again, "SampleData");
  const vessa::Value* written = rewritten.find(1);
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->isInt());
  EXPECT_EQ(written->asInt(), 7);

  // Lists are read as lists of their element kind, typed or generic.
  auto l = readBody(body({{0, "x"}, {5, vessa::List{"p", "q"}}}));
  EXPECT_EQ(l->tags, (std::vector<std::string>{"p", "q"}));
}

TEST_F(RecordAdapterTest, RejectsMistypedFieldsWithoutNamingTheirValues) {
  struct Case {
    std::vector<std::pair<int, vessa::Value>> fields;
    std::string message;
  };
  // Messages name the record, the index and the types only; "hidden-value" is reported as String.
  // Infinity is refused because it has no integer part, whereas 7.9 is read as 7.
  const std::vector<Case> cases = {
      {{{1, 3}}, "SampleData: required field 0 is missing"},
      {{{0, nullptr}}, "SampleData: required field 0 is missing"},
      {{{0, 12}}, "SampleData: field 0: expected String, found int"},
      {{{0, "x"}, {1, "hidden-value"}}, "SampleData: field 1: expected int, found String"},
      {{{0, "x"}, {5, vessa::List{"a", 1}}},
       "SampleData: field 5: expected List<String>, found List<dynamic>"},
      {{{0, "x"}, {1, std::numeric_limits<double>::infinity()}},
       "SampleData: field 1: expected int, found double"},
  };
  for (const auto& c : cases) {
    try {
      readBody(body(c.fields));
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const RecordTypeError& e) {
      // Comparing the whole message also proves that no field value has been added to it.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(RecordAdapterTest, AShortBodyFailsWithTheEnginesError) {
  // Cut-off input surfaces as the reader's RangeError, not as RecordTypeError, so callers have to
  // expect both. In the last body the text announces five bytes and only one follows.
  const std::vector<vessa::Bytes> cut = {
      {},                                         // no count byte
      body({{0, "x"}}, 2),                        // count promises a second field
      {1, 0},                                     // index without value
      {1, 0, vessa::kTypeText, 5, 0, 0, 0, 'a'},  // text cut short
  };
  for (const auto& b : cut) {
    try {
      readBody(b);
      ADD_FAILURE() << "no error for a body of " << b.size() << " bytes";
    } catch (const vessa::RangeError& e) {
      EXPECT_STREQ(e.what(), "Not enough bytes available.");
    }
  }
}

TEST_F(RecordAdapterTest, EnumerationsAreOneBytePositionsWithFirstValueFallback) {
  // The id 201 is stored as 233, and third is position 2.
  EXPECT_EQ(writeValue(toValue(SampleMode::third)), (vessa::Bytes{233, 2}));
  for (auto [byte, expected] :
       std::vector<std::pair<uint8_t, SampleMode>>{{0, SampleMode::first},
                                                   {2, SampleMode::third},
                                                   {3, SampleMode::first},
                                                   {200, SampleMode::first}}) {
    // With three values, 3 is the first position out of range. It yields first, not the field
    // default second, which applies only when the field is missing or null.
    EXPECT_EQ(valueAs<SampleMode>(readValue({233, byte})), expected) << int(byte);
  }
}

TEST_F(RecordAdapterTest, AdaptersCheckTheirOwnWrites) {
  // All rejected writes share this writer, so the size check after them shows that none left a
  // partial record behind.
  vessa::BinaryWriterImpl w(registry_);
  EXPECT_THROW(adapter_.write(w, vessa::Value("not a record")), RecordTypeError);
  // The lists fail for a falling index, a repeated index and an index that does not fit one byte.
  EXPECT_THROW(RecordFields::write(w, {{1, 1}, {0, 0}}), QexWtfException);
  EXPECT_THROW(RecordFields::write(w, {{1, 1}, {1, 1}}), QexWtfException);
  EXPECT_THROW(RecordFields::write(w, {{256, 1}}), QexWtfException);
  EXPECT_EQ(w.size(), 0u);  // nothing written before the check

  SampleDataAdapter other;
  RecordEnumAdapter<SampleMode> modes(201, 3);
  // Equality does not depend on the instance: two adapters of the same class and id match, and the
  // hash comes from the type id 200, so equal adapters also hash alike.
  EXPECT_TRUE(adapter_.equals(other));
  EXPECT_FALSE(adapter_.equals(modes));
  EXPECT_EQ(adapter_.hash(), std::hash<int64_t>()(200));
}

TEST(RecordTypesTest, EveryTypeIdFitsTheOneByteStoredId) {
  for (const auto& t : kRecordTypes) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(vessa::TypeRegistryImpl::calculateTypeId(typeIdOf(t.type), false),
              storedTypeIdOf(t.type));
    // With the offset of 32 seen above, the highest type id that still fits is 223, stored as 255.
    EXPECT_LT(storedTypeIdOf(t.type), 256);
  }
  EXPECT_EQ(storedTypeIdOf(RecordType::ChannelData), 35);
  EXPECT_EQ(storedTypeIdOf(RecordType::OrchUltraModeData), 60);
}

}  // namespace
