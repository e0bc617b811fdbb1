// The emoji reactions to one message: for each emoji, the users who reacted with it, both in
// the order in which they arrived. Kept in the channel's reaction box under the message's
// timestamp in milliseconds (decimal text); the UI worker wraps a shown message's reaction
// map in one too, to draw its badges. No map form: the background worker hands the
// reaction map itself to the UI.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/data/records/record_adapter.h"
#include "vessa/vessa_object.h"

// Emoji -> user uuids, both in arrival order. A toggle never leaves an empty list behind.
using ReactionMap = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The emoji's entry, or end().
ReactionMap::iterator findReaction(ReactionMap& map, const std::string& emoji);
ReactionMap::const_iterator findReaction(const ReactionMap& map, const std::string& emoji);
// The users who reacted with the emoji; none when nobody did.
std::vector<std::string> reactionUsers(const ReactionMap& map, const std::string& emoji);
// Adds the user under the emoji (a new emoji goes last) or, with `added` false, takes the
// user away (an emoji left without users goes). Either way nothing is doubled.
void setReaction(ReactionMap& map, const std::string& emoji, const std::string& userUuid,
                 bool added);
// Adds the user's reaction with that emoji, or withdraws it when the user already reacted so.
void toggleReaction(ReactionMap& map, const std::string& emoji, const std::string& userUuid);

class MsgDataReactions : public vessa::VessaObject {
 public:
  static constexpr const char* kTypeName = "MsgDataReactions";
  std::string typeName() const override { return kTypeName; }

  explicit MsgDataReactions(ReactionMap userReactions = {});

  // Adds the user's reaction with that emoji, or withdraws it when the user already reacted
  // so. A new emoji goes to the end; an emoji whose last user withdrew is removed.
  void toggleReaction(const std::string& emoji, const std::string& userUuid);
  bool hasUserReacted(const std::string& emoji, const std::string& userUuid) const;
  std::vector<std::string> getEmojis() const;
  int64_t countForEmoji(const std::string& emoji) const;
  int64_t totalReactionCount() const;

  // "MsgDataReactions{total: 3, emojis: [A, B]}".
  std::string toString() const override;

  ReactionMap userReactions;
};

class MsgDataReactionsAdapter : public RecordAdapter<MsgDataReactions> {
 public:
  static constexpr int kFieldCount = 1;
  MsgDataReactionsAdapter();

 protected:
  std::shared_ptr<MsgDataReactions> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const MsgDataReactions& record) const override;
};

void registerMsgDataReactionsAdapter(vessa::TypeRegistryImpl& registry);
