// Sharing from the sheet end to end: A (this process) runs over the real background worker with
// a relay and the share relay, shares its chat space from the share sheet, and B (the driver
// program, its own worker and data folder) fetches the package by the code A put on the
// clipboard; A's details view then lists the invite, made today.
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QLabel>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_share_w.h"
#include "app/proc/proc_main.h"
#include "app/widgetz/channel_details_content.h"
#include "tests/app/bloc/share_two_sides_fixture.h"

using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

using namespace std::chrono_literals;

constexpr const char* kSdtsToken = "share-details-relay-token";

class ShareDetailsTwoSidesTest : public vornel_test::ShareTwoSidesFixture {
 public:
  ShareDetailsTwoSidesTest() : ShareTwoSidesFixture(kSdtsToken) {
    page.resize(440, 900);
    page.show();
  }

  QWidget page;
};

TEST_F(ShareDetailsTwoSidesTest, ASharesFromTheSheetBFetchesTheCodeADetailsListTheInvite) {
  const int64_t onA = seedStores();
  const auto sideB = startDriver("b");

  // A: this process over its own worker; the virtual clock stands at the real time, as the
  // worker judges an invite's expiry by its own clock.
  clock.setWallTime(QDateTime::currentDateTime());
  startHere("a");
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
  EXPECT_EQ(sideB->ask("fetch " + link.mid(prefix.size()).toStdString(), "fetched"),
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
