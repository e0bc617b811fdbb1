// Preparing picked files: the inputs rule by export mode, strip and resize (with a scripted
// converter), and prepared packages over real files and the encrypted thumbnail store.
#include "core/proc/attachments/app_actions_bg_prepare.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtGui/QImage>
#include <filesystem>
#include <fstream>

#include "core/bloc/channel_state.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/records/channel_data.h"
#include "core/proc/attachments/app_actions_bg_transfers.h"
#include "core/proc/attachments/proc_bg_attachments.h"
#include "core/proc/attachments/software_image_codec.h"
#include "core/utilz/attachment_format_utilz.h"
#include "core/utilz/jpeg_segment_walk.h"
#include "tests/core/async/run_task.h"
#include "tests/core/data/channel_store_fixture.h"
#include "tests/core/proc/attachments/picked_file.h"
#include "tests/core/proc/fakes/recording_ui_send.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

namespace fs = std::filesystem;
using vornel_test::runTask;
using Mode = MediaImageExportMode;
using Resize = MediaImageResizeOption;

// The fixture knows this channel and kChan + 1, which is 22. Other dbids, such as 99, are unknown.
constexpr int64_t kChan = 21;

// Answers every conversion with fixed bytes (or fails), recording format and quality.
class ScriptedConverter : public NativeImageConverter {
 public:
  explicit ScriptedConverter(bool works) : works_(works) {}
  QCoro::Task<NativeConvertResult> convert(NativeOutputFormat format, QByteArray, int quality,
                                           NativeResizeMode) override {
    // Recorded before the outcome is decided, so a failing converter still shows which attempts
    // were made.
    calls.emplace_back(format, quality);
    if (!works_) co_return NativeConvertResult::failure("no codec");
    co_return NativeConvertResult::success(QByteArray("converted"));
  }
  std::vector<std::pair<NativeOutputFormat, int>> calls;

 private:
  bool works_;
};

// Encodes a real picture of one colour, so code that decodes it, such as the thumbnail step, has
// valid input.
QByteArray jpegBytes(int w = 64, int h = 48) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  return SoftwareImageCodec::encodeJpeg(image, 90);
}

// A JPEG with an EXIF segment (orientation 6 and padding standing for camera data) and an
// IPTC segment.
QByteArray jpegWithMetadata() {
  // The result is the two-byte start marker, a padded EXIF segment, a short IPTC segment and then
  // the untouched rest of the encoded picture.
  QByteArray jpeg = jpegBytes();
  QByteArray exif = AttachmentFormatUtilz::buildMinimalExifOrientation(6);
  QByteArray big = exif;
  big.append(QByteArray(200, 'x'));
  // A JPEG segment's length field counts itself and the payload but not the two marker bytes. With
  // 36 + 200 = 236 bytes in all that gives 234, stored high byte first as 00 EA. Without this
  // update a reader would take the padding for the next segment.
  const int length = static_cast<int>(big.size()) - 2;
  big[2] = static_cast<char>(length >> 8);
  big[3] = static_cast<char>(length & 0xff);
  // The explicit size keeps the zero byte and cuts the literal to 8 bytes: the marker, a length of
  // 6, and the four letters "Phot". The length covers its own two bytes plus those four.
  QByteArray iptc("\xFF\xED\x00\x06Photo", 8);
  // Offset 2 is just behind the start marker, which must stay first for the data to remain a JPEG.
  jpeg.insert(2, big + iptc);
  return jpeg;
}
// Where the picture's own segments begin in jpegWithMetadata().
constexpr qsizetype kPictureAt = 2 + 36 + 200 + 8;

// Gives a view without copying, so the byte array must outlive the span. A temporary passed in
// lasts until the end of the full expression, which is enough for a direct call.
std::span<const uint8_t> view(const QByteArray& b) {
  return {reinterpret_cast<const uint8_t*>(b.constData()), static_cast<size_t>(b.size())};
}

