#include "core/data/records/zaq_data.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "core/data/records/record_map.h"
#include "core/data/records/record_types.h"

namespace {

struct ComboLabels {
  const char* label;
  const char* shortLabel;
  const char* dropdownLabel;  // null: as `label`
};

constexpr std::array<ComboLabels, 10> kComboLabels{{
    {"Plaintext (no encryption)", "Plaintext", nullptr},
    {"AES-256-GCM + ChaCha20 + HMAC-SHA512 + Blake2b", "Quad AEAD", nullptr},
    {"ChaCha20 + XChaCha20 + AES-256-GCM", "Triple mix", nullptr},
    {"AES-256-GCM + ChaCha20 + Blake2b", "AES+ChaCha", nullptr},
    {"XChaCha20 + HMAC-SHA512 + Blake2b", "XChaCha mix", nullptr},
    {"AES-256-GCM", "AES-256-GCM", "AES-256-GCM (fast)"},
    {"ChaCha20-Poly1305", "ChaCha20", "ChaCha20-Poly1305 (mobile)"},
    {"XChaCha20-Poly1305", "XChaCha20", "XChaCha20-Poly1305 (modern)"},
    {"AES-256-GCM + ChaCha20-Poly1305", "Dual AEAD", "Dual AEAD (AES + ChaCha)"},
    {"Triple AEAD (AES + ChaCha20 + XChaCha20)", "Triple AEAD", "Triple AEAD (max strength)"},
}};

template <typename F>
std::string comboText(int64_t combo, F pick) {
  if (combo < 0 || combo >= static_cast<int64_t>(kComboLabels.size()))
    return "Combo " + std::to_string(combo);
  return pick(kComboLabels[combo]);
}

// A sign and decimal digits, within the 64-bit range; nothing else.
std::optional<int64_t> parseDecimal(const std::string& text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

// Cipher settings arrive from share packages that went through JSON and other builds, so
// numbers and flags may come as texts. Only the combination and the iteration count, which
// pick the cipher chain, must be exact (see fromMap).
int64_t lenientInt(const vessa::Map& map, const char* key, int64_t def) {
  const vessa::Value* v = map.find(vessa::Value(key));
  if (!v || v->isNull()) return def;
  if (v->isInt()) return v->asInt();
  return parseDecimal(v->toString()).value_or(def);
}

std::string lenientText(const vessa::Map& map, const char* key, const char* def) {
  const vessa::Value* v = map.find(vessa::Value(key));
  return (!v || v->isNull()) ? def : v->toString();
}

bool lenientFlag(const vessa::Map& map, const char* key) {
  const vessa::Value* v = map.find(vessa::Value(key));
  if (!v || v->isNull()) return true;
  if (v->isBool()) return v->asBool();
  std::string text = v->toString();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text != "false";
}

std::optional<std::vector<int64_t>> lenientIntList(const vessa::Map& map, const char* key) {
  const vessa::Value* v = map.find(vessa::Value(key));
  if (!v || !(v->isList() || v->is<vessa::IntList>())) return std::nullopt;
  try {
    return valueAs<std::vector<int64_t>>(*v);
  } catch (const ValueCastError&) {
    return std::nullopt;
  }
}

}  // namespace

ZAQData::ZAQData(int64_t combo, int64_t iterations, ZAQDataOptions options)
    : combo_(combo), iterations_(iterations), o_(std::move(options)) {}

std::shared_ptr<ZAQData> ZAQData::blank() { return std::make_shared<ZAQData>(5, 1); }

std::shared_ptr<ZAQData> ZAQData::fromMap(const vessa::Map& map) {
  RecordMap m(map, kTypeName);
  ZAQDataOptions o;
  o.executionMode = lenientText(map, "executionMode", "auto");
  o.kdfFunction = lenientInt(map, "kdfFunction", 1);
  o.ratchetFrequency = lenientInt(map, "ratchetFrequency", 50);
  o.symmetricRatchetEveryMessage = lenientFlag(map, "symmetricRatchetEveryMessage");
  o.rekeyInterval = lenientInt(map, "rekeyInterval", 0);
  o.checkpointInterval = lenientInt(map, "checkpointInterval", 500);
  o.rekeyMode = lenientText(map, "rekeyMode", "manual");
  o.minPaddingBytes = lenientInt(map, "minPaddingBytes", 32);
  o.blockSize = lenientInt(map, "blockSize", 256);
  o.groupId = lenientIntList(map, "groupId");
  o.createdAt = lenientInt(map, "createdAt", 0);
  o.creatorDeviceId = lenientIntList(map, "creatorDeviceId");
  return std::make_shared<ZAQData>(m.valueOr<int64_t>("combo", 0),
                                   m.valueOr<int64_t>("iterrations", 0), std::move(o));
}

vessa::Map ZAQData::toMap() const {
  return {{"combo", combo_},
          {"iterrations", iterations_},
          {"executionMode", o_.executionMode},
          {"kdfFunction", o_.kdfFunction},
          {"ratchetFrequency", o_.ratchetFrequency},
          {"symmetricRatchetEveryMessage", o_.symmetricRatchetEveryMessage},
          {"rekeyInterval", o_.rekeyInterval},
          {"checkpointInterval", o_.checkpointInterval},
          {"rekeyMode", o_.rekeyMode},
          {"minPaddingBytes", o_.minPaddingBytes},
          {"blockSize", o_.blockSize},
          {"groupId", toValue(o_.groupId)},
          {"createdAt", o_.createdAt},
          {"creatorDeviceId", toValue(o_.creatorDeviceId)}};
}

bool ZAQData::listEquals(const std::optional<std::vector<int64_t>>& a,
                         const std::optional<std::vector<int64_t>>& b) {
  return a == b;
}

bool ZAQData::equals(const vessa::Object& other) const {
  const auto* z = dynamic_cast<const ZAQData*>(&other);
  if (!z) return false;
  const ZAQDataOptions& p = z->o_;
  return combo_ == z->combo_ && iterations_ == z->iterations_ &&
         o_.executionMode == p.executionMode && o_.kdfFunction == p.kdfFunction &&
         o_.ratchetFrequency == p.ratchetFrequency &&
         o_.symmetricRatchetEveryMessage == p.symmetricRatchetEveryMessage &&
         o_.rekeyInterval == p.rekeyInterval && o_.checkpointInterval == p.checkpointInterval &&
         o_.rekeyMode == p.rekeyMode && o_.minPaddingBytes == p.minPaddingBytes &&
         o_.blockSize == p.blockSize && listEquals(o_.groupId, p.groupId) &&
         o_.createdAt == p.createdAt && listEquals(o_.creatorDeviceId, p.creatorDeviceId);
}

size_t ZAQData::hash() const {
  return std::hash<int64_t>()(combo_) * 31 + std::hash<int64_t>()(iterations_);
}

std::string ZAQData::comboLabel(int64_t combo) {
  return comboText(combo, [](const ComboLabels& l) { return l.label; });
}

std::string ZAQData::comboLabelShort(int64_t combo) {
  return comboText(combo, [](const ComboLabels& l) { return l.shortLabel; });
}

std::string ZAQData::comboDropdownLabel(int64_t combo) {
  return comboText(
      combo, [](const ComboLabels& l) { return l.dropdownLabel ? l.dropdownLabel : l.label; });
}

ZAQDataAdapter::ZAQDataAdapter() : RecordAdapter(typeIdOf(RecordType::ZAQData), kFieldCount) {}

std::shared_ptr<ZAQData> ZAQDataAdapter::fromFields(const RecordFields& f) const {
  ZAQDataOptions o;
  o.executionMode = f.valueOr<std::string>(2, o.executionMode);
  o.kdfFunction = f.valueOr<int64_t>(3, o.kdfFunction);
  o.ratchetFrequency = f.valueOr<int64_t>(4, o.ratchetFrequency);
  o.symmetricRatchetEveryMessage = f.valueOr<bool>(5, o.symmetricRatchetEveryMessage);
  o.rekeyInterval = f.valueOr<int64_t>(6, o.rekeyInterval);
  o.checkpointInterval = f.valueOr<int64_t>(7, o.checkpointInterval);
  o.rekeyMode = f.valueOr<std::string>(8, o.rekeyMode);
  o.minPaddingBytes = f.valueOr<int64_t>(9, o.minPaddingBytes);
  o.blockSize = f.valueOr<int64_t>(10, o.blockSize);
  o.groupId = f.optional<std::vector<int64_t>>(11);
  o.createdAt = f.valueOr<int64_t>(12, o.createdAt);
  o.creatorDeviceId = f.optional<std::vector<int64_t>>(13);
  return std::make_shared<ZAQData>(f.required<int64_t>(0), f.required<int64_t>(1), std::move(o));
}

std::vector<RecordField> ZAQDataAdapter::toFields(const ZAQData& r) const {
  return {{0, r.combo()},
          {1, r.iterations()},
          {2, r.executionMode()},
          {3, r.kdfFunction()},
          {4, r.ratchetFrequency()},
          {5, r.symmetricRatchetEveryMessage()},
          {6, r.rekeyInterval()},
          {7, r.checkpointInterval()},
          {8, r.rekeyMode()},
          {9, r.minPaddingBytes()},
          {10, r.blockSize()},
          {11, toValue(r.groupId())},
          {12, r.createdAt()},
          {13, toValue(r.creatorDeviceId())}};
}

void registerZAQDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<ZAQData>(std::make_shared<ZAQDataAdapter>());
}
