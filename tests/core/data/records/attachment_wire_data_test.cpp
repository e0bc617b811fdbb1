/*
 * Checks the binary bundle that carries attachment metadata, file data and thumbnails between
 * peers. The layout is a length-prefixed JSON text, then a counted list of file entries, then a
 * counted list of thumbnail entries, with big-endian numbers. Be writes such bundles independently
 * of the code under test, so the writer is compared with bytes it did not produce and the reader
 * is fed input the writer would not make. rejection turns a refused bundle into its message, which
 * the failure tests then search.
 */
#include "core/data/records/attachment_wire_data.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Big-endian bundle bytes written by hand, as a peer would send them.
struct Be {
  // Sends the highest byte first: 1000, which is 0x3e8, becomes 00 00 03 e8.
  Be& u32(uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
    return *this;
  }
  Be& u16(uint16_t n) {
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
    return *this;
  }
  Be& raw(const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    return *this;
  }
  Be& raw(const vessa::Bytes& b) {
    out.insert(out.end(), b.begin(), b.end());
    return *this;
  }
  // The prefix counts the bytes of the JSON, not its characters, so a title with accented letters
  // counts more than its length on screen.
  Be& metadata(const std::string& json) {
    return u32(static_cast<uint32_t>(json.size())).raw(json);
  }
  // An entry is a 16-bit id length, the id, a 32-bit data length and the data. Both lengths are
  // narrowed by a cast, so an id passed here has to be shorter than 65536 bytes to be described
  // correctly.
  Be& entry(const std::string& id, const vessa::Bytes& data) {
    return u16(static_cast<uint16_t>(id.size()))
        .raw(id)
        .u32(static_cast<uint32_t>(data.size()))
        .raw(data);
  }
  vessa::Bytes out;
};

// Both ids have 24 characters from lower-case letters and digits, which keeps them within the
// accepted id form.
const std::string kFileId = "k7p2m9x4q8w3e6r1t5y0u2i4";
const std::string kThumbId = "h3j5k7l9z1x3c5v7b9n1m3q5";

// The compact JSON of one attachment "a.txt" (text/plain, 5 bytes) with file id `fileId`.
std::string oneItemJson(const std::string& fileId, const std::string& thumb = "null") {
  // The thumbnail id is inserted as it stands, so a caller passes the JSON quotes along with it,
  // and the default null goes in bare. The keys follow the order of the writer, because the tests
  // compare whole byte strings.
  return R"({"items":[{"fileCuid":")" + fileId + R"(","thumbCuid":)" + thumb +
         R"(,"originalName":"a.txt","mimeType":"text/plain","sizeBytes":5,"width":null,)"
         R"("height":null,"status":0,"durationMs":null,"thumbSizeBytes":null,)"
         R"("encryptedSizeBytes":null,"displayTitle":null}]})";
}

MsgDataAttachments oneItem() {
  return MsgDataAttachments({AttachmentMeta(kFileId, "a.txt", "text/plain", 5)});
}

// An empty result means the bundle was accepted. Just AttachmentBundleError is caught, so a
// different exception escapes and fails the calling test.
std::string rejection(const vessa::Bytes& bundle) {
  try {
    (void)AttachmentWireData::fromBytes(bundle);
  } catch (const AttachmentBundleError& e) {
    return e.what();
  }
  return "";
}

TEST(AttachmentWireDataTest, BundleWithoutThumbnailsIsMetadataThenTwoZeroCounts) {
  vessa::Bytes bytes = AttachmentWireData(oneItem(), {}).toNotificationBytes();
  const std::string json = oneItemJson(kFileId);
  // The first zero is the number of file entries, the second the number of thumbnails. Both counts
  // are written even when there is nothing to list.
  EXPECT_EQ(bytes, Be().metadata(json).u32(0).u32(0).out);
  EXPECT_EQ(bytes.size(), 4 + json.size() + 4 + 4);
}

