// The six built-in chat profiles. Every call builds new records, so each caller owns its
// copies; the store seeds them under their ids only where no record with that id exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/data/records/chat_profile_data.h"

class ChatProfileDefaults {
 public:
  // When the built-ins were made: 2025-02-23 00:00:00 UTC.
  static constexpr int64_t kBuiltInTime = 1740268800000;

  // justChat, ultraSecure, friendsAndFamily, couples, broChat, hobbiesGroup, in that order.
  static std::vector<ChatProfileData> allBuiltIn();

  static ChatProfileData justChat();
  static ChatProfileData ultraSecure();
  static ChatProfileData friendsAndFamily();
  static ChatProfileData couples();
  static ChatProfileData broChat();
  static ChatProfileData hobbiesGroup();

  // A built-in profile with these values and every other field at its default.
  static ChatProfileData make(int64_t combo, int64_t iterations, int64_t kdfFunction,
                              int64_t ratchetFrequency, std::string description,
                              std::string iconName, std::string id, std::string name,
                              bool stripMetadata, std::string tags);

  ChatProfileDefaults() = delete;
};
