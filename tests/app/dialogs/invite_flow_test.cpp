// The invite flow's two views: the loading dialog's outcomes with a fake loader on virtual time
// (results, the 16 s limit, a failure, Cancel before a late answer), and the confirmation page's
// join and decline over the fake background port; the multi-column page's invite path.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_edit_form.h"
#include "app/dialogs/invite_confirmation_page.h"
#include "app/dialogs/invite_loading_dialog.h"
#include "app/pagez/chat_responsive_page.h"
#include "app/widgetz/modal_host.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/bloc/app_state_fixture.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::startTask;

// Follows an invite from its code to a joined or declined chat space. For the loading dialog, a
// fetch coroutine sleeps on a virtual clock and then answers, so waiting, time limit and cancel
// are reached by advancing that clock. For the confirmation page, the handlers send commands to
// the fake worker, and the tests read them back and supply its report. Outcomes arrive in a
// results vector and in the global alert list, which outlive a single page, so a looping test
// clears what it compares exactly. The last test joins both halves inside the multi-column page.
QCoro::Task<ProcSharedChannel> ifLater(Clock* clock, std::chrono::milliseconds after,
                                       SharePkgResult result) {
  co_await clock->sleep(after);
  co_return ProcSharedChannel{result, ChannelData::blank({.name = "Harbour"})};
}

// The co_return is not reached, but it makes this a coroutine: the exception is then kept in the
// task and comes out where the task is awaited, not at the call.
QCoro::Task<ProcSharedChannel> ifFailing() {
  throw std::runtime_error("no route to the share relay");
  co_return ProcSharedChannel{};
}

// Matches part of the text, and isVisible() also needs all parents shown, so a button in a hidden
// dialog is not found.
QAbstractButton* ifButton(QWidget* in, const QString& text) {
  for (auto* b : in->findChildren<QAbstractButton*>())
    if (b->text().contains(text) && b->isVisible()) return b;
  return nullptr;
}

// The dialog keeps its 280 to 400 px and shows every text whole.
void ifExpectWhole(QWidget* dialog, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_GE(dialog->width(), 280);
  EXPECT_LE(dialog->width(), 400);
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    SCOPED_TRACE(label->text().toStdString());
    // A label's geometry is relative to its direct parent, so its origin is mapped into the dialog
    // before the two rectangles are compared.
    EXPECT_TRUE(dialog->rect().contains(QRect(label->mapTo(dialog, QPoint()), label->size())));
    // A wrapping label is cut off when the height its text needs at the present width exceeds the
    // height it has; a single line is cut off in width instead.
    if (label->wordWrap()) {
      EXPECT_LE(label->heightForWidth(label->width()), label->height());
    } else {
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                label->contentsRect().width());
    }
  }
}

class InviteLoadingDialogTest : public ::testing::Test {
 protected:
  InviteLoadingDialogTest() {
    page.resize(600, 800);
    page.show();
  }
  // The dialog of the modal open now (closed ones may not be deleted yet).
  InviteLoadingDialog* dialog() {
    const auto open = ModalHost::open(&page);
    // The cast gives null for any other content, so a null here means either no modal or not this
    // dialog.
    return open.isEmpty() ? nullptr : qobject_cast<InviteLoadingDialog*>(open.back()->content());
  }

  // The fetches hold a pointer to this clock. As a fixture member it outlives the tasks, which are
  // locals of the test bodies.
  VirtualClock clock;
  QWidget page;
};

