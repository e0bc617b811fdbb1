/*
 * Keeps the user's settings and converts them to and from the map form and the stored fields. The
 * default, map and stored routes all end in the one constructor, which makes sure there is a media
 * settings object. The other methods rely on that and use the pointer without testing it.
 * updateFromMap changes a record in place, and copyWith gives a snapshot that such changes do not
 * reach.
 */
#include "core/data/records/user_settings_data.h"

#include "core/data/records/record_map.h"
#include "core/data/records/record_types.h"

namespace {

// Shared by blank, fromMap and fromFields, so a setting that is absent gets the same value on each
// route.
constexpr int64_t kDefaultAlertAnimation = 1;
constexpr int64_t kDefaultSortOrder = 0;

}  // namespace

// A null mediaSettings is replaced by a default object. Inside the parentheses the name means the
// parameter, not the member, and the condition is evaluated before the move, so the pointer is
// tested while it still holds its value.
UserSettingsData::UserSettingsData(std::vector<int64_t> staredChannelIds,
                                   std::vector<int64_t> topChannelIds, bool showRelayAlerts,
                                   bool showRelayTotalCount,
                                   std::shared_ptr<MediaSettingsData> mediaSettings,
                                   int64_t alertAnimation, int64_t defaultSortOrder)
    : staredChannelIds(std::move(staredChannelIds)),
      topChannelIds(std::move(topChannelIds)),
      showRelayAlerts(showRelayAlerts),
      showRelayTotalCount(showRelayTotalCount),
      mediaSettings(mediaSettings ? std::move(mediaSettings)
                                  : std::make_shared<MediaSettingsData>()),
      alertAnimation(alertAnimation),
      defaultSortOrder(defaultSortOrder) {}

std::shared_ptr<UserSettingsData> UserSettingsData::blank() {
  return std::make_shared<UserSettingsData>(std::vector<int64_t>{}, std::vector<int64_t>{}, false,
                                            false, nullptr, kDefaultAlertAnimation,
                                            kDefaultSortOrder);
}

std::shared_ptr<UserSettingsData> UserSettingsData::fromMap(const vessa::Map& map) {
  RecordMap m(map, kTypeName);
  // Media settings that are missing or not a map do not fail the read: nullptr goes to the
  // constructor, which puts in the defaults.
  const vessa::Value* media = m.present("mediaSettings");
  return std::make_shared<UserSettingsData>(
      m.valueOr<std::vector<int64_t>>("staredChannelIds", {}),
      m.valueOr<std::vector<int64_t>>("topChannelIds", {}),
      m.valueOr<bool>("showRelayAlerts", false), m.valueOr<bool>("showRelayTotalCount", false),
      (media && media->isMap()) ? MediaSettingsData::fromMap(media->asMap()) : nullptr,
      m.valueOr<int64_t>("alertAnimation", kDefaultAlertAnimation),
      m.valueOr<int64_t>("defaultSortOrder", kDefaultSortOrder));
}

vessa::Map UserSettingsData::toMap() const {
  return {{"staredChannelIds", toValue(staredChannelIds)},
          {"topChannelIds", toValue(topChannelIds)},
          {"showRelayAlerts", showRelayAlerts},
          {"showRelayTotalCount", showRelayTotalCount},
          {"alertAnimation", alertAnimation},
          {"defaultSortOrder", defaultSortOrder},
          {"mediaSettings", mediaSettings->toMap()}};
}

// Applies a partial update: a key that is left out keeps its current value, whereas fromMap would
// reset it to the default. A map with only alertAnimation 2 changes that one field. The fields are
// assigned one by one, so if reading a later key throws, the earlier ones stay changed.
void UserSettingsData::updateFromMap(const vessa::Map& map) {
  RecordMap m(map, kTypeName);
  if (m.has("staredChannelIds"))
    staredChannelIds = m.given<std::vector<int64_t>>("staredChannelIds");
  if (m.has("topChannelIds")) topChannelIds = m.given<std::vector<int64_t>>("topChannelIds");
  if (m.has("showRelayAlerts")) showRelayAlerts = m.given<bool>("showRelayAlerts");
  if (m.has("showRelayTotalCount")) showRelayTotalCount = m.given<bool>("showRelayTotalCount");
  if (m.has("alertAnimation")) alertAnimation = m.given<int64_t>("alertAnimation");
  if (m.has("defaultSortOrder")) defaultSortOrder = m.given<int64_t>("defaultSortOrder");
  // Updates the existing media object instead of replacing it, so anyone holding the same pointer
  // sees the new values. A value that is not a map is ignored.
  if (const vessa::Value* media = m.present("mediaSettings"); media && media->isMap())
    mediaSettings->updateFromMap(media->asMap());
}

std::shared_ptr<UserSettingsData> UserSettingsData::copyWith() const {
  // Copying the record copies the two id lists but only the pointer to the media settings. Without
  // the separate media object made below, updateFromMap on this record would alter the copy too.
  auto copy = std::make_shared<UserSettingsData>(*this);
  // The copy goes into the box while this record keeps changing in memory.
  copy->mediaSettings = std::make_shared<MediaSettingsData>(*mediaSettings);
  return copy;
}

std::string UserSettingsData::toString() const {
  // std::to_string would print a bool as 1 or 0, so this spells it out.
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  return "UserSettingsData: [showRelayAlerts: " + flag(showRelayAlerts) +
         ", showRelayTotalCount: " + flag(showRelayTotalCount) +
         ", alertAnimation: " + std::to_string(alertAnimation) +
         ", staredChannelIds: " + toValue(staredChannelIds).toString() +
         ", topChannelIds: " + toValue(topChannelIds).toString() +
         ", mediaSettings: " + mediaSettings->toString() + "])";
}

UserSettingsDataAdapter::UserSettingsDataAdapter()
    : RecordAdapter(typeIdOf(RecordType::UserSettingsData), kFieldCount) {}

// Fields 0 to 3 must be there, while 4 to 6 have fallbacks. A record holding only the first four
// still loads, with default media settings, alert animation 1 and sort order 0.
std::shared_ptr<UserSettingsData> UserSettingsDataAdapter::fromFields(const RecordFields& f) const {
  return std::make_shared<UserSettingsData>(
      f.required<std::vector<int64_t>>(0), f.required<std::vector<int64_t>>(1), f.required<bool>(2),
      f.required<bool>(3), f.valueOr<std::shared_ptr<MediaSettingsData>>(4, nullptr),
      f.valueOr<int64_t>(5, kDefaultAlertAnimation), f.valueOr<int64_t>(6, kDefaultSortOrder));
}

// Each number must match the position read in fromFields. The media settings go in as a nested
// object, not as the map that toMap writes.
std::vector<RecordField> UserSettingsDataAdapter::toFields(const UserSettingsData& r) const {
  return {{0, toValue(r.staredChannelIds)}, {1, toValue(r.topChannelIds)}, {2, r.showRelayAlerts},
          {3, r.showRelayTotalCount},       {4, toValue(r.mediaSettings)}, {5, r.alertAnimation},
          {6, r.defaultSortOrder}};
}

void registerUserSettingsDataAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<UserSettingsData>(std::make_shared<UserSettingsDataAdapter>());
}