// Parallel lists, one entry per prepared input in the order returned, so that a whole result can
// be compared with a table row.
struct Names {
  std::vector<std::string> names;
  std::vector<bool> heicAsIs;
  std::vector<bool> kept;
};
Names namesOf(const std::vector<PreparedAttachmentInput>& inputs) {
  Names n;
  for (const auto& i : inputs) {
    n.names.push_back(i.exportName.toStdString());
    n.heicAsIs.push_back(i.heicSentAsIs);
    n.kept.push_back(i.metadataKept);
  }
  return n;
}

class PrepareTest : public vornel_test::ChannelStoreTest {
 protected:
  PrepareTest() {
    vornel_test::qtApp();
    // The converter and other worker state live behind static functions and would leak from one
    // test into the next, so they are reset here and again in the destructor.
    ProcBgAttachments::resetForNewWorker();
    auto data = vornel_test::testChannel(kChan, "uuid-p");
    channel = std::make_shared<ChannelState>(ChannelState{data, nullptr});
    other = std::make_shared<ChannelState>(
        ChannelState{vornel_test::testChannel(kChan + 1, "uuid-q"), nullptr});
    fs::create_directories(fs::path(dir) / "data");
    fs::create_directories(fs::path(dir) / "picked");
    files = std::make_unique<AttachmentFileManager>((fs::path(dir) / "data").string(),
                                                    std::make_unique<CryptoIsolateManager>());
    runTask(files->initialize());
    // Of the messages sent by the transfers object, just the progress ones are kept, decoded, so
    // tests can count them without seeing unrelated traffic.
    transfers =
        std::make_unique<AppActionsBGTransfers>(*files, boxes, nullptr, [this](const IsoCmd& m) {
          if (m.className() == std::string("UIAttachmentProgressCmd"))
            progress.push_back(UIAttachmentProgressCmd::fromMap(m.toMap()));
        });
    // The lookup hands out the fixture's own channel objects, so a test that changes
    // channel->channelData changes what the code under test sees on its next call.
    prepare = std::make_unique<AppActionsBGPrepare>(
        *files,
        [this](int64_t dbid) -> std::shared_ptr<ChannelState> {
          if (dbid == kChan) return channel;
          if (dbid == kChan + 1) return other;
          return nullptr;
        },
        ui, *transfers);
  }
  ~PrepareTest() override {
    // Ends prepare while the other members and the worker state are still there. Left to member
    // order, progress, declared after it, would be destroyed first.
    prepare.reset();
    ProcBgAttachments::resetForNewWorker();
  }

  std::string pick(const std::string& name, const QByteArray& bytes) {
    return vornel_test::writePickedFile(fs::path(dir) / "picked", name, bytes);
  }
  // The package id has a default, so repeated calls within a test work on the same package unless
  // another id is given.
  AppActionsBGPrepare::PrepareAnswer run(const std::vector<std::string>& paths,
                                         int64_t channelDbid = kChan, bool strip = false,
                                         const std::string& package = "pkg-1") {
    return runTask(prepare->prepareAttachmentsForPackage(
        PrepareAttachmentsCmd(1, channelDbid, package, paths, {}, 0, strip, 0)));
  }
  // Passes the content directly, so the "/p/" path need not exist. The default bytes carry no HEIC
  // signature, which leaves the file extension to decide the type.
  Names inputs(const QString& name, Mode mode, Resize resize, bool strip,
               const QByteArray& bytes = QByteArray("heic-bytes")) {
    return namesOf(runTask(prepare->prepareAttachmentInputs(QStringLiteral("/p/") + name, mode,
                                                            resize, name, bytes, strip)));
  }
  bool thumbOnDisk(const std::string& id) const {
    return fs::exists(fs::path(files->getThumbnailPath(kChan, id)));
  }