TEST_F(InviteLoadingDialogTest, OutcomesOfTheLoader) {
  using Fetch = std::function<QCoro::Task<ProcSharedChannel>(std::string)>;
  // Each row has a fetch, the virtual time until the dialog must react, and the text it then
  // shows. Duplicates still count as a success, while sameUUID, an error result, the time limit
  // and an exception all end as an error.
  const struct {
    const char* what;
    Fetch fetch;
    std::chrono::milliseconds wait;
    std::optional<QString> errorText;  // none: closes by itself with success
  } cases[] = {
      {"success", [this](std::string) { return ifLater(&clock, 2s, SharePkgResult::success); }, 2s,
       std::nullopt},
      {"someDuplicates",
       [this](std::string) { return ifLater(&clock, 1s, SharePkgResult::someDuplicates); }, 1s,
       std::nullopt},
      {"sameUUID", [this](std::string) { return ifLater(&clock, 1s, SharePkgResult::sameUUID); },
       1s, "You are already a member of this chat space."},
      {"error", [this](std::string) { return ifLater(&clock, 1s, SharePkgResult::error); }, 1s,
       "Failed to retreive chat space. The invite may be expired or invalid."},
      {"silent for 16 s",
       [this](std::string) { return ifLater(&clock, 1h, SharePkgResult::success); },
       kInviteLoadLimit, "Loading invite from server timed out."},
      {"a failure", [](std::string) { return ifFailing(); }, 0ms,
       "Error loading invite: no route to the share relay"},
  };
  for (const auto& c : cases) {
    // Shared with the loader, which puts the fetched channel into it; the test reads the channel
    // from here once the dialog has closed.
    auto kept = std::make_shared<InviteSharedChannel>();
    auto shown = startTask(showInviteLoadingDialog(
        &page, inviteSharedChannelLoader(c.fetch, QStringLiteral("code"), kept, clock)));
    vornel_test::pumpEvents();
    ASSERT_NE(dialog(), nullptr) << c.what;
    ifExpectWhole(dialog(), c.what);
    // The failing fetch has no wait: it throws before its first suspension, so there is no loading
    // phase to check.
    if (c.wait > 0ms) {
      EXPECT_TRUE(dialog()->isLoading()) << c.what;
      // Stopping 1 ms short pins the moment down. In the 2 s row the dialog must still load at
      // 1999 ms and be done at 2000 ms; in the silent row the same is done around
      // kInviteLoadLimit, long before the fetch's hour is over.
      clock.advance(c.wait - 1ms);
      vornel_test::pumpEvents();
      EXPECT_TRUE(dialog()->isLoading()) << c.what;
      clock.advance(1ms);
    }
    vornel_test::pumpEvents();
    // A success needs no tap: the dialog closes itself and the task ends with its result.
    if (!c.errorText) {
      ASSERT_TRUE(vornel_test::spinUntil([&] { return shown->ended(); })) << c.what;
      ASSERT_TRUE(shown->value && *shown->value) << c.what;
      EXPECT_EQ((*shown->value)->result, InviteLoadingResult::success) << c.what;
      EXPECT_TRUE(kept->channel) << c.what;
      continue;
    }
    ASSERT_NE(dialog(), nullptr) << c.what;
    EXPECT_TRUE(dialog()->hasError()) << c.what;
    EXPECT_EQ(dialog()->errorText(), c.errorText) << c.what;
    ifExpectWhole(dialog(), c.what);
    EXPECT_FALSE(shown->ended()) << c.what;  // until "OK"
    // An error stays on screen until it is acknowledged, and only this click lets the task end.
    ifButton(dialog(), QStringLiteral("OK"))->click();
    ASSERT_TRUE(vornel_test::spinUntil([&] { return shown->ended(); })) << c.what;
    ASSERT_TRUE(shown->value && *shown->value);
    EXPECT_EQ((*shown->value)->result, InviteLoadingResult::error) << c.what;
    // A missing error text turns into an empty string here, which fails the comparison instead of
    // reading an empty optional.
    EXPECT_EQ(QString::fromStdString((*shown->value)->error.value_or("")), *c.errorText);
    vornel_test::pumpEvents();
  }
  // The fetch the time limit left waiting ends before the clock goes (else its frames leak).
  clock.advance(1h);
  vornel_test::pumpEvents();
}

