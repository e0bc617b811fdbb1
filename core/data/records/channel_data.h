// One chat space (channel) as the background worker keeps it: identity, name and aliases,
// members, the local user's own member entry, the cipher settings (fixed for the channel's
// life), the relay pool that carries it, notification and sharing flags, tags, dates, the
// names of its reaction and attachment boxes, media settings, message lifetime, the invites
// made for it and its logical message clock.
//
// Every key of the channel derives from its `uuid`, so no text form or log line shows it:
// logs name a channel by its dbid or name. The map form crosses between the workers and
// travels in share packages, so its keys and value forms are a wire format.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/records/channel_share_invite_data.h"
#include "core/data/records/media_settings_data.h"
#include "core/data/records/record_adapter.h"
#include "core/data/records/somebody_data.h"
#include "core/data/records/zaq_data.h"
#include "vessa/vessa_object.h"

using ShareInviteList = std::vector<std::shared_ptr<ChannelShareInviteData>>;

class ChannelData : public vessa::VessaObject {
 public:
  static constexpr const char* kTypeName = "ChannelData";
  // Texts announced to relays are cut to this many characters (UTF-16 code units).
  static constexpr size_t kNotifyAliasLength = 32;

  // Every field; the absent ones are filled by the constructor as noted.
  struct Fields {
    int64_t dbid = -1;                  // -1 until the store gives it one
    std::optional<std::string> uuid{};  // a fresh id when absent
    std::string name{};
    std::optional<std::string> alias{};
    int64_t newMsgCount = 0;
    std::vector<std::shared_ptr<SomebodyData>> others{};
    std::vector<int64_t> othersDbIdList{};
    std::shared_ptr<SomebodyData> me{};  // a placeholder member when null
    std::shared_ptr<ZAQData> zaq{};      // required
    int64_t relayPoolDbid = -1;
    bool notifyEnable = false;
    bool isAdmin = false;
    bool notifyEnabledUser = false;
    bool shareEnabled = true;
    std::optional<std::string> notifyAlias{};
    std::optional<vessa::DateTime> timestamp{};  // now when absent
    std::optional<std::string> tags{};
    std::optional<vessa::DateTime> lastSeenDate{};
    bool isReadOnly = false;
    std::optional<std::string> reactionsBoxCuid{};    // a fresh id when absent
    std::optional<std::string> attachmentsBoxCuid{};  // a fresh id when absent
    std::shared_ptr<MediaSettingsData> media{};
    std::optional<int64_t> msgLifecycleDays{};
    std::optional<ShareInviteList> shareInvites{};
    int64_t maxSeenClock = 0;
    std::vector<std::string> appliedClears{};
    std::vector<std::string> clearedMessages{};
  };

  explicit ChannelData(Fields fields);

  struct BlankArgs {
    bool isAdmin = false;
    std::string name{};
    bool notifyEnable = false;
    bool notifyEnabledUser = false;
    int64_t relayPoolDbid = -1;
    bool shareEnabled = true;
    std::optional<std::string> notifyAlias{};
    std::optional<std::string> tags{};
    std::optional<std::string> uuid{};
  };
  // A new channel before the store adds it: dbid -1, new cipher settings, created now, no
  // members, `notifyAlias` cut to 32 characters, the given uuid or a fresh one.
  static std::shared_ptr<ChannelData> blank(const BlankArgs& args);

  // Defaults for every key but "name". Any failure is logged and raised again; nothing is
  // half-built.
  static std::shared_ptr<ChannelData> fromMap(const vessa::Map& map);
  // Every field but `maxSeenClock`, `appliedClears` and `clearedMessages`; dates as
  // milliseconds since the epoch.
  vessa::Map toMap() const;
  // Applies the changed keys in place, in a fixed order. "zaq" is never applied (a warning
  // is logged and the other keys still apply); identity, member list, pool, creation time,
  // box names and invites are not changed this way. A wrong kind raises RecordTypeError at
  // its key; the keys before it stay applied.
  void updateFromMap(const vessa::Map& map);

  struct Patch {
    std::optional<int64_t> dbid{};
    std::optional<bool> isReadOnly{};
    std::optional<int64_t> relayPoolDbid{};
  };
  // A copy with those replaced. Members, `me`, `zaq`, `media` and the invites are the same
  // objects as this record's.
  std::shared_ptr<ChannelData> copyWith(const Patch& patch) const;
  std::shared_ptr<ChannelData> copyWith() const { return copyWith(Patch{}); }

  // The copy that goes into a share package: identity, name, cipher and media settings and
  // sharing flag, announced notifications as the admin set them, and nothing local.
  static std::shared_ptr<ChannelData> sanitize(const ChannelData& channel, bool keepTags);
  // Keeps only the built-in tags, trimmed, in their order; none when none is left.
  static std::optional<std::string> sanitizeTags(const std::optional<std::string>& tags);

  // The name cut to 32 characters while the admin announces notifications, else none.
  std::optional<std::string> adminNotifyAlias() const;
  // The first entry of `others` with that uuid; `me` and members kept by dbid are not searched.
  std::shared_ptr<SomebodyData> getSomebodyByUuid(const std::string& uuid) const;

  // "|name  alias  dbid  newMsgCount  others  othersDbIds  relayPoolDbid|".
  std::string toString() const override;
  // A one-line dump for the developer command.
  std::string toStringAll() const;
  // The text form of each entry of `others`, each followed by two blanks.
  std::string usersToStr() const;

  int64_t dbid;
  std::string uuid;
  std::string name;
  std::optional<std::string> alias;  // the local user's alias in this channel
  int64_t newMsgCount;
  std::vector<std::shared_ptr<SomebodyData>> others;  // members kept inside the record
  std::vector<int64_t> othersDbIdList;                // members kept in the people box
  std::shared_ptr<SomebodyData> me;
  std::shared_ptr<ZAQData> zaq;
  int64_t relayPoolDbid;
  bool notifyEnable;  // announced by the channel's admin
  bool isAdmin;
  bool notifyEnabledUser;  // wanted by the local user
  bool shareEnabled;
  std::optional<std::string> notifyAlias;
  vessa::DateTime timestamp;
  std::optional<std::string> tags;  // comma-separated
  std::optional<vessa::DateTime> lastSeenDate;
  bool isReadOnly;
  std::string reactionsBoxCuid;
  std::string attachmentsBoxCuid;
  std::shared_ptr<MediaSettingsData> media;
  // Absent, 0 or less keeps messages for ever.
  std::optional<int64_t> msgLifecycleDays;
  std::optional<ShareInviteList> shareInvites;
  // The highest logical clock value sent or seen. Local only: not in the map form.
  int64_t maxSeenClock;
  // The clears of the channel's history applied here, oldest first, in the form
  // core/proc/clear/clear_mark.h writes. They outlive the history they cleared, so that a
  // clear that comes again is known. Local only: not in the map form.
  std::vector<std::string> appliedClears;
  // The newest messages of other members those clears removed, as "<sender>#<counter>", so
  // that a copy of one that comes later (through another relay, or replayed) is known.
  // Local only.
  std::vector<std::string> clearedMessages;
};

class ChannelDataAdapter : public RecordAdapter<ChannelData> {
 public:
  static constexpr int kFieldCount = 27;
  ChannelDataAdapter();

 protected:
  std::shared_ptr<ChannelData> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const ChannelData& record) const override;
};

void registerChannelDataAdapter(vessa::TypeRegistryImpl& registry);
