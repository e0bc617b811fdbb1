/*
 * Turns a failed command into the list of messages that report the failure. One answers table is
 * expanded three times, into the message builder, the mode lookup and the reply lookup, so editing
 * a row changes all three together. The builder makes the error message and the blank reply, fills
 * the reply from the row, and lets the row's mode decide which are sent and in what order. A
 * command listed twice in the table would not compile, because its case label would repeat.
 */
#include "core/proc/cmd/iso_failure_reply.h"

#include "core/proc/cmd/iso_cmds.h"

namespace {

// Takes ownership of both messages; one that the mode leaves out is destroyed on return.
std::vector<std::unique_ptr<IsoCmd>> assemble(IsoFailureMode mode, std::unique_ptr<IsoCmd> reply,
                                              std::unique_ptr<IsoCmd> misc) {
  std::vector<std::unique_ptr<IsoCmd>> out;
  switch (mode) {
    case IsoFailureMode::replyThenMisc:
      out.push_back(std::move(reply));
      out.push_back(std::move(misc));
      break;
    case IsoFailureMode::miscThenReply:
      out.push_back(std::move(misc));
      out.push_back(std::move(reply));
      break;
    case IsoFailureMode::miscOnly:
      out.push_back(std::move(misc));
      break;
    // Both modes give the same single reply here; the difference is visible only through modeOf.
    case IsoFailureMode::replyOnly:
    case IsoFailureMode::alwaysReply:
      out.push_back(std::move(reply));
      break;
    case IsoFailureMode::nothing:
      break;
  }
  return out;
}

}  // namespace

std::string IsoFailureReply::miscErrorText(const IsoCmd& cmd, const std::string& errorText) {
  return "[" + std::string(cmd.className()) + "] " + errorText;
}

std::vector<std::unique_ptr<IsoCmd>> IsoFailureReply::messagesFor(const IsoCmd& cmd,
                                                                  const std::string& errorText) {
  // Built before the switch so that every row can use it; it is simply dropped when the command
  // has no answer.
  auto misc = std::make_unique<MiscError>(cmd.id, miscErrorText(cmd, errorText));
  // `e`, `c` and `r` are the names a row's fill code can use for the error text, the typed command
  // and the reply. A row may ignore them, hence maybe_unused.
  [[maybe_unused]] const std::string& e = errorText;
  switch (cmd.type()) {
// The cast is valid because the case label has just matched the type. The id is set before the
// fill code runs, and the fill code runs before the reply is moved away. A command with id 7 gets
// a reply with id 7, or 0 if the reply class has a fixed zero id.
#define VORNEL_ISO_FAIL(Cmd, Reply, Mode, fill)                              \
  case IsoCmdType::Cmd: {                                                    \
    [[maybe_unused]] const auto& c = static_cast<const Cmd&>(cmd);           \
    auto reply = std::make_unique<Reply>(IsoBlank{});                        \
    reply->id = Reply::kFixedZeroId ? 0 : cmd.id;                            \
    [[maybe_unused]] Reply& r = *reply;                                      \
    fill return assemble(IsoFailureMode::Mode, std::move(reply), std::move(misc)); \
  }
#define VORNEL_ISO_FAIL_NONE(Cmd) \
  case IsoCmdType::Cmd:           \
    return {};
    VORNEL_ISO_ANSWERS(VORNEL_ISO_FAIL, VORNEL_ISO_FAIL_NONE)
#undef VORNEL_ISO_FAIL
#undef VORNEL_ISO_FAIL_NONE
    default:
      return {};
  }
}

std::optional<IsoFailureMode> IsoFailureReply::modeOf(IsoCmdType command) {
  switch (command) {
#define VORNEL_ISO_MODE(Cmd, Reply, Mode, fill) \
  case IsoCmdType::Cmd:                         \
    return IsoFailureMode::Mode;
// A command without a reply still has a mode, `nothing`, which tells it apart from a message that
// is no command.
#define VORNEL_ISO_MODE_NONE(Cmd) \
  case IsoCmdType::Cmd:           \
    return IsoFailureMode::nothing;
    VORNEL_ISO_ANSWERS(VORNEL_ISO_MODE, VORNEL_ISO_MODE_NONE)
#undef VORNEL_ISO_MODE
#undef VORNEL_ISO_MODE_NONE
    default:
      return std::nullopt;
  }
}

std::optional<IsoCmdType> IsoFailureReply::replyOf(IsoCmdType command) {
  switch (command) {
#define VORNEL_ISO_REPLY(Cmd, Reply, Mode, fill) \
  case IsoCmdType::Cmd:                          \
    return IsoCmdType::Reply;
    // Expands to no case, so a command without a reply falls to the default and gives nullopt.
    #define VORNEL_ISO_REPLY_NONE(Cmd)
    VORNEL_ISO_ANSWERS(VORNEL_ISO_REPLY, VORNEL_ISO_REPLY_NONE)
#undef VORNEL_ISO_REPLY_NONE
#undef VORNEL_ISO_REPLY
    default:
      return std::nullopt;
  }
}
