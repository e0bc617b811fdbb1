/*
 * Runs attachment processing from raw bytes to MIME type, dimensions and thumbnail, along the
 * native converter path and along the software codec path. The free helpers build pictures whose
 * compressibility, orientation or bit depth is known, and the fixture hands them to processBytes
 * or straight to thumbnailWorker. Fake converters sit in front of the real conversion, so that a
 * test can count attempts, force a failure or hold an answer back. The installed converter and the
 * switched-off flag are static state that outlives a ProcBgAttachments object, which is why the
 * fixture resets them before and after a test.
 */
#include "core/proc/attachments/proc_bg_attachments.h"

#include <gtest/gtest.h>

#include <QtCore/QRandomGenerator>
#include <QtGui/QImage>
#include <algorithm>
#include <vector>

#include "core/async/clock.h"
#include "core/crypto/crypto_worker_pool.h"
#include "core/proc/attachments/plugin_native_image_converter.h"
#include "core/proc/attachments/software_image_codec.h"
#include "core/utilz/attachment_format_utilz.h"
#include "tests/core/async/run_task.h"
#include "tests/core/qlog_capture.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using vornel_test::runTask;

// Random pixels hardly compress, so even a small encoding stays above a low byte cap. The fixed
// seed gives the same picture on every run.
QImage noiseImage(int w, int h, quint32 seed = 7) {
  QImage image(w, h, QImage::Format_RGB32);
  QRandomGenerator rng(seed);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Format_RGB32 expects the top byte to be 0xFF, so the random value fills just the lower 24
    // bits.
    for (int x = 0; x < w; ++x) line[x] = 0xFF000000u | (rng.generate() & 0xFFFFFFu);
  }
  return image;
}

// A smooth picture that compresses well, for the cases where the thumbnail has to fit its cap.
QImage gradientImage(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // The product is divided last to keep the ramp in integers: with w = 4000 the last column
    // gives 3999 * 255 / 4000 = 254, inside the 0 to 255 range.
    for (int x = 0; x < w; ++x) line[x] = qRgb(x * 255 / w, y * 255 / h, 90);
  }
  return image;
}

// A JPEG whose EXIF segment asks for the given orientation.
QByteArray jpegWithOrientation(const QImage& image, int orientation) {
  QByteArray jpeg = SoftwareImageCodec::encodeJpeg(image, 90);
  // A JPEG opens with its two-byte start marker, so the EXIF segment goes in at offset 2. At
  // offset 0 the data would no longer begin as a JPEG.
  jpeg.insert(2, AttachmentFormatUtilz::buildMinimalExifOrientation(orientation));
  return jpeg;
}

// RGBA64 holds 16 bits per channel, which makes the encoder write a 16-bit PNG. The colour does
// not matter here, the depth does.
QByteArray png16(int w, int h) {
  QImage image(w, h, QImage::Format_RGBA64);
  image.fill(QColor(40, 120, 200));
  return SoftwareImageCodec::encodePng(image, 50);
}

// Mirrors the input map of the thumbnail job. A test varies the picture and the byte cap, while
// the size limit of 512 and the quality range from 85 down to 65 stay fixed.
vessa::Map jobInput(const QByteArray& bytes, int maxSize = SoftwareImageCodec::kThumbMaxSize) {
  return {{"bytes", vessa::Bytes(bytes.begin(), bytes.end())},
          {"maxDim", 512},
          {"maxSize", maxSize},
          {"quality", 85},
          {"minQuality", 65}};
}

