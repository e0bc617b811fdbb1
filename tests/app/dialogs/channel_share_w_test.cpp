// The share sheet over the fake background port on virtual time: what Share sends, the duration
// rules, the wheels' opening positions, Cancel's question, the 16 s limit, a sheet closed during
// the wait, the refused back actions while sharing, and the invite codes themselves.
#include "app/dialogs/channel_share_w.h"

#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <set>

#include "app/bloc/connection_state_ui.h"
#include "app/widgetz/modal_host.h"
#include "core/data/records/channel_share_invite_data.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/bloc/app_state_fixture.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::startTask;

// Plays both ends of a share: a test starts handleShare on the sheet, takes the command that
// reached the fake worker, replies with that command's id and then checks the channel's invites,
// the clipboard, the alerts and the close count. Time moves when a test advances the clock, and
// events often have to be pumped as well before the effect can be seen. The command is read back
// as a map, so its fields are checked by the key they travel under. Most tests open the sheet
// straight in a window; the one about refused back actions goes through the modal host, since
// Escape and the barrier belong to that.
const vessa::Value* cswAt(const vessa::Map& m, const char* key) {
  return m.find(vessa::Value(key));
}

class ChannelShareWTest : public vornel_test::AppStateFixture {
 protected:
  ChannelShareWTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    channel = state().connectionState.getChannelByDbid(1);
    // A known id, so the log can be searched both for its fingerprint and for the plain text that
    // must not be there.
    channel->uuid = "8c1e4f27-5a9b-4d03-b6e2-71f0c9a3d458";
    window.resize(440, 900);
    window.show();
  }

  // The close callback counts and does not delete, so the sheet can still be read after it has
  // asked to close.
  ChannelShareW* open() {
    auto* sheet = new ChannelShareW(
        channel, [this] { ++closed; }, &window);
    sheet->resize(400, 860);
    // ChannelShareW has a static show of its own that hides the widget's, hence the qualified
    // call.
    sheet->QWidget::show();
    return sheet;
  }
  // The newest share request, answered unless told otherwise.
  vessa::Map shareSent() { return lastCommand("ShareChannelCmd"); }
  // The reply has to carry the id of the request it answers. The newest request is taken, so after
  // a retry it is the second one that gets the answer.
  void answer(bool ok, std::optional<std::string> error = std::nullopt) {
    worker().reply(ShareChannelResult(commandId(shareSent()), ok, std::move(error)));
    vornel_test::pumpEvents();
  }
  // Matches part of the text and skips hidden buttons. The result is null when nothing matches,
  // and callers click it unchecked.
  static QAbstractButton* buttonNamed(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QAbstractButton*>())
      if (b->text().contains(text) && b->isVisible()) return b;
    return nullptr;
  }

  QWidget window;
  std::shared_ptr<ChannelStateUI> channel;
  int closed = 0;
};

TEST_F(ChannelShareWTest, ShareAtOnceSendsAnHourForOnePersonThenRecordsCopiesClosesAndAlerts) {
  // An invite that is already there shows that sharing appends to the list and does not replace
  // it.
  const auto old = std::make_shared<ChannelShareInviteData>(1, "old-code", ShareType::singlePerson,
                                                            15, vessa::DateTime{0, false});
  channel->shareInviteList = std::vector{old};
  auto* sheet = open();
  const QString code = sheet->inviteCode();
  auto share = startTask(sheet->handleShare());
  // The task runs at once up to its first wait, so the sheet is already sharing before any event
  // is pumped.
  EXPECT_TRUE(sheet->isSharing());
  const vessa::Map sent = shareSent();
  EXPECT_EQ(cswAt(sent, "channelDbid")->asInt(), 1);
  EXPECT_EQ(cswAt(sent, "inviteCode")->asText(), code.toStdString());
  EXPECT_EQ(cswAt(sent, "shareType")->asInt(), 1);  // singlePerson
  EXPECT_EQ(cswAt(sent, "expirationMinutes")->asInt(), 60);
  EXPECT_FALSE(cswAt(sent, "keepTags")->asBool());
  answer(true);
  // The sheet closes as soon as the answer is in, while the success alert is still to come.
  EXPECT_EQ(closed, 1);
  const auto invites = channel->shareInvites();
  ASSERT_EQ(invites.size(), 2u);
  EXPECT_EQ(invites[0]->uuid, "old-code");
  EXPECT_EQ(invites[1]->uuid, code.toStdString());
  EXPECT_EQ(invites[1]->expirationMinutes, 60);
  EXPECT_EQ(invites[1]->shareType, ShareType::singlePerson);
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("com.vornel://qex/chat?invite-code=") + code);
  const QString success =
      QStringLiteral("[OK  ] Share Successful, invite code copied to clipboard");
  clock.advance(349ms);
  // The alert follows 350 ms after the answer: absent at 349 ms, there one millisecond later.
  EXPECT_FALSE(GlobalUIAlert::alertList.contains(success));
  clock.advance(1ms);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return share->ended(); }));
  EXPECT_TRUE(GlobalUIAlert::alertList.contains(success));
  EXPECT_TRUE(
      log.contains("[ChannelShareW] shared chat space " + secretFingerprint(channel->uuid)));
  // The log may name the chat space by its fingerprint, but no line may hold the invite code or
  // the plain uuid.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find(code.toStdString()), std::string::npos) << line;
    EXPECT_EQ(line.find(channel->uuid), std::string::npos) << line;
  }
}

