/*
 * Checks one attachment's metadata in its three shapes: the stored record, the key-value map and
 * the log text, together with the kind and file extension derived from it. The fixture registers
 * the attachment adapter, and full() supplies a value with each option set, which the tests write,
 * read back and compare through toMap. The two readers differ in strictness: the stored form
 * accepts real numbers for integer fields, while fromMap refuses them. Both give a missing status
 * the value pending and reject a status number outside the known range.
 */
#include "core/data/records/attachment_meta.h"

#include <gtest/gtest.h>

#include "core/data/records/golden_body_builder.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

class AttachmentMetaTest : public ::testing::Test {
 protected:
  AttachmentMetaTest() { registerAttachmentMetaAdapter(registry_); }

  // Each option gets its own distinct value, so a mix-up between two of the optional numbers
  // cannot go unnoticed in the bytes or the map.
  static AttachmentMeta full() {
    AttachmentMetaOptions o;
    o.thumbCuid = "thumbid";
    o.width = 640;
    o.height = 480;
    o.status = AttachmentStatus::complete;
    o.durationMs = 1500;
    o.thumbSizeBytes = 900;
    o.encryptedSizeBytes = 2100;
    o.displayTitle = "Holiday";
    return AttachmentMeta("fileid", "beach.jpg", "image/jpeg", 2048, o);
  }

  vessa::TypeRegistryImpl registry_;
};

TEST_F(AttachmentMetaTest, StoredFormWritesAllTwelveFields) {
  // Type 16 with twelve fields. The status is stored as its position in the enum, so complete
  // becomes 2 in field 7.
  golden::Body expected;
  expected.record(16, 12)
      .fieldText(0, "fileid")
      .fieldText(1, "thumbid")
      .fieldText(2, "beach.jpg")
      .fieldText(3, "image/jpeg")
      .fieldInt(4, 2048)
      .fieldInt(5, 640)
      .fieldInt(6, 480)
      .fieldInt(7, 2)
      .fieldInt(8, 1500)
      .fieldInt(9, 900)
      .fieldInt(10, 2100)
      .fieldText(11, "Holiday");
  ASSERT_EQ(golden::write(registry_, std::make_shared<AttachmentMeta>(full())), expected.out);
  auto back = golden::readRecord<AttachmentMeta>(registry_, expected.out);
  EXPECT_EQ(back->toMap(), full().toMap());

  // Unset options are still written, as nulls, so the field count stays 12. The status is the
  // exception in the range 5 to 11: it has a value from the start and is written as 0 for pending.
  golden::Body sparse;
  sparse.record(16, 12)
      .fieldText(0, "f")
      .fieldNull(1)
      .fieldText(2, "n")
      .fieldText(3, "t/x")
      .fieldInt(4, 1);
  for (int i = 5; i <= 11; ++i) {
    sparse.field(i);
    if (i == 7)
      sparse.integer(0);
    else
      sparse.null();
  }
  EXPECT_EQ(golden::write(registry_, std::make_shared<AttachmentMeta>("f", "n", "t/x", 1)),
            sparse.out);
}

TEST_F(AttachmentMetaTest, StoredNumbersAreTakenAsIntegersAndStatusDefaultsToPending) {
  golden::Body b;
  // Only five fields are present, and both numbers are stored as reals: 1048576.0 must come back
  // as the integer 1048576 and 12.0 as 12. The absent status and thumbnail id fall back to pending
  // and to no value.
  b.record(16, 5)
      .fieldText(0, "f")
      .fieldText(2, "n")
      .fieldText(3, "t/x")
      .fieldReal(4, 1048576.0)
      .fieldReal(5, 12.0);
  auto r = golden::readRecord<AttachmentMeta>(registry_, b.out);
  EXPECT_EQ(r->sizeBytes, 1048576);
  EXPECT_EQ(r->width, 12);
  EXPECT_EQ(r->status, AttachmentStatus::pending);
  EXPECT_FALSE(r->thumbCuid);
}