// Looks the key up without a null check, so call it after "ok" has been asserted. The bytes are
// copied into the array and do not depend on the map afterwards.
QByteArray thumbOf(const vessa::Map& out) {
  const auto& b = out.find(vessa::Value("thumbBytes"))->as<vessa::Bytes>();
  return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// Records every call and either fails with a fixed error or converts for real.
class RecordingConverter : public NativeImageConverter {
 public:
  struct Call {
    int quality;
    NativeResizeMode resize;
  };
  explicit RecordingConverter(std::optional<std::string> failWith = std::nullopt)
      : failWith_(std::move(failWith)) {}
  QCoro::Task<NativeConvertResult> convert(NativeOutputFormat format, QByteArray bytes,
                                           int quality, NativeResizeMode resize) override {
    // Recorded before the outcome is decided, so failed attempts count as well.
    calls.push_back({quality, resize});
    if (failWith_) co_return NativeConvertResult::failure(*failWith_);
    co_return PluginNativeImageConverter::convertNow(format, bytes, quality, resize);
  }
  // Counts the calls that asked the converter to scale into a box, as opposed to a conversion at
  // the original size.
  int fitCalls() const {
    return int(std::count_if(calls.begin(), calls.end(), [](const Call& c) {
      return std::holds_alternative<NativeFitResizeMode>(c.resize);
    }));
  }
  std::vector<Call> calls;

 private:
  std::optional<std::string> failWith_;
};

class ProcBgAttachmentsTest : public ::testing::Test {
 protected:
  // The reset drops whatever an earlier test left behind. Without it a converter switched off by
  // one test would stay off in the next.
  void SetUp() override {
    vornel_test::qtApp();
    CryptoWorkerPool::instance().start(2);
    ProcBgAttachments::resetForNewWorker();
  }
  // A converter may refer to a local of its test, such as a clock, so it must not stay installed
  // once the test has ended.
  void TearDown() override { ProcBgAttachments::resetForNewWorker(); }
  // The temporary processor lives until runTask has returned the result, because it is destroyed
  // at the end of the full expression.
  AttachmentProcessResult process(const QByteArray& bytes, const QString& name) {
    return runTask(ProcBgAttachments().processBytes(bytes, name));
  }
  vornel_test::QlogCapture logs_;
};

TEST(ProcBgAttachmentsMime, DetectsByContentThenByName) {
  struct Case {
    QByteArray bytes;
    QString name;
    QString mime;
  };
  // Lengthens the short signatures. A 7-byte "GIF89a!" is judged by its name further down, while
  // the 8-byte PNG signature is recognised by content.
  const QByteArray pad(8, '\0');
  // Lengths are given explicitly where a signature contains a zero byte, which would otherwise end
  // the string. The literals are split after \x18 because the following "f" would be read as
  // another hex digit. Names that contradict the content show which of the two wins: PNG bytes
  // called a.jpg are image/png, but RIFF data that is not WEBP falls back to its name.
  const std::vector<Case> cases = {
      {QByteArray("\xFF\xD8\xFF\xE0", 4) + pad, "a.bin", "image/jpeg"},
      {QByteArray("\x89PNG\r\n\x1A\n", 8), "a.jpg", "image/png"},
      {"GIF89a" + pad, "a", "image/gif"},
      {QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), "x", "image/webp"},
      {QByteArray("RIFF\0\0\0\0WAVE", 12) + pad, "song.mp3", "audio/mpeg"},
      {"BM" + pad, "", "image/bmp"},
      {QByteArray("II*\0", 4) + pad, "", "image/tiff"},
      {QByteArray("MM\0*", 4) + pad, "", "image/tiff"},
      {QByteArray("\0\0\0\x18" "ftypqt", 10), "", "video/mp4"},  // 10 bytes: too short for a brand
      {QByteArray("\0\0\0\x18" "ftypheix", 12), "", "image/heic"},
      {QByteArray("\0\0\0\x18" "ftypheic", 12), "", "image/heic"},
      {QByteArray("\0\0\0\x18" "ftypmif1", 12), "", "image/heif"},
      {QByteArray("\0\0\0\x18" "ftyphevx", 12), "", "image/heif"},
      {QByteArray("\0\0\0\x18" "ftypavis", 12), "", "image/avif"},
      {QByteArray("\0\0\0\x18" "ftypqt  ", 12), "", "video/quicktime"},
      {QByteArray("\0\0\0\x18" "ftypM4A ", 12), "", "audio/mp4"},
      {QByteArray("\0\0\0\x18" "ftypisom", 12), "", "video/mp4"},
      {"%PDF-1.7" + pad, "", "application/pdf"},
      {QByteArray("\xFF\xFB\x90\x00", 4) + pad, "", "audio/mpeg"},
      {QByteArray("\xFF\xFA\x90\x00", 4) + pad, "", "audio/mpeg"},
      {"ID3\x04" + pad, "", "audio/mpeg"},
      {"GIF89a!", "photo.PNG", "image/png"},  // 7 bytes: by the name
      {"plain text here", "notes.txt", "text/plain"},
      {"plain text here", "noextension", "application/octet-stream"},
      {"plain text here", "trailingdot.", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProcBgAttachments::detectMimeType(c.bytes, c.name), c.mime)
        << c.bytes.toHex().toStdString() << " " << c.name.toStdString();
}

TEST(ProcBgAttachmentsLadder, SizesQualitiesAndBoxes) {
  using C = SoftwareImageCodec;
  // Each step is 85 percent of the one before, rounded: 512 gives 435.2, so 435, then 369.75, so
  // 370. The list stops after six sizes, so 228 is the last one here.
  EXPECT_EQ(C::thumbnailSizes(512), (std::vector<int>{512, 435, 370, 315, 268, 228}));
  // The floor is 160: 184 * 0.85 = 156.4 is raised to 160 and ends the list.
  EXPECT_EQ(C::thumbnailSizes(300), (std::vector<int>{300, 255, 217, 184, 160}));
  EXPECT_EQ(C::thumbnailSizes(170), (std::vector<int>{170, 160}));
  // A start below the floor is kept as the single size and not raised to 160.
  EXPECT_EQ(C::thumbnailSizes(100), (std::vector<int>{100}));
  EXPECT_EQ(C::thumbnailQualities(85, 65), (std::vector<int>{85, 75, 65}));
  // The longer side becomes the limit and the other follows in proportion: 3000 * 512 / 4000 =
  // 384.
  EXPECT_EQ(C::targetBox(4000, 3000, 512), QSize(512, 384));
  EXPECT_EQ(C::targetBox(3000, 4000, 512), QSize(384, 512));
  EXPECT_EQ(C::targetBox(1000, 1000, 435), QSize(435, 435));
  EXPECT_EQ(C::targetBox(200, 100, 512), QSize(200, 100));
  // In proportion the short side would be 3 * 160 / 10000, about 0.05, which rounds to zero, and a
  // zero side is no valid picture.
  EXPECT_EQ(C::targetBox(10000, 3, 160), QSize(160, 1));  // never a zero side
}

TEST_F(ProcBgAttachmentsTest, JobFallsToTheSmallestSizeWhenNothingFits) {
  struct Case {
    QSize image;
    int lastLongestSide;
  };
  // The size ladder starts at the smaller of 512 and the longest side. 600x400 starts at 512 and
  // ends at 228 after six sizes, while 200x300 starts at 300 and ends at the floor of 160.
  for (const Case& c : {Case{QSize(600, 400), 228}, Case{QSize(200, 300), 160}}) {
    const QByteArray png = SoftwareImageCodec::encodePng(noiseImage(c.image.width(),
                                                                    c.image.height()), 0);
    const vessa::Map out = ProcBgAttachments::thumbnailWorker(jobInput(png, 1000));
    ASSERT_TRUE(out.find(vessa::Value("ok"))->asBool());
    // The reported dimensions are those of the source picture, not of the shrunken thumbnail.
    EXPECT_EQ(out.find(vessa::Value("width"))->asInt(), c.image.width());
    EXPECT_EQ(out.find(vessa::Value("height"))->asInt(), c.image.height());
    const QByteArray thumb = thumbOf(out);
    EXPECT_GT(thumb.size(), 1000);  // the last encoding, over the cap
    const auto decoded = SoftwareImageCodec::decode(thumb);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::max(decoded->width(), decoded->height()), c.lastLongestSide);
  }
  // Undecodable input is answered with ok = false, not with an exception.
  EXPECT_FALSE(ProcBgAttachments::thumbnailWorker(jobInput("not a picture at all"))
                   .find(vessa::Value("ok"))
                   ->asBool());
}