TEST_F(ChannelShareWTest, WheelsOpenOnTheirValuesAndTheirTurnsMakeTheDuration) {
  auto* sheet = open();
  // What is shown is what is sent: the hours wheel stands on 01 for the hour of the chip.
  EXPECT_EQ(sheet->daysWheel()->centreText(), QStringLiteral("00"));
  EXPECT_EQ(sheet->hoursWheel()->centreText(), QStringLiteral("01"));
  EXPECT_EQ(sheet->minutesWheel()->centreText(), QStringLiteral("00"));
  EXPECT_EQ(sheet->durationText(), QStringLiteral("1h "));
  // The hour the sheet opens with does not count as a change, or Cancel would ask at once.
  EXPECT_FALSE(sheet->hasChanges());

  const struct {
    // The minutes wheel is turned by position and not by minutes: position 1 stands for 5, 2 for
    // 15 and 4 for 45.
    int days, hours, minuteIndex;
    // The last row is 364 × 1440 + 24 × 60 + 45 = 525645; the hours wheel goes up to 24, so a full
    // day can come from it too.
    int total;
    const char* text;
    bool valid;
  } cases[] = {
      {0, 0, 1, 5, "5m", true},
      {0, 0, 0, 0, "", false},
      {2, 3, 2, 2 * 1440 + 3 * 60 + 15, "2d 3h 15m", true},
      {364, 24, 4, 525645, "364d 24h 45m", true},
  };
  for (const auto& c : cases) {
    // The sheet is shared by the cases and its wheels stay where the last case left them, so all
    // three are turned each time.
    sheet->daysWheel()->turnTo(c.days);
    sheet->hoursWheel()->turnTo(c.hours);
    sheet->minutesWheel()->turnTo(c.minuteIndex);
    EXPECT_EQ(sheet->totalMinutes(), c.total) << c.text;
    EXPECT_EQ(sheet->durationText(), QString::fromLatin1(c.text));
    EXPECT_EQ(sheet->isDurationValid(), c.valid) << c.text;
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("share-too-short"))->isVisible(), !c.valid);
  }
  EXPECT_TRUE(sheet->hasChanges());
  EXPECT_EQ(sheet->daysWheel()->centreText(), QStringLiteral("364"));
  EXPECT_EQ(sheet->minutesWheel()->centreText(), QStringLiteral("45"));
  auto share = startTask(sheet->handleShare());
  // The duration sent is that of the last row, still on the wheels.
  EXPECT_EQ(cswAt(shareSent(), "expirationMinutes")->asInt(), 525645);
  answer(true);
}

TEST_F(ChannelShareWTest, TooShortADurationOnlyAlerts) {
  auto* sheet = open();
  // Days and minutes open on zero, so taking the hour away leaves a duration of 0.
  sheet->hoursWheel()->turnTo(0);
  auto share = startTask(sheet->handleShare());
  // The refusal comes before the task waits for anything, so it has ended without the loop being
  // spun.
  ASSERT_TRUE(share->ended());
  EXPECT_TRUE(GlobalUIAlert::alertList.contains("[ERR ] Minimum duration is 5 minutes"));
  // Gives a command sent by mistake the chance to reach the worker before they are counted.
  vornel_test::pumpEvents();
  EXPECT_EQ(worker().countOf("ShareChannelCmd"), 0);
  EXPECT_FALSE(sheet->isSharing());
  EXPECT_EQ(closed, 0);
}