  std::shared_ptr<ChannelState> channel;
  std::shared_ptr<ChannelState> other;
  MyVessaAttachments boxes{*root, cipher};
  std::unique_ptr<AttachmentFileManager> files;
  std::unique_ptr<AppActionsBGTransfers> transfers;
  vornel_test::RecordingUISend ui;
  std::unique_ptr<AppActionsBGPrepare> prepare;
  std::vector<UIAttachmentProgressCmd> progress;
};

TEST_F(PrepareTest, HeicInputsFollowTheModeAndTheConverter) {
  struct Case {
    Mode mode;
    // False stands for a converter that is installed but fails each conversion, not for a missing
    // one.
    bool converter;
    bool strip;
    Resize resize;
    std::vector<std::string> names;
    bool heicAsIs;
    bool kept;
  };
  // In compatible mode a working converter replaces the HEIC, and a failing one leaves it in
  // place, marked as sent as is. Hybrid mode adds a "_compat" JPEG behind the original. Original
  // mode keeps the HEIC unless a resize or a strip is asked for, as either of them needs a
  // re-encoded JPEG.
  const Case cases[] = {
      {Mode::compatibleJpgOnly, true, false, Resize::original, {"IMG_1.jpg"}, false, false},
      {Mode::compatibleJpgOnly, false, false, Resize::original, {"IMG_1.HEIC"}, true, false},
      {Mode::compatibleJpgOnly, false, true, Resize::original, {"IMG_1.HEIC"}, true, true},
      {Mode::hybridOriginalPlusJpg,
       true,
       true,
       Resize::original,
       {"IMG_1.HEIC", "IMG_1_compat.jpg"},
       false,
       false},
      {Mode::hybridOriginalPlusJpg, false, false, Resize::fit720, {"IMG_1.HEIC"}, false, false},
      {Mode::originalOnly, true, false, Resize::original, {"IMG_1.HEIC"}, false, false},
      {Mode::originalOnly, true, false, Resize::fit1280, {"IMG_1.jpg"}, false, false},
      {Mode::originalOnly, true, true, Resize::original, {"IMG_1.jpg"}, false, false},
      {Mode::originalOnly, false, true, Resize::original, {"IMG_1.HEIC"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mediaImageExportModeToString(c.mode) + (c.converter ? " converter" : " none") +
                 (c.strip ? " strip " : " ") + mediaImageResizeOptionToString(c.resize));
    auto converter = std::make_shared<ScriptedConverter>(c.converter);
    ProcBgAttachments::setNativeConverter(converter);
    const Names n = inputs("IMG_1.HEIC", c.mode, c.resize, c.strip);
    EXPECT_EQ(n.names, c.names);
    // Index 0 is the main input; in hybrid mode that is the original, with the JPEG copy behind
    // it.
    EXPECT_EQ(n.heicAsIs[0], c.heicAsIs);
    EXPECT_EQ(n.kept[0], c.kept);
    // One JPEG conversion at 85 is tried whatever the mode.
    ASSERT_EQ(converter->calls.size(), 1u);
    EXPECT_EQ(converter->calls[0], std::make_pair(NativeOutputFormat::jpeg, 85));
  }
  // Content alone marks a HEIC file.
  auto converter = std::make_shared<ScriptedConverter>(true);
  ProcBgAttachments::setNativeConverter(converter);
  // The 24 bytes match the box size 0x18 at the front, and the explicit length is needed because
  // of the zero bytes. The literal is split after \x18 because the "f" of "ftyp" is a hex digit
  // and would otherwise be read as part of the escape.
  const QByteArray brand(
      "\x00\x00\x00\x18"
      "ftypheic\x00\x00\x00\x00mif1heic",
      24);
  EXPECT_EQ(inputs("photo.bin", Mode::compatibleJpgOnly, Resize::original, false, brand).names,
            std::vector<std::string>{"photo.jpg"});
}

TEST_F(PrepareTest, OtherImagesAreStrippedConvertedOrPassedThrough) {
  // The same JPEG bytes are passed under each name below, so the rows show that the name, not the
  // content, picks the path for these types.
  const QByteArray withExif = jpegWithMetadata();
  auto converter = std::make_shared<ScriptedConverter>(true);
  ProcBgAttachments::setNativeConverter(converter);

  // JPEG, strip, no resize: stripped in place, same name, no converter; only the minimal
  // orientation segment is left.
  auto stripped = runTask(prepare->prepareAttachmentInputs(
      "/p/a.jpeg", Mode::compatibleJpgOnly, Resize::original, "a.jpeg", withExif, true));
  ASSERT_EQ(stripped.size(), 1u);
  EXPECT_EQ(stripped[0].exportName, "a.jpeg");
  EXPECT_TRUE(converter->calls.empty());
  const QByteArray& out = stripped[0].bytes;
  EXPECT_LT(out.size(), withExif.size());
  using Walk = JpegSegmentWalk;
  // The new orientation segment is itself of a strippable kind, so the search finds it at offset
  // 2, right behind the start marker.
  EXPECT_EQ(Walk::findSegment(view(out), Walk::Target::strippable), 2u);
  EXPECT_EQ(Walk::readOrientation(view(out)), 6);
  // Skips the start marker and the minimal segment. What is left must equal the source from offset
  // 2 + 36 + 200 + 8 = 246 on.
  const QByteArray rest = out.mid(2 + Walk::kMinimalExifSize);
  EXPECT_EQ(rest, withExif.mid(kPictureAt));  // the picture itself, untouched
  // Puts a start marker back in front so that the rest can be walked as a JPEG, then checks that
  // no second metadata segment slipped through.
  EXPECT_FALSE(Walk::findSegment(view(QByteArray("\xFF\xD8", 2) + rest), Walk::Target::strippable));

  struct Case {
    QString name;
    bool strip;
    Resize resize;
    std::string outName;
    std::vector<std::pair<NativeOutputFormat, int>> calls;
  };
  // A PNG is stripped by re-encoding it as PNG. A resized WebP becomes a JPEG and is renamed to
  // match, while "d.JPG" is a JPEG already and keeps its name and its capitals. The GIF and the
  // text file are not converted even with strip and resize both asked for.
  const Case cases[] = {
      {"b.png", true, Resize::original, "b.png", {{NativeOutputFormat::png, 100}}},
      {"c.webp", false, Resize::fit1024, "c.jpg", {{NativeOutputFormat::jpeg, 85}}},
      {"d.JPG", true, Resize::fit2048, "d.JPG", {{NativeOutputFormat::jpeg, 85}}},
      {"e.gif", true, Resize::fit720, "e.gif", {}},
      {"f.png", false, Resize::original, "f.png", {}},
      {"g.txt", true, Resize::fit720, "g.txt", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    // The converter is shared by all rows, so its record has to be emptied for the comparison to
    // cover one row.
    converter->calls.clear();
    auto got = runTask(prepare->prepareAttachmentInputs("/p/" + c.name, Mode::compatibleJpgOnly,
                                                        c.resize, c.name, withExif, c.strip));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].exportName.toStdString(), c.outName);
    EXPECT_EQ(converter->calls, c.calls);
    // The bytes change exactly when a conversion was made; otherwise the input comes back as it
    // was.
    EXPECT_EQ(got[0].bytes, c.calls.empty() ? withExif : QByteArray("converted"));
    EXPECT_FALSE(got[0].metadataKept);
  }

  // Without a converter: a PNG asked to be stripped keeps its metadata and says so; a JPEG
  // that had to be resized still loses its metadata in place.
  ProcBgAttachments::setNativeConverter(std::make_shared<ScriptedConverter>(false));
  auto png = runTask(prepare->prepareAttachmentInputs("/p/b.png", Mode::compatibleJpgOnly,
                                                      Resize::original, "b.png", withExif, true));
  EXPECT_EQ(png[0].bytes, withExif);
  EXPECT_TRUE(png[0].metadataKept);
  auto jpeg = runTask(prepare->prepareAttachmentInputs("/p/d.jpg", Mode::compatibleJpgOnly,
                                                       Resize::fit720, "d.jpg", withExif, true));
  // The failed resize falls back to stripping in place, so the result equals the first case byte
  // for byte, and the picture keeps its full size.
  EXPECT_EQ(jpeg[0].bytes, stripped[0].bytes);
  EXPECT_FALSE(jpeg[0].metadataKept);
}