TEST_F(ProcBgAttachmentsTest, SoftwarePathOrientsAndBoundsTheThumbnail) {
  // Orientation 6 means the picture is shown turned by a quarter, so the stored 4000x3000 has to
  // be reported as 3000x4000.
  const QByteArray jpeg = jpegWithOrientation(gradientImage(4000, 3000), 6);
  ASSERT_EQ(AttachmentFormatUtilz::readJpegExifOrientation(jpeg), 6);
  const auto r = process(jpeg, "IMG_1.jpg");
  EXPECT_EQ(r.mimeType, "image/jpeg");
  // The original passes through byte for byte, its EXIF segment included. Only the thumbnail is
  // re-encoded.
  EXPECT_EQ(r.bytes, jpeg);
  EXPECT_EQ(r.sizeBytes, jpeg.size());
  EXPECT_EQ(r.width, 3000);
  EXPECT_EQ(r.height, 4000);
  ASSERT_TRUE(r.thumbBytes);
  EXPECT_LE(r.thumbBytes->size(), SoftwareImageCodec::kThumbMaxSize);
  const auto thumb = SoftwareImageCodec::decode(*r.thumbBytes);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->size(), QSize(384, 512));
  // The rotation is already in the thumbnail's pixels. An orientation tag left in it would make a
  // viewer turn the picture a second time.
  EXPECT_TRUE(AttachmentFormatUtilz::verifyExifStripped(*r.thumbBytes));
  ASSERT_TRUE(r.thumbCuid);
  EXPECT_EQ(r.fileCuid.size(), 24);
  EXPECT_EQ(r.thumbCuid->size(), 24);
  EXPECT_NE(*r.thumbCuid, r.fileCuid);
}

