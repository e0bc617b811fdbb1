/*
 * Builds channel records and converts them between objects, the map form and the indexed fields of
 * the store. `blank`, `fromMap`, `sanitize` and the adapter's `fromFields` all go through the
 * `Fields` constructor, which fills absent ids, the creation time and the own member, and refuses
 * a record without cipher settings. `copyWith` duplicates the finished object instead, so it keeps
 * the ids. `toMap` and `fromMap` agree by key name, `toFields` and `fromFields` by index number,
 * so a change on one side of a pair needs the same change on the other. `updateFromMap` changes a
 * record in place, key by key.
 */
#include "core/data/records/channel_data.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "core/data/records/record_map.h"
#include "core/data/records/record_time.h"
#include "core/data/records/record_types.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/log_text.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// `sanitizeTags` compares against these by exact bytes, so "work" or "Ultra  Secure" with two
// blanks does not match. Changing a spelling here makes the tags already kept under the old one
// drop out of sanitized copies.
constexpr std::array<std::string_view, 8> kBuiltInTags{
    "Starred", "Friends", "Family", "Work", "Ultra Secure", "School", "Important", "Archive"};

// What a map without a creation time gets: one fixed date, so that every member reading the
// same share package agrees on it.
constexpr int64_t kDefaultTimestampMicros = 1'764'892'800'000'000;  // 2025-12-05T00:00:00Z

// Each call draws a new id, so two records that lack an own member never end up with the same
// placeholder.
std::shared_ptr<SomebodyData> placeholderMember() {
  return std::make_shared<SomebodyData>(-1, IdUtilz::cuid2());
}

// The first `limit` UTF-16 code units of a UTF-8 text, never splitting a character.
std::string cutUtf16(const std::string& text, size_t limit) {
  // Counts UTF-16 units while walking UTF-8 bytes: `units` is measured against the limit, `i` is
  // the byte offset at which to cut.
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the character: 0x41 is one byte, 0xC3 starts two, 0xE2
    // three and 0xF0 four. Only the four-byte characters lie beyond U+FFFF and need a surrogate
    // pair, hence a width of 2 units.
    size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    size_t width = bytes == 4 ? 2 : 1;
    // Checked before the character is counted, so a pair that does not fit whole is left out. With
    // a limit of 32, 31 letters followed by an emoji give 31 + 2 = 33, and the result ends after
    // the 31 letters.
    if (units + width > limit) break;
    units += width;
    i += bytes;
  }
  // A text that ends inside a character can carry `i` past its last byte, so the cut is bounded by
  // the size.
  return text.substr(0, std::min(i, text.size()));
}

// Strips the six ASCII blanks from both ends. The result is a view into the caller's text and must
// not outlive it.
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  // `b` was found, so at least one other character exists and the search from the end cannot fail.
  // For " Work " this is substr(1, 4 - 1 + 1), "Work".
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

// A missing "others" gives an empty list. Otherwise each entry is read as a map and the order of
// the list is kept; the key is passed along with each entry because an entry has no key of its
// own.
std::vector<std::shared_ptr<SomebodyData>> membersFromMap(const RecordMap& m) {
  std::vector<std::shared_ptr<SomebodyData>> out;
  if (!m.has("others")) return out;
  for (const auto& e : m.given<vessa::List>("others"))
    out.push_back(SomebodyData::fromMap(m.as<vessa::Map>("others", e)));
  return out;
}

// Keeps "no list" apart from an empty list: the first stays absent, the second becomes a list
// without entries. `invitesToValue` keeps the same distinction on the way back, so a round trip
// does not turn one into the other.
std::optional<ShareInviteList> invitesFromMap(const RecordMap& m) {
  auto list = m.optional<vessa::List>("shareInvites");
  if (!list) return std::nullopt;
  ShareInviteList out;
  for (const auto& e : *list)
    out.push_back(ChannelShareInviteData::fromMapWithDefaults(m.as<vessa::Map>("shareInvites", e)));
  return out;
}

// A person map, or a placeholder member for null.
std::shared_ptr<SomebodyData> memberOrPlaceholder(const RecordMap& m, const char* key) {
  auto map = m.optional<vessa::Map>(key);
  return map ? SomebodyData::fromMap(*map) : placeholderMember();
}

// Anything but a map counts as no media settings and raises nothing, unlike the typed readers
// around it. In `updateFromMap` this means that a "media" key holding something else clears the
// settings.
std::shared_ptr<MediaSettingsData> mediaOrNone(const RecordMap& m) {
  const vessa::Value* v = m.present("media");
  return (v && v->isMap()) ? MediaSettingsData::fromMap(v->asMap()) : nullptr;
}