TEST_F(InviteLoadingDialogTest, CancelClosesAtOnceAndTheLateAnswerIsDropped) {
  auto kept = std::make_shared<InviteSharedChannel>();
  auto shown = startTask(showInviteLoadingDialog(
      &page, inviteSharedChannelLoader(
                 [this](std::string) { return ifLater(&clock, 5s, SharePkgResult::success); },
                 QStringLiteral("code"), kept, clock)));
  vornel_test::pumpEvents();
  ASSERT_NE(dialog(), nullptr);
  // A tap beside it does nothing; Escape acts as the button shown ("Cancel").
  ASSERT_EQ(ModalHost::open(&page).size(), 1);
  QTest::mouseClick(ModalHost::open(&page).front(), Qt::LeftButton, {}, QPoint(3, 3));
  vornel_test::pumpEvents();
  EXPECT_FALSE(shown->ended());
  // No virtual time has passed yet, so the fetch is still asleep when the dialog closes; the
  // result is cancelled and not an error.
  QTest::keyClick(dialog(), Qt::Key_Escape);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return shown->ended(); }));
  EXPECT_EQ((*shown->value)->result, InviteLoadingResult::cancelled);
  // Cancel ends the dialog but not the fetch. Its answer arrives now, is still written to kept,
  // and must not bring a dialog back.
  clock.advance(5s);
  vornel_test::pumpEvents();
  EXPECT_EQ(kept->result, SharePkgResult::success);  // the loader ran on
  EXPECT_EQ(dialog(), nullptr);
}

// Opens confirmation pages for one invited chat space on top of an initialised app state. Pages
// are children of the window: tests that open one per row delete it themselves, the others leave
// it to the window. What a page reports to its owner is collected in results, so an empty vector
// means that the owner was told nothing.
class InviteConfirmationTest : public vornel_test::AppStateFixture {
 protected:
  InviteConfirmationTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    invited = ChannelStateUI::fromChannelData(*ChannelData::blank({.name = "Harbour"}));
    window.resize(800, 800);
    window.show();
  }
  InviteConfirmationPage* open() {
    auto* p = new InviteConfirmationPage(
        invited, true, [this](InviteConfirmationResult r) { results.push_back(r); }, &window);
    // The window has no layout, so the page does not take its size by itself.
    p->resize(window.size());
    p->show();
    vornel_test::pumpEvents();
    return p;
  }
  // Pumps first, so that a command still on its way is seen. It gives the newest one whichever
  // page sent it, and none when nothing was sent, which the tests use to show that an action was
  // held back.
  std::optional<SetSharedChannelConfirmationCmd> lastConfirmation() {
    vornel_test::pumpEvents();
    const auto sent = worker().commandsOf("SetSharedChannelConfirmationCmd");
    if (sent.empty()) return std::nullopt;
    return SetSharedChannelConfirmationCmd::fromMap(sent.back());
  }
  // Answers the question of the decline with `label`.
  void answerQuestion(const QString& label) {
    vornel_test::pumpEvents();
    const auto open = ModalHost::open(&window);
    // A failed ASSERT returns from the function it stands in, so it ends this helper and needs it
    // to return void.
    ASSERT_EQ(open.size(), 1);
    ASSERT_NE(ifButton(open.front(), label), nullptr);
    ifButton(open.front(), label)->click();
    vornel_test::pumpEvents();
  }

  QWidget window;
  std::shared_ptr<ChannelStateUI> invited;
  std::vector<InviteConfirmationResult> results;
};

