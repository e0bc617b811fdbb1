// One invite made when the user shared a channel: which channel, the invite code, whom it was
// meant for, how long it stays valid and when it was made. Kept in the channel record's
// invite list.
//
// The invite code (`uuid`) is an access secret: whoever has it can fetch the channel's share
// package. It is in the stored and the map form (the user may copy it again) but never in
// the text form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/data/records/record_adapter.h"
#include "core/data/records/share_type.h"

class ChannelShareInviteData : public vessa::Object {
 public:
  static constexpr const char* kTypeName = "ChannelShareInviteData";

  ChannelShareInviteData(int64_t channelDbid, std::string uuid, ShareType shareType,
                         int64_t expirationMinutes, vessa::DateTime createdAt);

  // All five keys required ("uuid" a text, the others integers, "createdAt" milliseconds
  // since the epoch): RecordTypeError for a missing, null or mistyped key, RecordFormatError
  // for a "shareType" outside 0 to 2 or a "createdAt" outside the range of dates.
  static std::shared_ptr<ChannelShareInviteData> fromMap(const vessa::Map& map);
  // As fromMap, but every key has a default: "channelDbid" -1, "uuid" empty, "shareType" 0,
  // "expirationMinutes" 0, "createdAt" 0. How a channel's map form reads its invites.
  static std::shared_ptr<ChannelShareInviteData> fromMapWithDefaults(const vessa::Map& map);
  // "channelDbid", "uuid", "shareType" (position), "expirationMinutes", "createdAt" (ms).
  vessa::Map toMap() const;

  // `createdAt` plus `expirationMinutes` minutes.
  vessa::DateTime expirationDateTime() const;
  // Later than the expiration; at the very instant of it the invite is still valid.
  bool isExpired() const;
  bool isExpired(const vessa::DateTime& now) const;
  // "15m", "1h", "1h 30m", "24h".
  std::string durationString() const;

  // Names the record, the share type's label, the minutes and the creation time; never the
  // invite code.
  std::string toString() const override;

  int64_t channelDbid;
  std::string uuid;  // the invite code
  ShareType shareType;
  int64_t expirationMinutes;
  vessa::DateTime createdAt;
};

class ChannelShareInviteDataAdapter : public RecordAdapter<ChannelShareInviteData> {
 public:
  static constexpr int kFieldCount = 5;
  ChannelShareInviteDataAdapter();

 protected:
  std::shared_ptr<ChannelShareInviteData> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const ChannelShareInviteData& record) const override;
};

void registerChannelShareInviteDataAdapter(vessa::TypeRegistryImpl& registry);
