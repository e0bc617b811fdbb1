// The start-up the worker program runs until the background actions exist: it opens the
// record store on the data folder (holding its locks for the worker's life), builds the
// start-up snapshot from the settings records and carries the settings, people, clearing,
// paging and viewing commands over the store (channels looked up in the store's own channel
// map; stored messages read back by a stand-in decrypter until the message engine runs here),
// and the attachment reading, export, delete, retry and cancel commands over the store's
// attachment records and files (without relay pools here, so a retry or cancel answers that
// no relay is connected). Tests shape it with options: a start-up that waits for a gate file
// to appear, or one that fails with a given text.
#pragma once

#include <QtCore/QString>
#include <memory>
#include <optional>
#include <string>

#include "bgworker/stand_in_msg_decrypter.h"
#include "core/data/my_vessa.h"
#include "core/proc/attachments/app_actions_bg_attachments.h"
#include "core/proc/attachments/app_actions_bg_transfers.h"
#include "core/proc/bg/proc_bg_services.h"
#include "core/proc/clear/app_actions_bg_clear.h"
#include "core/proc/settings/app_actions_bg_settings.h"
#include "core/proc/view/app_actions_bg_view.h"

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

  // Null until the start-up has opened the store.
  AppActionsBGSettings* settingsActions() { return settings_.get(); }
  // Null until the start-up has opened the store. Without a message engine a clear for
  // everyone sends no notice (logged) and clears this device after the flush limit.
  AppActionsBGClear* clearActions() { return clear_.get(); }
  // Null until the start-up has opened the store.
  AppActionsBGView* viewActions() { return view_.get(); }
  AppActionsBGAttachments* attachmentActions() { return attachments_.get(); }
  AppActionsBGTransfers* transferActions() { return transfers_.get(); }
  // Where the clear and reload notifications go (set by the worker's entry).
  void setUISender(AppActionsBGClear::Send send) { toUI_ = std::move(send); }

 private:
  BgStandInOptions options_;
  std::unique_ptr<MyVessa> store_;
  std::unique_ptr<AppActionsBGSettings> settings_;
  std::unique_ptr<AppActionsBGClear> clear_;
  std::unique_ptr<StandInMsgDecrypter> decrypter_;
  std::unique_ptr<AppActionsBGView> view_;
  std::unique_ptr<AppActionsBGTransfers> transfers_;
  std::unique_ptr<AppActionsBGAttachments> attachments_;
  AppActionsBGClear::Send toUI_;
};
