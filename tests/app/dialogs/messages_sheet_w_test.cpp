// The messages sheet over the fake background port: the lifecycle it opens with, what Save sends
// (or refuses to send: empty, zero, too large, not a number), the alerts of each outcome, the
// delete-for-all flag that only an admin sends, the busy spinner, a sheet closed while a request
// runs, and reloading.
#include "app/dialogs/messages_sheet_w.h"

#include <gtest/gtest.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>

#include "app/bloc/connection_state_ui.h"
#include "app/theme/theme_factory.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/widgetz/shown_pixels.h"

namespace {

using vornel_test::startTask;

// Takes the sheet through save, delete and reload. A test sets the channel's fields as if stored,
// opens a sheet on it, starts a handler and answers the command under that command's id. The sheet
// is busy until the reply; then the channel, the alert list and the closed counter show the
// outcome. Results go into the channel and not only into the sheet, so they can be checked after
// the sheet is gone. The last two tests leave requests aside and look at the delete confirmation's
// height and pixels.
const vessa::Value* mstAt(const vessa::Map& m, const char* key) {
  return m.find(vessa::Value(key));
}

// The channel is the one held by the app state, so a field changed here is what the next sheet
// opens with. Closing only counts up in closed and deletes nothing, so a sheet can still be
// examined afterwards; it belongs to the window unless a test deletes it.
class MessagesSheetWTest : public vornel_test::AppStateFixture {
 protected:
  MessagesSheetWTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    channel = state().connectionState.getChannelByDbid(1);
    window.resize(440, 900);
    window.show();
  }
  MessagesSheetW* open() {
    auto* sheet = new MessagesSheetW(
        channel, [this] { ++closed; }, &window);
    sheet->resize(400, 800);
    // The qualified name makes sure that the base widget's show runs and not one the sheet class
    // may declare.
    sheet->QWidget::show();
    return sheet;
  }
  // Saves and gives the lifecycle request it sent (none when it sent nothing).
  std::optional<vessa::Map> save(MessagesSheetW* sheet,
                                 std::shared_ptr<vornel_test::Started<vornel_test::NoValue>>* run) {
    // The worker's record may hold requests from earlier rows, so only a count that has grown
    // shows that this save sent one. The task goes out through run, because the caller has to
    // reply before it can end.
    const int before = worker().countOf("UpdateChannelLifecycleCmd");
    *run = startTask(sheet->handleSave());
    vornel_test::pumpEvents();
    if (worker().countOf("UpdateChannelLifecycleCmd") == before) return std::nullopt;
    return lastCommand("UpdateChannelLifecycleCmd");
  }

  QWidget window;
  std::shared_ptr<ChannelStateUI> channel;
  int closed = 0;
};

// 30, 365 and no value at all open as presets, without a custom field; 14 is not a preset and so
// opens as custom with "14" filled in.
TEST_F(MessagesSheetWTest, OpensWithTheStoredLifecycle) {
  const struct {
    std::optional<int64_t> stored;
    bool custom;
    QString field;
  } cases[] = {{14, true, "14"}, {30, false, ""}, {std::nullopt, false, ""}, {365, false, ""}};
  for (const auto& c : cases) {
    channel->msgLifecycleDays = c.stored;
    auto* sheet = open();
    EXPECT_EQ(sheet->isCustom(), c.custom);
    EXPECT_EQ(sheet->selectedDays(), c.stored);
    // The field exists only in custom mode, so its absence is compared as an empty text.
    EXPECT_EQ(sheet->customDaysField() ? sheet->customDaysField()->text() : QString(), c.field);
    delete sheet;
  }
}

TEST_F(MessagesSheetWTest, SaveSendsTheChosenLifecycleAndNamesWhatHappened) {
  const struct {
    const char* name;
    std::optional<int64_t> stored;
    std::function<void(MessagesSheetW*)> choose;
    std::optional<int64_t> sent;
    int64_t deleted;
    const char* alert;
  } cases[] = {
      {"a preset", std::nullopt, [](MessagesSheetW* s) { s->choosePreset(7); }, 7, 0,
       "[OK  ] Messages will auto-delete after 7 days"},
      {"Off", 30, [](MessagesSheetW* s) { s->choosePreset(std::nullopt); }, std::nullopt, 0,
       "[OK  ] Message lifecycle disabled"},
      {"custom, 0 typed, then a preset", std::nullopt,
       [](MessagesSheetW* s) {
         // A typed 0 would be refused on its own; choosing a preset afterwards leaves custom mode,
         // and the 0 must no longer count.
         s->chooseCustom();
         s->customDaysField()->setText(QStringLiteral("0"));
         s->choosePreset(90);
       },
       90, 1, "[OK  ] 1 message deleted according to lifecycle"},
      {"custom 36500", 30,
       [](MessagesSheetW* s) {
         s->chooseCustom();
         s->customDaysField()->setText(QStringLiteral("36500"));
       },
       36500, 2, "[OK  ] 2 messages deleted according to lifecycle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closed = 0;
    GlobalUIAlert::alertList.clear();
    // Differs from the choice in every row, since saving the stored value closes the sheet without
    // a request.
    channel->msgLifecycleDays = c.stored;
    auto* sheet = open();
    c.choose(sheet);
    std::shared_ptr<vornel_test::Started<vornel_test::NoValue>> run;
    const auto sent = save(sheet, &run);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sheet->isBusy());
    // Off may be sent as a null or by leaving the key out; both are read as no value.
    const vessa::Value* days = mstAt(*sent, "selectedDays");
    EXPECT_EQ(days && !days->isNull() ? std::optional<int64_t>(days->asInt()) : std::nullopt,
              c.sent);
    worker().reply(UpdateChannelLifecycleResult(commandId(*sent), true, c.deleted));
    ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
    EXPECT_EQ(channel->msgLifecycleDays, c.sent);
    // The alert depends on the reply: with nothing deleted it names the new setting, otherwise the
    // number of messages, in the singular for 1.
    EXPECT_TRUE(GlobalUIAlert::alertList.contains(QString::fromLatin1(c.alert)))
        << GlobalUIAlert::alertList.join('|').toStdString();
    EXPECT_EQ(closed, 1);
    delete sheet;
  }
}