vessa::Value invitesToValue(const std::optional<ShareInviteList>& invites) {
  if (!invites) return {};
  vessa::List out;
  for (const auto& i : *invites) out.push_back(i->toMap());
  return out;
}

}  // namespace

// Takes the fields by value, so a caller's temporary is moved through to the members without
// copying its strings and lists. Texts are stored as given; cutting `notifyAlias` is left to the
// callers that need it.
ChannelData::ChannelData(Fields f)
    : dbid(f.dbid),
      uuid(f.uuid ? std::move(*f.uuid) : IdUtilz::cuid2()),
      name(std::move(f.name)),
      alias(std::move(f.alias)),
      newMsgCount(f.newMsgCount),
      others(std::move(f.others)),
      othersDbIdList(std::move(f.othersDbIdList)),
      me(f.me ? std::move(f.me) : placeholderMember()),
      zaq(std::move(f.zaq)),
      relayPoolDbid(f.relayPoolDbid),
      notifyEnable(f.notifyEnable),
      isAdmin(f.isAdmin),
      notifyEnabledUser(f.notifyEnabledUser),
      shareEnabled(f.shareEnabled),
      notifyAlias(std::move(f.notifyAlias)),
      timestamp(f.timestamp.value_or(RecordTime::now())),
      tags(std::move(f.tags)),
      lastSeenDate(f.lastSeenDate),
      isReadOnly(f.isReadOnly),
      reactionsBoxCuid(f.reactionsBoxCuid ? std::move(*f.reactionsBoxCuid) : IdUtilz::cuid2()),
      attachmentsBoxCuid(f.attachmentsBoxCuid ? std::move(*f.attachmentsBoxCuid)
                                              : IdUtilz::cuid2()),
      media(std::move(f.media)),
      msgLifecycleDays(f.msgLifecycleDays),
      shareInvites(std::move(f.shareInvites)),
      maxSeenClock(f.maxSeenClock),
      appliedClears(std::move(f.appliedClears)),
      clearedMessages(std::move(f.clearedMessages)) {
  // Tests the member, because `f.zaq` has been moved from by now. Throwing here means no record
  // exists without cipher settings at construction, which `toMap` relies on when it calls
  // `zaq->toMap()` without a check.
  if (!zaq) throw RecordTypeError("ChannelData: zaq is required");
}

// The alias is cut here because the constructor does not do it; `fromMap` and `updateFromMap` take
// `notifyAlias` at the length it arrives in.
std::shared_ptr<ChannelData> ChannelData::blank(const BlankArgs& a) {
  std::optional<std::string> notifyAlias;
  if (a.notifyAlias) notifyAlias = cutUtf16(*a.notifyAlias, kNotifyAliasLength);
  return std::make_shared<ChannelData>(Fields{
      .uuid = a.uuid,
      .name = a.name,
      .zaq = ZAQData::blank(),
      .relayPoolDbid = a.relayPoolDbid,
      .notifyEnable = a.notifyEnable,
      .isAdmin = a.isAdmin,
      .notifyEnabledUser = a.notifyEnabledUser,
      .shareEnabled = a.shareEnabled,
      .notifyAlias = std::move(notifyAlias),
      .tags = a.tags,
  });
}