// Both aliases are optional: what remains after trimming is sent, and nothing is sent in place of
// an empty one. So " bell " goes out as "bell" and " quay " as "quay", while an empty notification
// alias is sent as no value.
TEST_F(InviteConfirmationTest, JoinSendsTrimmedValuesAndStaysBusy) {
  const struct {
    bool notifyAllowed;
    QString alias, notificationAlias;
    std::optional<std::string> sentAlias, sentNotifyAlias;
  } cases[] = {
      {true, "   ", " bell ", std::nullopt, "bell"},
      {true, " quay ", "", "quay", std::nullopt},
      {false, "quay", "", "quay", std::nullopt},  // no notification alias input: none
  };
  for (const auto& c : cases) {
    // Set before open(), so that the form is built with or without its second input.
    invited->notifyAllowed = c.notifyAllowed;
    results.clear();
    auto* page = open();
    EXPECT_EQ(page->form()->hasNotificationAliasInput(), c.notifyAllowed);
    page->form()->formManager().setValue(0, c.alias);
    // Field 0 is the alias and field 1 the notification alias; the second exists only when
    // notifications are allowed.
    if (c.notifyAllowed) page->form()->formManager().setValue(1, c.notificationAlias);
    // Only the first row gets here, as "   " is not empty but trims to nothing. Being first also
    // matters for the check that nothing was sent, since no join of this test has sent a command
    // yet.
    if (c.alias.trimmed().isEmpty() && !c.alias.isEmpty()) {
      // Blanks in an optional input fail its check once; the check leaves it empty.
      auto refused = startTask(page->handleJoin());
      ASSERT_TRUE(refused->ended());
      EXPECT_FALSE(lastConfirmation());
      EXPECT_TRUE(
          GlobalUIAlert::alertList.contains("[ERR ] Please fix the form errors before joining"));
      EXPECT_EQ(page->form()->formManager().getValue(0), QString());
    }
    // For the blank row this is the second try, which passes because the refused one emptied the
    // field.
    auto join = startTask(page->handleJoin());
    EXPECT_TRUE(page->isBusy());
    const auto sent = lastConfirmation();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->accept);
    EXPECT_EQ(sent->channelAlias, c.sentAlias);
    EXPECT_EQ(sent->notifyAlias, c.sentNotifyAlias);
    // A default report carries no failure text and so counts as a completed join. The text decides
    // by its presence: in the next test even an empty one is a failure.
    worker().deliver(IsoSharePkgResult());
    ASSERT_TRUE(vornel_test::spinUntil([&] { return join->ended(); }));
    EXPECT_EQ(results, std::vector<InviteConfirmationResult>{InviteConfirmationResult::joined});
    // The page stays locked after a join, so a second tap cannot send another confirmation while
    // the owner replaces it.
    EXPECT_TRUE(page->isBusy());
    EXPECT_FALSE(page->joinButton()->isEnabled());
    delete page;
  }
  // The log names the chat space by its fingerprint only.
  EXPECT_TRUE(log.contains("[InviteConfirmationPage] User tapped Join for channel: " +
                           secretFingerprint("Harbour")));
  EXPECT_FALSE(log.contains("Harbour"));
}

// A join the worker could not complete, or whose report cannot be read, is no join: the page
// shows why, stays usable, and the model takes nothing.
TEST_F(InviteConfirmationTest, AFailedJoinShowsWhyAndAddsNothing) {
  // Orchestrator and pool are valid on purpose, so that reading fails only at the relay, whose
  // data is a number and not a map. If the parts were added as they are read, these two would show
  // up in the counts below.
  const OrchestratorData orch(6, "orch", std::nullopt, "orch.example", 7443, "orch-uuid", false,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              true, vessa::DateTime{1000, true});
  const RelayPoolData pool(10, "Harbour pool", RelayMode::mirror);
  const vessa::Map poolMap{{"relayPoolData", pool.toMap()}, {"isConnected", false}};
  const struct {
    std::string name;
    IsoSharePkgResult report;
    QString alert;  // empty: any reason
  } cases[] = {
      {"the worker's failure",
       IsoSharePkgResult(std::nullopt, {}, {}, {}, "procSharePkg() failed to store SharePkgData"),
       "[ERR ] Failed to join chat space: procSharePkg() failed to store SharePkgData"},
      {"a failure without a text", IsoSharePkgResult(std::nullopt, {}, {}, {}, ""),
       "[ERR ] Failed to join chat space: Unknown error"},
      // An orchestrator and a pool that read well, then a relay that does not.
      {"an unreadable report",
       IsoSharePkgResult::fromObjects(
           {ChannelStateUI::fromChannelData(*ChannelData::blank({.name = "Harbour"}))->toMap()},
           {orch}, poolMap, {vessa::Map{{"relayData", int64_t{5}}}}),
       ""},
  };
  const ConnectionStateUI& model = state().connectionState;
  // Copies taken before the first join, while model refers to the live state, so every row is
  // measured against the same start.
  const size_t channels = model.channelStates().size(), pools = model.relayPoolMap().size(),
               orchestrators = model.orchestrators().size(), relays = model.relayStates().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, because exactly one alert is expected from a failed join.
    GlobalUIAlert::alertList.clear();
    results.clear();
    auto* page = open();
    auto join = startTask(page->handleJoin());
    ASSERT_TRUE(lastConfirmation());
    worker().deliver(c.report);
    ASSERT_TRUE(vornel_test::spinUntil([&] { return join->ended(); }, 5s));
    // The owner hears nothing of a failed join, so the page remains open and can be used for
    // another try.
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(page->isBusy());
    EXPECT_TRUE(page->joinButton()->isEnabled());
    ASSERT_EQ(GlobalUIAlert::alertList.size(), 1) << GlobalUIAlert::alertList.join(" | ").toStdString();
    // The reason for an unreadable report comes from the reading itself, so only the fixed
    // beginning is compared.
    if (c.alert.isEmpty())
      EXPECT_TRUE(GlobalUIAlert::alertList[0].startsWith("[ERR ] Failed to join chat space: "));
    else
      EXPECT_EQ(GlobalUIAlert::alertList[0], c.alert);
    EXPECT_EQ(model.channelStates().size(), channels);
    EXPECT_EQ(model.relayPoolMap().size(), pools);
    EXPECT_EQ(model.orchestrators().size(), orchestrators);
    EXPECT_EQ(model.relayStates().size(), relays);
    delete page;
  }
}

