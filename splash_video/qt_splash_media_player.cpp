// The splash video's player on Qt Multimedia. An asset ("asset:///<path>") is the Qt resource
// ":/<path>", read through a device. Qt's backend chooses the decoder itself and uses the
// hardware's where the system offers one. The player has no audio output at all, so the
// video never sounds; the volume is kept for the configuration's sake.
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtMultimedia/QMediaPlayer>
#include <QtMultimediaWidgets/QVideoWidget>

#include "splash_video/splash_media_player.h"

namespace {

class QtSplashMediaPlayer final : public SplashMediaPlayer {
 public:
  QtSplashMediaPlayer() : player_(std::make_unique<QMediaPlayer>()) {}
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
    player_->setVideoOutput(nullptr);
    player_.reset();
    device_.reset();
  }
  void onError(std::function<void(const QString&)> handler) override {
    if (!player_) return;
    QObject::connect(player_.get(), &QMediaPlayer::errorOccurred,
                     [handler](QMediaPlayer::Error, const QString& text) { handler(text); });
  }
  void onDuration(std::function<void(qint64)> handler) override {
    if (!player_) return;
    QObject::connect(player_.get(), &QMediaPlayer::durationChanged, handler);
  }
  QWidget* createView(QWidget* parent) override {
    auto* view = new QVideoWidget(parent);
    view->setAspectRatioMode(Qt::IgnoreAspectRatio);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::black);
    view->setPalette(palette);
    view->setAutoFillBackground(true);
    if (player_) player_->setVideoOutput(view);
    return view;
  }

 private:
  std::unique_ptr<QMediaPlayer> player_;
  std::unique_ptr<QFile> device_;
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