std::shared_ptr<ChannelData> ChannelData::fromMap(const vessa::Map& map) {
  try {
    RecordMap m(map, kTypeName);
    // Read ahead of the other keys so that a missing "zaq" can be replaced by an empty map below.
    // `ZAQData::fromMap` then decides what an empty map means, and the constructor never sees a
    // null made here by the missing key.
    auto zaqMap = m.optional<vessa::Map>("zaq");
    // Designated initializers must follow the declaration order of `Fields`, and they are
    // evaluated in that order, so with several bad keys the first one in this list is the one
    // reported. The local fields `maxSeenClock`, `appliedClears` and `clearedMessages` are not
    // named and start at 0 and empty. An absent "timestamp" gets the fixed date here, so the
    // constructor's fallback to the current time does not come into play.
    return std::make_shared<ChannelData>(Fields{
        .dbid = m.valueOr<int64_t>("dbid", -1),
        .uuid = m.optional<std::string>("uuid"),
        .name = m.required<std::string>("name"),
        .alias = m.optional<std::string>("alias"),
        .newMsgCount = m.valueOr<int64_t>("newMsgCount", 0),
        .others = membersFromMap(m),
        .othersDbIdList = m.valueOr<std::vector<int64_t>>("othersDbIdList", {}),
        .me = memberOrPlaceholder(m, "me"),
        .zaq = ZAQData::fromMap(zaqMap.value_or(vessa::Map{})),
        .relayPoolDbid = m.valueOr<int64_t>("relayPoolDbid", -1),
        .notifyEnable = m.valueOr<bool>("notifyEnable", false),
        .isAdmin = m.valueOr<bool>("isAdmin", false),
        .notifyEnabledUser = m.valueOr<bool>("notifyEnabledUser", false),
        .shareEnabled = m.valueOr<bool>("shareEnabled", true),
        .notifyAlias = m.optional<std::string>("notifyAlias"),
        .timestamp = m.optionalMillisDate("timestamp")
                         .value_or(vessa::DateTime{kDefaultTimestampMicros, true}),
        .tags = m.optional<std::string>("tags"),
        .lastSeenDate = m.optionalMillisDate("lastSeenDate"),
        .isReadOnly = m.valueOr<bool>("isReadOnly", false),
        .reactionsBoxCuid = m.optional<std::string>("reactionsBoxCuid"),
        .attachmentsBoxCuid = m.optional<std::string>("attachmentsBoxCuid"),
        .media = mediaOrNone(m),
        .msgLifecycleDays = m.optional<int64_t>("msgLifecycleDays"),
        .shareInvites = invitesFromMap(m),
    });
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("ChannelData.fromMap() failed to parse: ") + e.what());
    // A bare `throw` passes on the original exception with its own type, so callers can still tell
    // the record errors apart.
    throw;
  }
}

// The keys must match those `fromMap` reads. Absent optional values are still written under their
// key, so the map has the same set of keys for every record.
vessa::Map ChannelData::toMap() const {
  vessa::List othersMaps;
  for (const auto& o : others) othersMaps.push_back(o->toMap());
  return {{"dbid", dbid},
          {"uuid", uuid},
          {"name", name},
          {"newMsgCount", newMsgCount},
          {"othersDbIdList", toValue(othersDbIdList)},
          {"others", std::move(othersMaps)},
          {"relayPoolDbid", relayPoolDbid},
          {"isAdmin", isAdmin},
          {"alias", toValue(alias)},
          {"zaq", zaq->toMap()},
          {"me", me->toMap()},
          {"notifyEnable", notifyEnable},
          {"notifyEnabledUser", notifyEnabledUser},
          {"notifyAlias", toValue(notifyAlias)},
          {"shareEnabled", shareEnabled},
          {"timestamp", RecordTime::toMillis(timestamp)},
          {"lastSeenDate", RecordTime::millisOrNull(lastSeenDate)},
          {"tags", toValue(tags)},
          {"isReadOnly", isReadOnly},
          {"reactionsBoxCuid", reactionsBoxCuid},
          {"attachmentsBoxCuid", attachmentsBoxCuid},
          {"media", media ? vessa::Value(media->toMap()) : vessa::Value()},
          {"msgLifecycleDays", toValue(msgLifecycleDays)},
          {"shareInvites", invitesToValue(shareInvites)}};
}

// `has` separates a key that was not sent, which changes nothing, from one that was. There is no
// rollback: a caller that needs all or nothing has to apply the map to a copy first.
void ChannelData::updateFromMap(const vessa::Map& map) {
  RecordMap m(map, kTypeName);
  if (m.has("name")) name = m.given<std::string>("name");
  if (m.has("alias")) alias = m.given<std::optional<std::string>>("alias");
  if (m.has("newMsgCount")) newMsgCount = m.given<int64_t>("newMsgCount");
  if (m.has("zaq"))
    Qlog::log().warning("[ChannelData] Ignoring zaq update for channel=" + std::to_string(dbid) +
                        ". ZAQData is immutable after channel creation.");
  if (m.has("othersDbIdList")) {
    // Checked before the old list is emptied, so that a bad value loses nothing.
    std::vector<int64_t> ids = m.given<std::vector<int64_t>>("othersDbIdList");
    othersDbIdList.assign(ids.begin(), ids.end());
  }
  // A null "me" replaces the own member with a new placeholder under a new id; it does not leave
  // the pointer null, which `toMap` and `toStringAll` would dereference.
  if (m.has("me")) me = memberOrPlaceholder(m, "me");
  if (m.has("notifyEnable")) notifyEnable = m.given<bool>("notifyEnable");
  if (m.has("notifyEnabledUser")) notifyEnabledUser = m.given<bool>("notifyEnabledUser");
  if (m.has("notifyAlias")) notifyAlias = m.given<std::optional<std::string>>("notifyAlias");
  if (m.has("isAdmin")) isAdmin = m.given<bool>("isAdmin");
  if (m.has("isReadOnly")) isReadOnly = m.given<bool>("isReadOnly");
  if (m.has("shareEnabled")) shareEnabled = m.given<bool>("shareEnabled");
  if (m.has("tags")) tags = m.given<std::optional<std::string>>("tags");
  if (m.has("media")) media = mediaOrNone(m);
  if (m.has("lastSeenDate")) lastSeenDate = m.optionalMillisDate("lastSeenDate");
  if (m.has("msgLifecycleDays"))
    msgLifecycleDays = m.given<std::optional<int64_t>>("msgLifecycleDays");
}