TEST_F(ProcBgAttachmentsTest, NonPicturesAndUndecodablePicturesKeepTheBasics) {
  const auto pdf = process("%PDF-1.7 some document", "doc.pdf");
  EXPECT_EQ(pdf.mimeType, "application/pdf");
  EXPECT_EQ(pdf.fileCuid.size(), 24);
  EXPECT_FALSE(pdf.width || pdf.height || pdf.thumbBytes || pdf.thumbCuid);

  // A valid HEIC header followed by filler: the type is detected from the first 12 bytes, while
  // decoding has to fail. Type and size must survive that failure.
  const QByteArray heic = QByteArray("\0\0\0\x18" "ftypheic", 12) + QByteArray(64, 'x');
  const auto broken = process(heic, "photo.heic");
  EXPECT_EQ(broken.mimeType, "image/heic");
  EXPECT_EQ(broken.sizeBytes, heic.size());
  EXPECT_FALSE(broken.width || broken.height || broken.thumbBytes || broken.thumbCuid);
}

TEST_F(ProcBgAttachmentsTest, SixteenBitPngGetsNoFittedConversion) {
  const QByteArray png = png16(900, 600);
  ASSERT_TRUE(AttachmentFormatUtilz::isPngHighBitDepth(png));
  auto converter = std::make_shared<RecordingConverter>();
  ProcBgAttachments::setNativeConverter(converter);
  const auto r = process(png, "deep.png");
  // A deep PNG must skip the fitted attempts and go straight to a conversion at the original size,
  // whose first try uses quality 90.
  EXPECT_EQ(converter->fitCalls(), 0);
  ASSERT_FALSE(converter->calls.empty());
  EXPECT_EQ(converter->calls.front().quality, 90);
  ASSERT_TRUE(r.thumbBytes);
  EXPECT_EQ(r.width, 900);
  EXPECT_EQ(r.height, 600);
  // Skipping the fitted attempts must not count as a converter failure.
  EXPECT_FALSE(ProcBgAttachments::nativeConversionDisabled());

  // The software job decodes the deep PNG as well.
  const vessa::Map out = ProcBgAttachments::thumbnailWorker(jobInput(png));
  ASSERT_TRUE(out.find(vessa::Value("ok"))->asBool());
  EXPECT_TRUE(SoftwareImageCodec::decode(thumbOf(out)));
}

