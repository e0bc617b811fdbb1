// A splash media player that never loads and never fails: pages over it complete without the
// video (or a test reports the source as loaded itself).
#pragma once

#include "splash_video/splash_media_player.h"

namespace vornel_test {

class SilentSplashPlayer final : public SplashMediaPlayer {
 public:
  void setHardwareDecoding(bool) override {}
  void setVolume(int) override {}
  void setAudioTrackEnabled(bool) override {}
  void setRepeat(bool) override {}
  void open(const QString&) override {}
  void play() override {}
  QCoro::Task<void> pause() override { co_return; }
  void dispose() override {}
  void onError(std::function<void(const QString&)>) override {}
  void onDuration(std::function<void(qint64)>) override {}
  QWidget* createView(QWidget* parent) override { return new QWidget(parent); }
};

}  // namespace vornel_test