TEST_F(PrepareTest, RenamingToJpg) {
  // Just the last extension is replaced, so "a.b.heif" gives "a.b.jpg". A leading dot with nothing
  // before it does not count as an extension, so ".heic" keeps its whole name. A suffix is joined
  // with an underscore before the new extension.
  const std::vector<std::tuple<QString, std::optional<QString>, QString>> cases = {
      {"IMG_1.HEIC", std::nullopt, "IMG_1.jpg"},
      {"IMG_1.HEIC", QStringLiteral("compat"), "IMG_1_compat.jpg"},
      {".heic", std::nullopt, ".heic.jpg"},
      {"a.b.heif", std::nullopt, "a.b.jpg"},
      {"noext", QStringLiteral("compat"), "noext_compat.jpg"},
  };
  for (const auto& [name, suffix, want] : cases)
    EXPECT_EQ(AppActionsBGPrepare::replaceExtWithJpg(name, suffix), want) << name.toStdString();
  // The format follows the extension whatever its case. A bare "png" has no dot and so no
  // extension, and falls to JPEG.
  EXPECT_EQ(AppActionsBGPrepare::outputFormatForImage("x.PNG"), NativeOutputFormat::png);
  EXPECT_EQ(AppActionsBGPrepare::outputFormatForImage("png"), NativeOutputFormat::jpeg);
}

