// The user's application preferences: starred and top channels, the relay alert switches,
// the alert animation, the default order of the channel lists and the application-wide image
// export settings. The store keeps one record and holds it in memory; the UI worker changes
// it by sending only the changed keys, applied with `updateFromMap`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/data/records/media_settings_data.h"
#include "core/data/records/record_adapter.h"
#include "vessa/vessa_object.h"

class UserSettingsData : public vessa::VessaObject {
 public:
  static constexpr const char* kTypeName = "UserSettingsData";

  // A null `mediaSettings` becomes the default media settings.
  UserSettingsData(std::vector<int64_t> staredChannelIds, std::vector<int64_t> topChannelIds,
                   bool showRelayAlerts, bool showRelayTotalCount,
                   std::shared_ptr<MediaSettingsData> mediaSettings, int64_t alertAnimation,
                   int64_t defaultSortOrder);

  // Empty lists, both switches off, alert animation 1, sort order 0, default media settings.
  static std::shared_ptr<UserSettingsData> blank();

  // Missing or null keys give the defaults of `blank`; a "mediaSettings" that is not a map
  // gives default media settings. RecordTypeError for any other wrongly typed value.
  static std::shared_ptr<UserSettingsData> fromMap(const vessa::Map& map);
  // Keys in this order: "staredChannelIds", "topChannelIds", "showRelayAlerts",
  // "showRelayTotalCount", "alertAnimation", "defaultSortOrder", "mediaSettings".
  vessa::Map toMap() const;
  // Applies each key that the map holds, in the order of toMap. A wrong kind (null
  // included) fails with RecordTypeError at that key, keeping the keys before it applied.
  // A "mediaSettings" map updates the media settings in place; any other value of it is
  // ignored. Other keys are ignored.
  void updateFromMap(const vessa::Map& map);

  // The same values, with media settings of its own.
  std::shared_ptr<UserSettingsData> copyWith() const;

  // "UserSettingsData: [showRelayAlerts: false, ..., mediaSettings: MediaSettingsData(...)])".
  std::string toString() const override;

  std::vector<int64_t> staredChannelIds;
  std::vector<int64_t> topChannelIds;
  bool showRelayAlerts;      // alerts when a relay connects, disconnects or fails
  bool showRelayTotalCount;  // alerts with the number of messages a relay delivers
  std::shared_ptr<MediaSettingsData> mediaSettings;
  int64_t alertAnimation;    // position of the alert animation; readers clamp it to 0..2
  int64_t defaultSortOrder;  // position of the channel-list order; readers clamp it to 0..9
};

class UserSettingsDataAdapter : public RecordAdapter<UserSettingsData> {
 public:
  static constexpr int kFieldCount = 7;
  UserSettingsDataAdapter();

 protected:
  std::shared_ptr<UserSettingsData> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const UserSettingsData& record) const override;
};

void registerUserSettingsDataAdapter(vessa::TypeRegistryImpl& registry);
