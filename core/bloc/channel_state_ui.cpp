/*
 * Turns a channel's record or map form into the live UI object and back, and keeps its members,
 * transfer progress and small derived views. Both factories go through the one constructor and
 * then attach what Options has no field for: the open invites or the pool link. Each message
 * points at its sender object, so a change of members ends in updateMessages, which relinks the
 * loaded messages. Nothing here changes the order of the message list, so its revision and cache
 * stay as they are.
 */
#include "core/bloc/channel_state_ui.h"

#include <QtCore/QString>
#include <algorithm>
#include <atomic>

#include "core/data/records/channel_data.h"
#include "core/data/records/record_map.h"
#include "core/data/records/record_time.h"
#include "core/utilz/qlog.h"

namespace {

// Raised before use, so the first channel built gets 1. It is atomic because two threads building
// channels at once must not get the same identity.
std::atomic<uint64_t> gChannelListIdentities{0};

// An absent text becomes an empty Value, not an empty string, so the map form keeps "no alias"
// apart from an alias that is blank.
vessa::Value channelOptText(const std::optional<std::string>& text) {
  return text ? vessa::Value(*text) : vessa::Value();
}

// Goes through QString because its trimming also removes Unicode white space, and the text is read
// as UTF-8.
std::string channelTrimmed(const std::string& text) {
  return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace

// The default creation date is scaled from milliseconds to the microseconds DateTime counts:
// 1,764,892,800,000 ms become 1,764,892,800,000,000. The pool link and the invite list start out
// absent; a factory sets them afterwards.
ChannelStateUI::ChannelStateUI(int64_t dbid, std::string uuid, std::string channelName,
                               std::shared_ptr<SomebodyStateUI> me, SomebodyStateUIMap othersMap,
                               int64_t relayPoolID, Options o)
    : dbid(dbid),
      uuid(std::move(uuid)),
      channelName(std::move(channelName)),
      alias(std::move(o.alias)),
      me(std::move(me)),
      totalMsgCount(o.totalMsgCount),
      newMsgCount(o.newMsgCount),
      relayPoolID(relayPoolID),
      notifyAllowed(o.notifyAllowed),
      notifyEnabled(o.notifyEnabled),
      notifyAlias(std::move(o.notifyAlias)),
      shareEnabled(o.shareEnabled),
      isAdmin(o.isAdmin),
      creationDate(o.creationDate.value_or(vessa::DateTime{kDefaultCreationMillis * 1000, true})),
      lastSeenDate(o.lastSeenDate),
      tags(std::move(o.tags)),
      isReadOnly(o.isReadOnly),
      zaq(std::move(o.zaq)),
      msgLifecycleDays(o.msgLifecycleDays),
      media(std::move(o.media)),
      othersMap(std::move(othersMap)),
      listIdentity_(++gChannelListIdentities) {}

// Null entries among the other members are skipped. A record without an own member gets a blank
// one, because toMap reads `me` without checking it.
std::shared_ptr<ChannelStateUI> ChannelStateUI::fromChannelData(const ChannelData& c) {
  SomebodyStateUIMap others;
  for (const auto& person : c.others)
    if (person) others.set(person->uuid, SomebodyStateUI::fromSomebodyData(*person));
  auto me = c.me ? SomebodyStateUI::fromSomebodyData(*c.me) : SomebodyStateUI::blank();
  // The notify names shift here: the record's notifyEnable becomes notifyAllowed, and its
  // notifyEnabledUser becomes notifyEnabled. No total message count is passed on, so it starts at
  // 0.
  auto channel = std::make_shared<ChannelStateUI>(c.dbid, c.uuid, c.name, std::move(me),
                                                  std::move(others), c.relayPoolDbid,
                                                  Options{.alias = c.alias,
                                                          .zaq = c.zaq,
                                                          .creationDate = c.timestamp,
                                                          .isAdmin = c.isAdmin,
                                                          .isReadOnly = c.isReadOnly,
                                                          .lastSeenDate = c.lastSeenDate,
                                                          .media = c.media,
                                                          .msgLifecycleDays = c.msgLifecycleDays,
                                                          .newMsgCount = c.newMsgCount,
                                                          .notifyAlias = c.notifyAlias,
                                                          .notifyAllowed = c.notifyEnable,
                                                          .notifyEnabled = c.notifyEnabledUser,
                                                          .shareEnabled = c.shareEnabled,
                                                          .tags = c.tags});
  // Expiry is judged once, at this moment; an invite that runs out later stays in the list. A
  // record without a list leaves it absent, while one whose invites have all expired gives an
  // empty list; shareInvites() returns an empty vector for both.
  if (c.shareInvites) {
    std::vector<std::shared_ptr<ChannelShareInviteData>> open;
    for (const auto& invite : *c.shareInvites)
      if (invite && !invite->isExpired()) open.push_back(invite);
    channel->shareInviteList = std::move(open);
  }
  return channel;
}

// Everything that can be rejected is read before the channel exists, so a bad map throws and
// leaves no half-filled object behind.
std::shared_ptr<ChannelStateUI> ChannelStateUI::fromMap(const vessa::Map& map) {
  const RecordMap r(map, "ChannelStateUI");
  SomebodyStateUIMap others;
  if (const auto othersForm = r.optional<vessa::Map>("othersMap")) {
    for (const auto& [key, member] : *othersForm) {
      // The read above only settles that the value is a map, so its entries are checked here. One
      // bad entry rejects the whole channel map; it is not skipped.
      if (!key.isText() || !member.isMap())
        throw RecordTypeError("ChannelStateUI: key \"othersMap\": expected uuid -> member map");
      others.set(key.asText(), SomebodyStateUI::fromMap(member.asMap()));
    }
  }
  auto me = SomebodyStateUI::fromMap(r.required<vessa::Map>("me"));
  std::shared_ptr<ZAQData> zaq;
  if (const auto zaqForm = r.optional<vessa::Map>("zaq")) zaq = ZAQData::fromMap(*zaqForm);
  std::shared_ptr<MediaSettingsData> media;
  // Media settings are the lenient part: a value of another kind, or a map with a key that is not
  // text, is dropped and the channel loads without them. That is why the raw value is fetched
  // here, as the typed read would throw on a wrong kind.
  if (const vessa::Value* m = r.present("media")) {
    const vessa::Map* mediaForm = m->getIf<vessa::Map>();
    // all_of holds for an empty map, so an empty one still goes to MediaSettingsData::fromMap.
    const bool textKeyed =
        mediaForm && std::all_of(mediaForm->begin(), mediaForm->end(),
                                 [](const vessa::Map::Entry& e) { return e.first.isText(); });
    if (textKeyed) media = MediaSettingsData::fromMap(*mediaForm);
  }
  std::shared_ptr<RelayPoolUI> pool;
  if (const auto poolForm = r.optional<vessa::Map>("relayPoolUI"))
    pool = RelayPoolUI::fromMap(*poolForm);
  std::optional<vessa::DateTime> lastSeen;
  if (const auto ms = r.optional<int64_t>("lastSeenDate"))
    lastSeen = RecordTime::localFromMillis(*ms);

  // The creation date is required on this path, so the constructor's default date never applies to
  // a channel read from a map. A missing last seen date, by contrast, stays absent.
  auto channel = std::make_shared<ChannelStateUI>(
      r.valueOr<int64_t>("dbid", 0), r.valueOr<std::string>("uuid", ""),
      r.valueOr<std::string>("name", kMissingName), std::move(me), std::move(others),
      r.valueOr<int64_t>("relayPoolID", 0),
      Options{.alias = r.optional<std::string>("alias"),
              .zaq = std::move(zaq),
              .creationDate = RecordTime::localFromMillis(r.required<int64_t>("creationDate")),
              .isAdmin = r.required<bool>("isAdmin"),
              .isReadOnly = r.valueOr<bool>("isReadOnly", false),
              .lastSeenDate = lastSeen,
              .media = std::move(media),
              .msgLifecycleDays = r.optional<int64_t>("msgLifecycleDays"),
              .newMsgCount = r.valueOr<int64_t>("newMsgCount", 0),
              .notifyAlias = r.optional<std::string>("notifyAlias"),
              .notifyAllowed = r.required<bool>("notifyAllowed"),
              .notifyEnabled = r.required<bool>("notifyEnabled"),
              .shareEnabled = r.required<bool>("shareEnabled"),
              .tags = r.optional<std::string>("tags"),
              .totalMsgCount = r.valueOr<int64_t>("totalMsgCount", 0)});
  channel->relayPoolUI = std::move(pool);
  return channel;
}

// The keys must match those fromMap reads. `me` and every member in othersMap must be set, as they
// are followed unchecked; zaq, media and the pool may be null and are then written as empty
// values.
vessa::Map ChannelStateUI::toMap() const {
  vessa::Map others;
  for (const auto& [key, member] : othersMap) others.set(key, member->toMap());
  vessa::Map map;
  map.set("dbid", dbid);
  map.set("uuid", uuid);
  // The channel's own name, not name(): that could return the alias, which would replace the real
  // name after a round trip.
  map.set("name", channelName);
  map.set("alias", channelOptText(alias));
  map.set("me", me->toMap());
  map.set("othersMap", std::move(others));
  map.set("newMsgCount", newMsgCount);
  map.set("totalMsgCount", totalMsgCount);
  map.set("relayPoolID", relayPoolID);
  map.set("notifyAllowed", notifyAllowed);
  map.set("notifyEnabled", notifyEnabled);
  map.set("notifyAlias", channelOptText(notifyAlias));
  map.set("shareEnabled", shareEnabled);
  map.set("isAdmin", isAdmin);
  map.set("creationDate", RecordTime::toMillis(creationDate));
  map.set("lastSeenDate", RecordTime::millisOrNull(lastSeenDate));
  map.set("tags", channelOptText(tags));
  map.set("isReadOnly", isReadOnly);
  map.set("zaq", zaq ? vessa::Value(zaq->toMap()) : vessa::Value());
  map.set("media", media ? vessa::Value(media->toMap()) : vessa::Value());
  map.set("msgLifecycleDays", msgLifecycleDays ? vessa::Value(*msgLifecycleDays) : vessa::Value());
  map.set("relayPoolUI", relayPoolUI ? vessa::Value(relayPoolUI->toMap()) : vessa::Value());
  return map;
}

// --- members ---

void ChannelStateUI::updateMessages(const std::shared_ptr<SomebodyStateUI>& member) {
  // A sender is linked only when uuid and ownership agree. With the own member, only messages
  // flagged `me` are taken; with another member, only those not flagged. A message that carries my
  // uuid but is not flagged `me` therefore keeps its sender.
  const bool own = me && member->uuid == me->uuid;
  const auto link = [&](const MsgDataUIPtr& m) {
    if (m->msgData.userUuid() == member->uuid && m->me == own) m->sender = member;
  };
  std::for_each(messageQueue.begin(), messageQueue.end(), link);
  // Messages waiting for a deferral to close are relinked too, or they would join the queue later
  // with the replaced member object.
  std::for_each(pendingNewMessages.begin(), pendingNewMessages.end(), link);
  std::for_each(pendingOlderMessages.begin(), pendingOlderMessages.end(), link);
}

std::shared_ptr<SomebodyStateUI> ChannelStateUI::updateOrAddSomebody(
    const std::string& uuid, std::optional<std::string> alias) {
  // The own member is never entered among the others: it comes back unchanged and the given alias
  // is dropped.
  if (me && uuid == me->uuid) {
    Qlog::log().warning("[CSUI] updateOrAddSomebody() skipping — uuid matches me: " + uuid);
    return me;
  }
  auto member = othersMap.find(uuid);
  if (member) {
    // The shared object is changed in place, so whoever already holds it sees the new alias. An
    // absent alias clears the old one.
    member->alias = std::move(alias);
  } else {
    member = std::make_shared<SomebodyStateUI>(uuid, std::move(alias));
    othersMap.set(uuid, member);
  }
  // For a member just added, this gives a sender object to messages that were loaded before the
  // member was known.
  updateMessages(member);
  return member;
}

// Only changes members already in othersMap. An unknown uuid is logged and nothing is added; the
// own member is not looked up here.
void ChannelStateUI::updateSomebody(const std::string& uuid, std::optional<std::string> alias) {
  auto member = othersMap.find(uuid);
  if (!member) {
    Qlog::log().error("[CSUI] updateSomebody() user not found: " + uuid);
    return;
  }
  member->alias = std::move(alias);
  updateMessages(member);
}

// Expects a member, since relinking reads its uuid. Own messages written under a different uuid
// keep their former sender.
void ChannelStateUI::setMe(std::shared_ptr<SomebodyStateUI> member) {
  me = std::move(member);
  updateMessages(me);
}

// --- attachment transfers ---

void ChannelStateUI::updateAttachmentTransferProgress(const std::string& transferId,
                                                      int64_t transferred, int64_t total,
                                                      int status, std::string label,
                                                      std::optional<bool> isDownload) {
  // The direction is taken from the caller if given, else from the last report for this transfer,
  // else it counts as an upload. A transfer first reported with true stays a download when later
  // reports leave the argument out.
  bool download = false;
  if (isDownload) {
    download = *isDownload;
  } else if (const auto it = transferProgress.find(transferId); it != transferProgress.end()) {
    download = it->second.isDownload;
  }
  // The whole entry is replaced, so each report must bring the total, status and label again.
  transferProgress[transferId] =
      AttachmentTransferProgress{transferred, total, status, std::move(label), download};
}

// Hands out a copy, which later reports do not change. An absent or empty id means that there is
// no transfer to look up.
std::optional<AttachmentTransferProgress> ChannelStateUI::getAttachmentTransferProgress(
    const std::optional<std::string>& transferId) const {
  if (!transferId || transferId->empty()) return std::nullopt;
  const auto it = transferProgress.find(*transferId);
  if (it == transferProgress.end()) return std::nullopt;
  return it->second;
}

// An unknown id is ignored. The remembered direction goes with the entry, so a later report
// without one counts as an upload.
void ChannelStateUI::clearAttachmentTransferProgress(const std::string& transferId) {
  transferProgress.erase(transferId);
}

// --- small views ---

const std::string& ChannelStateUI::name() const {
  // Trimming only decides whether the alias counts; it is returned as stored, so " Bob " keeps its
  // blanks. The result refers to a field of this object and follows any change to it.
  if (alias && !channelTrimmed(*alias).empty()) return *alias;
  return channelName;
}

// Tags are one comma-separated text, compared part by part without regard to case or outer blanks:
// "work, Starred " matches, "starred2" does not.
bool ChannelStateUI::isStarred() const {
  if (!tags) return false;
  for (const QString& part : QString::fromStdString(*tags).split(u','))
    if (part.trimmed().toLower() == u"starred") return true;
  return false;
}

std::vector<std::shared_ptr<ChannelShareInviteData>> ChannelStateUI::shareInvites() const {
  return shareInviteList ? *shareInviteList
                         : std::vector<std::shared_ptr<ChannelShareInviteData>>{};
}

// Works without `me` or a pool, printing null for them and false for isConnected. The message
// length counts the queue alone, not what waits in the deferral buffers.
std::string ChannelStateUI::toString() const {
  const auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  return "ChannelStateUI{dbid: " + std::to_string(dbid) + ", name: " + channelName +
         ", alias: " + alias.value_or("null") + ", me: " + (me ? me->toString() : "null") +
         ", relayPoolID: " + std::to_string(relayPoolID) +
         ", isConnected: " + b(relayPoolUI && relayPoolUI->isConnected) +
         ", newMsgCount: " + std::to_string(newMsgCount) +
         ", totalMsgCount: " + std::to_string(totalMsgCount) +
         ", messagesLength: " + std::to_string(messageQueue.size()) +
         ", isNotifyEnabled: " + b(notifyEnabled) +
         ", relayPoolUI: " + (relayPoolUI ? relayPoolUI->toString() : "null") + "}";
}

// dbid is not taken over, so both objects must already stand for the same channel. `me`, zaq and
// media are shared with `other` afterwards, not copied.
void ChannelStateUI::adoptMapFields(const ChannelStateUI& other) {
  uuid = other.uuid;
  channelName = other.channelName;
  alias = other.alias;
  me = other.me;
  othersMap = other.othersMap;
  relayPoolID = other.relayPoolID;
  notifyAllowed = other.notifyAllowed;
  notifyEnabled = other.notifyEnabled;
  notifyAlias = other.notifyAlias;
  shareEnabled = other.shareEnabled;
  isAdmin = other.isAdmin;
  creationDate = other.creationDate;
  lastSeenDate = other.lastSeenDate;
  tags = other.tags;
  isReadOnly = other.isReadOnly;
  zaq = other.zaq;
  msgLifecycleDays = other.msgLifecycleDays;
  media = other.media;
  // The loaded messages still point at the member objects just replaced.
  if (me) updateMessages(me);
  // A message whose author is in neither the new `me` nor the new map keeps its old sender object,
  // which its shared pointer holds alive.
  for (const auto& [key, member] : othersMap) updateMessages(member);
}
