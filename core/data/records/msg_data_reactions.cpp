/*
 * Keeps the users behind each emoji in a vector of pairs, which preserves arrival order at the
 * price of a linear search per lookup. The free functions work on a bare map, so they serve code
 * that holds one without the record; the class applies them to its own map. Both ways of toggling
 * end in setReaction, which adds a user at most once per emoji and drops an emoji left without
 * users. The adapter stores the whole map as a single field.
 */
#include "core/data/records/msg_data_reactions.h"

#include <algorithm>
#include <utility>

#include "core/data/records/record_types.h"
#include "core/utilz/user_text.h"

MsgDataReactions::MsgDataReactions(ReactionMap userReactions)
    : userReactions(std::move(userReactions)) {}

// The iterator points into the vector, so adding or erasing an entry can invalidate it.
ReactionMap::iterator findReaction(ReactionMap& map, const std::string& emoji) {
  return std::find_if(map.begin(), map.end(),
                      [&](const auto& entry) { return entry.first == emoji; });
}

ReactionMap::const_iterator findReaction(const ReactionMap& map, const std::string& emoji) {
  return std::find_if(map.begin(), map.end(),
                      [&](const auto& entry) { return entry.first == emoji; });
}

// Returns a copy, which stays valid when the map changes afterwards.
std::vector<std::string> reactionUsers(const ReactionMap& map, const std::string& emoji) {
  const auto entry = findReaction(map, emoji);
  return entry == map.end() ? std::vector<std::string>{} : entry->second;
}

void setReaction(ReactionMap& map, const std::string& emoji, const std::string& userUuid,
                 bool added) {
  auto entry = findReaction(map, emoji);
  if (added) {
    // With A: [u1], adding u2 under A gives A: [u1, u2], adding u1 again changes nothing, and
    // adding u1 under B appends B: [u1].
    if (entry == map.end()) {
      map.emplace_back(emoji, std::vector<std::string>{userUuid});
    } else if (std::find(entry->second.begin(), entry->second.end(), userUuid) ==
               entry->second.end()) {
      entry->second.push_back(userUuid);
    }
    return;
  }
  // Withdrawing a reaction nobody made is a no-op; the return also keeps end() from being
  // dereferenced below.
  if (entry == map.end()) return;
  std::erase(entry->second, userUuid);
  // Later emojis move up and keep their order. An emoji that is used again after this goes to the
  // end, not to its old place.
  if (entry->second.empty()) map.erase(entry);
}

void toggleReaction(ReactionMap& map, const std::string& emoji, const std::string& userUuid) {
  const auto entry = findReaction(map, emoji);
  // The end() test must come first, since the user search reads through the entry.
  const bool reacted = entry != map.end() && std::find(entry->second.begin(), entry->second.end(),
                                                       userUuid) != entry->second.end();
  // From A: [u1], toggling A for u1 finds the user and passes false, which empties the list and
  // removes A; a second toggle passes true and appends A: [u1] again.
  setReaction(map, emoji, userUuid, !reacted);
}

// The leading :: is needed: inside the class the plain name finds this member, not the free
// function.
void MsgDataReactions::toggleReaction(const std::string& emoji, const std::string& userUuid) {
  ::toggleReaction(userReactions, emoji, userUuid);
}

bool MsgDataReactions::hasUserReacted(const std::string& emoji, const std::string& userUuid) const {
  auto entry = findReaction(userReactions, emoji);
  if (entry == userReactions.end()) return false;
  return std::find(entry->second.begin(), entry->second.end(), userUuid) != entry->second.end();
}

std::vector<std::string> MsgDataReactions::getEmojis() const {
  std::vector<std::string> out;
  out.reserve(userReactions.size());
  for (const auto& [emoji, users] : userReactions) out.push_back(emoji);
  return out;
}

int64_t MsgDataReactions::countForEmoji(const std::string& emoji) const {
  auto entry = findReaction(userReactions, emoji);
  return entry == userReactions.end() ? 0 : static_cast<int64_t>(entry->second.size());
}

// Counts reactions, not people: A: [u1, u2] and B: [u1] give 3, with u1 counted twice.
int64_t MsgDataReactions::totalReactionCount() const {
  int64_t total = 0;
  for (const auto& [emoji, users] : userReactions) total += static_cast<int64_t>(users.size());
  return total;
}

std::string MsgDataReactions::toString() const {
  std::string emojis;
  for (const auto& [emoji, users] : userReactions)
    emojis += (emojis.empty() ? "" : ", ") + UserText(emoji);
  return "MsgDataReactions{total: " + std::to_string(totalReactionCount()) + ", emojis: [" +
         emojis + "]}";
}

MsgDataReactionsAdapter::MsgDataReactionsAdapter()
    : RecordAdapter(typeIdOf(RecordType::MsgDataReactions), kFieldCount) {}

std::shared_ptr<MsgDataReactions> MsgDataReactionsAdapter::fromFields(const RecordFields& f) const {
  auto stored = f.optional<vessa::Map>(0);
  ReactionMap map;
  if (stored) {
    map.reserve(stored->size());
    for (const auto& [key, value] : *stored) {
      std::string emoji;
      std::vector<std::string> users;
      // Key and value are converted in separate blocks so that the error says which of the two had
      // the wrong kind; both failures surface as RecordTypeError.
      try {
        emoji = valueAs<std::string>(key);
      } catch (const ValueCastError& e) {
        throw RecordTypeError(std::string("MsgDataReactions: field 0: map key ") + e.what());
      }
      try {
        users = valueAs<std::vector<std::string>>(value);
      } catch (const ValueCastError& e) {
        throw RecordTypeError(std::string("MsgDataReactions: field 0: map value ") + e.what());
      }
      map.emplace_back(std::move(emoji), std::move(users));
    }
  }
  return std::make_shared<MsgDataReactions>(std::move(map));
}

std::vector<RecordField> MsgDataReactionsAdapter::toFields(const MsgDataReactions& r) const {
  vessa::Map map;
  // Entries are set in arrival order, and fromFields appends them in the order the stored map
  // yields them.
  for (const auto& [emoji, users] : r.userReactions) map.set(vessa::Value(emoji), toValue(users));
  return {{0, std::move(map)}};
}

void registerMsgDataReactionsAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<MsgDataReactions>(std::make_shared<MsgDataReactionsAdapter>());
}
