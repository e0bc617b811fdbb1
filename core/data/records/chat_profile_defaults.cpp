/*
 * Builds the built-in chat profile templates from fixed values. The public functions pass literals
 * to `make`, which fills in a fresh record and returns it by value, so there is no shared state
 * and no call order to keep. Since the store seeds by id where no record exists, a changed id here
 * adds a second profile beside the old one, while a changed value does not reach a profile already
 * stored.
 */
#include "core/data/records/chat_profile_defaults.h"

std::vector<ChatProfileData> ChatProfileDefaults::allBuiltIn() {
  return {justChat(), ultraSecure(), friendsAndFamily(), couples(), broChat(), hobbiesGroup()};
}

ChatProfileData ChatProfileDefaults::justChat() {
  return make(5, 1, 1, 50,
              "Keep conversations light and easy for everyday chatter with friends and "
              "teammates.",
              "chat_bubble_outline", "just_chat", "Just Chat", false, "Just Chat");
}

ChatProfileData ChatProfileDefaults::ultraSecure() {
  return make(9, 3, 3, 20,
              "Lock down your most sensitive conversations with layered security defaults.",
              "lock_outline", "ultra_secure", "Ultra Secure", true, "Ultra Secure");
}

// The tag text is split at the comma, so this profile has two tags, "Friends" and "Family";
// `tagList` trims the space.
ChatProfileData ChatProfileDefaults::friendsAndFamily() {
  return make(8, 1, 1, 50,
              "A private space for the people who matter most \u2014 trusted friends and family "
              "in one cozy group.",
              "people_alt_outlined", "friends_and_family", "Friends & Family", false,
              "Friends, Family");
}

ChatProfileData ChatProfileDefaults::couples() {
  return make(8, 1, 1, 50,
              "Focus on your partner with a private space for planning, reflecting, and "
              "celebrating milestones.",
              "favorite_border", "couples", "Couples", false, "Couples");
}

ChatProfileData ChatProfileDefaults::broChat() {
  return make(5, 1, 1, 50,
              "Keep the crew in sync for meetups, workouts, and all the inside jokes that "
              "matter.",
              "handshake_outlined", "bro_chat", "Bro Chat", false, "Bro Chat");
}

ChatProfileData ChatProfileDefaults::hobbiesGroup() {
  return make(9, 2, 2, 30,
              "Connect around a shared interest \u2014 members may not know each other, so "
              "privacy defaults are stronger.",
              "interests_outlined", "hobbies_group", "Hobbies Group", true, "Hobbies Group");
}

// The four leading numbers share one type, so a swapped pair still compiles; `ultraSecure` passes
// 9, 3, 3, 20 for combo, iterations, KDF function and ratchet frequency.
ChatProfileData ChatProfileDefaults::make(int64_t combo, int64_t iterations, int64_t kdfFunction,
                                          int64_t ratchetFrequency, std::string description,
                                          std::string iconName, std::string id, std::string name,
                                          bool stripMetadata, std::string tags) {
  // Both times take the same constant rather than the clock, so repeated calls give equal records.
  ChatProfileData p(std::move(id), std::move(name), kBuiltInTime, kBuiltInTime);
  p.description = std::move(description);
  p.iconName = std::move(iconName);
  p.tags = std::move(tags);
  p.isBuiltIn = true;
  p.zaqCombo = combo;
  p.zaqIterations = iterations;
  p.zaqKdfFunction = kdfFunction;
  p.zaqRatchetFrequency = ratchetFrequency;
  // The record's own default is true, so profiles that keep metadata must pass false.
  p.stripMetadata = stripMetadata;
  return p;
}
