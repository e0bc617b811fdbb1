// One message as the chat view shows it: the decrypted message and the view's flags.
//
// The background worker builds these for pages and pushes; they cross to the UI worker in
// their map form: "me", "msgData" (the message's inter-worker map, with its ordering data),
// "reactions" only when present and "sendFailed" only when true. The view's own flags
// (sent, details shown, removed) and the attachment records never travel: a rebuilt message
// starts them at their defaults.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/data/records/msg_data.h"
#include "core/data/records/msg_data_attachments.h"
#include "vessa/value.h"

class MsgDataUI {
 public:
  // Emoji -> uuids of the members who reacted with it.
  using Reactions = std::map<std::string, std::vector<std::string>>;

  explicit MsgDataUI(MsgData msgData, bool me = false, bool sendFailed = false,
                     std::optional<Reactions> reactions = std::nullopt);

  vessa::Map toMap() const;
  // "msgData" is required (read by MsgData::fromMap, whose errors pass through); "me" and
  // "sendFailed" are false when missing; "reactions" must be a map of texts to lists of
  // texts, or be missing or null. Throws RecordTypeError for a key of the wrong kind.
  static MsgDataUI fromMap(const vessa::Map& map);

  // "me, <message kind>, <time stamp ms>": the message's text stays out of log lines.
  std::string toString() const;

  MsgData msgData;
  bool me = false;
  bool isSent = true;
  bool sendFailed = false;
  bool detailsShown = false;
  bool isRemoved = false;
  std::optional<Reactions> reactions;
  std::optional<MsgDataAttachments> attachments;
};
