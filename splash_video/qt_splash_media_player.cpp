// The splash video's player on Qt Multimedia. An asset ("asset:///<path>") is the Qt resource
// ":/<path>", read through a device. The player has no audio output at all, so the video never
// sounds; the volume is kept for the configuration's sake.
//
// Frames go into a video sink that exists before the media loads, and a plain widget paints the
// newest one. A native video window is not used: it only gets frames when it is attached and
// shown before the media loads (the window here is held back until the length is known), and
// on X it stayed mapped over the window after the splash had gone. Qt's FFmpeg backend is
// chosen unless the user set one: the GStreamer backend feeds a sink from a device with an
// "Internal data stream error" after the first frame.
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QPainter>
#include <QtMultimedia/QMediaPlayer>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>
#include <QtWidgets/QWidget>

#include "splash_video/splash_media_player.h"

namespace {

void splashChooseMediaBackend() {
  static const bool chosen = [] {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) {
      qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("ffmpeg"));
    }
    return true;
  }();
  (void)chosen;
}

// Paints the newest frame stretched over the whole widget, black until the first one. The
// property "framesShown" counts the frames it was given.
class SplashFrameView final : public QWidget {
 public:
  explicit SplashFrameView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  void setFrame(QImage frame) {
    frame_ = std::move(frame);
    setProperty("framesShown", ++framesShown_);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (frame_.isNull()) {
      painter.fillRect(rect(), Qt::black);
      return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), frame_);
  }

 private:
  QImage frame_;
  int framesShown_ = 0;
};

class QtSplashMediaPlayer final : public SplashMediaPlayer {
 public:
  QtSplashMediaPlayer() {
    splashChooseMediaBackend();
    player_ = std::make_unique<QMediaPlayer>();
    sink_ = std::make_unique<QVideoSink>();
    player_->setVideoSink(sink_.get());
    QObject::connect(sink_.get(), &QVideoSink::videoFrameChanged, sink_.get(),
                     [this](const QVideoFrame& frame) {
                       if (!view_ || !frame.isValid()) return;
                       QImage image = frame.toImage();
                       if (!image.isNull()) view_->setFrame(std::move(image));
                     });
  }
  ~QtSplashMediaPlayer() override { dispose(); }

  void setHardwareDecoding(bool) override {}
  void setVolume(int volume) override { volume_ = volume; }
  void setAudioTrackEnabled(bool on) override {
    if (player_ && !on) player_->setActiveAudioTrack(-1);
  }
  void setRepeat(bool repeat) override {
    if (player_) player_->setLoops(repeat ? QMediaPlayer::Infinite : 1);
  }
  void open(const QString& mediaAddress) override {
    if (!player_) return;
    static const QString kAsset = QStringLiteral("asset:///");
    if (mediaAddress.startsWith(kAsset)) {
      device_ = std::make_unique<QFile>(QStringLiteral(":/") + mediaAddress.mid(kAsset.size()));
      if (!device_->open(QIODevice::ReadOnly)) {
        throw std::runtime_error("asset not found: " + mediaAddress.toStdString());
      }
      player_->setSourceDevice(device_.get(),
                               QUrl(QStringLiteral("file:///") + mediaAddress.mid(kAsset.size())));
    } else {
      player_->setSource(QUrl(mediaAddress));
    }
  }
  void play() override {
    if (player_) player_->play();
  }
  QCoro::Task<void> pause() override {
    if (player_) player_->pause();
    co_return;
  }
  void dispose() override {
    if (!player_) return;
    player_->stop();
    player_->setVideoSink(nullptr);
    player_.reset();
    sink_.reset();
    device_.reset();
  }
  void onError(std::function<void(const QString&)> handler) override {
    if (!player_) return;
    QObject::connect(player_.get(), &QMediaPlayer::errorOccurred,
                     [handler](QMediaPlayer::Error, const QString& text) { handler(text); });
    if (player_->error() != QMediaPlayer::NoError) {
      deliverLater([handler, text = player_->errorString()] { handler(text); });
    }
  }
  void onDuration(std::function<void(qint64)> handler) override {
    if (!player_) return;
    QObject::connect(player_.get(), &QMediaPlayer::durationChanged, handler);
    // A backend may load the media inside `open` and report the length before anyone listens.
    if (const qint64 known = player_->duration(); known > 0) {
      deliverLater([handler, known] { handler(known); });
    }
  }
  QWidget* createView(QWidget* parent) override {
    auto* view = new SplashFrameView(parent);
    view_ = view;
    return view;
  }

 private:
  void deliverLater(std::function<void()> call) {
    QTimer::singleShot(0, player_.get(), std::move(call));
  }

  std::unique_ptr<QMediaPlayer> player_;
  std::unique_ptr<QVideoSink> sink_;
  std::unique_ptr<QFile> device_;
  QPointer<SplashFrameView> view_;
  int volume_ = 100;
};

SplashMediaPlayerFactory& splashPlayerFactory() {
  static SplashMediaPlayerFactory factory;
  return factory;
}

}  // namespace

void setSplashMediaPlayerFactory(SplashMediaPlayerFactory factory) {
  splashPlayerFactory() = std::move(factory);
}

std::shared_ptr<SplashMediaPlayer> createSplashMediaPlayer() {
  if (splashPlayerFactory()) return splashPlayerFactory()();
  return std::make_shared<QtSplashMediaPlayer>();
}