// A picked file is read whole, a large one in slices by several threads (the last slice
// shorter), into storage with the asked-for room behind it, one that tells no size to its
// end; a missing file is an error.
TEST(PickedBytes, AreReadWholeWithRoomBehind) {
  // mkdtemp() writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/vornel-picked-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  // Covers an empty file, a small one, exactly 16 MiB, and 17 MiB plus 3 bytes, a size that does
  // not divide evenly into slices.
  for (size_t n : {size_t{0}, size_t{100}, size_t{16 << 20}, size_t{(17 << 20) + 3}}) {
    SCOPED_TRACE("size " + std::to_string(n));
    std::string bytes(n, '\0');
    // The first term repeats every 256 bytes, so on its own all 64 KiB blocks would be equal.
    // Adding the block number shifts each block by one from its neighbour, so a slice that lands
    // in the wrong block is noticed.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 13 + i / 65536);
    const fs::path path = dir / ("f" + std::to_string(n));
    std::ofstream(path, std::ios::binary) << bytes;
    const vessa::Bytes read = AppActionsBGPrepare::readPickedBytes(path.string(), 500);
    EXPECT_EQ(std::string(read.begin(), read.end()), bytes);
    // The spare capacity lets a caller append up to 500 bytes without moving the buffer.
    EXPECT_GE(read.capacity(), n + 500);
  }
  // A file that tells no size is read to its end all the same.
  const vessa::Bytes status = AppActionsBGPrepare::readPickedBytes("/proc/self/status", 0);
  EXPECT_NE(std::string(status.begin(), status.end()).find("Name:"), std::string::npos);
  EXPECT_THROW(AppActionsBGPrepare::readPickedBytes((dir / "missing").string(), 0),
               std::runtime_error);
  fs::remove_all(dir);
}

