// The media player behind the splash video. The application's is Qt Multimedia's; tests give a
// fake through `setSplashMediaPlayerFactory`.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <functional>
#include <memory>

class QWidget;

class SplashMediaPlayer {
 public:
  virtual ~SplashMediaPlayer() = default;

  virtual void setHardwareDecoding(bool on) = 0;
  virtual void setVolume(int volume) = 0;
  // No audio track: the video never sounds, at any volume.
  virtual void setAudioTrackEnabled(bool on) = 0;
  virtual void setRepeat(bool repeat) = 0;
  // Opens the media ("asset:///<path>" for an asset) without starting playback.
  virtual void open(const QString& mediaAddress) = 0;
  virtual void play() = 0;
  virtual QCoro::Task<void> pause() = 0;
  // Frees the player; nothing plays afterwards.
  virtual void dispose() = 0;

  // Error texts and lengths (milliseconds), as the player reports them.
  virtual void onError(std::function<void(const QString&)> handler) = 0;
  virtual void onDuration(std::function<void(qint64)> handler) = 0;

  // The view that shows the picture stretched to fill, black behind it, without controls.
  virtual QWidget* createView(QWidget* parent) = 0;
};

using SplashMediaPlayerFactory = std::function<std::shared_ptr<SplashMediaPlayer>()>;
// Every splash view creates its player through this; an empty factory restores Qt Multimedia's.
void setSplashMediaPlayerFactory(SplashMediaPlayerFactory factory);
std::shared_ptr<SplashMediaPlayer> createSplashMediaPlayer();
