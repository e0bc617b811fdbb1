/*
 * Paints an SVG as a single-colour glyph on a filled disc, rendering it anew at the screen's pixel
 * ratio for each paint. With an unreadable SVG only the disc appears.
 */
#include "app/widgetz/avatar_svg.h"

#include <QtCore/QFile>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtSvg/QSvgRenderer>

AvatarSVG::AvatarSVG(const QString& assetPath, QColor tint, QColor background, int size,
                     QWidget* parent)
    : QWidget(parent), path_(assetPath), tint_(tint), background_(background), size_(size) {
  setFixedSize(size, size);
  // This renderer only tests the file; render() parses it again.
  loaded_ = QSvgRenderer(resolveAsset(path_)).isValid();
}

QString AvatarSVG::resolveAsset(const QString& assetPath) {
  const QString resource = QStringLiteral(":/") + assetPath;
  return QFile::exists(resource) ? resource : assetPath;
}

QImage AvatarSVG::render(qreal dpr) const {
  // Physical pixels: size 40 at ratio 1.5 gives 60.
  const int px = static_cast<int>(std::lround(size_ * dpr));
  QImage glyph(px, px, QImage::Format_ARGB32_Premultiplied);
  glyph.fill(Qt::transparent);
  {
    QSvgRenderer svg(resolveAsset(path_));
    svg.setAspectRatioMode(Qt::KeepAspectRatio);
    QPainter p(&glyph);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(0, 0, px, px));
    // Every painted pixel takes the tint, keeping its coverage.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(glyph.rect(), tint_);
  }
  QImage out(px, px, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath oval;
  oval.addEllipse(QRectF(0, 0, px, px));
  // Leaves the corners transparent and trims the glyph to the disc as well.
  p.setClipPath(oval);
  p.fillRect(out.rect(), background_);
  p.drawImage(0, 0, glyph);
  p.end();
  // Set only after painting, which used physical pixels; the image then draws at its logical size.
  out.setDevicePixelRatio(dpr);
  return out;
}

void AvatarSVG::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(QPointF(0, 0), render(devicePixelRatioF()));
}