TEST_F(InviteConfirmationTest, DeclineAskedAndCancelledLeavesThePageAsItWas) {
  auto* page = open();
  // The handler waits for the answer to its question, so it is started as a task and answered from
  // outside.
  auto decline = startTask(page->handleDecline());
  answerQuestion(QStringLiteral("Cancel"));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return decline->ended(); }));
  EXPECT_FALSE(lastConfirmation());
  EXPECT_FALSE(page->isBusy());
  EXPECT_TRUE(results.empty());

  // The same page is used again, which shows that a cancelled question leaves nothing behind that
  // would block the next one.
  auto again = startTask(page->handleDecline());
  answerQuestion(QStringLiteral("Decline"));
  const auto sent = lastConfirmation();
  ASSERT_TRUE(sent);
  // A decline uses the same command as a join and differs in this flag.
  EXPECT_FALSE(sent->accept);
  worker().deliver(IsoSharePkgResult());
  ASSERT_TRUE(vornel_test::spinUntil([&] { return again->ended(); }));
  EXPECT_EQ(results, std::vector<InviteConfirmationResult>{InviteConfirmationResult::declined});
}

TEST_F(InviteConfirmationTest, AFailingDeclineShowsTheAlertAndTheUsablePage) {
  auto* page = open();
  // Closed before the question is answered, so that the failure comes after the user has
  // confirmed, when the page must be released again.
  closeWorker();
  auto decline = startTask(page->handleDecline());
  answerQuestion(QStringLiteral("Decline"));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return decline->ended(); }));
  EXPECT_FALSE(page->isBusy());
  EXPECT_TRUE(page->declineButton()->isEnabled());
  EXPECT_TRUE(results.empty());
  // The alert ends with the failure's own text and the list may hold others, so any entry with
  // this beginning will do.
  bool alerted = false;
  for (const QString& a : GlobalUIAlert::alertList)
    alerted = alerted || a.startsWith("[ERR ] Failed to decline invite: ");
  EXPECT_TRUE(alerted) << GlobalUIAlert::alertList.join(" | ").toStdString();
}

// The content is 500 wide above 600, else the width; beside a vertical scroll bar (a 400 px
// column, too short for the page) it takes the room left, and nothing scrolls sideways.
TEST_F(InviteConfirmationTest, ContentIs500WideAbove600ElseFullWidthAndNeverScrollsSideways) {
  auto* page = open();
  // One page is resized through the rows. 800 is above the limit and gives 500; 600 is not above
  // it and gives the full 600; at 400 by 500 the vertical bar takes its share, and the smaller of
  // 400 and the viewport's width counts.
  const struct {
    int width, height, content;
    bool barBeside;
  } cases[] = {{800, 800, 500, false}, {600, 800, 600, false}, {400, 500, 400, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    page->resize(c.width, c.height);
    vornel_test::pumpEvents();
    // The scroll area is three parents up: first the widget it scrolls, then its viewport, then
    // the area. If that nesting changes, the cast gives null and the ASSERT stops the test.
    auto* scroll = qobject_cast<QScrollArea*>(page->content()->parentWidget()->parentWidget()
                                                  ->parentWidget());
    ASSERT_TRUE(scroll);
    ASSERT_EQ(scroll->verticalScrollBar()->isVisible(), c.barBeside);
    const int room = scroll->viewport()->width();
    EXPECT_EQ(page->content()->width(), std::min(c.content, room));
    // A scroll area owns its horizontal bar even when none is needed, so the check is for
    // visibility and not for existence.
    for (QScrollBar* bar : page->findChildren<QScrollBar*>())
      if (bar->orientation() == Qt::Horizontal) EXPECT_FALSE(bar->isVisible());
  }
}

}  // namespace