TEST_F(AttachmentMetaTest, UnreadableStoredRecordsFail) {
  // Builds a small record with one thing wrong at a time: no name, a media type stored as an
  // integer, or no size. With all three flags true it is readable.
  auto body = [](bool withName, bool textMime, bool withSize) {
    golden::Body b;
    // The flags count as 0 or 1, so the header matches the fields that follow: all true gives 1 +
    // 1 + 1 + 1 = 4, and leaving out the name gives 3.
    b.record(16, 1 + withName + 1 + withSize).fieldText(0, "f");
    if (withName) b.fieldText(2, "n");
    b.field(3);
    if (textMime)
      b.text("t/x");
    else
      b.integer(3);
    if (withSize) b.fieldInt(4, 1);
    return b;
  };
  EXPECT_THROW(golden::read(registry_, body(false, true, true).out), RecordTypeError);
  EXPECT_THROW(golden::read(registry_, body(true, false, true).out), RecordTypeError);
  EXPECT_THROW(golden::read(registry_, body(true, true, false).out), RecordTypeError);
  // The complete body must read without error, otherwise the three failures above could come from
  // something they share.
  EXPECT_NO_THROW(golden::read(registry_, body(true, true, true).out));

  golden::Body badStatus = body(true, true, true);
  // Byte 1 of the body is the field count. It goes from 4 to 5 because a status field is appended;
  // without this the count would not cover the new field.
  badStatus.out[1] += 1;
  // The status has the right kind, an integer, but 5 lies past the last known value 4, hence a
  // format error instead of a type error.
  badStatus.fieldInt(7, 5);
  EXPECT_THROW(golden::read(registry_, badStatus.out), RecordFormatError);
}

TEST_F(AttachmentMetaTest, MapFormHasEveryKeyInOrder) {
  vessa::Map expected{{"fileCuid", "f"},
                      {"thumbCuid", nullptr},
                      {"originalName", "n.txt"},
                      {"mimeType", "text/plain"},
                      {"sizeBytes", 5},
                      {"width", nullptr},
                      {"height", nullptr},
                      {"status", 3},
                      {"durationMs", nullptr},
                      {"thumbSizeBytes", nullptr},
                      {"encryptedSizeBytes", nullptr},
                      {"displayTitle", nullptr}};
  AttachmentMetaOptions o;
  o.status = AttachmentStatus::error;
  vessa::Map map = AttachmentMeta("f", "n.txt", "text/plain", 5, o).toMap();
  ASSERT_EQ(map.size(), expected.size());
  // Comparing entry by entry checks the order of the keys as well as their values, and the index
  // in the message points at the one that differs.
  for (size_t i = 0; i < map.size(); ++i) {
    EXPECT_EQ(map.entries()[i].first, expected.entries()[i].first) << i;
    EXPECT_EQ(map.entries()[i].second, expected.entries()[i].second) << i;
  }
  EXPECT_EQ(AttachmentMeta::fromMap(full().toMap()).toMap(), full().toMap());
}

TEST_F(AttachmentMetaTest, FromMapDefaultsAndErrors) {
  vessa::Map minimal{{"fileCuid", "f"}, {"originalName", "n"}, {"mimeType", "m"}, {"sizeBytes", 9}};
  EXPECT_EQ(AttachmentMeta::fromMap(minimal).status, AttachmentStatus::pending);
  vessa::Map nullStatus = minimal;
  // An explicit null status is treated like an absent one, whereas a null in a required key is an
  // error, as the cases below show.
  nullStatus.set("status", nullptr);
  EXPECT_EQ(AttachmentMeta::fromMap(nullStatus).status, AttachmentStatus::pending);

  // The map reader converts nothing: a size of 1.0 or "9" is refused, and so is a status given by
  // its name instead of its number. Optional keys may be absent but must have the right kind when
  // given.
  const std::pair<const char*, vessa::Value> typeErrors[] = {
      {"fileCuid", nullptr},   {"fileCuid", 3},    {"originalName", vessa::List{}},
      {"mimeType", nullptr},   {"sizeBytes", 1.0}, {"sizeBytes", "9"},
      {"width", "wide"},       {"thumbCuid", 4},   {"status", "complete"},
      {"displayTitle", false},
  };
  for (const auto& [key, value] : typeErrors) {
    vessa::Map m = minimal;
    // Starting from a valid map each time means that the one changed key is the sole reason for
    // the error.
    m.set(key, value);
    EXPECT_THROW(AttachmentMeta::fromMap(m), RecordTypeError) << key;
  }
  vessa::Map noSize{{"fileCuid", "f"}, {"originalName", "n"}, {"mimeType", "m"}};
  EXPECT_THROW(AttachmentMeta::fromMap(noSize), RecordTypeError);
  vessa::Map badStatus = minimal;
  badStatus.set("status", 5);
  EXPECT_THROW(AttachmentMeta::fromMap(badStatus), RecordFormatError);
}

