// The start-up video: a view that plays an asset through a controller and reports once when the
// video's length is known, and the hold on the window's first frame until the video is ready.
//
//   SplashVideo::initialize();                    // at start-up, before the window is set up
//   auto* controller = new SplashVideoController(clock);
//   auto* video = new SplashVideo({"assets/vid/splash.mp4"}, controller, splashVideoConfig(),
//                                 Qt::black, [] { SplashVideo::resume(); });
//   ...
//   co_await controller->skip();                  // when the page leaves for the first screen
//   controller->dispose();                        // when the page goes away
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "splash_video/splash_media_player.h"

class Clock;
class TimerHandle;

struct AssetSource {
  QString path;
  // "asset:///" + path.
  QString mediaAddress() const { return QStringLiteral("asset:///") + path; }
};

enum class VideoScaleMode { fit, fill };

// What playback does: only these effects are fixed.
struct VideoConfig {
  VideoScaleMode scaleMode = VideoScaleMode::fill;
  int volume = 80;
  bool hardwareDecoding = true;
  bool audioTrack = false;
  bool repeat = true;
};

// The splash page's one configuration: stretched to fill, volume 80, hardware decoding, no
// audio track, repeating until stopped.
VideoConfig splashVideoConfig();

class SplashVideoController : public QObject {
  Q_OBJECT
 public:
  explicit SplashVideoController(Clock& clock, QObject* parent = nullptr);
  ~SplashVideoController() override;
  SplashVideoController(const SplashVideoController&) = delete;
  SplashVideoController& operator=(const SplashVideoController&) = delete;

  // Every controller from its creation to its disposal.
  static const std::set<SplashVideoController*>& activeControllers();

  // Throws std::logic_error "Cannot attach player to disposed controller" once disposed.
  void attach(std::shared_ptr<SplashMediaPlayer> player);
  // Throws std::logic_error when no player is attached.
  SplashMediaPlayer& player();
  bool hasPlayer() const { return player_ != nullptr; }

  // Pauses the player and then counts as skipped; nothing once disposed.
  QCoro::Task<void> skip();
  // Once: leaves the active set and pauses the player, which is released 50 ms after the pause
  // (at once when the pause fails). Returns at once.
  void dispose();

  bool isDisposed = false;
  bool isSkipped = false;

 private:
  Clock& clock_;
  std::shared_ptr<SplashMediaPlayer> player_;
};

// Drives one media player for a source: set-up, errors, the first length, and what it shows.
class SplashVideoPlayer : public QWidget {
  Q_OBJECT
 public:
  SplashVideoPlayer(SplashVideoController* controller, VideoConfig config, AssetSource source,
                    std::function<void(qint64 durationMs)> onDurationKnown,
                    QWidget* parent = nullptr);

  bool started() const { return started_; }
  const std::optional<QString>& errorText() const { return errorText_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void initializePlayer();
  void onDuration(qint64 durationMs);
  void showError(const QString& text);
  void rebuild();

  QPointer<SplashVideoController> controller_;
  VideoConfig config_;
  AssetSource source_;
  std::function<void(qint64)> onDurationKnown_;
  std::shared_ptr<SplashMediaPlayer> player_;
  QPointer<QWidget> content_;
  bool initialized_ = false;
  bool started_ = false;
  std::optional<QString> errorText_;
};

class SplashVideo : public QWidget {
  Q_OBJECT
 public:
  SplashVideo(AssetSource source, SplashVideoController* controller, VideoConfig config,
              QColor backgroundColor, std::function<void()> onSourceLoaded, Clock& clock,
              QWidget* parent = nullptr);
  ~SplashVideo() override;

  // Holds back the window's first frame until `resume`.
  static void initialize();
  // Lets the first frame through (once; later calls do nothing).
  static void resume();
  static bool firstFrameDeferred();
  // What releasing the first frame does: the entry shows and focuses its window.
  static void setFirstFrameRelease(std::function<void()> release);
  // For tests: back to the state at process start.
  static void resetForTests();

  SplashVideoPlayer* player() const { return player_; }

 private:
  void listenForSkip();
  void onSplashComplete();

  QPointer<SplashVideoController> controller_;
  std::function<void()> onSourceLoaded_;
  Clock& clock_;
  std::unique_ptr<TimerHandle> skipCheck_;
  SplashVideoPlayer* player_ = nullptr;
  bool completed_ = false;
};