TEST(AttachmentWireDataTest, ThumbnailSectionLayout) {
  EXPECT_EQ(AttachmentWireData(MsgDataAttachments(), {}).thumbnailsToBytes(),
            (vessa::Bytes{0, 0, 0, 0}));

  vessa::Bytes data(1000, 0x5a);
  AttachmentWireData one(oneItem(), {{kThumbId, data}});
  vessa::Bytes section = one.thumbnailsToBytes();
  // The count takes 4 bytes, the id length 2, the id 24, the data length 4 and the data 1000, 1034
  // in all.
  EXPECT_EQ(section.size(), 4u + 2 + 24 + 4 + 1000);
  EXPECT_EQ(section, Be().u32(1).entry(kThumbId, data).out);
  // The full bundle is the metadata, a zero file count and then the very bytes that
  // thumbnailsToBytes returns.
  EXPECT_EQ(one.toNotificationBytes(), Be().metadata(oneItemJson(kFileId)).u32(0).raw(section).out);

  // Map order, not id order; file data never goes into the written bundle.
  AttachmentWireData two(oneItem(), {{"zz", {1}}, {"aa", {2, 3}}}, {{kFileId, {9, 9}}});
  EXPECT_EQ(two.thumbnailsToBytes(), Be().u32(2).entry("zz", {1}).entry("aa", {2, 3}).out);
  EXPECT_EQ(
      two.toNotificationBytes(),
      Be().metadata(oneItemJson(kFileId)).u32(0).u32(2).entry("zz", {1}).entry("aa", {2, 3}).out);
}

TEST(AttachmentWireDataTest, RoundTripKeepsMetadataAndThumbnailOrder) {
  AttachmentMetaOptions o;
  o.thumbCuid = kThumbId;
  o.width = 4032;
  o.height = 3024;
  o.status = AttachmentStatus::transferring;
  o.thumbSizeBytes = 3;
  o.encryptedSizeBytes = 70000;
  // The title mixes a two-byte letter, quotes, a line break and a backslash, each of which has to
  // survive the JSON escaping and the byte-based length prefix.
  o.displayTitle = "Caf\xc3\xa9 \"night\"\n\\";
  MsgDataAttachments meta({AttachmentMeta(kFileId, "IMG.heic", "image/heic", 69000, o),
                           AttachmentMeta("b2", "doc.pdf", "application/pdf", 12)});
  // "t2" has no data at all. An entry of length zero must come back as an entry, not vanish.
  AttachmentWireData sent(meta, {{kThumbId, {1, 2, 3}}, {"t2", {}}});

  AttachmentWireData got = AttachmentWireData::fromBytes(sent.toNotificationBytes());
  EXPECT_EQ(got.attachments.toMap(), meta.toMap());
  // Copying into a vector allows a comparison by position, so the order of the thumbnails is
  // tested along with their contents.
  std::vector<AttachmentBlobMap::Entry> thumbs(got.thumbnails.begin(), got.thumbnails.end());
  ASSERT_EQ(thumbs.size(), 2u);
  EXPECT_EQ(thumbs[0], (AttachmentBlobMap::Entry{kThumbId, {1, 2, 3}}));
  EXPECT_EQ(thumbs[1], (AttachmentBlobMap::Entry{"t2", {}}));
  EXPECT_TRUE(got.fileData.empty());
}

