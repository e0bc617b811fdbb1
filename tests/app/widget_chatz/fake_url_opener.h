// A URL opener that records what it was asked to open, set as the platform's for a test's
// lifetime.
#pragma once

#include <QtCore/QUrl>
#include <memory>
#include <vector>

#include "app/ui_utilz/platform_services.h"

namespace chat_test {

class FakeUrlOpener final : public UrlOpenerService {
 public:
  std::vector<QUrl> opened;
  bool openUrl(const QUrl& url) override {
    opened.push_back(url);
    return true;
  }
  bool openFile(const QString&) override { return false; }
};

// Installs a FakeUrlOpener and puts the previous opener back when it goes.
class ScopedFakeUrlOpener {
 public:
  ScopedFakeUrlOpener() : saved_(PlatformServices::instance().urlOpener) {
    PlatformServices::instance().urlOpener = opener;
  }
  ~ScopedFakeUrlOpener() { PlatformServices::instance().urlOpener = saved_; }
  ScopedFakeUrlOpener(const ScopedFakeUrlOpener&) = delete;
  ScopedFakeUrlOpener& operator=(const ScopedFakeUrlOpener&) = delete;

  std::shared_ptr<FakeUrlOpener> opener = std::make_shared<FakeUrlOpener>();

 private:
  std::shared_ptr<UrlOpenerService> saved_;
};

}  // namespace chat_test
