/*
 * Pins down which messages go to the UI when the handler of a command fails. Each row gives a
 * command and the maps expected from IsoFailureReply::messagesFor for the error text "boom". The
 * replies fall into groups: a typed failure result, a MiscError, both in either order, a fixed
 * reply, or nothing. Commands and replies are built with their ordinary constructors and compared
 * through toMap, so class name, id and fields all count.
 */
#include "core/proc/cmd/iso_failure_reply.h"

#include <gtest/gtest.h>

#include "core/proc/cmd/iso_cmds.h"

namespace {

// Builds the expected MiscError map; the caller supplies the whole text, including the class name
// in brackets.
vessa::Map misc(int64_t id, const std::string& text) {
  return MiscError(id, text).toMap();
}

TEST(IsoFailureReplyTest, WhatTheUiReceivesWhenAHandlerFails) {
  struct Case {
    // The pointer is shared because the rows come from an initializer list, whose elements are
    // copied into the vector; a unique_ptr could not be copied.
    std::shared_ptr<IsoCmd> cmd;
    std::vector<vessa::Map> expected;
  };
  const std::string e = "boom";
  // The rows use different ids to show that a reply answers its own command: SendMsgCmd 7 gets 7
  // in both messages. SetSharedChannelConfirmationCmd 5 and CloseCmd 8 are the exceptions, with
  // results built without an id. The error text also varies by command: SendMsgResult puts
  // "_procSendMsgCmd error: " before it, DebugResult "Error: ", and SendAttachmentsResult carries
  // it bare.
  const std::vector<Case> cases = {
      // the failure reply, then MiscError
      {std::make_shared<SendMsgCmd>(7, SendMsgData(1, {})),
       {SendMsgResult(7, false, std::nullopt, "_procSendMsgCmd error: boom", false).toMap(),
        misc(7, "[SendMsgCmd] boom")}},
      {std::make_shared<AddChannelCmd>(3, vessa::Map{}),
       {AddChannelResult(3, -1).toMap(), misc(3, "[AddChannelCmd] boom")}},
      {std::make_shared<ClearChannelMessagesCmd>(2, 5, true),
       {ClearChannelMessagesResult(2, false).toMap(), misc(2, "[ClearChannelMessagesCmd] boom")}},
      {std::make_shared<GetChatProfilesCmd>(4),
       {GetChatProfilesResult(4, {}).toMap(), misc(4, "[GetChatProfilesCmd] boom")}},
      {std::make_shared<SendAttachmentsCmd>(9, 1, iso::TextList{}, iso::TextList{}, std::nullopt,
                                            "", 1, "", 0, false, 0),
       {SendAttachmentsResult(9, false, std::nullopt, "boom").toMap(),
        misc(9, "[SendAttachmentsCmd] boom")}},
      // MiscError, then the failure reply
      {std::make_shared<ConnectRelayCmd>(5, 2),
       {misc(5, "[ConnectRelayCmd] boom"), ConnectRelayResult(5, false).toMap()}},
      {std::make_shared<RemoveRelayPoolCmd>(6, 2),
       {misc(6, "[RemoveRelayPoolCmd] boom"), RemoveRelayPoolResult(6, false).toMap()}},
      // MiscError only
      {std::make_shared<ViewChannelCmd>(0, -1, std::nullopt), {misc(0, "[ViewChannelCmd] boom")}},
      {std::make_shared<AddRelayOnlyCmd>(8, vessa::Map{}), {misc(8, "[AddRelayOnlyCmd] boom")}},
      {std::make_shared<ResetAppCmd>(1), {misc(1, "[ResetAppCmd] boom")}},
      // the failure reply only
      {std::make_shared<OrchAddCmd>(2, vessa::Map{}), {OrchAddResult(2, -1).toMap()}},
      {std::make_shared<OrchPingCmd>(2, 1), {OrchPingResult(2, false, "boom").toMap()}},
      {std::make_shared<OrchProvisionRelayCmd>(2, 1, "ultra", "a"),
       {OrchProvisionRelayResult(2, -1, std::nullopt, "boom").toMap()}},
      {std::make_shared<GetSharedChannelCmd>(2, "code"),
       {GetSharedChannelResult(2, SharePkgResult::error, "boom", std::nullopt).toMap()}},
      {std::make_shared<SetSharedChannelConfirmationCmd>(5, true, std::nullopt, std::nullopt,
                                                         std::nullopt),
       {IsoSharePkgResult(std::nullopt, {}, {}, {}, "boom").toMap()}},
      {std::make_shared<DebugCmd>(2, vessa::Map{}), {DebugResult(2, false, "Error: boom").toMap()}},
      {std::make_shared<BenchmarkCmd>(2, vessa::Map{}),
       {BenchmarkResultCmd(2, false, std::nullopt, "boom").toMap()}},
      {std::make_shared<PrepareAttachmentsCmd>(3, 1, "pkg", iso::TextList{"a"}, iso::TextList{}, 0,
                                               false, 0),
       {PrepareAttachmentsResult(3, false, "pkg", {}, "boom").toMap()}},
      {std::make_shared<LoadAttachmentFileCmd>(3, 1, "f"),
       {LoadAttachmentFileResult(3, false, std::nullopt).toMap()}},
      {std::make_shared<DesktopWakeCmd>(4), {DesktopWakeResult(4, false).toMap()}},
      // always the same reply
      {std::make_shared<CloseCmd>(8), {CloseResult().toMap()}},
      {std::make_shared<KnockKnockCmd>(8), {KnockKnockResult(8, true).toMap()}},
      // nothing, and nothing for what is no command
      {std::make_shared<CleanupTempAttachmentsCmd>(1), {}},
      {std::make_shared<MiscError>(1, "x"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd->className());
    std::vector<vessa::Map> got;
    for (const auto& m : IsoFailureReply::messagesFor(*c.cmd, e)) got.push_back(m->toMap());
    // Vectors compare by length and position, so an extra message or a swapped pair fails. That is
    // what separates the first two groups, which differ only in whether MiscError comes last or
    // first.
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
