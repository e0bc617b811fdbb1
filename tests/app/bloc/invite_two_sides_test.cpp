// Joining by invite end to end: two UI sides over the real background worker on their own data
// folders, a relay that carries the chat space and a share relay that keeps the package. A (the
// driver program) shares its chat space; B (this process) fetches it through the loading dialog,
// joins through the confirmation page with an alias, and its text reaches A; the same code again
// says that B is already a member.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <filesystem>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_edit_form.h"
#include "app/dialogs/invite_confirmation_page.h"
#include "app/dialogs/invite_loading_dialog.h"
#include "app/proc/proc_main.h"
#include "app/widgetz/modal_host.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/ui_side_driver/ui_side_driver_client.h"
#include "tests/relay/test_relay_server.h"

using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

constexpr const char* kInviteSidesToken = "invite-sides-relay-token";
constexpr const char* kInviteSidesCode = "6a1f0c3e-2b7d-4e59-8c41-9d0e7f3a2b15";

class InviteTwoSidesTest : public vornel_test::AppStateFixture {
 public:
  InviteTwoSidesTest() {
    char tmpl[] = "/tmp/invite-sides-XXXXXX";
    root = ::mkdtemp(tmpl);
    for (const char* side : {"a", "b"}) {
      std::filesystem::create_directories(root / side / "data");
      std::filesystem::create_directories(root / side / "keys");
    }
    page.resize(800, 800);
    page.show();
  }
  ~InviteTwoSidesTest() override { std::filesystem::remove_all(root); }

  std::filesystem::path dir(const char* side, const char* what) { return root / side / what; }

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

  vornel_test::TestRelayServer relay{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kInviteSidesToken}};
  vornel_test::TestRelayServer shareRelay{};
  std::filesystem::path root;
  QWidget page;
};

TEST_F(InviteTwoSidesTest, BJoinsThroughTheDialogAndThePageAndTalksToA) {
  // A: one relay, one pool, the chat space; B: nothing yet.
  std::string userA;
  vornel_test::withWorkerStore(dir("a", "data"), dir("a", "keys"), [&](MyVessa& store) {
    userA = store.appSettingsData()->myself->user->uuid;
  });
  auto harbour = ChannelData::blank({.name = "Harbour"});
  harbour->me = std::make_shared<SomebodyData>(-1, userA);
  const int64_t onA = vornel_test::seedWorkerStore(dir("a", "data"), dir("a", "keys"), relay.port(),
                                                   kInviteSidesToken, "user-a", *harbour);
  vornel_test::withWorkerStore(dir("b", "data"), dir("b", "keys"),
                               [](MyVessa& store) { removeStoreSeed(store); });
  const QStringList shareArgs{QStringLiteral("--share-relay"),
                              QString::fromStdString(shareRelay.target())};

  vornel_test::UiSideDriverClient sideA(QStringList{QStringLiteral(VORNEL_BGWORKER_PATH),
                                                    QString::fromStdString(dir("a", "data").string()),
                                                    QString::fromStdString(dir("a", "keys").string())} +
                                        shareArgs);
  ASSERT_TRUE(sideA.started());
  EXPECT_EQ(
      sideA.askUntil("init?", "init", [](const std::string& s) { return s != "init false ok"; }),
      "init true ok");
  EXPECT_EQ(
      sideA.askUntil("synced?", "synced", [](const std::string& s) { return s == "synced true"; }),
      "synced true");
  EXPECT_EQ(sideA.ask("share " + std::to_string(onA) + " " + kInviteSidesCode, "shared"),
            "shared true");
  EXPECT_EQ(sideA.ask("view " + std::to_string(onA), "ok"), "ok");

  options.launcher = nullptr;
  options.workerProcess.program = QStringLiteral(VORNEL_BGWORKER_PATH);
  options.workerProcess.arguments = QStringList{QStringLiteral("--store-key-dir"),
                                                QString::fromStdString(dir("b", "keys").string())} +
                                    shareArgs;
  state().args[QStringLiteral("dataDir")] = QString::fromStdString(dir("b", "data").string());
  state().configure(options);
  auto init = startTask(state().init());
  ASSERT_TRUE(spinUntil([&] { return init->ended(); }));
  ASSERT_FALSE(state().fatalError) << state().fatalError->toStdString();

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
      sideA.askUntil("text? " + std::to_string(onA), "text",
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
