/*
 * Turns share invites into maps and stored fields and back, and works out when an invite ends. Two
 * map readers differ in strictness but share the range check on the share type, so neither yields
 * an unknown one. Both `isExpired` forms rest on `expirationDateTime`, which is computed from the
 * creation time and the lifetime at each call and not stored.
 */
#include "core/data/records/channel_share_invite_data.h"

#include <limits>

#include "core/data/records/record_map.h"
#include "core/data/records/record_time.h"
#include "core/data/records/record_types.h"

namespace {

constexpr int64_t kMicrosPerMinute = 60'000'000;

// The map form carries the share type as a bare integer, so it is checked before it becomes an
// enum value. The lenient reader passes through here as well: it supplies 0 for a missing key but
// still raises for a 3.
ShareType shareTypeOf(int64_t index) {
  auto type = shareTypeAt(index);
  if (!type) throw RecordFormatError("ChannelShareInviteData: \"shareType\" outside 0 to 2");
  return *type;
}

}  // namespace

ChannelShareInviteData::ChannelShareInviteData(int64_t channelDbid, std::string uuid,
                                               ShareType shareType, int64_t expirationMinutes,
                                               vessa::DateTime createdAt)
    : channelDbid(channelDbid),
      uuid(std::move(uuid)),
      shareType(shareType),
      expirationMinutes(expirationMinutes),
      createdAt(createdAt) {}

std::shared_ptr<ChannelShareInviteData> ChannelShareInviteData::fromMap(const vessa::Map& map) {
  RecordMap m(map, kTypeName);
  // The values are function arguments, whose order of evaluation C++ leaves open, so with several
  // bad keys it is not fixed which one the error names.
  return std::make_shared<ChannelShareInviteData>(
      m.required<int64_t>("channelDbid"), m.required<std::string>("uuid"),
      shareTypeOf(m.required<int64_t>("shareType")), m.required<int64_t>("expirationMinutes"),
      RecordTime::localFromMillis(m.required<int64_t>("createdAt")));
}

std::shared_ptr<ChannelShareInviteData> ChannelShareInviteData::fromMapWithDefaults(
    const vessa::Map& map) {
  RecordMap m(map, kTypeName);
  // A map with neither "createdAt" nor "expirationMinutes" ends at the epoch itself, so such an
  // invite reads as long expired and not as one without an end.
  return std::make_shared<ChannelShareInviteData>(
      m.valueOr<int64_t>("channelDbid", -1), m.valueOr<std::string>("uuid", ""),
      shareTypeOf(m.valueOr<int64_t>("shareType", 0)), m.valueOr<int64_t>("expirationMinutes", 0),
      RecordTime::localFromMillis(m.valueOr<int64_t>("createdAt", 0)));
}

vessa::Map ChannelShareInviteData::toMap() const {
  // The share type is written as its enum position, so reordering the enum would change the
  // meaning of maps already written.
  return {{"channelDbid", channelDbid},
          {"uuid", uuid},
          {"shareType", static_cast<int>(shareType)},
          {"expirationMinutes", expirationMinutes},
          {"createdAt", RecordTime::toMillis(createdAt)}};
}

vessa::DateTime ChannelShareInviteData::expirationDateTime() const {
  // Saturates instead of overflowing for absurd lifetimes.
  int64_t span = 0;
  int64_t micros = 0;
  // The `||` keeps the addition from running on a product that has already overflowed. The product
  // overflows from 153,722,867,281 minutes on. An addition overflows only when both sides have the
  // same sign, so in either case the sign of the lifetime tells which limit to take. Normally 90
  // minutes add 5,400,000,000 microseconds.
  if (__builtin_mul_overflow(expirationMinutes, kMicrosPerMinute, &span) ||
      __builtin_add_overflow(createdAt.micros, span, &micros))
    micros = expirationMinutes < 0 ? std::numeric_limits<int64_t>::min()
                                   : std::numeric_limits<int64_t>::max();
  return vessa::DateTime{micros, createdAt.utc};
}

bool ChannelShareInviteData::isExpired() const { return isExpired(RecordTime::now()); }

bool ChannelShareInviteData::isExpired(const vessa::DateTime& now) const {
  // Compares the instants alone; the `utc` flag has no effect. An end saturated at the largest
  // value can never be passed, so such an invite does not expire.
  return now.micros > expirationDateTime().micros;
}

std::string ChannelShareInviteData::durationString() const {
  // 90 minutes give 1 hour and a rest of 30, "1h 30m"; 45 give "45m" and 1440 give "24h", as there
  // is no unit above hours. A lifetime of 0 takes the first branch and reads "0m".
  int64_t hours = expirationMinutes / 60;
  int64_t rest = ((expirationMinutes % 60) + 60) % 60;
  if (hours == 0) return std::to_string(rest) + "m";
  if (rest == 0) return std::to_string(hours) + "h";
  return std::to_string(hours) + "h " + std::to_string(rest) + "m";
}

std::string ChannelShareInviteData::toString() const {
  return "ChannelShareInviteData(shareType: " + shareTypeLabel(shareType) +
         ", expirationMinutes: " + std::to_string(expirationMinutes) +
         ", createdAt: " + RecordTime::text(createdAt) + ")";
}

ChannelShareInviteDataAdapter::ChannelShareInviteDataAdapter()
    : RecordAdapter(typeIdOf(RecordType::ChannelShareInviteData), kFieldCount) {}

std::shared_ptr<ChannelShareInviteData> ChannelShareInviteDataAdapter::fromFields(
    const RecordFields& f) const {
  // All five positions are required, so a stored invite gets no defaults, unlike one read through
  // `fromMapWithDefaults`.
  return std::make_shared<ChannelShareInviteData>(
      f.required<int64_t>(0), f.required<std::string>(1), f.required<ShareType>(2),
      f.required<int64_t>(3), f.required<vessa::DateTime>(4));
}

std::vector<RecordField> ChannelShareInviteDataAdapter::toFields(
    const ChannelShareInviteData& r) const {
  // The creation time is stored as a date value, whereas the map form reduces it to milliseconds.
  return {{0, r.channelDbid},
          {1, r.uuid},
          {2, toValue(r.shareType)},
          {3, r.expirationMinutes},
          {4, r.createdAt}};
}

void registerChannelShareInviteDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<ChannelShareInviteData>(
      std::make_shared<ChannelShareInviteDataAdapter>());
}
