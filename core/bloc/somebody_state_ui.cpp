/*
 * Builds chat members from records, maps or nothing, picks their avatar colours and keeps members
 * in an ordered list searched by key. The factories all end in the one constructor, which draws
 * the colour, so none of them has to set it.
 */
#include "core/bloc/somebody_state_ui.h"

#include <QtCore/QRandomGenerator>
#include <cmath>

#include "core/data/records/record_map.h"
#include "core/data/records/somebody_data.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/secret_fingerprint.h"

SomebodyStateUI::SomebodyStateUI(std::string uuid, std::optional<std::string> alias,
                                 std::optional<std::string> alias2)
    : uuid(std::move(uuid)),
      alias(std::move(alias)),
      alias2(std::move(alias2)),
      avatarColorValue(generateAvatarColorValue()) {}

std::shared_ptr<SomebodyStateUI> SomebodyStateUI::fromSomebodyData(const SomebodyData& person) {
  return std::make_shared<SomebodyStateUI>(person.uuid, person.alias, person.alias2);
}

std::shared_ptr<SomebodyStateUI> SomebodyStateUI::blank() {
  return std::make_shared<SomebodyStateUI>(IdUtilz::cuid2());
}

std::shared_ptr<SomebodyStateUI> SomebodyStateUI::fromMap(const vessa::Map& map) {
  const RecordMap r(map, "SomebodyStateUI");
  return std::make_shared<SomebodyStateUI>(r.valueOr<std::string>("uuid", kMissingUuid),
                                           r.optional<std::string>("alias"),
                                           r.optional<std::string>("alias2"));
}

vessa::Map SomebodyStateUI::toMap() const {
  // An absent alias is written as a null value under its key, while an empty one stays an empty
  // text, so fromMap can tell the two apart.
  const auto orNull = [](const std::optional<std::string>& t) {
    return t ? vessa::Value(*t) : vessa::Value();
  };
  return vessa::Map{
      {"uuid", uuid}, {"alias", orNull(alias)}, {"alias2", orNull(alias2)}, {"avatar", {}}};
}

const std::string& SomebodyStateUI::displayName() const {
  // Presence is tested, not length, so an empty alias2 is returned too. The reference points into
  // this object and lasts only while that field is left unchanged.
  if (alias2) return *alias2;
  if (alias) return *alias;
  return uuid;
}

int64_t SomebodyStateUI::generateAvatarColorValue() {
  // bounded(360) gives 0 to 359, the range hsvToArgb takes. The unsigned result widens to int64_t
  // without a sign, so the colour stays positive although its top bit is set.
  return hsvToArgb(static_cast<int>(QRandomGenerator::global()->bounded(360)));
}

uint32_t SomebodyStateUI::hsvToArgb(int hue) {
  // Chroma is 0.3825 and the offset, 0.4675, is added to every channel. Hue 90 gives x = 0.19125
  // and falls in the second sector: red is 0.65875 * 255, rounded to 168, green 217 and blue 119,
  // which makes 0xFFA8D977.
  constexpr double kChroma = 0.85 * 0.45;
  constexpr double kOffset = 0.85 - kChroma;
  const double h = static_cast<double>(hue);
  const double x = kChroma * (1.0 - std::fabs(std::fmod(h / 60.0, 2.0) - 1.0));
  double r = 0, g = 0, b = 0;
  if (hue < 60) {
    r = kChroma, g = x;
  } else if (hue < 120) {
    r = x, g = kChroma;
  } else if (hue < 180) {
    g = kChroma, b = x;
  } else if (hue < 240) {
    g = x, b = kChroma;
  } else if (hue < 300) {
    r = x, b = kChroma;
  } else {
    r = kChroma, b = x;
  }
  const auto channel = [](double v) {
    return static_cast<uint32_t>(std::lround((v + kOffset) * 255.0));
  };
  return 0xFF000000u | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

std::string SomebodyStateUI::toString() const {
  // Shown in log lines and dumps: fingerprints only.
  return (alias ? secretFingerprint(*alias) : std::string("null")) + " (" + secretFingerprint(uuid) +
         ")";
}

std::shared_ptr<SomebodyStateUI> SomebodyStateUIMap::find(const std::string& uuid) const {
  for (const auto& [key, member] : entries_)
    if (key == uuid) return member;
  return nullptr;
}

// A replaced member keeps its place in the order, and holders of the old pointer keep the old
// object. The key is not compared with member->uuid, so the caller must pass matching ones.
void SomebodyStateUIMap::set(const std::string& uuid, std::shared_ptr<SomebodyStateUI> member) {
  for (auto& [key, held] : entries_) {
    if (key == uuid) {
      held = std::move(member);
      return;
    }
  }
  entries_.emplace_back(uuid, std::move(member));
}