TEST_F(PrepareTest, APackageHoldsEachPathOnceAndEndsWithItsLastPath) {
  const std::string text = pick("notes.txt", "plain words");
  const std::string image = pick("pic.jpg", jpegBytes());
  const auto first = run({text, image});
  ASSERT_TRUE(first.success);
  EXPECT_EQ(first.error, std::nullopt);
  ASSERT_EQ(first.items.size(), 2u);
  const auto imageItem = first.items[1];
  // Items follow the order of the paths given, so index 1 is the image. Its thumbnail must already
  // be on disk when the answer arrives.
  const std::string thumb = imageItem.find(vessa::Value("thumbCuid"))->asText();
  EXPECT_TRUE(thumbOnDisk(thumb));
  EXPECT_GT(imageItem.find(vessa::Value("thumbSizeBytes"))->asInt(), 0);
  EXPECT_EQ(imageItem.find(vessa::Value("fileCuid"))->asText(), "");
  EXPECT_EQ(imageItem.find(vessa::Value("mimeType"))->asText(), "image/jpeg");
  EXPECT_TRUE(first.items[0].find(vessa::Value("thumbCuid"))->isNull());
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items[0]) keys.push_back(k.asText());
  // The comparison is by position, so the order of the keys is checked as well as their names.
  // Adding or moving a field in the item map means changing this list.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"sourcePath", "originalName", "outputName", "displayTitle",
                                      "fileCuid", "thumbCuid", "mimeType", "sizeBytes", "width",
                                      "height", "thumbSizeBytes", "encryptedSizeBytes"}));
  // Two paths give one message each, and a closing one with status 2 ends the run.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0].message, "Preparing 1/2...");
  EXPECT_EQ(progress[2].status, 2);
  EXPECT_EQ(progress[2].message, "Thumbnails ready");
  EXPECT_TRUE(ui.endedActivities.contains("attachment_prepare:pkg-1"));

  // The image again (not prepared twice: same thumbnail, no progress for it) and a missing one.
  progress.clear();
  // The package still exists, so the image is answered from what it holds. One missing file does
  // not fail the call: success stays true and the error text tells of the gap.
  const auto second = run({image, (fs::path(dir) / "picked" / "gone.png").string()});
  EXPECT_TRUE(second.success);
  EXPECT_EQ(second.error, "Some files could not be prepared");
  // The answer covers the paths of this call. The text file is still in the package but was not
  // asked for, so it is not listed.
  ASSERT_EQ(second.items.size(), 1u);
  EXPECT_EQ(second.items[0], imageItem);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].message, "Thumbnails ready");

  // Removing a path deletes its thumbnail from disk, but the package stays while another path
  // remains; removing the last one drops the entry itself.
  EXPECT_EQ(prepare->removePreparedAttachment(kChan, "pkg-1", image), std::nullopt);
  EXPECT_FALSE(thumbOnDisk(thumb));
  EXPECT_TRUE(prepare->preparedPackages.contains("pkg-1"));
  EXPECT_EQ(prepare->removePreparedAttachment(kChan, "pkg-1", text), std::nullopt);
  EXPECT_FALSE(prepare->preparedPackages.contains("pkg-1"));
  // The same id starts afresh.
  const auto again = run({image});
  ASSERT_EQ(again.items.size(), 1u);
  // A new thumbnail id shows that the image was prepared again rather than taken from the removed
  // package.
  EXPECT_NE(again.items[0].find(vessa::Value("thumbCuid"))->asText(), thumb);
}

