// Sharing from the sheet end to end: A (this process) runs over the real background worker with
// a relay and the share relay, shares its chat space from the share sheet, and B (the driver
// program, its own worker and data folder) fetches the package by the code A put on the
// clipboard; A's details view then lists the invite, made today.
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QLabel>
#include <filesystem>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_share_w.h"
#include "app/proc/proc_main.h"
#include "app/widgetz/channel_details_content.h"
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

using namespace std::chrono_literals;

constexpr const char* kSdtsToken = "share-details-relay-token";

class ShareDetailsTwoSidesTest : public vornel_test::AppStateFixture {
 public:
  ShareDetailsTwoSidesTest() {
    char tmpl[] = "/tmp/share-details-XXXXXX";
    root = ::mkdtemp(tmpl);
    for (const char* side : {"a", "b"}) {
      std::filesystem::create_directories(root / side / "data");
      std::filesystem::create_directories(root / side / "keys");
    }
    page.resize(440, 900);
    page.show();
  }
  ~ShareDetailsTwoSidesTest() override { std::filesystem::remove_all(root); }

  std::filesystem::path dir(const char* side, const char* what) { return root / side / what; }

  vornel_test::TestRelayServer relay{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kSdtsToken}};
  vornel_test::TestRelayServer shareRelay{};
  std::filesystem::path root;
  QWidget page;
};

TEST_F(ShareDetailsTwoSidesTest, ASharesFromTheSheetBFetchesTheCodeADetailsListTheInvite) {
  std::string userA;
  vornel_test::withWorkerStore(dir("a", "data"), dir("a", "keys"), [&](MyVessa& store) {
    userA = store.appSettingsData()->myself->user->uuid;
  });
  auto harbour = ChannelData::blank({.name = "Harbour"});
  harbour->me = std::make_shared<SomebodyData>(-1, userA);
  const int64_t onA = vornel_test::seedWorkerStore(dir("a", "data"), dir("a", "keys"), relay.port(),
                                                   kSdtsToken, "user-a", *harbour);
  vornel_test::withWorkerStore(dir("b", "data"), dir("b", "keys"),
                               [](MyVessa& store) { removeStoreSeed(store); });
  const QStringList shareArgs{QStringLiteral("--share-relay"),
                              QString::fromStdString(shareRelay.target())};

  vornel_test::UiSideDriverClient sideB(
      QStringList{QStringLiteral(VORNEL_BGWORKER_PATH),
                  QString::fromStdString(dir("b", "data").string()),
                  QString::fromStdString(dir("b", "keys").string())} +
      shareArgs);
  ASSERT_TRUE(sideB.started());
  EXPECT_EQ(
      sideB.askUntil("init?", "init", [](const std::string& s) { return s != "init false ok"; }),
      "init true ok");

  // A: this process over its own worker; the virtual clock stands at the real time, as the
  // worker judges an invite's expiry by its own clock.
  clock.setWallTime(QDateTime::currentDateTime());
  options.launcher = nullptr;
  options.workerProcess.program = QStringLiteral(VORNEL_BGWORKER_PATH);
  options.workerProcess.arguments = QStringList{QStringLiteral("--store-key-dir"),
                                                QString::fromStdString(dir("a", "keys").string())} +
                                    shareArgs;
  state().args[QStringLiteral("dataDir")] = QString::fromStdString(dir("a", "data").string());
  state().configure(options);
  auto init = startTask(state().init());
  ASSERT_TRUE(spinUntil([&] { return init->ended(); }));
  ASSERT_FALSE(state().fatalError) << state().fatalError->toStdString();
  const ChannelStateUIPtr channel = state().connectionState.getChannelByDbid(onA);
  ASSERT_TRUE(channel);

  // A shares from the sheet: an hour, one person.
  QGuiApplication::clipboard()->clear();
  int closed = 0;
  auto* sheet = new ChannelShareW(
      channel, [&] { ++closed; }, &page);
  sheet->QWidget::show();
  const QString code = sheet->inviteCode();
  auto share = startTask(sheet->handleShare());
  ASSERT_TRUE(spinUntil([&] { return closed == 1 || share->ended(); }));
  ASSERT_EQ(closed, 1) << GlobalUIAlert::alertList.join(QLatin1Char('|')).toStdString();
  clock.advance(ChannelShareW::kSuccessAlertDelay);
  ASSERT_TRUE(spinUntil([&] { return share->ended(); }));
  const QString link = QGuiApplication::clipboard()->text();
  const QString prefix = QStringLiteral("com.vornel://qex/chat?invite-code=");
  ASSERT_TRUE(link.startsWith(prefix)) << link.toStdString();
  EXPECT_EQ(link.mid(prefix.size()), code);

  // B fetches the package by the code on the clipboard.
  EXPECT_EQ(sideB.ask("fetch " + link.mid(prefix.size()).toStdString(), "fetched"),
            "fetched success");

  // A's details, loaded afresh from the worker, list the invite made today.
  channel->shareInviteList.reset();
  auto* details = new ChannelDetailsContent(channel, {}, &page);
  details->show();
  ASSERT_TRUE(spinUntil([&] { return !details->state().isLoading; }));
  details->toggle(ChannelDetailsContent::Section::invites);
  const auto codes = details->findChildren<QLabel*>(QStringLiteral("invite-code"));
  ASSERT_EQ(codes.size(), 1);
  EXPECT_EQ(codes[0]->property("inviteCode").toString(), code);
  const auto created = details->findChildren<QLabel*>(QStringLiteral("invite-created"));
  ASSERT_EQ(created.size(), 1);
  EXPECT_TRUE(created[0]->text().startsWith(QStringLiteral("Today ")))
      << created[0]->text().toStdString();
  EXPECT_EQ(details->findChild<QLabel*>(QStringLiteral("invite-expiresin"))->text(),
            QStringLiteral("1h"));

  auto closing = startTask(state().proc->close());
  ASSERT_TRUE(spinUntil([&] { return closing->ended(); }));
}

}  // namespace
