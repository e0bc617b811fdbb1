/*
 * Holds reusable chat settings and turns them into the cipher and media settings objects a chat
 * needs. One fixed field order ties everything together: `kKeys` names the map keys, `fieldValues`
 * lists the values in the same order, and the adapter uses the positions as stored indices.
 * Reading a map is lenient, with unusable values replaced by defaults through `LenientMap`, while
 * reading stored fields requires id, name and both times.
 */
#include "core/data/records/chat_profile_data.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <array>
#include <charconv>
#include <chrono>

#include "core/data/records/media_settings_data.h"
#include "core/data/records/zaq_data.h"

namespace {

// Field names in index order: the map keys, and by position the stored indices.
constexpr std::array<const char*, ChatProfileData::kFieldCount> kKeys{
    "id",
    "name",
    "description",
    "iconName",
    "tags",
    "isBuiltIn",
    "createdAt",
    "updatedAt",
    "zaqCombo",
    "zaqIterations",
    "zaqKdfFunction",
    "zaqRatchetFrequency",
    "zaqSymmetricRatchetEveryMessage",
    "zaqCheckpointInterval",
    "zaqMinPaddingBytes",
    "zaqBlockSize",
    "zaqExecutionMode",
    "shareEnabled",
    "moderationQueue",
    "slowModeSeconds",
    "messageTtlDays",
    "autoDeleteOnLeave",
    "relayPoolDbid",
    "notifyAllowed",
    "notifyEnabledUser",
    "imageExportMode",
    "stripMetadata",
    "imageResizeOption",
};

// Every field's value, in index order.
std::vector<vessa::Value> fieldValues(const ChatProfileData& p) {
  // The position is the contract: `zaqCombo` is entry 8 here, `kKeys[8]` in the map form and index
  // 8 in `fromFields`. Swapping two entries of the same kind still compiles but writes each value
  // under the other's key. A new field goes at the end here, in `kKeys` and in `fromFields`, with
  // `kFieldCount` raised.
  return {
      p.id,
      p.name,
      p.description,
      p.iconName,
      toValue(p.tags),
      p.isBuiltIn,
      p.createdAt,
      p.updatedAt,
      p.zaqCombo,
      p.zaqIterations,
      p.zaqKdfFunction,
      p.zaqRatchetFrequency,
      p.zaqSymmetricRatchetEveryMessage,
      p.zaqCheckpointInterval,
      p.zaqMinPaddingBytes,
      p.zaqBlockSize,
      p.zaqExecutionMode,
      p.shareEnabled,
      p.moderationQueue,
      p.slowModeSeconds,
      p.messageTtlDays,
      p.autoDeleteOnLeave,
      toValue(p.relayPoolDbid),
      p.notifyAllowed,
      p.notifyEnabledUser,
      p.imageExportMode,
      p.stripMetadata,
      p.imageResizeOption,
  };
}

// Milliseconds since the epoch from the system clock, so a clock set back can yield a smaller
// value than an earlier call.
int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The tolerant readers of fromMap. A value's text form is what Value::toString gives.
class LenientMap {
 public:
  // Keeps a reference and copies nothing, so the map must outlive the reader.
  explicit LenientMap(const vessa::Map& map) : map_(map) {}

  // Treats a key holding null like a missing key, so both lead to the default in the readers built
  // on it. The pointer refers into the map.
  const vessa::Value* present(const char* key) const {
    const vessa::Value* v = map_.find(vessa::Value(key));
    return v && !v->isNull() ? v : nullptr;
  }

  // Accepts a value of any kind by its text form, so an integer 5 stored under "name" reads as
  // "5".
  std::string text(const char* key, const std::string& def) const {
    const vessa::Value* v = present(key);
    return v ? v->toString() : def;
  }

  std::optional<std::string> optionalText(const char* key) const {
    const vessa::Value* v = present(key);
    return v ? std::optional<std::string>(v->toString()) : std::nullopt;
  }

