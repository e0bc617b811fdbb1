// One message as the chat view shows it: the decrypted message and the view's flags.
//
// The background worker builds these for pages and pushes; they cross to the UI worker in
// their map form: "me", "msgData" (the message's inter-worker map, with its ordering data),
// "reactions" only when present and "sendFailed" only when true. The view's own flags
// (sent, details shown, removed) and the attachment records never travel: a rebuilt message
// starts them at their defaults, with no sender.
//
// The UI worker shares each message (`std::shared_ptr<MsgDataUI>`): the channel's list and
// every column's notifier hold the same object, so a flag set on it shows in every column.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bloc/somebody_state_ui.h"
#include "core/data/records/msg_data.h"
#include "core/data/records/msg_data_attachments.h"
#include "core/data/records/msg_data_reactions.h"
#include "vessa/value.h"

class MsgDataUI {
 public:
  // Emoji -> uuids of the members who reacted with it, both in first-use order.
  using Reactions = ReactionMap;

  explicit MsgDataUI(MsgData msgData, bool me = false, bool sendFailed = false,
                     std::optional<Reactions> reactions = std::nullopt);

  vessa::Map toMap() const;
  // "msgData" is required (read by MsgData::fromMap, whose errors pass through); "me" and
  // "sendFailed" are false when missing; "reactions" must be a map of texts to lists of
  // texts, or be missing or null. Throws RecordTypeError for a key of the wrong kind.
  static MsgDataUI fromMap(const vessa::Map& map);

  // The sender's display name (alias2, else alias, else uuid); without a linked sender the
  // message's user uuid.
  std::string alias() const;
  // Whether the message's kind carries a sender header above it.
  bool showHeader() const;

  // "me, <message kind>, <time stamp ms>, <alias>": the message's text stays out of log
  // lines.
  std::string toString() const;

  MsgData msgData;
  bool me = false;
  bool isSent = true;
  bool sendFailed = false;
  bool detailsShown = false;
  bool isRemoved = false;
  // The member who wrote it, linked by the channel that holds the message.
  std::shared_ptr<SomebodyStateUI> sender;
  std::optional<Reactions> reactions;
  std::optional<MsgDataAttachments> attachments;
};

// The display order of two messages, newest first (negative puts `a` first): the larger
// local ingest order when both have one; else 0 when either lacks a logical clock; else the
// larger clock; else the greater user uuid in UTF-16 code-unit order. Not a strict weak
// ordering on its own (a missing clock makes messages equal to everything): sort
// (position, message) pairs stably with it, never hand it bare to std::sort.
int compareMessagesByOrder(const MsgData& a, const MsgData& b);
