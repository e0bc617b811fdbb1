// An SVG asset drawn in one tint colour inside an oval clip. Asset paths are relative to the
// application's assets ("assets/icon/pindle_outline.svg"), which are built into the program.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

class AvatarSVG final : public QWidget {
 public:
  AvatarSVG(const QString& assetPath, QColor tint, QColor background, int size,
            QWidget* parent = nullptr);

  // The drawing at `size` (device-independent pixels, `dpr` device pixels each).
  QImage render(qreal dpr = 1.0) const;
  bool loaded() const { return loaded_; }

  // Where an asset path is read from: the built-in resource when there is one, else the file.
  static QString resolveAsset(const QString& assetPath);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString path_;
  QColor tint_, background_;
  int size_;
  bool loaded_ = false;
};
