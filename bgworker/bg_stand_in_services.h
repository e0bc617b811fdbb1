// The start-up the worker program runs until the background actions exist: it opens the
// record store on the data folder (holding its locks for the worker's life) and builds the
// start-up snapshot from the settings records. Tests shape it with options: a start-up that
// waits for a gate file to appear, or one that fails with a given text.
#pragma once

#include <QtCore/QString>
#include <memory>
#include <optional>
#include <string>

#include "core/data/my_vessa.h"
#include "core/proc/bg/proc_bg_services.h"

struct BgStandInOptions {
  // Where the store key file lives; the user's credential store or configuration directory
  // when empty.
  QString storeKeyDir;
  // The start-up waits until this file exists.
  QString startupGate;
  // The start-up fails with this text.
  std::optional<std::string> startupError;
};

class BgStandInServices : public ProcBgServices {
 public:
  explicit BgStandInServices(BgStandInOptions options);
  ~BgStandInServices() override;

  QCoro::Task<void> create(std::string appDataDir) override;
  QCoro::Task<IsoInitResult> startupSnapshot() override;
  IsoRelayState relayState() override;
  QCoro::Task<void> purgeAllExpiredMessages() override;
  QCoro::Task<void> cleanupTempAttachments() override;

 private:
  BgStandInOptions options_;
  std::unique_ptr<MyVessa> store_;
};
