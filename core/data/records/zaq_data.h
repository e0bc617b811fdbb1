// A channel's cipher settings: the cipher combination, how often its layers repeat, the key
// derivation, how the ratchet advances and keeps checkpoints, and the padding rules. Every
// member must use the same settings for every message of the channel, so a ZAQData never
// changes once built; records share it freely. No range is checked here: the cipher chain
// clamps what it uses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/records/record_adapter.h"

// The settings besides the combination and the iteration count, with their defaults.
struct ZAQDataOptions {
  std::string executionMode = "auto";  // "strict" allows no fallback provider
  int64_t kdfFunction = 1;
  int64_t ratchetFrequency = 50;
  bool symmetricRatchetEveryMessage = true;
  int64_t rekeyInterval = 0;
  int64_t checkpointInterval = 500;
  std::string rekeyMode = "manual";
  int64_t minPaddingBytes = 32;
  int64_t blockSize = 256;
  std::optional<std::vector<int64_t>> groupId{};
  int64_t createdAt = 0;
  std::optional<std::vector<int64_t>> creatorDeviceId{};
};

class ZAQData : public vessa::Object {
 public:
  static constexpr const char* kTypeName = "ZAQData";

  ZAQData(int64_t combo, int64_t iterations, ZAQDataOptions options = {});

  // The settings of a newly created channel: combination 5, one iteration, the defaults.
  static std::shared_ptr<ZAQData> blank();

  // Tolerant of kinds except for "combo" and "iterrations", which must be integers (0 when
  // missing or null; RecordTypeError otherwise). Texts take the text form of any value;
  // the other integers parse texts as decimal integers and fall back to their defaults;
  // the flag is true unless false or the text "false" in any case; the lists are absent
  // unless given as lists of integers.
  static std::shared_ptr<ZAQData> fromMap(const vessa::Map& map);
  // The 14 keys in stored order; the iterations under "iterrations".
  vessa::Map toMap() const;

  // Every field equal, the lists by `listEquals`.
  bool equals(const vessa::Object& other) const override;
  size_t hash() const override;
  // Two absent lists are equal, an absent and a present one are not, else element-wise.
  static bool listEquals(const std::optional<std::vector<int64_t>>& a,
                         const std::optional<std::vector<int64_t>>& b);

  // Display names of a combination; "Combo <n>" outside 0 to 9.
  static std::string comboLabel(int64_t combo);
  static std::string comboLabelShort(int64_t combo);
  static std::string comboDropdownLabel(int64_t combo);

  int64_t combo() const { return combo_; }
  int64_t iterations() const { return iterations_; }
  const std::string& executionMode() const { return o_.executionMode; }
  int64_t kdfFunction() const { return o_.kdfFunction; }
  int64_t ratchetFrequency() const { return o_.ratchetFrequency; }
  bool symmetricRatchetEveryMessage() const { return o_.symmetricRatchetEveryMessage; }
  // Carried with the settings; nothing reads them.
  int64_t rekeyInterval() const { return o_.rekeyInterval; }
  const std::string& rekeyMode() const { return o_.rekeyMode; }
  int64_t checkpointInterval() const { return o_.checkpointInterval; }
  int64_t minPaddingBytes() const { return o_.minPaddingBytes; }
  int64_t blockSize() const { return o_.blockSize; }
  const std::optional<std::vector<int64_t>>& groupId() const { return o_.groupId; }
  int64_t createdAt() const { return o_.createdAt; }
  const std::optional<std::vector<int64_t>>& creatorDeviceId() const { return o_.creatorDeviceId; }

 private:
  int64_t combo_;
  int64_t iterations_;
  ZAQDataOptions o_;
};

class ZAQDataAdapter : public RecordAdapter<ZAQData> {
 public:
  static constexpr int kFieldCount = 14;
  ZAQDataAdapter();

 protected:
  std::shared_ptr<ZAQData> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const ZAQData& record) const override;
};

void registerZAQDataAdapter(vessa::TypeRegistryImpl& registry);