std::shared_ptr<ChannelData> ChannelData::copyWith(const Patch& patch) const {
  // The copy constructor carries over uuid, box ids and creation time as they are; going through
  // `Fields` without naming them would produce new ones. Plain values and the id lists are
  // separate afterwards, but a change made to a member object through one record shows in the
  // other.
  auto copy = std::make_shared<ChannelData>(*this);
  if (patch.dbid) copy->dbid = *patch.dbid;
  if (patch.isReadOnly) copy->isReadOnly = *patch.isReadOnly;
  if (patch.relayPoolDbid) copy->relayPoolDbid = *patch.relayPoolDbid;
  return copy;
}

std::shared_ptr<ChannelData> ChannelData::sanitize(const ChannelData& c, bool keepTags) {
  // What is not named falls back to the `Fields` defaults: dbid and pool become -1, alias,
  // members, invites and message lifetime are empty, and the record is neither admin nor
  // read-only. The own member, both box ids and the creation time are made anew by the
  // constructor. The uuid is kept, because the receiver's keys derive from it. A field added to
  // the class stays out of share packages until it is named here.
  return std::make_shared<ChannelData>(Fields{
      .uuid = c.uuid,
      .name = c.name,
      .zaq = c.zaq,
      .notifyEnable = c.notifyEnable,
      .notifyEnabledUser = c.notifyEnable,
      .shareEnabled = c.shareEnabled,
      .notifyAlias = cutUtf16(c.name, kNotifyAliasLength),
      .tags = keepTags ? c.tags : sanitizeTags(c.tags),
      .media = c.media,
  });
}