TEST(AttachmentWireDataTest, PeerBundleWithFileEntriesIsRead) {
  // The writer puts no file entries into a bundle, so this one is built by hand to show that the
  // reader still takes them from a peer.
  vessa::Bytes bundle = Be().metadata(oneItemJson(kFileId, "\"" + kThumbId + "\""))
                            .u32(1)
                            .entry(kFileId, {7, 7, 7})
                            .u32(1)
                            .entry(kThumbId, {8})
                            .out;
  AttachmentWireData w = AttachmentWireData::fromBytes(bundle);
  ASSERT_EQ(w.fileData.size(), 1u);
  EXPECT_EQ(*w.fileData.find(kFileId), (vessa::Bytes{7, 7, 7}));
  ASSERT_EQ(w.thumbnails.size(), 1u);
  EXPECT_EQ(*w.thumbnails.find(kThumbId), (vessa::Bytes{8}));
  EXPECT_EQ(w.attachments.items.at(0).thumbCuid, kThumbId);
  // File and thumbnail data are added together, 3 + 1 = 4; ids and metadata do not count.
  EXPECT_EQ(w.totalBytes(), 4);
  EXPECT_EQ(w.toString(), "AttachmentWireData{attachments: 1, files: 1, thumbs: 1, totalBytes: 4}");
}

TEST(AttachmentWireDataTest, RepeatedIdKeepsTheLaterDataInItsFirstPlace) {
  vessa::Bytes bundle = Be().metadata(oneItemJson(kFileId))
                            .u32(0)
                            .u32(3)
                            .entry("aa", {1})
                            .entry("bb", {2})
                            .entry("aa", {3, 3})
                            .out;
  AttachmentWireData w = AttachmentWireData::fromBytes(bundle);
  std::vector<AttachmentBlobMap::Entry> thumbs(w.thumbnails.begin(), w.thumbnails.end());
  // The second "aa" replaces the data {1} by {3, 3} but keeps the first position, so three entries
  // on the wire become two in the map.
  EXPECT_EQ(thumbs, (std::vector<AttachmentBlobMap::Entry>{{"aa", {3, 3}}, {"bb", {2}}}));
}