TEST_F(MessagesSheetWTest, InvalidCustomDaysOrTheStoredValueSendNothing) {
  channel->msgLifecycleDays = 30;
  // 36501 is one above the highest accepted value. A letter, a sign or a leading blank is refused
  // too, and not trimmed or read up to the first bad character.
  for (const char* text : {"", "0", "36501", "999999", "12a", "-5", " 7"}) {
    SCOPED_TRACE(text);
    GlobalUIAlert::alertList.clear();
    auto* sheet = open();
    sheet->chooseCustom();
    sheet->customDaysField()->setText(QString::fromLatin1(text));
    std::shared_ptr<vornel_test::Started<vornel_test::NoValue>> run;
    EXPECT_FALSE(save(sheet, &run));
    EXPECT_TRUE(run->ended());
    EXPECT_EQ(GlobalUIAlert::alertList, QStringList{"[WARN] Enter a valid number of days"});
    EXPECT_EQ(closed, 0);
    delete sheet;
  }
  EXPECT_EQ(MessagesSheetW::parseCustomDays(QStringLiteral("36500")), 36500);
  EXPECT_EQ(MessagesSheetW::parseCustomDays(QStringLiteral("00001")), 1);
  // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits, so it must be refused and not
  // wrapped into a valid number.
  EXPECT_EQ(MessagesSheetW::parseCustomDays(QStringLiteral("4294967297")), std::nullopt);

  // The stored value again: closes without a request.
  auto* sheet = open();
  std::shared_ptr<vornel_test::Started<vornel_test::NoValue>> run;
  EXPECT_FALSE(save(sheet, &run));
  EXPECT_EQ(closed, 1);
}

TEST_F(MessagesSheetWTest, ARefusedSaveKeepsTheSheetAndTheModel) {
  channel->msgLifecycleDays = 30;
  auto* sheet = open();
  // Not the stored 30, so that a request really goes out and can be refused.
  sheet->choosePreset(1);
  std::shared_ptr<vornel_test::Started<vornel_test::NoValue>> run;
  const auto sent = save(sheet, &run);
  ASSERT_TRUE(sent);
  worker().reply(UpdateChannelLifecycleResult(commandId(*sent), false, 0));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_TRUE(GlobalUIAlert::alertList.contains("[ERR ] Failed to update lifecycle setting"));
  EXPECT_EQ(channel->msgLifecycleDays, 30);
  // Released again with the sheet still open, so that the user can retry.
  EXPECT_FALSE(sheet->isBusy());
  EXPECT_EQ(closed, 0);
}

