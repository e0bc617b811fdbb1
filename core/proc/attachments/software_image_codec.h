// The software image codec of the attachment path, on Qt's image readers and writers:
// decoding with the EXIF orientation applied, shrinking into a box, JPEG encoding without
// metadata, and the size and quality ladders that bound a thumbnail. Stateless and safe on
// any thread (the thumbnail job runs it in a pool worker).
#pragma once

#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <optional>
#include <vector>

class SoftwareImageCodec {
 public:
  static constexpr int kThumbMaxDim = 512;
  static constexpr int kThumbMaxSize = 131072;
  static constexpr int kThumbQuality = 85;
  static constexpr int kThumbMinQuality = 65;
  static constexpr int kQualityStep = 10;
  static constexpr int kMinThumbDim = 160;
  static constexpr int kMaxThumbSizes = 6;
  static constexpr double kSizeFactor = 0.85;

  // The picture's format is recognised from its bytes. `oriented` applies the EXIF
  // orientation. None when the bytes do not decode.
  static std::optional<QImage> decode(const QByteArray& bytes, bool oriented = true);

  // Sizes tried from `start`: each the previous times 0.85 rounded (halves away from zero),
  // not below 160; at most 6, and none after a size of 160 or less.
  static std::vector<int> thumbnailSizes(int start);
  // Qualities from `quality` down in steps of 10 while at least `minQuality`.
  static std::vector<int> thumbnailQualities(int quality, int minQuality);
  // The box a `size` thumbnail of a width x height picture fills, its aspect kept.
  static QSize targetBox(int width, int height, int size);
  // The picture shrunk to the size's box, or itself when it already fits.
  static QImage shrinkTo(const QImage& image, int size);

  // JPEG at the quality, with no metadata; transparent parts on white. Empty on failure.
  static QByteArray encodeJpeg(const QImage& image, int quality);
  // PNG (the quality sets the compression effort), with no metadata. Empty on failure.
  static QByteArray encodePng(const QImage& image, int quality);

  // The outcome of running the ladders over one oriented picture.
  struct Ladder {
    int width = 0;   // of the oriented picture
    int height = 0;
    std::optional<QByteArray> fitting;  // the first encoding of at most maxSize bytes
    QByteArray last;                    // the last encoding made (the smallest one)
  };
  static Ladder runLadder(const QImage& oriented, int maxDim, int maxSize, int quality,
                          int minQuality);

  SoftwareImageCodec() = delete;
};
