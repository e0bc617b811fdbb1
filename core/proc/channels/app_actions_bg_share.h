// Sharing a channel in the background worker: publishing its share package under an invite
// code on the share relay, fetching a package by its code into the pending slot, accepting or
// declining it, importing it into the store and the live state, the report to the UI, and the
// channel's invites and details.
//
// A package leaves sealed with a key derived from the invite code and is stored under a lookup
// id derived from it on its own label: the share relay never sees the code, the channel uuid
// or any text of the package.
//
// A package fetched by invite code is outside input, so it is checked before it is shown: it
// must hold exactly one channel, every relay must have an address that can be dialled, its
// pool may name only relays of the package, and the channel's local fields (admin, read-only,
// unread count, members, invites, alias, lifetime) start as a newcomer's. Seed packages that
// the device makes itself import through `importSharePkg` without these rules.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/proc/cmd/iso_cmd.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/share/share_pkg_result.h"
#include "core/share/share_pkg_tools.h"
#include "vessa/value.h"

class ChannelData;
class ConnState;
class MyVessa;
class ProcBgEntry;
class ProcBgMsg;
class RelayData;
class SharePkgData;

// What a fetch found: the channel shown to the user (none on failure), the outcome and a text.
struct SharedChannelFetch {
  std::shared_ptr<ChannelData> channel;
  SharePkgResult result = SharePkgResult::error;
  std::string message;
};

class AppActionsBGShare {
 public:
  using Send = std::function<void(const IsoCmd& message)>;
  // The snapshot of a stored channel for the UI (none on failure).
  using ChannelSnapshot = std::function<std::optional<vessa::Map>(const ChannelData& channel)>;
  // The record of the share relay, made afresh for every share or fetch.
  using ShareRelay = std::function<RelayData()>;

  // Every reference outlives this object. `toUI` carries the unsolicited import report.
  AppActionsBGShare(MyVessa& store, ConnState& conn, ProcBgMsg& engine, Send toUI,
                    ChannelSnapshot snapshot, ShareRelay shareRelay,
                    Clock& clock = Clock::system());
  ~AppActionsBGShare();

  static void registerHandlers(ProcBgEntry& entry, std::function<AppActionsBGShare*()> actions);

  // ---- sharing ----
  // (success, error text: empty on success).
  QCoro::Task<std::pair<bool, std::string>> shareChannel(int64_t channelDbid,
                                                         std::string inviteCode, int64_t shareType,
                                                         int64_t expirationMinutes,
                                                         vessa::DateTime createdAt, bool keepTags);
  // Drops the channel's expired invites, appends the new one and stores the channel; errors
  // are logged only.
  void persistShareInvite(ChannelData& channel, int64_t channelDbid, vessa::DateTime createdAt,
                          int64_t expirationMinutes, int64_t shareType,
                          const std::string& inviteCode);

  // ---- receiving ----
  // Fetches, opens and checks the package; a usable one becomes the pending package.
  QCoro::Task<SharedChannelFetch> getSharedChannel(std::string inviteCode);
  // The package against the device's live channels, pools and relays. The pending package is
  // held in this form: the matched relays take their priority ids only on accept.
  std::pair<DedupResult, SharePkgResult> procSharedPkgDedup(const SharePkgData& pkg);
  // Declining drops the package and reports an empty result; an accept without a pending
  // package reports kNoPendingInviteText as its error. Accepting imports the package with a
  // fresh own member and fresh relay client ids; a failed import throws, and the handler's
  // failure reply carries the reason.
  static constexpr const char* kNoPendingInviteText = "No invite is waiting to be joined";
  QCoro::Task<void> setSharedChannelAccept(bool accept, std::optional<std::string> channelAlias,
                                           std::optional<std::string> notifyAlias,
                                           std::optional<bool> notifyEnabled);
  // Stores the checked package, builds its live state and reports it to the UI; the stored
  // package. Throws when the store refuses it.
  QCoro::Task<std::shared_ptr<SharePkgData>> procSharePkgComplete(
      std::shared_ptr<SharePkgData> pkg);
  QCoro::Task<bool> procSharePkgState(std::shared_ptr<SharePkgData> pkg, bool newPool);
  bool procSharePkgUI(const SharePkgData& pkg);
  // The path of the device's own seed packages: de-duplication, then the import with the
  // package's channels as they are (no one-channel rule, no newcomer reset) and an own ratchet
  // state for each. The stored package and `success`, or none and the refusing result.
  QCoro::Task<std::pair<std::shared_ptr<SharePkgData>, SharePkgResult>> importSharePkg(
      std::shared_ptr<SharePkgData> pkg);

  // The invite rules above; throws std::invalid_argument with the reason. Changes `pkg`.
  static void checkInvitePackage(SharePkgData& pkg);

  bool hasPendingSharePkg() const { return pendingSharePkg_.has_value(); }

  // ---- handlers: each sends its reply through `reply` ----
  QCoro::Task<void> shareChannelCmd(const ShareChannelCmd& cmd, Send reply);
  QCoro::Task<void> getSharedChannelCmd(const GetSharedChannelCmd& cmd, Send reply);
  QCoro::Task<void> setSharedChannelConfirmationCmd(const SetSharedChannelConfirmationCmd& cmd,
                                                    Send reply);
  QCoro::Task<void> getChannelDetailsCmd(const GetChannelDetailsCmd& cmd, Send reply);

 private:
  QCoro::Task<void> initializeRatchets(const SharePkgData& stored);

  MyVessa& store_;
  ConnState& conn_;
  ProcBgMsg& engine_;
  Send toUI_;
  ChannelSnapshot snapshot_;
  ShareRelay shareRelay_;
  Clock& clock_;
  std::optional<DedupResult> pendingSharePkg_;
  TaskScope scope_{"AppActionsBGShare"};
};