TEST_F(PrepareTest, MismatchesFailuresAndTheStripWarning) {
  const std::string image = pick("pic.jpg", jpegBytes());
  ASSERT_TRUE(run({image}).success);
  // Read from the package entry while it exists, so the thumbnail file can still be looked up once
  // the package is gone.
  const std::string thumb =
      prepare->preparedPackages.at("pkg-1").itemsBySource.at(image)[0].thumbCuid.value();
  const std::string mismatch = AppActionsBGPrepare::kMismatch;
  // A package belongs to the channel that first used its id. Channel 22 is known, so this is
  // refused for the mismatch and not as a missing channel.
  EXPECT_EQ(run({image}, kChan + 1).error, mismatch);
  // The same dbid under another uuid: only preparing compares the uuid.
  channel->channelData->uuid = "uuid-moved";
  EXPECT_EQ(run({image}).error, mismatch);
  // Put back because the later calls on this package have to match again.
  channel->channelData->uuid = "uuid-p";
  EXPECT_EQ(prepare->removePreparedAttachment(kChan + 1, "pkg-1", image), mismatch);
  EXPECT_EQ(prepare->disposePreparedPackage(kChan + 1, "pkg-1"), mismatch);
  // The refused calls must not have touched the thumbnail of the rightful channel.
  EXPECT_TRUE(thumbOnDisk(thumb));
  EXPECT_EQ(run({image}, 99).error, "Channel not found");
  // Removing from a package that does not exist counts as done, so a repeated request is no error.
  EXPECT_EQ(prepare->removePreparedAttachment(kChan, "unknown", image), std::nullopt);
  EXPECT_EQ(prepare->disposePreparedPackage(kChan, "pkg-1"), std::nullopt);
  EXPECT_FALSE(thumbOnDisk(thumb));
  EXPECT_TRUE(prepare->preparedPackages.empty());

  progress.clear();
  // When not a single path can be prepared the call fails as a whole, and the closing progress
  // message carries status 3 instead of 2.
  const auto none = run({"/nonexistent/a.png"}, kChan, false, "pkg-2");
  EXPECT_FALSE(none.success);
  EXPECT_EQ(none.error, "No files could be prepared");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].status, 3);
  EXPECT_EQ(progress[0].message, "Thumbnails failed");

  // Stripping asked for, no converter for the PNG: the answer names the file.
  const std::string png = pick("shot.png", [] {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    return SoftwareImageCodec::encodePng(image, 100);
  }());
  const auto warned = run({png}, kChan, true, "pkg-3");
  EXPECT_TRUE(warned.success);
  // The expected text comes from the same helper as the answer, so the next check looks for the
  // file name on its own, in case the helper leaves it out.
  EXPECT_EQ(warned.error, AppActionsBGPrepare::metadataKeptText({"shot.png"}));
  EXPECT_NE(warned.error->find("shot.png"), std::string::npos);
}

TEST_F(PrepareTest, HandlersAnswerOnceAndClosingEndsAWaitingPrepare) {
  std::vector<vessa::Map> replies;
  AppActionsBGPrepare::Send reply = [&](const IsoCmd& m) { replies.push_back(m.toMap()); };
  // The package was never prepared; the handler still has to answer, once and with success.
  runTask(prepare->disposePreparedPackageCmd(DisposePreparedPackageCmd(4, kChan, "none"), reply));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(DisposePreparedPackageResult::fromMap(replies[0]).success);

  // Closed while the thumbnail job runs: the handler answers the failure.
  replies.clear();
  // Larger than the default picture, which gives the thumbnail job more work. The ASSERT below
  // confirms that the handler is still waiting when the object is destroyed.
  const std::string image = pick("pic.jpg", jpegBytes(900, 700));
  const PrepareAttachmentsCmd cmd(5, kChan, "pkg-c", {image}, {}, 0, false, 0);
  auto running = vornel_test::startTask(prepare->prepareAttachmentsCmd(cmd, reply));
  ASSERT_FALSE(running->ended());
  // Destroys the object under a suspended handler. cmd, reply and replies are locals that live on,
  // so the handler can still send its answer.
  prepare.reset();
  // The job runs on real threads, with no virtual clock to advance, so the test has to wait until
  // the handler ends.
  ASSERT_TRUE(vornel_test::spinUntil([&] { return running->ended(); }));
  ASSERT_EQ(replies.size(), 1u);
  const auto closed = PrepareAttachmentsResult::fromMap(replies[0]);
  EXPECT_FALSE(closed.success);
  // The failure reply still carries the package id, so the receiver can tell which request it
  // ends.
  EXPECT_EQ(closed.package, "pkg-c");
  EXPECT_EQ(closed.error, "AppActionsBGPrepare is closed");
}

}  // namespace
