/*
 * Decodes pictures through Qt and makes thumbnails by encoding ever smaller and coarser JPEGs
 * until one fits a byte cap. The size and quality lists are computed apart from the pixels, and
 * the ladder walks them, scaling once per size and encoding once per quality. Failures show as an
 * empty optional or an empty byte array, so callers must test the output before using it.
 */
#include "core/proc/attachments/software_image_codec.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>

namespace {

// A view of the pixels without the text keys and colour profile that the reader attached:
// the writers would otherwise carry them into the output.
QImage withoutMetadata(const QImage& image) {
  // Shares the pixels, so the view is valid only while `image` lives; `write` uses it within a
  // single expression.
  return QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                image.format());
}

QByteArray write(const QImage& image, const char* format, int quality) {
  QByteArray out;
  QBuffer buffer(&out);
  if (!buffer.open(QIODevice::WriteOnly)) return {};
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  if (!writer.write(withoutMetadata(image))) return {};
  return out;
}

}  // namespace

std::optional<QImage> SoftwareImageCodec::decode(const QByteArray& bytes, bool oriented) {
  if (bytes.isEmpty()) return std::nullopt;
  QByteArray data = bytes;  // shared, not copied; the buffer only reads it
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  // Has to be set before the read, which is when the stored orientation gets applied.
  reader.setAutoTransform(oriented);
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

std::vector<int> SoftwareImageCodec::thumbnailSizes(int start) {
  std::vector<int> sizes;
  int size = start;
  while (static_cast<int>(sizes.size()) < kMaxThumbSizes) {
    // The start size is always tried, even below the minimum. With a factor of 0.5 and a minimum
    // of 100, for instance, 400 leads to 400, 200 and 100, unless the count limit ends the list
    // sooner.
    sizes.push_back(size);
    if (size <= kMinThumbDim) break;
    size = std::max(kMinThumbDim, static_cast<int>(std::lround(size * kSizeFactor)));
  }
  return sizes;
}

std::vector<int> SoftwareImageCodec::thumbnailQualities(int quality, int minQuality) {
  std::vector<int> qualities;
  // The minimum is reached only if the steps land on it: with a step of 10, 85 down to 60 gives
  // 85, 75, 65. A start below the minimum gives an empty list.
  for (int q = quality; q >= minQuality; q -= kQualityStep) qualities.push_back(q);
  return qualities;
}

QSize SoftwareImageCodec::targetBox(int width, int height, int size) {
  if (width <= 0 || height <= 0) return {};
  // The longer side is capped at `size` and the other follows the ratio: 4000x3000 at 400 gives
  // 400x300. The floor of 1 keeps very narrow pictures alive: 5000x3 at 400 would round to a
  // height of 0. The product is taken in double to avoid integer overflow.
  if (height < width) {
    const int w = std::min(size, width);
    return {w, std::max(1, static_cast<int>(std::lround(double(height) * w / width)))};
  }
  const int h = std::min(size, height);
  return {std::max(1, static_cast<int>(std::lround(double(width) * h / height))), h};
}

QImage SoftwareImageCodec::shrinkTo(const QImage& image, int size) {
  // Never enlarges. Below, the ratio is ignored because `targetBox` has already worked it into the
  // box.
  if (size >= image.width() && size >= image.height()) return image;
  return image.scaled(targetBox(image.width(), image.height(), size), Qt::IgnoreAspectRatio,
                      Qt::SmoothTransformation);
}

QByteArray SoftwareImageCodec::encodeJpeg(const QImage& image, int quality) {
  if (image.isNull()) return {};
  QImage rgb;
  // JPEG has no transparency, so such pictures are laid over white. The fill must come first, as a
  // new QImage holds uninitialised pixels.
  if (image.hasAlphaChannel()) {
    rgb = QImage(image.size(), QImage::Format_RGB32);
    rgb.fill(Qt::white);
    QPainter painter(&rgb);
    painter.drawImage(0, 0, image);
  } else {
    rgb = image.convertToFormat(QImage::Format_RGB32);
  }
  return write(rgb, "jpeg", quality);
}

QByteArray SoftwareImageCodec::encodePng(const QImage& image, int quality) {
  if (image.isNull()) return {};
  return write(image, "png", quality);
}

SoftwareImageCodec::Ladder SoftwareImageCodec::runLadder(const QImage& oriented, int maxDim,
                                                         int maxSize, int quality,
                                                         int minQuality) {
  Ladder ladder{oriented.width(), oriented.height(), std::nullopt, {}};
  // Starts no higher than the longer side: a 300x200 picture with a limit of 400 starts at 300,
  // since larger sizes would only repeat the unscaled encoding.
  const int start = std::min(std::max(ladder.width, ladder.height), maxDim);
  const auto qualities = thumbnailQualities(quality, minQuality);
  for (int size : thumbnailSizes(start)) {
    // Scaled from the full picture each time, so blur does not build up from one size to the next.
    const QImage scaled = shrinkTo(oriented, size);
    for (int q : qualities) {
      ladder.last = encodeJpeg(scaled, q);
      // A failed encoding is empty and would pass the size test, hence the first condition. If
      // nothing fits, `last` holds the outcome of the smallest size at the lowest quality tried.
      if (!ladder.last.isEmpty() && ladder.last.size() <= maxSize) {
        ladder.fitting = ladder.last;
        return ladder;
      }
    }
  }
  return ladder;
}
