// Joining by invite end to end: two UI sides over the real background worker on their own data
// folders, a relay that carries the chat space and a share relay that keeps the package. A (the
// driver program) shares its chat space; B (this process) fetches it through the loading dialog,
// joins through the confirmation page with an alias, and its text reaches A; the same code again
// says that B is already a member.
#include <gtest/gtest.h>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_edit_form.h"
#include "app/dialogs/invite_confirmation_page.h"
#include "app/dialogs/invite_loading_dialog.h"
#include "app/proc/proc_main.h"
#include "app/widgetz/modal_host.h"
#include "core/bloc/msg_data_ui.h"
#include "tests/app/bloc/share_two_sides_fixture.h"

using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

constexpr const char* kInviteSidesToken = "invite-sides-relay-token";
constexpr const char* kInviteSidesCode = "6a1f0c3e-2b7d-4e59-8c41-9d0e7f3a2b15";

class InviteTwoSidesTest : public vornel_test::ShareTwoSidesFixture {
 public:
  InviteTwoSidesTest() : ShareTwoSidesFixture(kInviteSidesToken) {
    page.resize(800, 800);
    page.show();
  }

  // B fetches the code through the loading dialog: what the loader kept, and the dialog when it
  // stayed open with a failure.
  std::shared_ptr<InviteSharedChannel> fetch(InviteLoadingDialog** failed) {
    auto kept = std::make_shared<InviteSharedChannel>();
    auto shown = startTask(showInviteLoadingDialog(
        &page, workerInviteLoader(QString::fromLatin1(kInviteSidesCode), kept, clock)));
    spinUntil([&] {
      const auto open = ModalHost::open(&page);
      auto* d =
          open.isEmpty() ? nullptr : qobject_cast<InviteLoadingDialog*>(open.back()->content());
      if (d && d->hasError()) *failed = d;
      return shown->ended() || *failed;
    });
    return kept;
  }

  QWidget page;
};

TEST_F(InviteTwoSidesTest, BJoinsThroughTheDialogAndThePageAndTalksToA) {
  // A: one relay, one pool, the chat space; B: nothing yet.
  const int64_t onA = seedStores();
  const auto sideA = startDriver("a");
  EXPECT_EQ(
      sideA->askUntil("synced?", "synced", [](const std::string& s) { return s == "synced true"; }),
      "synced true");
  EXPECT_EQ(sideA->ask("share " + std::to_string(onA) + " " + kInviteSidesCode, "shared"),
            "shared true");
  EXPECT_EQ(sideA->ask("view " + std::to_string(onA), "ok"), "ok");
  startHere("b");

  // The dialog closes by itself; the page joins with the alias typed.
  InviteLoadingDialog* failed = nullptr;
  auto kept = fetch(&failed);
  ASSERT_EQ(failed, nullptr) << failed->errorText().value_or("").toStdString();
  ASSERT_TRUE(kept->usable()) << kept->resultText().toStdString();
  ASSERT_TRUE(kept->channel);
  std::vector<InviteConfirmationResult> results;
  auto* join = new InviteConfirmationPage(
      ChannelStateUI::fromChannelData(*kept->channel), true,
      [&](InviteConfirmationResult r) { results.push_back(r); }, &page);
  join->show();
  join->form()->formManager().setValue(join->form()->aliasIndex(), QStringLiteral("quay"));
  auto joining = startTask(join->handleJoin());
  ASSERT_TRUE(spinUntil([&] { return joining->ended(); }));
  EXPECT_EQ(results, std::vector<InviteConfirmationResult>{InviteConfirmationResult::joined});
  ChannelStateUIPtr onB;
  ASSERT_TRUE(spinUntil([&] {
    onB = state().connectionState.getChannelByUuid(kept->channel->uuid);
    return onB != nullptr;
  }));
  EXPECT_EQ(onB->alias, std::optional<std::string>("quay"));
  EXPECT_EQ(onB->name(), "quay");

  // B's text reaches A.
  auto text = std::make_shared<MsgDataUI>(
      MsgData("hello from the new member", MsgType::text, onB->me->uuid), true);
  auto send = startTask(AppActionsUI::sendMessageOut(onB, text));
  ASSERT_TRUE(spinUntil([&] { return send->ended(); }));
  EXPECT_EQ(
      sideA->askUntil("text? " + std::to_string(onA), "text",
                      [](const std::string& s) { return s == "text hello from the new member"; }),
      "text hello from the new member");

  // The same code again: already a member, no page.
  failed = nullptr;
  auto again = fetch(&failed);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->errorText(), QStringLiteral("You are already a member of this chat space."));
  EXPECT_EQ(again->result, SharePkgResult::sameUUID);
  failed->acknowledge();
  vornel_test::pumpEvents();

  auto closing = startTask(state().proc->close());
  ASSERT_TRUE(spinUntil([&] { return closing->ended(); }));
}

}  // namespace