TEST_F(MessagesSheetWTest, OnlyAnAdminDeletesForAllMembers) {
  for (const bool admin : {false, true}) {
    SCOPED_TRACE(admin);
    closed = 0;
    // Set before open(), as the sheet shows the checkbox for all members to admins only.
    channel->isAdmin = admin;
    auto* sheet = open();
    sheet->toggleDeleteConfirm();
    EXPECT_EQ(sheet->findChild<QCheckBox*>(QStringLiteral("delete-for-all")) != nullptr, admin);
    sheet->setDeleteForAll(true);  // a member's flag, whatever it holds, is not sent
    auto run = startTask(sheet->handleDelete());
    EXPECT_TRUE(sheet->isBusy());
    const vessa::Map sent = lastCommand("ClearChannelMessagesCmd");
    auto* spinner = sheet->findChild<QWidget*>(QStringLiteral("confirm-spinner"));
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisibleTo(sheet));
    EXPECT_EQ(spinner->property("spinnerColor").value<QColor>(), QColor(Qt::white));
    // The flag was set to true in both rounds, so for a member the false sent here comes from the
    // role.
    EXPECT_EQ(mstAt(sent, "notifyMembers")->asBool(), admin);
    worker().reply(ClearChannelMessagesResult(commandId(sent), true, 3, 0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
    EXPECT_EQ(closed, 1);
    ASSERT_FALSE(channel->messages().empty());  // the local summary row
    EXPECT_EQ(channel->messages().front()->msgData.type(), MsgType::clear_messages);
    delete sheet;
  }
}

TEST_F(MessagesSheetWTest, ASheetClosedDuringTheRequestStillAppliesTheOutcome) {
  channel->msgLifecycleDays = 7;
  auto* sheet = open();
  sheet->choosePreset(std::nullopt);
  std::shared_ptr<vornel_test::Started<vornel_test::NoValue>> run;
  const auto sent = save(sheet, &run);
  ASSERT_TRUE(sent);
  // The handler is still waiting for its reply when its sheet is deleted. It must go on without
  // touching the sheet: model and alert are updated, but the close callback is not called.
  delete sheet;
  worker().reply(UpdateChannelLifecycleResult(commandId(*sent), true, 0));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_EQ(channel->msgLifecycleDays, std::nullopt);
  EXPECT_TRUE(GlobalUIAlert::alertList.contains("[OK  ] Message lifecycle disabled"));
  EXPECT_EQ(closed, 0);
}

TEST_F(MessagesSheetWTest, ReloadClosesOnSuccessAndStaysOnFailure) {
  for (const bool ok : {false, true}) {
    closed = 0;
    auto* sheet = open();
    auto run = startTask(sheet->handleReload());
    const vessa::Map sent = lastCommand("ReloadChannelMessagesCmd");
    worker().reply(ReloadChannelMessagesResult(commandId(sent), ok));
    ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
    // A reload that fails keeps the sheet open and usable; one that succeeds closes it.
    EXPECT_EQ(closed, ok ? 1 : 0);
    EXPECT_TRUE(GlobalUIAlert::alertList.contains(ok ? "[OK  ] Messages reloaded"
                                                     : "[ERR ] Failed to reload messages"));
    if (!ok) EXPECT_FALSE(sheet->isBusy());
    delete sheet;
  }
}

TEST_F(MessagesSheetWTest, TheDeleteConfirmationGrowsAndShrinksOverAQuarterSecond) {
  using namespace std::chrono_literals;
  auto* sheet = open();
  EXPECT_EQ(sheet->deleteConfirmBox(), nullptr);
  // Gives -1 once the box is gone, which keeps that apart from the height 0 of a box that has just
  // begun to open.
  const auto heightAfter = [&](std::chrono::milliseconds span) {
    clock.advance(span);
    vornel_test::pumpEvents();
    QWidget* box = sheet->deleteConfirmBox();
    return box ? box->height() : -1;
  };
  sheet->toggleDeleteConfirm();
  ASSERT_NE(sheet->deleteConfirmBox(), nullptr);
  auto* panel = sheet->findChild<QWidget*>(QStringLiteral("delete-confirm"));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(heightAfter(0ms), 0) << "opens from nothing";
  // Halfway through the 250 ms only bounds are checked, so the test does not depend on the curve
  // of the animation.
  const int half = heightAfter(125ms);
  // The panel has its full height from the start while the box around it grows, so this is the
  // height to be reached.
  const int full = panel->height();
  EXPECT_GT(full, 40);
  EXPECT_GT(half, 0);
  EXPECT_LT(half, full);
  // 125 and 140 ms make 265, just past the quarter second.
  EXPECT_EQ(heightAfter(140ms), full);

  // Closing shrinks the same panel, then takes it away.
  sheet->toggleDeleteConfirm();
  // The flag changes at once, while the panel stays until it has shrunk to nothing.
  EXPECT_FALSE(sheet->showDeleteConfirm());
  const int shrinking = heightAfter(125ms);
  EXPECT_GT(shrinking, 0);
  EXPECT_LT(shrinking, full);
  EXPECT_EQ(heightAfter(140ms), -1);
  EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("delete-confirm")), nullptr);
  delete sheet;
}

}  // namespace

// The confirmation's Cancel is written in the panel's own text colour, readable on the error
// container whatever the platform's buttons look like (focused as the panel opens, one drew a
// pale label on a pale face).
TEST_F(MessagesSheetWTest, TheConfirmationsCancelReadsOnItsPanel) {
  using namespace std::chrono_literals;
  auto* sheet = open();
  sheet->toggleDeleteConfirm();
  // Longer than the 250 ms of the opening, so the panel stands at full height when the picture is
  // taken.
  clock.advance(300ms);
  vornel_test::pumpEvents();
  auto* cancel = sheet->findChild<QWidget*>(QStringLiteral("delete-cancel"));
  ASSERT_NE(cancel, nullptr);
  cancel->setFocus();
  const QImage shown = vornel_test::shownImage(&window);
  const QRect area = vornel_test::windowRect(cancel);
  const QColor text = ThemeFactory::current().scheme.onErrorContainer;
  // Smoothed letter edges mix text and background colours, so near matches count too, and more
  // than 20 such pixels are asked for rather than an exact picture.
  int inText = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (vornel_test::colorDistance(shown.pixelColor(x, y), text) < 40) ++inText;
  EXPECT_GT(inText, 20) << "the label is not in the panel's text colour";
  EXPECT_GT(vornel_test::inkPixels(shown, area, ThemeFactory::current().scheme.errorContainer), 20);
  delete sheet;
}