namespace {

// The multi-column page's invite path: the loading dialog over the worker, the confirmation
// page in the last column (the same page across rebuilds), then the joined chat space there.
TEST_F(InviteConfirmationTest, TheMultiColumnPageShowsTheInviteInItsLastColumn) {
  // Held by a unique_ptr although the window is its parent, so that the page can be destroyed
  // before the window; a deleted child leaves its parent's list, so it is not deleted twice.
  auto page = std::make_unique<ChatResponsivePage>(&clock, &window);
  page->resize(800, 800);
  page->initState();
  page->didChangeDependencies();
  vornel_test::pumpEvents();
  const int last = page->columnCount() - 1;
  // At 800 px there must be at least two columns, or the last one would not be separate from the
  // first.
  ASSERT_GE(last, 1);

  auto shared = ChannelData::blank({.name = "Harbour"});
  auto entered = startTask(page->onWizardInviteCode(QStringLiteral("code-typed")));
  vornel_test::pumpEvents();
  const auto asked = worker().commandsOf("GetSharedChannelCmd");
  ASSERT_EQ(asked.size(), 1u);
  // The reply has to carry the id of the command it answers, so the command is read back first.
  const auto cmd = GetSharedChannelCmd::fromMap(asked.back());
  worker().reply(
      GetSharedChannelResult(cmd.id, SharePkgResult::success, std::nullopt, shared->toMap()));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return entered->ended(); }));
  EXPECT_EQ(page->lastColumnView(), LastColumnView::inviteConfirmation);
  auto* confirmation = page->columnContent(last)->findChild<InviteConfirmationPage*>();
  ASSERT_NE(confirmation, nullptr);
  page->rebuild();  // as AppStateNotify does while the user reads
  vornel_test::pumpEvents();
  // The pointers are compared, because a page built anew would lose what the user has typed.
  EXPECT_EQ(page->columnContent(last)->findChild<InviteConfirmationPage*>(), confirmation);

  // Joined, but the model does not hold the chat space yet: the alert, and back to the chat.
  page->onInviteConfirmationResult(InviteConfirmationResult::joined);
  EXPECT_EQ(page->lastColumnView(), LastColumnView::chat);
  EXPECT_TRUE(GlobalUIAlert::alertList.contains(
      "[ERR ] Joined chat space, but local channel state was not ready yet. Please select it from "
      "the channel list."));
  EXPECT_FALSE(log.contains(shared->uuid));

  // Again, with the chat space in the model: it goes into the last column.
  entered = startTask(page->onWizardInviteCode(QStringLiteral("code-typed")));
  vornel_test::pumpEvents();
  // back() takes the second request, as the first has already been answered. This time the answer
  // is someDuplicates, which opens the confirmation just as well.
  worker().reply(GetSharedChannelResult(
      GetSharedChannelCmd::fromMap(worker().commandsOf("GetSharedChannelCmd").back()).id,
      SharePkgResult::someDuplicates, std::nullopt, shared->toMap()));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return entered->ended(); }));
  // Built from the same data as the invite, so that the page can recognise the joined chat space
  // in the model.
  auto joined = ChannelStateUI::fromChannelData(*shared);
  auto all = state().connectionState.channelStates();
  all.push_back(joined);
  state().connectionState.setChannelStates(all);
  page->onInviteConfirmationResult(InviteConfirmationResult::joined);
  EXPECT_EQ(state().chatColumns[static_cast<size_t>(last)].channel, joined);
  EXPECT_EQ(page->lastColumnView(), LastColumnView::chat);
  page.reset();
  vornel_test::pumpEvents();
}

}  // namespace