TEST(AttachmentWireDataTest, EveryCutBundleIsRejectedAndTrailingBytesAreIgnored) {
  vessa::Bytes bundle = AttachmentWireData(oneItem(), {{kThumbId, {1, 2, 3, 4}}, {"t2", {5, 6}}})
                            .toNotificationBytes();
  // Runs through each proper prefix, from no bytes at all to one byte short, so a cut inside a
  // length, an id or the data is covered.
  for (size_t cut = 0; cut < bundle.size(); ++cut) {
    vessa::Bytes part(bundle.begin(), bundle.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_NE(rejection(part), "") << "cut at " << cut;
  }

  vessa::Bytes longer = bundle;
  // The extra bytes come after the last counted thumbnail. Reading stops there, so they change
  // neither the metadata nor the thumbnails.
  longer.insert(longer.end(), {0xff, 0xff, 0xff, 0xff, 0x00, 0x01});
  AttachmentWireData a = AttachmentWireData::fromBytes(bundle);
  AttachmentWireData b = AttachmentWireData::fromBytes(longer);
  EXPECT_EQ(b.attachments.toMap(), a.attachments.toMap());
  EXPECT_EQ(b.toString(), a.toString());
  EXPECT_EQ(b.thumbnailsToBytes(), a.thumbnailsToBytes());
}

TEST(AttachmentWireDataTest, LengthsPastTheInputAreRejectedBeforeAllocating) {
  const std::string json = oneItemJson(kFileId);
  // Each case announces far more than the bytes that follow. The announced size has to be compared
  // with what is left, since a 32-bit sum could wrap: 0xfffffff0 plus an offset of 16 is already
  // 0.
  const std::pair<const char*, vessa::Bytes> cases[] = {
      {"metadata length", Be().u32(0xffffffff).raw("{}").out},
      {"file count", Be().metadata(json).u32(0xffffffff).out},
      {"file data", Be().metadata(json).u32(1).u16(2).raw("ab").u32(0xffffffff).raw("x").out},
      {"thumbnail id", Be().metadata(json).u32(0).u32(1).u16(0xffff).raw("ab").out},
      {"thumbnail data", Be().metadata(json).u32(0).u32(1).u16(2).raw("ab").u32(0xfffffff0).out},
  };
  for (const auto& [name, bundle] : cases)
    EXPECT_NE(rejection(bundle).find("truncated"), std::string::npos) << name;
}

TEST(AttachmentWireDataTest, HostileIdsAreRejected) {
  // Accepted ids consist of 1 to 32 lower-case letters and digits. The list breaks this by length
  // (none, 33), by capitals, and by separators, dots, blanks and non-ASCII bytes. The string with
  // a NUL needs its explicit length 3, or it would end after "a".
  const std::string hostile[] = {
      "../x", "a/b", "",     std::string(33, 'a'),   "ABC",         "aBc",
      "a.b",  "a b", "a\\b", std::string("a\0b", 3), "caf\xc3\xa9", ".."};
  for (const auto& id : hostile) {
    EXPECT_FALSE(AttachmentWireData::isValidAttachmentId(id)) << id;
    // The writer checks no ids, so it makes the hostile metadata a peer could send.
    AttachmentMetaOptions hostileThumb;
    hostileThumb.thumbCuid = id;
    // An id can arrive in four places: a thumbnail entry, a file entry, the attachment's own id
    // and its thumbnail id in the metadata. The check has to cover each of them.
    const vessa::Bytes bundles[] = {
        Be().metadata(oneItemJson(kFileId)).u32(0).u32(1).entry(id, {1}).out,
        Be().metadata(oneItemJson(kFileId)).u32(1).entry(id, {1}).u32(0).out,
        AttachmentWireData(MsgDataAttachments({AttachmentMeta(id, "n", "m", 1)}), {})
            .toNotificationBytes(),
        AttachmentWireData(MsgDataAttachments({AttachmentMeta(kFileId, "n", "m", 1, hostileThumb)}),
                           {})
            .toNotificationBytes(),
    };
    for (const auto& bundle : bundles) {
      std::string error = rejection(bundle);
      EXPECT_NE(error.find("not a valid attachment id"), std::string::npos) << id << ": " << error;
      // The message must not repeat the rejected id. An empty id is left out because searching for
      // an empty string succeeds in any text.
      if (!id.empty()) {
        EXPECT_EQ(error.find(id), std::string::npos) << error;
      }
    }
  }
  // The two ends of the length range, 32 and 1, are both accepted.
  for (const std::string& ok : {kFileId, std::string(32, 'z'), std::string("0")})
    EXPECT_TRUE(AttachmentWireData::isValidAttachmentId(ok)) << ok;
}

TEST(AttachmentWireDataTest, BadMetadataIsRejected) {
  // Each metadata text fails at a later stage than plain framing: the encoding, the JSON syntax,
  // the top-level kind, a missing key, a size that is not an integer, and the nesting depth.
  const std::pair<std::string, const char*> cases[] = {
      {"{\"items\":[\"\xff\"]}", "UTF-8"},
      {"{\"items\":", "not valid JSON"},
      {"", "not valid JSON"},
      {"[]", "not a JSON object"},
      {"{\"items\":[{\"fileCuid\":\"abc\"}]}", "\"originalName\" is missing"},
      {"{\"items\":[{\"fileCuid\":\"abc\",\"originalName\":\"n\",\"mimeType\":\"m\","
       "\"sizeBytes\":1.5}]}",
       "sizeBytes"},
      {"{\"items\":" + std::string(100, '[') + std::string(100, ']') + "}", "nested too deeply"},
  };
  for (const auto& [json, expected] : cases) {
    // The two zero counts complete the bundle, so the metadata is the only thing that can be
    // refused.
    std::string error = rejection(Be().metadata(json).u32(0).u32(0).out);
    EXPECT_NE(error.find(expected), std::string::npos) << json << " -> " << error;
  }
  // An empty object is no attachment at all, but a valid bundle.
  EXPECT_EQ(
      AttachmentWireData::fromBytes(Be().metadata("{}").u32(0).u32(0).out).attachments.count(), 0);
}

}  // namespace
