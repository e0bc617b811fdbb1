// What the UI receives when a command's handler fails: the command's failure reply, a
// `MiscError`, both in an order fixed per command, or nothing. Also which reply class answers
// each command.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/proc/cmd/iso_cmd.h"

enum class IsoFailureMode {
  replyThenMisc,
  miscThenReply,
  miscOnly,
  replyOnly,
  alwaysReply,  // the same reply whatever happened (close, knock)
  nothing,
};

class IsoFailureReply {
 public:
  // The messages to send, in order, when the handler of `cmd` failed with `errorText`. A
  // `MiscError` carries the command's id and "[<class name>] <error text>"; the reply carries
  // the command's id (0 for the replies that always carry 0) and the failure values. Empty
  // for a message that is no command.
  static std::vector<std::unique_ptr<IsoCmd>> messagesFor(const IsoCmd& cmd,
                                                          const std::string& errorText);
  // The failure mode of a command; none for a message that is no command.
  static std::optional<IsoFailureMode> modeOf(IsoCmdType command);
  // The class of the reply that answers a command; none for a message that is no command or
  // a command without a reply.
  static std::optional<IsoCmdType> replyOf(IsoCmdType command);
  // The `MiscError` text of a failed handler: "[<class name>] <error text>".
  static std::string miscErrorText(const IsoCmd& cmd, const std::string& errorText);
};
