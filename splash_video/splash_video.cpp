/*
 * Plays the start-up video and reports when its length is known, so that the window can be held
 * back until then. SplashVideo builds a SplashVideoPlayer, which creates a media player, hands it
 * to the controller and opens the source; the first non-zero length swaps in the picture, calls
 * onSourceLoaded and starts playback, in that order. The controller pauses and releases the shared
 * player, and SplashVideo polls it to learn of a skip. The first-frame hold is process-wide state.
 */
#include "splash_video/splash_video.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>
#include <exception>
#include <stdexcept>

#include "core/async/clock.h"
#include "core/async/detached.h"

namespace {

bool& splashFirstFrameDeferred() {
  static bool deferred = false;
  return deferred;
}

std::function<void()>& splashFirstFrameRelease() {
  static std::function<void()> release;
  return release;
}

std::set<SplashVideoController*>& splashActiveControllers() {
  static std::set<SplashVideoController*> controllers;
  return controllers;
}

// Fills with whatever colour is passed, not only black.
void splashFillBlack(QWidget* widget, QColor color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

constexpr std::chrono::milliseconds kSplashSkipCheckPeriod{100};
constexpr std::chrono::milliseconds kSplashPlayerReleaseDelay{50};

}  // namespace

VideoConfig splashVideoConfig() { return VideoConfig{}; }

// --- controller ---

SplashVideoController::SplashVideoController(Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock) {
  splashActiveControllers().insert(this);
}

SplashVideoController::~SplashVideoController() { dispose(); }

const std::set<SplashVideoController*>& SplashVideoController::activeControllers() {
  return splashActiveControllers();
}

void SplashVideoController::attach(std::shared_ptr<SplashMediaPlayer> player) {
  if (isDisposed) throw std::logic_error("Cannot attach player to disposed controller");
  player_ = std::move(player);
}

SplashMediaPlayer& SplashVideoController::player() {
  if (!player_) {
    throw std::logic_error(
        "Player not initialized. Controller must be attached to SplashVideo widget.");
  }
  return *player_;
}

QCoro::Task<void> SplashVideoController::skip() {
  if (isDisposed) co_return;
  // The player is held across the pause: a dispose meanwhile must not free it under us.
  SplashMediaPlayer& current = player();
  auto held = player_;
  // The controller may be destroyed while the pause is awaited, so the flag is written only if it
  // still exists. A pause that throws leaves isSkipped false.
  QPointer<SplashVideoController> self(this);
  co_await current.pause();
  if (self) isSkipped = true;
}

void SplashVideoController::dispose() {
  if (isDisposed) return;
  isDisposed = true;
  splashActiveControllers().erase(this);
  auto player = std::move(player_);
  player_.reset();
  if (!player) return;
  // The release can outlast the controller, so the coroutine takes the player by value and the
  // clock by reference and never touches this. The clock must still exist when the pause ends.
  Clock& clock = clock_;
  startDetached(
      [](std::shared_ptr<SplashMediaPlayer> p, Clock& c) -> QCoro::Task<void> {
        try {
          co_await p->pause();
        } catch (const std::exception&) {
          p->dispose();
          co_return;
        }
        co_await c.sleep(kSplashPlayerReleaseDelay);
        p->dispose();
      }(player, clock),
      nullptr, player);
}

// --- player view ---

SplashVideoPlayer::SplashVideoPlayer(SplashVideoController* controller, VideoConfig config,
                                     AssetSource source,
                                     std::function<void(qint64)> onDurationKnown, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      config_(config),
      source_(std::move(source)),
      onDurationKnown_(std::move(onDurationKnown)) {
  splashFillBlack(this, Qt::black);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Also while the window is held back: the video's first length is what releases it.
  QTimer::singleShot(0, this, [this] {
    // This timer and showEvent both lead to set-up; whichever comes first sets the flag, so only
    // one player is made.
    if (initialized_) return;
    initialized_ = true;
    initializePlayer();
  });
}

void SplashVideoPlayer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (initialized_) return;
  initialized_ = true;
  initializePlayer();
}

void SplashVideoPlayer::initializePlayer() {
  try {
    if (!controller_) throw std::logic_error("Cannot attach player to disposed controller");
    player_ = createSplashMediaPlayer();
    // Attached before it is configured, so that disposing the controller releases the player even
    // when open() throws below.
    controller_->attach(player_);
    player_->setHardwareDecoding(config_.hardwareDecoding);
    player_->setVolume(config_.volume);
    player_->setAudioTrackEnabled(config_.audioTrack);
    player_->setRepeat(config_.repeat);
    player_->open(source_.mediaAddress());
    // The player is shared with the controller and can outlive this widget, so both handlers hold
    // a guarded pointer instead of this.
    QPointer<SplashVideoPlayer> self(this);
    player_->onError([self](const QString& text) {
      if (self && !text.isEmpty()) self->showError(text);
    });
    player_->onDuration([self](qint64 durationMs) {
      if (self) self->onDuration(durationMs);
    });
  } catch (const std::exception& e) {
    showError(QStringLiteral("Failed to initialize video: ") + QString::fromUtf8(e.what()));
  }
}

void SplashVideoPlayer::onDuration(qint64 durationMs) {
  // Of the reports 0, 5000 and 5200 only 5000 gets through: zero is taken as no length yet, and
  // later changes must not build a second view or restart playback.
  if (durationMs == 0 || started_) return;
  started_ = true;
  // rebuild() reads started_, so the flag is set first. The view is in place before the callback
  // can show the window and before playback starts.
  rebuild();
  if (onDurationKnown_) onDurationKnown_(durationMs);
  if (player_) player_->play();
}

void SplashVideoPlayer::showError(const QString& text) {
  errorText_ = text;
  rebuild();
}

void SplashVideoPlayer::rebuild() {
  delete content_;
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  // errorText_ is never cleared, so an error stays on screen even if a length arrives later.
  if (errorText_) {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch();
    auto* icon = new QLabel(box);
    QPixmap picture(64, 64);
    picture.fill(Qt::transparent);
    {
      // The block ends the painter before the pixmap goes to the label. The round cap turns the
      // single point into a 6-pixel dot under the bar.
      QPainter painter(&picture);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setBrush(QColor(0xE5, 0x39, 0x35));
      painter.setPen(Qt::NoPen);
      painter.drawEllipse(4, 4, 56, 56);
      painter.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(32, 16, 32, 38);
      painter.drawPoint(32, 48);
    }
    icon->setPixmap(picture);
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(16);
    auto* title = new QLabel(QStringLiteral("Video Load Error"), box);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: bold;"));
    column->addWidget(title);
    column->addSpacing(8);
    auto* detail = new QLabel(*errorText_, box);
    // The text comes from the player or an exception, so it is shown literally instead of being
    // read as markup.
    detail->setTextFormat(Qt::PlainText);
    detail->setWordWrap(true);
    detail->setAlignment(Qt::AlignCenter);
    detail->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 70%); font-size: 14px;"));
    column->addWidget(detail);
    column->addStretch();
    content_ = box;
  } else if (started_ && player_) {
    content_ = player_->createView(this);
  } else {
    content_ = nullptr;
    return;
  }
  layout->addWidget(content_);
}