  // An integer as it is, else its text parsed as a decimal integer, else the default. The
  // text form of a real always shows a fraction or an exponent, so reals never parse.
  int64_t integer(const char* key, int64_t def) const {
    const vessa::Value* v = present(key);
    if (!v || v->isReal()) return def;
    if (v->isInt()) return v->asInt();
    // `from_chars` skips no leading blanks, so they are removed first: " 42 " reads as 42.
    std::string s = QString::fromStdString(v->toString()).trimmed().toStdString();
    if (!s.empty() && s[0] == '+') {
      s.erase(0, 1);
      // `from_chars` takes a minus sign but no plus sign, which is why the plus is removed by
      // hand. Without this check "+-5" would then pass as -5.
      if (!s.empty() && s[0] == '-') return def;
    }
    int64_t out = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be used up, so "12px" gives the default, as do an empty text and a
    // number too large for 64 bits.
    return ec == std::errc() && end == s.data() + s.size() ? out : def;
  }

  // A boolean as it is; otherwise true when the text form is "true" in any case, else the
  // default (so a field that defaults to true is false only for a real false).
  bool flag(const char* key, bool def) const {
    // Looks the key up directly, without `present`; a missing key is given the text "null", so it
    // ends at the default just as a null value does.
    const vessa::Value* v = map_.find(vessa::Value(key));
    if (v && v->isBool()) return v->asBool();
    std::string t = v ? v->toString() : "null";
    return QString::fromStdString(t).toLower() == QLatin1String("true") ? true : def;
  }

  // Stricter than `integer`: the text "7" gives none instead of 7, and there is no default to fall
  // back on.
  std::optional<int64_t> exactInteger(const char* key) const {
    const vessa::Value* v = present(key);
    return v && v->isInt() ? std::optional<int64_t>(v->asInt()) : std::nullopt;
  }

 private:
  const vessa::Map& map_;
};

}  // namespace

ChatProfileData::ChatProfileData(std::string id, std::string name, int64_t createdAt,
                                 int64_t updatedAt)
    : id(std::move(id)), name(std::move(name)), createdAt(createdAt), updatedAt(updatedAt) {}

ChatProfileData ChatProfileData::blank() {
  // Read once, so a new profile starts with equal creation and update times.
  int64_t now = nowMillis();
  return ChatProfileData("", "", now, now);
}

ChatProfileData ChatProfileData::fromMap(const vessa::Map& map) {
  // One reading of the clock serves both times, so a map that lacks both gets equal values and not
  // two a moment apart.
  const int64_t now = nowMillis();
  LenientMap m(map);
  ChatProfileData p(m.text("id", ""), m.text("name", ""), m.integer("createdAt", now),
                    m.integer("updatedAt", now));
  p.description = m.text("description", "");
  p.iconName = m.text("iconName", kDefaultIconName);
  p.tags = m.optionalText("tags");
  p.isBuiltIn = m.flag("isBuiltIn", false);
  // From here on most defaults are the values `p` already holds from its construction, so a
  // default changed in the class applies to maps as well without an edit here.
  p.zaqCombo = m.integer("zaqCombo", p.zaqCombo);
  p.zaqIterations = m.integer("zaqIterations", p.zaqIterations);
  p.zaqKdfFunction = m.integer("zaqKdfFunction", p.zaqKdfFunction);
  p.zaqRatchetFrequency = m.integer("zaqRatchetFrequency", p.zaqRatchetFrequency);
  p.zaqSymmetricRatchetEveryMessage =
      m.flag("zaqSymmetricRatchetEveryMessage", p.zaqSymmetricRatchetEveryMessage);
  p.zaqCheckpointInterval = m.integer("zaqCheckpointInterval", p.zaqCheckpointInterval);
  p.zaqMinPaddingBytes = m.integer("zaqMinPaddingBytes", p.zaqMinPaddingBytes);
  p.zaqBlockSize = m.integer("zaqBlockSize", p.zaqBlockSize);
  p.zaqExecutionMode = m.text("zaqExecutionMode", kDefaultExecutionMode);
  p.shareEnabled = m.flag("shareEnabled", p.shareEnabled);
  p.moderationQueue = m.flag("moderationQueue", p.moderationQueue);
  p.slowModeSeconds = m.integer("slowModeSeconds", p.slowModeSeconds);
  p.messageTtlDays = m.integer("messageTtlDays", p.messageTtlDays);
  p.autoDeleteOnLeave = m.flag("autoDeleteOnLeave", p.autoDeleteOnLeave);
  // A pool id is taken only when it is a real integer; anything else leaves the profile without a
  // pool.
  p.relayPoolDbid = m.exactInteger("relayPoolDbid");
  p.notifyAllowed = m.flag("notifyAllowed", p.notifyAllowed);
  p.notifyEnabledUser = m.flag("notifyEnabledUser", p.notifyEnabledUser);
  p.imageExportMode = m.integer("imageExportMode", p.imageExportMode);
  p.stripMetadata = m.flag("stripMetadata", p.stripMetadata);
  p.imageResizeOption = m.integer("imageResizeOption", p.imageResizeOption);
  return p;
}

