// What the worker's entry needs of the background services: their start-up, the start-up
// snapshot, the start-up purge and the temporary-file clean-up. The background actions
// implement it; until they exist the worker program supplies a start-up of its own, and tests
// supply theirs.
#pragma once

#include <QCoro/QCoroTask>
#include <string>

#include "core/proc/cmd/iso_cmds.h"

class ProcBgServices {
 public:
  virtual ~ProcBgServices() = default;

  // Builds and starts every background service on the data folder. A failure ends the
  // start-up; the entry's guarded zone reports it.
  virtual QCoro::Task<void> create(std::string appDataDir) = 0;
  // The start-up snapshot of a fresh worker (called after `create`).
  virtual QCoro::Task<IsoInitResult> startupSnapshot() = 0;
  // The whole relay picture, sent after the snapshot.
  virtual IsoRelayState relayState() = 0;
  // Deletes messages past their channel's lifetime.
  virtual QCoro::Task<void> purgeAllExpiredMessages() = 0;
  // Deletes the temporary decrypted copies of attachments.
  virtual QCoro::Task<void> cleanupTempAttachments() = 0;
};