TEST_F(AttachmentMetaTest, KindFollowsTheCaseSensitiveMediaTypePrefix) {
  // The slash is part of the prefix, so "image" alone counts as a document, as do "Image/PNG" with
  // its capitals and an empty type.
  const std::pair<const char*, AttachmentKind> cases[] = {
      {"image/png", AttachmentKind::image},          {"video/mp4", AttachmentKind::video},
      {"audio/ogg", AttachmentKind::audio},          {"text/plain", AttachmentKind::text},
      {"application/pdf", AttachmentKind::document}, {"Image/PNG", AttachmentKind::document},
      {"image", AttachmentKind::document},           {"", AttachmentKind::document},
  };
  for (const auto& [mime, kind] : cases) {
    AttachmentMeta m("f", "n", mime, 1);
    EXPECT_EQ(m.kind(), kind) << mime;
    EXPECT_EQ(m.isImage(), kind == AttachmentKind::image) << mime;
    EXPECT_EQ(m.isVideo(), kind == AttachmentKind::video) << mime;
    EXPECT_EQ(m.isAudio(), kind == AttachmentKind::audio) << mime;
    EXPECT_EQ(m.isText(), kind == AttachmentKind::text) << mime;
  }
}

TEST_F(AttachmentMetaTest, FileExtensionIsTheUpperCasedLastSuffix) {
  // The last dot decides: "backup.tar.gz" gives GZ. A dot at the end leaves nothing after it and
  // yields no extension, while a leading dot is treated like any other, so ".profile" gives
  // PROFILE.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"photo.heic", "HEIC"},  {"backup.tar.gz", "GZ"}, {"README", std::nullopt},
      {"name.", std::nullopt}, {".profile", "PROFILE"}, {"a.Mp4", "MP4"},
  };
  for (const auto& [name, ext] : cases)
    EXPECT_EQ(AttachmentMeta("f", name, "m", 1).fileExtension(), ext) << name;
}

TEST_F(AttachmentMetaTest, TextForms) {
  // The file's name is a user's: the text form, made for logs, shows its fingerprint.
  EXPECT_EQ(full().toString(),
            "AttachmentMeta{fileCuid: fileid, name: " + secretFingerprint("beach.jpg") +
                ", title: Holiday, type: image/jpeg, size: 2048, status: complete}");
  EXPECT_EQ(AttachmentMeta("f", "n", "m", 1).toString(),
            "AttachmentMeta{fileCuid: f, name: " + secretFingerprint("n") +
                ", title: null, type: m, size: 1, status: pending}");
  const std::pair<AttachmentStatus, const char*> statuses[] = {
      {AttachmentStatus::pending, "AttachmentStatus.pending"},
      {AttachmentStatus::transferring, "AttachmentStatus.transferring"},
      {AttachmentStatus::complete, "AttachmentStatus.complete"},
      {AttachmentStatus::error, "AttachmentStatus.error"},
      {AttachmentStatus::expired, "AttachmentStatus.expired"},
  };
  // The list stands in enum order, so the loop also fixes the numbers used in stored records and
  // maps, from 0 for pending to 4 for expired. Reordering the enum would change the meaning of
  // data already written.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(attachmentStatusToString(statuses[i].first), statuses[i].second);
    EXPECT_EQ(attachmentStatusAt(i), statuses[i].first);
  }
  // A number on either side of 0 to 4 gives an empty result, not an exception.
  EXPECT_FALSE(attachmentStatusAt(5));
  EXPECT_FALSE(attachmentStatusAt(-1));
}

}  // namespace