vessa::Map ChatProfileData::toMap() const {
  vessa::Map m;
  std::vector<vessa::Value> values = fieldValues(*this);
  // Pairs names and values purely by position, so `fieldValues` must supply at least as many
  // entries as there are keys.
  for (size_t i = 0; i < kKeys.size(); ++i) m.set(kKeys[i], std::move(values[i]));
  return m;
}

ChatProfileData ChatProfileData::copyWith(const ChatProfileDataChanges& c) const {
  // Starts from a full copy, so a field without a line below keeps this profile's value.
  // `updatedAt` does not advance by itself; the caller passes the new time.
  ChatProfileData p = *this;
  p.id = c.id.value_or(id);
  p.name = c.name.value_or(name);
  // An absent `tags` means "leave as is" and cannot remove them; an empty text replaces them, and
  // `tagList` then gives an empty list.
  if (c.tags) p.tags = c.tags;
  p.isBuiltIn = c.isBuiltIn.value_or(isBuiltIn);
  p.createdAt = c.createdAt.value_or(createdAt);
  p.updatedAt = c.updatedAt.value_or(updatedAt);
  p.zaqCombo = c.zaqCombo.value_or(zaqCombo);
  p.zaqIterations = c.zaqIterations.value_or(zaqIterations);
  p.zaqKdfFunction = c.zaqKdfFunction.value_or(zaqKdfFunction);
  p.zaqRatchetFrequency = c.zaqRatchetFrequency.value_or(zaqRatchetFrequency);
  p.zaqSymmetricRatchetEveryMessage =
      c.zaqSymmetricRatchetEveryMessage.value_or(zaqSymmetricRatchetEveryMessage);
  p.zaqCheckpointInterval = c.zaqCheckpointInterval.value_or(zaqCheckpointInterval);
  p.zaqMinPaddingBytes = c.zaqMinPaddingBytes.value_or(zaqMinPaddingBytes);
  p.zaqBlockSize = c.zaqBlockSize.value_or(zaqBlockSize);
  p.zaqExecutionMode = c.zaqExecutionMode.value_or(zaqExecutionMode);
  p.shareEnabled = c.shareEnabled.value_or(shareEnabled);
  p.moderationQueue = c.moderationQueue.value_or(moderationQueue);
  p.messageTtlDays = c.messageTtlDays.value_or(messageTtlDays);
  p.autoDeleteOnLeave = c.autoDeleteOnLeave.value_or(autoDeleteOnLeave);
  p.notifyAllowed = c.notifyAllowed.value_or(notifyAllowed);
  p.notifyEnabledUser = c.notifyEnabledUser.value_or(notifyEnabledUser);
  p.imageExportMode = c.imageExportMode.value_or(imageExportMode);
  p.stripMetadata = c.stripMetadata.value_or(stripMetadata);
  p.imageResizeOption = c.imageResizeOption.value_or(imageResizeOption);
  return p;
}

std::vector<std::string> ChatProfileData::tagList() const {
  std::vector<std::string> out;
  if (!tags) return out;
  // The pieces own their text and the loop keeps the list alive, so it does not matter that the
  // converted string is gone after the split. " a, ,b," gives "a" and "b"; order and repeats are
  // kept.
  for (const QString& piece : QString::fromStdString(*tags).split(QLatin1Char(','))) {
    QString t = piece.trimmed();
    if (!t.isEmpty()) out.push_back(t.toStdString());
  }
  return out;
}