TEST_F(ProcBgAttachmentsTest, NativePathFitsInOneShotAndProbesTheOriginalSize) {
  auto converter = std::make_shared<RecordingConverter>();
  ProcBgAttachments::setNativeConverter(converter);
  ASSERT_TRUE(ProcBgAttachments::supportsNativeConversion());
  const QByteArray jpeg = jpegWithOrientation(gradientImage(1600, 1200), 6);
  const auto r = process(jpeg, "a.jpg");
  // One call is enough when the first answer fits the cap: the largest box at the first quality,
  // with no smaller sizes after it.
  ASSERT_EQ(converter->calls.size(), 1u);
  EXPECT_EQ(std::get<NativeFitResizeMode>(converter->calls[0].resize),
            (NativeFitResizeMode{512, 512}));
  EXPECT_EQ(converter->calls[0].quality, 85);
  // Width and height describe the original as displayed, 1600x1200 turned to 1200x1600, and not
  // the 384x512 thumbnail that the converter returned.
  EXPECT_EQ(r.width, 1200);
  EXPECT_EQ(r.height, 1600);
  ASSERT_TRUE(r.thumbBytes && r.thumbCuid);
  EXPECT_EQ(SoftwareImageCodec::decode(*r.thumbBytes)->size(), QSize(384, 512));
  EXPECT_TRUE(AttachmentFormatUtilz::verifyExifStripped(*r.thumbBytes));
}

TEST_F(ProcBgAttachmentsTest, ThreeFailedNativeAttemptsSwitchTheConverterOffForTheSession) {
  struct Case {
    std::string error;
    size_t calls;  // six sizes (one quality each), then the two convert-only attempts
  };
  // An ordinary error costs 6 + 2 = 8 calls. The library error costs five fewer, since a smaller
  // size cannot cure a library that does not load.
  for (const Case& c : {Case{"decoder gave up", 8u},
                        Case{"Failed to load dynamic library 'libbridge.so'", 3u}}) {
    SCOPED_TRACE(c.error);
    // The previous round leaves the converter switched off, so without this reset the second case
    // would never reach its own converter.
    ProcBgAttachments::resetForNewWorker();
    auto converter = std::make_shared<RecordingConverter>(c.error);
    ProcBgAttachments::setNativeConverter(converter);
    const QByteArray jpeg = SoftwareImageCodec::encodeJpeg(gradientImage(800, 600), 90);
    const auto first = process(jpeg, "one.jpg");
    EXPECT_EQ(converter->calls.size(), c.calls);
    EXPECT_TRUE(ProcBgAttachments::nativeConversionDisabled());
    EXPECT_FALSE(ProcBgAttachments::supportsNativeConversion());
    EXPECT_TRUE(first.thumbBytes);  // from the software path
    EXPECT_EQ(first.width, 800);

    // A new processor object handles this file, so an unchanged call count shows that the
    // switch-off holds beyond the object that caused it.
    const auto second = process(jpeg, "two.jpg");
    EXPECT_EQ(converter->calls.size(), c.calls);  // straight to the software path
    EXPECT_TRUE(second.thumbBytes);
  }
  const auto lines = logs_.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Native conversion disabled for this session.") != std::string::npos;
  }));
}

TEST_F(ProcBgAttachmentsTest, NoOpConverterIsNeverAsked) {
  // Nothing was installed after the reset. Unsupported is a different state from disabled: the
  // software path does the work and no failure is recorded.
  EXPECT_FALSE(ProcBgAttachments::supportsNativeConversion());
  const auto r = process(SoftwareImageCodec::encodeJpeg(gradientImage(64, 48), 90), "s.jpg");
  EXPECT_EQ(r.width, 64);
  EXPECT_FALSE(ProcBgAttachments::nativeConversionDisabled());
  EXPECT_TRUE(r.thumbBytes);
  EXPECT_EQ(SoftwareImageCodec::decode(*r.thumbBytes)->size(), QSize(64, 48));  // no upscale
}