TEST_F(ChannelShareWTest, CancelAsksOnlyAfterAChange) {
  const struct {
    const char* name;
    std::function<void(ChannelShareW*)> act;
    // Looking around, by the info note or by opening Advanced, is no change; whatever alters what
    // would be sent is one.
    bool asks;
  } cases[] = {
      {"nothing", [](ChannelShareW*) {}, false},
      {"the info note", [](ChannelShareW* s) { s->toggleInviteInfo(); }, false},
      {"opening Advanced", [](ChannelShareW* s) { s->setAdvancedOpen(true); }, false},
      {"a wheel", [](ChannelShareW* s) { s->minutesWheel()->turnTo(2); }, true},
      {"the share type", [](ChannelShareW* s) { s->setShareType(ShareType::groupOfPeople); }, true},
      {"the tags switch", [](ChannelShareW* s) { s->setShareTags(true); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closed = 0;
    auto* sheet = open();
    c.act(sheet);
    EXPECT_EQ(sheet->hasChanges(), c.asks);
    auto cancel = startTask(sheet->handleCancel());
    vornel_test::pumpEvents();
    // This sheet was not opened through the modal host, so a modal found here can only be the
    // question.
    const auto dialogs = ModalHost::open(&window);
    ASSERT_EQ(dialogs.size(), c.asks ? 1 : 0);
    if (c.asks) {
      EXPECT_EQ(closed, 0);
      // "Keep" leaves the sheet as it was; "Discard" closes it.
      buttonNamed(dialogs.back(), QStringLiteral("Keep"))->click();
      ASSERT_TRUE(vornel_test::spinUntil([&] { return cancel->ended(); }));
      EXPECT_EQ(closed, 0);
      // "Keep" ended the first cancel task, so a second one is needed to get the question again.
      cancel = startTask(sheet->handleCancel());
      vornel_test::pumpEvents();
      buttonNamed(ModalHost::open(&window).back(), QStringLiteral("Discard"))->click();
      ASSERT_TRUE(vornel_test::spinUntil([&] { return cancel->ended(); }));
    }
    // One close in total, whether it came straight away or after "Discard".
    EXPECT_EQ(closed, 1);
    delete sheet;
  }
}

TEST_F(ChannelShareWTest, ATimeOutOrARefusalKeepsTheSheetOpenWithTheSameCode) {
  auto* sheet = open();
  const QString code = sheet->inviteCode();
  auto share = startTask(sheet->handleShare());
  vornel_test::pumpEvents();
  // Stops one millisecond short of the limit to show that the wait is not cut off early.
  clock.advance(ChannelShareW::kShareTimeLimit - 1ms);
  EXPECT_FALSE(share->ended());
  clock.advance(1ms);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return share->ended(); }));
  EXPECT_TRUE(GlobalUIAlert::alertList.contains(
      "[ERR ] Failed to share chat space: Share operation timed out"));
  EXPECT_FALSE(sheet->isSharing());
  EXPECT_EQ(closed, 0);
  // A share that timed out must leave no invite behind on the channel.
  EXPECT_TRUE(channel->shareInvites().empty());

  share = startTask(sheet->handleShare());
  const vessa::Map again = shareSent();
  EXPECT_EQ(worker().countOf("ShareChannelCmd"), 2);
  // The retry is a new command but offers the same code, since the code belongs to the sheet and
  // not to the attempt.
  EXPECT_EQ(cswAt(again, "inviteCode")->asText(), code.toStdString());
  answer(false, "Chat space has no relay pool");
  // A refusal alerts without the 350 ms pause of a success, so the task has ended once the answer
  // is delivered.
  ASSERT_TRUE(share->ended());
  EXPECT_TRUE(GlobalUIAlert::alertList.contains(
      "[ERR ] Failed to share chat space: Chat space has no relay pool"));
  EXPECT_EQ(sheet->inviteCode(), code);
  EXPECT_FALSE(sheet->isSharing());
  EXPECT_EQ(closed, 0);
}

TEST_F(ChannelShareWTest, ASheetClosedDuringTheWaitDropsTheAnswer) {
  // The clipboard is shared by the whole process, so a known text is put there to show that
  // nothing overwrites it.
  QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
  auto* sheet = open();
  auto share = startTask(sheet->handleShare());
  const vessa::Map sent = shareSent();
  // handleShare is still waiting here; when the answer resumes it, it must notice that its sheet
  // is gone and not touch it.
  delete sheet;
  worker().reply(ShareChannelResult(commandId(sent), true, std::nullopt));
  vornel_test::pumpEvents();
  // Well past the 350 ms after which a success would have raised its alert.
  clock.advance(1s);
  vornel_test::pumpEvents();
  // The task must still run to its end and not hang on the lost sheet.
  EXPECT_TRUE(share->ended());
  EXPECT_TRUE(channel->shareInvites().empty());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
  EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty());
}

