// A chat profile: a named template for new chat spaces. A chat space made from it takes the
// cipher settings (`toZaqData`), the image export settings (`toMediaSettingsData`) and the
// tags; the other options are stored, shown and edited with the profile only.
//
// Stored form: type id 19, 28 fields, index = position below; 0, 1, 6 and 7 required, the
// rest take their defaults (so records written with fewer fields still read). Map form: the
// field names, times as milliseconds. `fromMap` accepts any values and never fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/records/record_adapter.h"
#include "core/data/records/record_types.h"
#include "vessa/type_registry.h"
#include "vessa/value.h"
#include "vessa/vessa_object.h"

class ZAQData;
class MediaSettingsData;

// A replacement that is not given keeps the current value; `tags` cannot be cleared, and
// description, icon, slow mode and relay pool are always copied.
struct ChatProfileDataChanges {
  std::optional<std::string> id{};
  std::optional<std::string> name{};
  std::optional<std::string> tags{};
  std::optional<bool> isBuiltIn{};
  std::optional<int64_t> createdAt{};
  std::optional<int64_t> updatedAt{};
  std::optional<int64_t> zaqCombo{};
  std::optional<int64_t> zaqIterations{};
  std::optional<int64_t> zaqKdfFunction{};
  std::optional<int64_t> zaqRatchetFrequency{};
  std::optional<bool> zaqSymmetricRatchetEveryMessage{};
  std::optional<int64_t> zaqCheckpointInterval{};
  std::optional<int64_t> zaqMinPaddingBytes{};
  std::optional<int64_t> zaqBlockSize{};
  std::optional<std::string> zaqExecutionMode{};
  std::optional<bool> shareEnabled{};
  std::optional<bool> moderationQueue{};
  std::optional<int64_t> messageTtlDays{};
  std::optional<bool> autoDeleteOnLeave{};
  std::optional<bool> notifyAllowed{};
  std::optional<bool> notifyEnabledUser{};
  std::optional<int64_t> imageExportMode{};
  std::optional<bool> stripMetadata{};
  std::optional<int64_t> imageResizeOption{};
};

class ChatProfileData : public vessa::VessaObject {
 public:
  static constexpr const char* kTypeName = "ChatProfileData";
  static constexpr int kFieldCount = 28;
  static constexpr const char* kDefaultIconName = "chat_bubble_outline";
  static constexpr const char* kDefaultExecutionMode = "auto";

  ChatProfileData(std::string id, std::string name, int64_t createdAt, int64_t updatedAt);

  std::string id;  // the key in the chat-profile box
  std::string name;
  std::string description;
  std::string iconName = kDefaultIconName;
  std::optional<std::string> tags;  // joined by ","
  bool isBuiltIn = false;
  int64_t createdAt;  // milliseconds since the epoch
  int64_t updatedAt;
  int64_t zaqCombo = 5;
  int64_t zaqIterations = 1;
  int64_t zaqKdfFunction = 1;
  int64_t zaqRatchetFrequency = 50;
  bool zaqSymmetricRatchetEveryMessage = true;
  int64_t zaqCheckpointInterval = 500;
  int64_t zaqMinPaddingBytes = 32;
  int64_t zaqBlockSize = 256;
  std::string zaqExecutionMode = kDefaultExecutionMode;
  bool shareEnabled = false;
  bool moderationQueue = false;
  int64_t slowModeSeconds = 0;
  int64_t messageTtlDays = 0;
  bool autoDeleteOnLeave = false;
  std::optional<int64_t> relayPoolDbid;
  bool notifyAllowed = true;
  bool notifyEnabledUser = true;
  int64_t imageExportMode = 0;
  bool stripMetadata = true;
  int64_t imageResizeOption = 0;

  // Empty id and name, created and updated now.
  static ChatProfileData blank();

  // Tolerant: texts take any value's text form, numbers parse from texts, and whatever does
  // not fit gives the field's default (now for the two times).
  static ChatProfileData fromMap(const vessa::Map& map);
  vessa::Map toMap() const;

  ChatProfileData copyWith(const ChatProfileDataChanges& changes = {}) const;

  // The tags split at ",", trimmed, empty pieces dropped, order and duplicates kept.
  std::vector<std::string> tagList() const;

  // New cipher settings from the nine cipher fields; every other setting at its default.
  std::shared_ptr<ZAQData> toZaqData() const;
  std::shared_ptr<MediaSettingsData> toMediaSettingsData() const;

  std::string typeName() const override { return kTypeName; }
};

class ChatProfileDataAdapter : public RecordAdapter<ChatProfileData> {
 public:
  ChatProfileDataAdapter()
      : RecordAdapter(typeIdOf(RecordType::ChatProfileData), ChatProfileData::kFieldCount) {}

 protected:
  std::shared_ptr<ChatProfileData> fromFields(const RecordFields& f) const override;
  std::vector<RecordField> toFields(const ChatProfileData& r) const override;
};

void registerChatProfileDataAdapter(vessa::TypeRegistryImpl& registry);