TEST(PluginNativeImageConverter, ConvertsWithoutMetadataAndFailsAsAValue) {
  vornel_test::qtApp();
  const QByteArray jpeg = jpegWithOrientation(gradientImage(1000, 500), 6);
  // The quarter turn is applied before the fit: 1000x500 becomes 500x1000, and the 100x100 box
  // then gives 50x100.
  const auto png = PluginNativeImageConverter::convertNow(NativeOutputFormat::png, jpeg, 80,
                                                          NativeFitResizeMode{100, 100});
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_TRUE(png.bytes().startsWith("\x89PNG"));
  EXPECT_EQ(SoftwareImageCodec::decode(png.bytes())->size(), QSize(50, 100));

  const auto same = PluginNativeImageConverter::convertNow(NativeOutputFormat::jpeg, jpeg, 70,
                                                           NativeOriginalResizeMode{});
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(AttachmentFormatUtilz::verifyExifStripped(same.bytes()));
  // With the EXIF data stripped, the swapped sides can come only from pixels that were really
  // rotated.
  EXPECT_EQ(SoftwareImageCodec::decode(same.bytes(), false)->size(), QSize(500, 1000));

  const QByteArray heic = QByteArray("\0\0\0\x18" "ftypheic", 12) + QByteArray(40, '\x01');
  const auto bad = PluginNativeImageConverter::convertNow(NativeOutputFormat::jpeg, heic, 70,
                                                          NativeOriginalResizeMode{});
  // The failure comes back as a value whose text names the decoding library, so a caller can log
  // the reason without catching anything.
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("libheif"), std::string::npos);
  EXPECT_EQ(toString(NativeOutputFormat::png), "NativeOutputFormat.png");
}

// Answers each conversion only when the test moves its clock on.
class SlowConverter : public NativeImageConverter {
 public:
  explicit SlowConverter(VirtualClock& clock) : clock_(clock) {}
  // The bytes are taken by value, so they live in the coroutine frame and are still there after
  // the sleep.
  QCoro::Task<NativeConvertResult> convert(NativeOutputFormat format, QByteArray bytes, int quality,
                                           NativeResizeMode resize) override {
    // Counted before the suspension, so a test can see that a conversion is under way.
    ++calls;
    co_await clock_.sleep(std::chrono::seconds(1));
    co_return PluginNativeImageConverter::convertNow(format, bytes, quality, resize);
  }
  int calls = 0;

 private:
  // Not owned: the clock has to outlive any conversion still sleeping on it.
  VirtualClock& clock_;
};

TEST_F(ProcBgAttachmentsTest, DestroyedWhileTheConverterWorksEndsClosedAndKeepsTheConverter) {
  VirtualClock clock;
  auto converter = std::make_shared<SlowConverter>(clock);
  ProcBgAttachments::setNativeConverter(converter);
  // Held by pointer so that the test can destroy it in the middle of a conversion.
  auto proc = std::make_unique<ProcBgAttachments>();
  auto running = vornel_test::startTask(
      proc->processBytes(SoftwareImageCodec::encodeJpeg(gradientImage(800, 600), 90), "a.jpg"));
  ASSERT_EQ(converter->calls, 1);
  ASSERT_FALSE(running->ended());
  // Destroys the processor while its coroutine still waits for the converter. The clock then wakes
  // the converter, and the task must end with TaskScopeClosed instead of carrying on with a
  // destroyed object.
  proc.reset();
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(running->ended());
  ASSERT_TRUE(running->failure);
  EXPECT_THROW(std::rethrow_exception(running->failure), TaskScopeClosed);
  // Closing is no converter fault: the next file still gets the converter.
  EXPECT_FALSE(ProcBgAttachments::nativeConversionDisabled());
  // The closed task must not go on to another size or to the convert-only attempts.
  EXPECT_EQ(converter->calls, 1);
}

}  // namespace