// Builds a new object at each call, so chats made from one profile do not share cipher settings.
// Combo and iterations are passed as arguments of their own, the rest through the options.
std::shared_ptr<ZAQData> ChatProfileData::toZaqData() const {
  ZAQDataOptions o;
  o.executionMode = zaqExecutionMode;
  o.kdfFunction = zaqKdfFunction;
  o.ratchetFrequency = zaqRatchetFrequency;
  o.symmetricRatchetEveryMessage = zaqSymmetricRatchetEveryMessage;
  o.checkpointInterval = zaqCheckpointInterval;
  o.minPaddingBytes = zaqMinPaddingBytes;
  o.blockSize = zaqBlockSize;
  return std::make_shared<ZAQData>(zaqCombo, zaqIterations, std::move(o));
}

std::shared_ptr<MediaSettingsData> ChatProfileData::toMediaSettingsData() const {
  // Matched by position, and integers and booleans convert into each other silently, so a swapped
  // argument would compile.
  return std::make_shared<MediaSettingsData>(imageExportMode, stripMetadata, imageResizeOption);
}

std::shared_ptr<ChatProfileData> ChatProfileDataAdapter::fromFields(const RecordFields& f) const {
  // Only id, name and the two times must be present. The object is built first so that its initial
  // values can serve as the defaults for the other positions, which lets a record lacking those
  // fields still load.
  auto p = std::make_shared<ChatProfileData>(f.required<std::string>(0), f.required<std::string>(1),
                                             f.required<int64_t>(6), f.required<int64_t>(7));
  p->description = f.valueOr<std::string>(2, p->description);
  p->iconName = f.valueOr<std::string>(3, p->iconName);
  p->tags = f.optional<std::string>(4);
  p->isBuiltIn = f.valueOr<bool>(5, p->isBuiltIn);
  p->zaqCombo = f.valueOr<int64_t>(8, p->zaqCombo);
  p->zaqIterations = f.valueOr<int64_t>(9, p->zaqIterations);
  p->zaqKdfFunction = f.valueOr<int64_t>(10, p->zaqKdfFunction);
  p->zaqRatchetFrequency = f.valueOr<int64_t>(11, p->zaqRatchetFrequency);
  p->zaqSymmetricRatchetEveryMessage = f.valueOr<bool>(12, p->zaqSymmetricRatchetEveryMessage);
  p->zaqCheckpointInterval = f.valueOr<int64_t>(13, p->zaqCheckpointInterval);
  p->zaqMinPaddingBytes = f.valueOr<int64_t>(14, p->zaqMinPaddingBytes);
  p->zaqBlockSize = f.valueOr<int64_t>(15, p->zaqBlockSize);
  p->zaqExecutionMode = f.valueOr<std::string>(16, p->zaqExecutionMode);
  p->shareEnabled = f.valueOr<bool>(17, p->shareEnabled);
  p->moderationQueue = f.valueOr<bool>(18, p->moderationQueue);
  p->slowModeSeconds = f.valueOr<int64_t>(19, p->slowModeSeconds);
  p->messageTtlDays = f.valueOr<int64_t>(20, p->messageTtlDays);
  p->autoDeleteOnLeave = f.valueOr<bool>(21, p->autoDeleteOnLeave);
  // Stays absent when the record has none, so "no pool" survives storing and reading.
  p->relayPoolDbid = f.optional<int64_t>(22);
  p->notifyAllowed = f.valueOr<bool>(23, p->notifyAllowed);
  p->notifyEnabledUser = f.valueOr<bool>(24, p->notifyEnabledUser);
  p->imageExportMode = f.valueOr<int64_t>(25, p->imageExportMode);
  p->stripMetadata = f.valueOr<bool>(26, p->stripMetadata);
  p->imageResizeOption = f.valueOr<int64_t>(27, p->imageResizeOption);
  return p;
}

std::vector<RecordField> ChatProfileDataAdapter::toFields(const ChatProfileData& r) const {
  std::vector<vessa::Value> values = fieldValues(r);
  std::vector<RecordField> fields;
  fields.reserve(values.size());
  // The index is the position in `fieldValues`, whereas `fromFields` spells its numbers out, so a
  // change of order there has to be followed by hand in the reader.
  for (size_t i = 0; i < values.size(); ++i)
    fields.push_back({static_cast<int>(i), std::move(values[i])});
  return fields;
}

void registerChatProfileDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<ChatProfileData>(std::make_shared<ChatProfileDataAdapter>());
}