// --- splash view ---

SplashVideo::SplashVideo(AssetSource source, SplashVideoController* controller, VideoConfig config,
                         QColor backgroundColor, std::function<void()> onSourceLoaded, Clock& clock,
                         QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      onSourceLoaded_(std::move(onSourceLoaded)),
      clock_(clock) {
  splashFillBlack(this, backgroundColor);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  listenForSkip();
  QPointer<SplashVideo> self(this);
  player_ = new SplashVideoPlayer(
      controller, config, std::move(source),
      [self](qint64) {
        if (self && self->onSourceLoaded_) self->onSourceLoaded_();
      },
      this);
  layout->addWidget(player_);
}

// Defined here because the header only declares TimerHandle, and unique_ptr needs the complete
// type to destroy it.
SplashVideo::~SplashVideo() = default;

void SplashVideo::listenForSkip() {
  // isSkipped is a plain flag without a signal, so it is polled: a skip at 230 ms is noticed at
  // about 300 ms. Each check arms the next until the controller is skipped or gone.
  skipCheck_ = clock_.singleShot(kSplashSkipCheckPeriod, [this] {
    if (!controller_) return;
    if (controller_->isSkipped) {
      onSplashComplete();
      return;
    }
    listenForSkip();
  });
}

void SplashVideo::onSplashComplete() { completed_ = true; }

void SplashVideo::initialize() { splashFirstFrameDeferred() = true; }

void SplashVideo::resume() {
  if (!splashFirstFrameDeferred()) return;
  // Cleared before the callback runs, so a nested resume() returns at once. With no callback
  // installed only the flag changes, and one installed later is not called for this release.
  splashFirstFrameDeferred() = false;
  if (splashFirstFrameRelease()) splashFirstFrameRelease()();
}

bool SplashVideo::firstFrameDeferred() { return splashFirstFrameDeferred(); }

void SplashVideo::setFirstFrameRelease(std::function<void()> release) {
  splashFirstFrameRelease() = std::move(release);
}

void SplashVideo::resetForTests() {
  splashFirstFrameDeferred() = false;
  splashFirstFrameRelease() = nullptr;
}