// Example: "Starred, trip ,Work,," gives "Starred,Work". Repeated built-in tags are all kept.
std::optional<std::string> ChannelData::sanitizeTags(const std::optional<std::string>& tags) {
  if (!tags || tags->empty()) return std::nullopt;
  std::string kept;
  std::string_view rest = *tags;
  while (true) {
    size_t comma = rest.find(',');
    // Without a further comma `comma` is npos, and `substr(0, npos)` takes the whole rest, so the
    // last tag needs no case of its own. Empty pieces match no built-in tag and drop out.
    std::string_view tag = trimmed(rest.substr(0, comma));
    if (std::find(kBuiltInTags.begin(), kBuiltInTags.end(), tag) != kBuiltInTags.end())
      kept += (kept.empty() ? "" : ",") + std::string(tag);
    // Must come before the prefix is removed: npos + 1 wraps to 0, nothing would be removed and
    // the loop would not end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

// Derived from the current `name` at each call and not from the stored `notifyAlias`, so a rename
// takes effect at once. `notifyEnabledUser`, the local user's own wish, plays no part.
std::optional<std::string> ChannelData::adminNotifyAlias() const {
  if (!notifyEnable) return std::nullopt;
  return cutUtf16(name, kNotifyAliasLength);
}

// Scans in list order and returns null when nothing matches. The result is the record's own
// object, so changes made through it are seen by the record.
std::shared_ptr<SomebodyData> ChannelData::getSomebodyByUuid(const std::string& wanted) const {
  for (const auto& o : others)
    if (o->uuid == wanted) return o;
  return nullptr;
}

// Text forms end up in log lines: names and aliases show as their fingerprint.
std::string ChannelData::toString() const {
  return "|" + secretFingerprint(name) + "  " +
         (alias ? secretFingerprint(*alias) : std::string("null")) + "  " + std::to_string(dbid) +
         "  " + std::to_string(newMsgCount) + "  " + std::to_string(others.size()) + "  " +
         std::to_string(othersDbIdList.size()) + "  " + std::to_string(relayPoolDbid) + "|";
}

std::string ChannelData::toStringAll() const {
  // Wraps the `toString` line, then adds dates, flags and members. Name-like texts and tags go in
  // as fingerprints here too. The last number is the address of this object, which tells a record
  // from a copy of it whose values are the same.
  return "|" + toString() + "  " + RecordTime::text(timestamp) + "  " +
         RecordTime::textOrNull(lastSeenDate) + "  [" + boolText(isAdmin) + "  " + boolText(isReadOnly) +
         "  " + boolText(notifyEnable) + "  " + boolText(notifyEnabledUser) + "  " +
         (notifyAlias ? secretFingerprint(*notifyAlias) : std::string("null")) + "  " +
         boolText(shareEnabled) + "]  [" + (tags ? secretFingerprint(*tags) : "null") + "]  " + me->toString() + "  " +
         usersToStr() + "  " + std::to_string(reinterpret_cast<uintptr_t>(this)) + "|";
}

std::string ChannelData::usersToStr() const {
  std::string out;
  for (const auto& o : others) out += o->toString() + "  ";
  return out;
}

ChannelDataAdapter::ChannelDataAdapter()
    : RecordAdapter(typeIdOf(RecordType::ChannelData), kFieldCount) {}

std::shared_ptr<ChannelData> ChannelDataAdapter::fromFields(const RecordFields& f) const {
  using S = std::string;
  // The numbers are the stored positions and have to agree with `toFields`; giving an existing
  // field another number would make older records read wrongly. `required` fields must be in the
  // record, the others tolerate a record without them. A null `me` and an absent date or box id
  // are passed on for the constructor to fill. A new field takes the next free number, and
  // `kFieldCount` has to grow with it.
  return std::make_shared<ChannelData>(ChannelData::Fields{
      .dbid = f.required<int64_t>(0),
      .uuid = f.optional<S>(1),
      .name = f.required<S>(2),
      .alias = f.optional<S>(3),
      .newMsgCount = f.required<int64_t>(4),
      .others = f.required<std::vector<std::shared_ptr<SomebodyData>>>(5),
      .othersDbIdList = f.required<std::vector<int64_t>>(6),
      .me = f.valueOr<std::shared_ptr<SomebodyData>>(7, nullptr),
      .zaq = f.required<std::shared_ptr<ZAQData>>(8),
      .relayPoolDbid = f.required<int64_t>(9),
      .notifyEnable = f.required<bool>(10),
      .isAdmin = f.valueOr<bool>(11, false),
      .notifyEnabledUser = f.required<bool>(12),
      .shareEnabled = f.valueOr<bool>(13, true),
      .notifyAlias = f.optional<S>(14),
      .timestamp = f.optional<vessa::DateTime>(15),
      .tags = f.optional<S>(16),
      .lastSeenDate = f.optional<vessa::DateTime>(17),
      .isReadOnly = f.valueOr<bool>(18, false),
      .reactionsBoxCuid = f.optional<S>(19),
      .attachmentsBoxCuid = f.optional<S>(20),
      .media = f.valueOr<std::shared_ptr<MediaSettingsData>>(21, nullptr),
      .msgLifecycleDays = f.optional<int64_t>(22),
      .shareInvites = f.optional<ShareInviteList>(23),
      .maxSeenClock = f.valueOr<int64_t>(24, 0),
      .appliedClears = f.valueOr<std::vector<std::string>>(25, {}),
      .clearedMessages = f.valueOr<std::vector<std::string>>(26, {}),
  });
}

std::vector<RecordField> ChannelDataAdapter::toFields(const ChannelData& r) const {
  // Writes 24 to 26 as well, the local clock and clear history that `toMap` leaves out, so the
  // store is where they survive a restart.
  return {{0, r.dbid},
          {1, r.uuid},
          {2, r.name},
          {3, toValue(r.alias)},
          {4, r.newMsgCount},
          {5, toValue(r.others)},
          {6, toValue(r.othersDbIdList)},
          {7, toValue(r.me)},
          {8, toValue(r.zaq)},
          {9, r.relayPoolDbid},
          {10, r.notifyEnable},
          {11, r.isAdmin},
          {12, r.notifyEnabledUser},
          {13, r.shareEnabled},
          {14, toValue(r.notifyAlias)},
          {15, r.timestamp},
          {16, toValue(r.tags)},
          {17, toValue(r.lastSeenDate)},
          {18, r.isReadOnly},
          {19, r.reactionsBoxCuid},
          {20, r.attachmentsBoxCuid},
          {21, toValue(r.media)},
          {22, toValue(r.msgLifecycleDays)},
          {23, toValue(r.shareInvites)},
          {24, r.maxSeenClock},
          {25, toValue(r.appliedClears)},
          {26, toValue(r.clearedMessages)}};
}

void registerChannelDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<ChannelData>(std::make_shared<ChannelDataAdapter>());
}
