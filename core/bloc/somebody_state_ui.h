// One member of a chat space as the UI worker keeps it. Shared: the channel's member map,
// the messages it wrote (their `sender`) and the views hold the same object, so a changed
// alias shows everywhere at once.
//
// Map form: "uuid", "alias", "alias2" and "avatar" (always null). The avatar colour never
// travels: every object, rebuilt ones included, draws its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vessa/value.h"

class SomebodyData;

class SomebodyStateUI {
 public:
  // The uuid of a member map that has none, kept as it stands so that the fault shows.
  static constexpr const char* kMissingUuid = "ERR: check user_state_UI:20 UserStateUI.fromMap()";

  // A member met at run time; draws a new avatar colour.
  explicit SomebodyStateUI(std::string uuid, std::optional<std::string> alias = std::nullopt,
                           std::optional<std::string> alias2 = std::nullopt);

  static std::shared_ptr<SomebodyStateUI> fromSomebodyData(const SomebodyData& person);
  // A new member with a fresh cuid2 uuid and no aliases.
  static std::shared_ptr<SomebodyStateUI> blank();
  // "uuid" falls back to kMissingUuid; the aliases are texts or null. RecordTypeError for a
  // key of the wrong kind.
  static std::shared_ptr<SomebodyStateUI> fromMap(const vessa::Map& map);
  vessa::Map toMap() const;

  // The alias is there and not empty (blanks count).
  bool hasAlias() const { return alias && !alias->empty(); }
  // alias2, else alias, else uuid.
  const std::string& displayName() const;

  // An opaque ARGB colour of a random hue.
  static int64_t generateAvatarColorValue();
  // The colour of `hue` (0 to 359) at saturation 0.45 and value 0.85, alpha 255.
  static uint32_t hsvToArgb(int hue);

  // "<alias> (<uuid>)", an absent alias as "null".
  std::string toString() const;

  std::string uuid;
  std::optional<std::string> alias;
  std::optional<std::string> alias2;
  int64_t avatarColorValue;
};

// Members by uuid, in the order they were added.
class SomebodyStateUIMap {
 public:
  using Entry = std::pair<std::string, std::shared_ptr<SomebodyStateUI>>;

  std::shared_ptr<SomebodyStateUI> find(const std::string& uuid) const;
  // Replaces the member of that key in place, else appends.
  void set(const std::string& uuid, std::shared_ptr<SomebodyStateUI> member);
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};