TEST_F(ChannelShareWTest, WhileSharingEscapeAndTapsOutsideAreRefused) {
  // The static show puts the sheet in a modal, and its task stays pending until that modal closes.
  auto shown = startTask(ChannelShareW::show(&window, channel));
  vornel_test::pumpEvents();
  const auto modals = ModalHost::open(&window);
  ASSERT_EQ(modals.size(), 1);
  auto* sheet = modals.back()->findChild<ChannelShareW*>();
  ASSERT_NE(sheet, nullptr);
  auto share = startTask(sheet->handleShare());
  QTest::keyClick(modals.back(), Qt::Key_Escape);
  // A point near the corner, away from the sheet itself.
  QTest::mouseClick(modals.back(), Qt::LeftButton, {}, QPoint(5, 5));  // the barrier
  vornel_test::pumpEvents();
  EXPECT_EQ(ModalHost::open(&window).size(), 1);
  EXPECT_FALSE(shown->ended());
  answer(false, "nope");
  EXPECT_FALSE(sheet->isSharing());
  // The same key closes the sheet now, which shows that sharing was what held it back before.
  QTest::keyClick(modals.back(), Qt::Key_Escape);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return shown->ended(); }));
}

TEST_F(ChannelShareWTest, EachOpeningMakesAFreshVersionFourCode) {
  // The third group starts with the version digit 4, and the fourth with 8, 9, a or b, the variant
  // digit of a random UUID.
  const QRegularExpression form(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  std::set<QString> codes;
  for (int i = 0; i < 1000; ++i) {
    // The code is made in the constructor, so the sheet needs neither a parent nor to be shown.
    ChannelShareW sheet(channel);
    EXPECT_TRUE(form.match(sheet.inviteCode()).hasMatch()) << sheet.inviteCode().toStdString();
    codes.insert(sheet.inviteCode());
  }
  // A repeated code would leave the set smaller than the number of sheets.
  EXPECT_EQ(codes.size(), 1000u);
}

TEST_F(ChannelShareWTest, OpeningAdvancedScrollsToTheEndAQuarterSecondLaterEasingOut) {
  auto* sheet = open();
  sheet->resize(400, 420);  // short enough for the content to scroll
  vornel_test::pumpEvents();
  auto* bar = sheet->findChild<QScrollArea*>(QStringLiteral("share-scroll"))->verticalScrollBar();
  sheet->setAdvancedOpen(true);
  vornel_test::pumpEvents();
  // Read after Advanced has been laid out, because the content it adds is what moves the end.
  const int end = bar->maximum();
  // Too short a way would make the halfway comparison below meaningless.
  ASSERT_GT(end, 100);
  EXPECT_EQ(bar->value(), 0);
  // The scroll starts 250 ms after opening, so this is the last millisecond of rest.
  clock.advance(249ms);
  vornel_test::pumpEvents();
  EXPECT_EQ(bar->value(), 0) << "nothing moves before the delay";
  clock.advance(1ms + 150ms);  // half of the scroll: an ease-out is past half its way
  vornel_test::pumpEvents();
  EXPECT_GT(bar->value(), end / 2);
  EXPECT_LT(bar->value(), end);
  // With the 150 ms already run this makes 310 ms, just past the 300 ms the scroll takes.
  clock.advance(160ms);
  vornel_test::pumpEvents();
  EXPECT_EQ(bar->value(), end);
  delete sheet;
}

}  // namespace

namespace {

// In a sheet short enough to scroll, the scroll bar takes room of its own: nothing of the
// content (the invite code, the duration's badge) lies under it.
TEST_F(ChannelShareWTest, TheScrollBarCoversNothing) {
  // Every opening makes a new code: several, since where a code could break differs.
  for (const QSize size : {QSize(400, 380), QSize(360, 450), QSize(330, 450), QSize(330, 450),
                           QSize(330, 450), QSize(330, 450)}) {
    SCOPED_TRACE(size.width());
    auto* sheet = open();
    sheet->resize(size);
    vornel_test::pumpEvents();
    auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("share-scroll"));
    ASSERT_TRUE(scroll);
    // Without a visible bar the comparisons below would prove nothing.
    ASSERT_TRUE(scroll->verticalScrollBar()->isVisible());
    QWidget* viewport = scroll->viewport();
    // The bar and the labels have different parents, so their edges are compared in global
    // coordinates.
    const int barLeft = scroll->verticalScrollBar()->mapToGlobal(QPoint()).x();
    const int viewRight = viewport->mapToGlobal(QPoint(viewport->width(), 0)).x();
    for (QWidget* w : scroll->widget()->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(sheet) || w->width() == 0) continue;
      // Containers may span the full width; it is the text in labels and line edits that must stay
      // readable.
      if (!qobject_cast<QLabel*>(w) && !qobject_cast<QLineEdit*>(w)) continue;
      SCOPED_TRACE(w->objectName().toStdString());
      // The right edge is taken one past the widget's last pixel, so touching the bar is allowed
      // and overlapping it is not.
      EXPECT_LE(w->mapToGlobal(QPoint(w->width(), 0)).x(), std::min(barLeft, viewRight));
    }
    delete sheet;
  }
}

}  // namespace
