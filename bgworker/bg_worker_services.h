// The worker program's services: the background actions (`AppActionsBG`) built on the data
// folder (the store's locks held for the worker's life), their start-up snapshot and relay
// picture, and the operations families whose handlers the program registers.
// Tests shape the start-up with options: one that waits for a gate file to appear, or one that
// fails with a given text.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/attachments/app_actions_bg_attachment_send.h"
#include "core/proc/attachments/app_actions_bg_attachments.h"
#include "core/proc/attachments/app_actions_bg_prepare.h"
#include "core/proc/attachments/app_actions_bg_transfers.h"
#include "core/proc/bg/proc_bg_services.h"
#include "core/proc/channels/app_actions_bg_channels.h"
#include "core/proc/channels/app_actions_bg_share.h"
#include "core/proc/clear/app_actions_bg_clear.h"
#include "core/proc/debug/app_actions_bg_debug.h"
#include "core/proc/relays/app_actions_bg_relays.h"
#include "core/proc/settings/app_actions_bg_settings.h"
#include "core/proc/view/app_actions_bg_view.h"
#include "core/utilz/qlog.h"

struct BgWorkerOptions {
  // Where the store key file lives; the user's credential store or configuration directory
  // when empty.
  QString storeKeyDir;
  // The start-up waits until this file exists.
  QString startupGate;
  // The start-up fails with this text.
  std::optional<std::string> startupError;
  // Where every log line goes besides the background log file.
  LogSendPort logSendPort;
  // Errors that no caller waits for (the entry's guarded zone).
  std::function<void(const std::string& error)> uncaught;
  // Where the share relay listens ("host:port"); the default share relay when empty.
  std::string shareRelayAddress;
};

class BgWorkerServices : public ProcBgServices {
 public:
  explicit BgWorkerServices(BgWorkerOptions options);
  ~BgWorkerServices() override;

  QCoro::Task<void> create(std::string appDataDir) override;
  QCoro::Task<IsoInitResult> startupSnapshot() override;
  IsoRelayState relayState() override;
  QCoro::Task<void> purgeAllExpiredMessages() override;
  QCoro::Task<void> cleanupTempAttachments() override;

  // Each null until the start-up has finished.
  AppActionsBG* appActions() { return actions_.get(); }
  AppActionsBGSettings* settingsActions() {
    return actions_ ? actions_->settingsActions.get() : nullptr;
  }
  AppActionsBGClear* clearActions() { return actions_ ? actions_->clearActions.get() : nullptr; }
  AppActionsBGView* viewActions() { return actions_ ? actions_->viewActions.get() : nullptr; }
  AppActionsBGAttachments* attachmentActions() {
    return actions_ ? actions_->attachmentActions.get() : nullptr;
  }
  AppActionsBGTransfers* transferActions() {
    return actions_ ? actions_->transferActions.get() : nullptr;
  }
  AppActionsBGPrepare* prepareActions() {
    return actions_ ? actions_->prepareActions.get() : nullptr;
  }
  AppActionsBGAttachmentSend* attachmentSendActions() {
    return actions_ ? actions_->attachmentSendActions.get() : nullptr;
  }
  AppActionsBGDebug* debugActions() { return debug_.get(); }
  AppActionsBGChannels* channelActions() {
    return actions_ ? actions_->channelActions.get() : nullptr;
  }
  AppActionsBGShare* shareActions() { return actions_ ? actions_->shareActions.get() : nullptr; }
  AppActionsBGRelays* relayActions() { return actions_ ? actions_->relayActions.get() : nullptr; }
  // Where the notifications go (set before the start-up, by the worker program).
  void setUISender(AppActionsBGClear::Send send) { toUI_ = std::move(send); }

 private:
  BgWorkerOptions options_;
  AppActionsBGClear::Send toUI_;
  std::unique_ptr<AppActionsBG> actions_;
  // Destroyed before the actions, whose services it uses.
  std::unique_ptr<AppActionsBGDebug> debug_;
};
