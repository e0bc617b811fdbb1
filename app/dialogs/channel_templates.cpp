/*
 * Holds a fixed table of chat-space templates, built on first use by a small helper that turns
 * plain literals into ChannelTemplate values. Callers get a reference to the one shared table and
 * can't change it.
 */
#include "app/dialogs/channel_templates.h"

namespace {

ChannelTemplate channelTemplateOf(const char* title, const char* iconName, const char* profileId,
                                  const char* description, const char* f1, const char* f2,
                                  const char* f3) {
  return ChannelTemplate{QString::fromUtf8(title),
                         channelIconByName(iconName),
                         iconName,
                         profileId,
                         QString::fromUtf8(description),
                         {QString::fromUtf8(f1), QString::fromUtf8(f2), QString::fromUtf8(f3)}};
}

}  // namespace

// The local static is initialised once, even with concurrent first calls, and lives until the
// program ends, so callers may keep references or pointers to its entries. The order here is the
// display order. A new entry needs a title no other entry has, since the title serves as its key,
// and the id of an existing built-in profile. The feature lines are display text; changing them
// changes no setting.
const std::vector<ChannelTemplate>& ChannelTemplates::standard() {
  static const std::vector<ChannelTemplate> templates = {
      channelTemplateOf(
          "Just Chat", "chat_bubble_outline", "just_chat",
          "Keep conversations light and easy for everyday chatter with friends and teammates.",
          "Simple chat to focus on the conversation", "Regular text and media messages",
          "Regular style chat"),
      channelTemplateOf("Ultra Secure", "lock_outline", "ultra_secure",
                        "Lock down your most sensitive conversations with layered security "
                        "defaults and audit trails.",
                        "Device-bound encryption keys", "Ephemeral message shredding",
                        "Trust level approvals before joining"),
      channelTemplateOf("Friends & Family", "people_alt_outlined", "friends_and_family",
                        "A private space for the people who matter most \u2014 trusted friends and "
                        "family in one cozy group.",
                        "Dual-layer AEAD encryption",
                        "Trusted circle \u2014 photo metadata kept for shared memories",
                        "Plan schedules, share memories, stay connected"),
      channelTemplateOf("Couples", "favorite_border", "couples",
                        "Focus on your partner with a private space for planning, reflecting, and "
                        "celebrating milestones.",
                        "Shared mood journal entries", "Anniversary countdown widgets",
                        "Private media vault shortcuts"),
      channelTemplateOf("Bro Chat", "handshake_outlined", "bro_chat",
                        "Keep the crew in sync for meetups, workouts, and all the inside jokes "
                        "that matter.",
                        "Bro, bro!, brah", "A style of chat that is totally bro-ish",
                        "Inspired by the legendary bro app (Silicon Valley TV)"),
      channelTemplateOf("Hobbies Group", "interests_outlined", "hobbies_group",
                        "Connect around a shared interest \u2014 members may not know each other, "
                        "so privacy defaults are stronger.",
                        "Triple-layer AEAD encryption",
                        "Photo metadata stripped by default (strangers group)",
                        "Stronger ratchet cadence"),
  };
  return templates;
}
