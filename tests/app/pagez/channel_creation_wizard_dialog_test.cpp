// The creation wizard's view: leaving it (close icon, Escape, embedded Close), the invite field,
// the details page without pools or orchestrators, the preferences switches, and what the dialog
// closes with after a creation.
#include "app/pagez/channel_creation_wizard_dialog.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "app/dialogs/form_cards.h"
#include "app/dialogs/relay_add_w.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/chat_profile_editor_form_w.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/modal_host.h"
#include "core/data/records/chat_profile_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/cmd/iso_cmd_table.h"
#include "tests/app/bloc/app_state_fixture.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

// Takes the first KitButton whose text matches exactly and that is not hidden on the way up to
// root. isVisibleTo works even while root itself is not on screen. It returns null when nothing
// matches, so a caller that clicks the result directly relies on the page holding that button.
KitButton* ccwdtButton(QWidget* root, const QString& text) {
  for (KitButton* b : root->findChildren<KitButton*>())
    if (b->text() == text && b->isVisibleTo(root)) return b;
  return nullptr;
}

// The named child on the page shown (a replaced page stays hidden until it is deleted).
template <typename T = QWidget>
T* ccwdtShown(QWidget* root, const QString& name) {
  // A redraw leaves two children with the same object name until the old page is deleted, so a
  // plain findChild could return the one on the hidden page.
  for (T* w : root->findChildren<T*>(name))
    if (w->isVisibleTo(root)) return w;
  return nullptr;
}

// One top-level window hosts either the modal wizard from open() or an embedded one made as its
// child. Both take the fixture's clock, so a test moves animations and timers on by advancing it.
class WizardDialogTest : public vornel_test::AppStateFixture {
 public:
  WizardDialogTest() {
    // Set before a wizard is built, so that its animations need no clock steps. A test that wants
    // motion turns this off for a stretch and on again afterwards.
    AnimationController::setZeroLength(true);
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    window->resize(420, 800);
    window->show();
  }
  ~WizardDialogTest() override {
    // Overlays left open by a test are finished without a result first. The pump then lets a
    // show() task still waiting on one resume while the window exists.
    for (ModalOverlay* open : ModalHost::open(window.get())) open->finish(std::nullopt);
    pumpEvents();
    window.reset();
    // The setting is static and outlives the fixture, so it is put back for the tests that follow.
    AnimationController::setZeroLength(false);
  }

  // Opens the wizard as the channel list page does.
  std::shared_ptr<vornel_test::Started<std::optional<QVariant>>> open() {
    // The started task holds two optionals, one inside the other. The outer one is filled when
    // show() returns, the inner one is the dialog's result, so an ended task with an empty inner
    // value means the wizard closed without creating anything.
    auto shown = startTask(ChannelCreationWizardDialog::show(window.get(), &clock));
    pumpEvents();
    return shown;
  }
  ChannelCreationWizardDialog* wizard() {
    // Looks through the open overlays by content type, because the discard card may be open
    // together with the wizard. Returns null once the wizard's overlay is gone.
    for (ModalOverlay* o : ModalHost::open(window.get()))
      if (auto* w = qobject_cast<ChannelCreationWizardDialog*>(o->content())) return w;
    return nullptr;
  }
  // The "Discard setup?" card, when open.
  QWidget* discardCard() {
    for (ModalOverlay* o : ModalHost::open(window.get())) {
      // An overlay on its way out can still be listed, and without this check a card that has just
      // been answered would count as open.
      if (o->closing()) continue;
      for (QLabel* l : o->content()->findChildren<QLabel*>())
        if (l->text() == ChannelCreationWizardDialog::kDiscardTitle) return o->content();
    }
    return nullptr;
  }
  // The button is looked up by object name, not by its text. A failed ASSERT in this helper
  // returns from the helper alone, and the calling test goes on.
  void answer(const char* button) {
    QWidget* card = discardCard();
    ASSERT_TRUE(card);
    auto* b = card->findChild<QAbstractButton*>(QString::fromLatin1(button));
    ASSERT_TRUE(b);
    b->click();
    pumpEvents();
  }
  void escape() {
    // Sent straight to the wizard, so the test depends neither on keyboard focus nor on an active
    // window.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(wizard(), &press);
    pumpEvents();
  }

  // An embedded wizard on its preferences page, for a template's chat space named "Team".
  ChannelCreationWizardDialog* atPreferences() {
    // The wizard is a child of the window, but the tests delete it themselves once they are done
    // with it.
    auto* w = new ChannelCreationWizardDialog(true, {}, {}, &clock, window.get());
    w->show();
    w->state()->onTemplateSelected(ChannelTemplates::standard()[3]);
    w->state()->goToNext();  // details
    // The name is set while the details page is current, before the step that leaves it. It turns
    // up again in the review as "Team".
    w->state()->name = QStringLiteral("Team");
    w->state()->goToNext();  // preferences
    return w;
  }

  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
};

TEST_F(WizardDialogTest, LeavingTheDialog) {
  // Neither the step nor a running creation decides alone. Step 4 closes at once when idle but
  // asks while creating, and step 0 closes at once even while creating.
  const struct {
    const char* what;
    int step;
    bool creating;
    bool useEscape;
    const char* answer;  // the confirmation's button; none: no confirmation expected
    bool closes;
  } cases[] = {
      {"close icon at step 0", 0, false, false, nullptr, true},
      {"close icon later, Keep", 2, false, false, "DialogNo", false},
      {"close icon later, Discard", 2, false, false, "DialogYes", true},
      {"Escape at step 4", 4, false, true, nullptr, true},
      {"Escape while creating at step 0", 0, true, true, nullptr, true},
      {"Escape while creating, Keep", 4, true, true, "DialogNo", false},
      {"Escape while creating, Discard", 4, true, true, "DialogYes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto shown = open();
    ChannelCreationWizardDialog* w = wizard();
    ASSERT_TRUE(w);
    // The state is written directly instead of walking through the pages, so each row tests the
    // leaving rule for exactly this step and flag.
    w->state()->currentStep = c.step;
    w->state()->isCreating = c.creating;
    if (c.useEscape)
      escape();
    else
      w->findChild<QToolButton*>(QStringLiteral("WizardClose"))->click();
    pumpEvents();
    if (c.answer) {
      ASSERT_TRUE(discardCard());
      EXPECT_TRUE(wizard());  // open until answered
      answer(c.answer);
    } else {
      EXPECT_FALSE(discardCard());
    }
    // For a row that must stay open the condition is true at once, so the five seconds are a limit
    // for the closing rows and no delay for the others.
    ASSERT_TRUE(spinUntil([&] { return shown->ended() || !c.closes; }, 5s));
    if (c.closes) {
      ASSERT_TRUE(shown->value);
      EXPECT_FALSE(*shown->value);  // no result
    } else {
      EXPECT_FALSE(shown->ended());
      ASSERT_TRUE(wizard());
      EXPECT_EQ(wizard()->state()->currentStep, c.step);
      // The kept wizard has to be gone before the next row opens its own, since wizard() returns
      // the first one it finds.
      wizard()->state()->isCreating = false;
      ModalHost::dismiss(wizard());
      ASSERT_TRUE(spinUntil([&] { return shown->ended(); }, 5s));
    }
  }
}

// The user's chat profiles arrive while the opening fade runs and the page is drawn again: the
// fade goes on over the new page and nothing writes into the deleted one (the sanitizers see it).
TEST_F(WizardDialogTest, ProfilesArrivingDuringTheOpeningFade) {
  AnimationController::setZeroLength(false);
  // Runs 21 openings, with the reply arriving 0, 10, 20 and so on up to 200 ms into the animation,
  // to cover redraws at many points of the fade.
  for (int delay = 0; delay <= 200; delay += 10) {
    SCOPED_TRACE(delay);
    const int before = worker().countOf("GetChatProfilesCmd");
    auto shown = open();
    ChannelCreationWizardDialog* w = wizard();
    ASSERT_TRUE(w);
    // One request per opening. This also makes sure that the last command read below belongs to
    // this wizard and not to the one from the previous round.
    ASSERT_EQ(worker().countOf("GetChatProfilesCmd"), before + 1);
    const int64_t id = commandId(lastCommand("GetChatProfilesCmd"));
    clock.advance(std::chrono::milliseconds(delay));
    // The version is read before the reply, so a different value afterwards proves that the page
    // was drawn again.
    const int version = w->state()->pageVersion;
    worker().reply(GetChatProfilesResult(id, {ChatProfileData::blank().toMap()}));
    ASSERT_TRUE(spinUntil([&] { return w->state()->pageVersion != version; }, 5s));
    // Twenty frames of 16 ms add 320 ms after the reply. The pump comes first in each round, so
    // the old page is deleted before the fade takes its next step.
    for (int step = 0; step < 20; ++step) {
      pumpEvents();  // the replaced page is deleted here
      clock.advance(16ms);
    }
    // A redraw inside the fade carries it on; one after it shows the page as it is.
    QWidget* page = ccwdtShown(w, QStringLiteral("WizardStep0Scroll"));
    ASSERT_TRUE(page);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect());
    // The effect may be missing when the redraw came after the fade. If it is there, it must have
    // reached full opacity, or the page would stay half transparent.
    if (fade) EXPECT_DOUBLE_EQ(fade->opacity(), 1.0);
    w->findChild<QToolButton*>(QStringLiteral("WizardClose"))->click();
    ASSERT_TRUE(spinUntil([&] { return shown->ended(); }, 5s));
    pumpEvents();
  }
  AnimationController::setZeroLength(true);
}

TEST_F(WizardDialogTest, EmbeddedCloseReportsNothingWithoutAsking) {
  std::vector<std::optional<WizardCompletionResult>> done;
  // The arguments are the embedded flag, the completion callback, the invite-code callback, the
  // clock and the parent.
  auto* w = new ChannelCreationWizardDialog(
      true, [&](std::optional<WizardCompletionResult> r) { done.push_back(r); }, {}, &clock,
      window.get());
  w->state()->currentStep = 3;
  auto* close = w->findChild<QToolButton*>(QStringLiteral("WizardClose"));
  EXPECT_EQ(close->toolTip(), QStringLiteral("Close"));
  close->click();
  pumpEvents();
  // Exactly one call with an empty result: the owner of an embedded wizard learns of the close
  // through the callback, as there is no overlay to finish.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_FALSE(done[0]);
  EXPECT_FALSE(discardCard());
  // The callback refers to the local vector, while the window outlives the test body. Deleting the
  // wizard here keeps it from outliving what it refers to.
  delete w;
}

TEST_F(WizardDialogTest, InviteFieldFindsTheCodeAnywhere) {
  std::vector<QString> codes;
  auto* w = new ChannelCreationWizardDialog(
      true, {},
      [&](QString code) -> QCoro::Task<void> {
        codes.push_back(code);
        co_return;
      },
      &clock, window.get());
  w->show();
  auto* field = w->findChild<QLineEdit*>(QStringLiteral("WizardInviteCode"));
  auto* add = ccwdtButton(w, QStringLiteral("Add Chat Space"));
  ASSERT_TRUE(field && add);
  EXPECT_FALSE(add->isEnabled());
  // Words and digits do not enable the button; the text has to contain a whole code.
  field->setText(QStringLiteral("no code here 1234"));
  EXPECT_FALSE(add->isEnabled());
  field->setText(
      QStringLiteral("  com.vornel://qex/chat?invite-code=C81D0F2A-6E47-4B93-A0C2-9F15DE73B068 "));
  ASSERT_TRUE(add->isEnabled());
  add->click();
  pumpEvents();
  ASSERT_EQ(codes.size(), 1u);
  // The handler gets the bare code in lower case, without the link around it, the spaces or the
  // capitals that were typed.
  EXPECT_EQ(codes[0], QStringLiteral("c81d0f2a-6e47-4b93-a0c2-9f15de73b068"));
  delete w;
}

// Typed text that holds no invite code says so under the field, as the validated inputs do; an
// empty field says nothing.
TEST_F(WizardDialogTest, InviteFieldSaysWhenTheTextIsNoCode) {
  auto* w = new ChannelCreationWizardDialog(true, {}, {}, &clock, window.get());
  w->show();
  auto* field = w->findChild<QLineEdit*>(QStringLiteral("WizardInviteCode"));
  auto* error = w->findChild<QLabel*>(QStringLiteral("WizardInviteCodeError"));
  auto* add = ccwdtButton(w, QStringLiteral("Add Chat Space"));
  ASSERT_TRUE(field && error && add);
  // The label holds its text from the start and the page merely shows or hides it, so the cases
  // below check visibility.
  EXPECT_EQ(error->text(), QStringLiteral("Not an invite code"));
  // Blank text counts as empty: the button is off but no message shows. The shortened code has 10
  // characters in its last group instead of 12, which is enough to bring up the message.
  const struct {
    const char* text;
    bool code;
    bool saysWhy;
  } cases[] = {
      {"", false, false},
      {"   ", false, false},
      {"hello there", false, true},
      {"c81d0f2a-6e47-4b93-a0c2-9f15de73b0", false, true},  // cut short
      {"c81d0f2a-6e47-4b93-a0c2-9f15de73b068", true, false},
      {"com.vornel://qex/chat?invite-code=c81d0f2a-6e47-4b93-a0c2-9f15de73b068", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    field->setText(QString::fromUtf8(c.text));
    EXPECT_EQ(add->isEnabled(), c.code);
    EXPECT_EQ(error->isVisibleTo(w), c.saysWhy);
  }
  delete w;
}

TEST_F(WizardDialogTest, DetailsWithoutPoolsOrOrchestrators) {
  // Starts from a fresh connection state, so that pools from the fixture's start do not fill the
  // dropdown.
  state().resetConnectionState();
  auto* w = new ChannelCreationWizardDialog(true, {}, {}, &clock, window.get());
  w->show();
  w->state()->currentStep = 1;
  w->state()->onQuickCreateFromTemplate(ChannelTemplates::standard()[0]);
  auto* name = ccwdtShown<QLineEdit>(w, QStringLiteral("WizardName"));
  ASSERT_TRUE(name);
  // With the name filled in, the missing pool is what keeps "Create" disabled. Adding a pool
  // further down enables it with no other change.
  name->setText(QStringLiteral("Team"));
  EXPECT_TRUE(ccwdtShown(w, QStringLiteral("WizardNoPools")));
  KitButton* create = ccwdtButton(w, QStringLiteral("Create"));
  ASSERT_TRUE(create);
  EXPECT_FALSE(create->isEnabled());

  // "Add Relay Pool" opens the add-relay sheet; a pool added meanwhile shows when it closes and
  // is chosen after that frame.
  ccwdtButton(w, QStringLiteral("Add Relay Pool"))->click();
  pumpEvents();
  RelayAddW* sheet = nullptr;
  for (ModalOverlay* o : ModalHost::open(window.get()))
    if (auto* s = o->content()->findChild<RelayAddW*>()) sheet = s;
  ASSERT_TRUE(sheet);
  auto pool = std::make_shared<RelayPoolData>(12, "Fresh", RelayMode::single);
  // One relay id in the list gives the "(1 relay)" in the dropdown text checked below.
  pool->relayDbIdList = {4};
  state().connectionState.addRelayPool(std::make_shared<RelayPoolUI>(pool, false));
  sheet->closeSheet();
  ASSERT_TRUE(spinUntil([&] { return !ccwdtShown(w, QStringLiteral("WizardNoPools")); }, 5s));
  // Runs what is due on the clock without moving the time, which lets the delayed choice of the
  // new pool happen.
  clock.runDue();
  pumpEvents();
  auto* drop = ccwdtShown<QComboBox>(w, QStringLiteral("WizardPoolDropdown"));
  ASSERT_TRUE(drop);
  EXPECT_EQ(drop->currentText(), QStringLiteral("Fresh (1 relay)"));
  EXPECT_TRUE(ccwdtButton(w, QStringLiteral("Create"))->isEnabled());

  // An ultra secure profile asks for an orchestrator instead.
  w->state()->goToPrevious();
  w->state()->onQuickCreateFromTemplate(ChannelTemplates::standard()[1]);
  pumpEvents();  // the replaced page goes
  EXPECT_TRUE(ccwdtShown(w, QStringLiteral("WizardNoOrchestrators")));
  // The pool added above still exists, yet it neither shows nor enables "Create", because this
  // template needs an orchestrator.
  EXPECT_FALSE(ccwdtShown(w, QStringLiteral("WizardPoolDropdown")));
  EXPECT_FALSE(ccwdtButton(w, QStringLiteral("Create"))->isEnabled());
  delete w;
}

TEST_F(WizardDialogTest, NotificationSwitchesAndReview) {
  auto* w = atPreferences();
  ASSERT_EQ(w->state()->currentStep, 5);
  auto* allow = ccwdtShown<FormSwitch>(w, QStringLiteral("WizardAllowNotifications"));
  auto* group = ccwdtShown(w, QStringLiteral("WizardNotifyGroup"));
  ASSERT_TRUE(allow && group);
  EXPECT_TRUE(group->isVisibleTo(w));
  allow->click();
  EXPECT_FALSE(group->isVisibleTo(w));
  // Switching "allow" off also clears enableNotifications. Switching it on again brings the group
  // back but not the value, which is why the review at the end reads "Disabled".
  EXPECT_FALSE(w->state()->enableNotifications);
  allow->click();
  EXPECT_TRUE(group->isVisibleTo(w));
  EXPECT_FALSE(w->state()->enableNotifications);  // stays off
  // With motion: the group closes over 200 ms.
  AnimationController::setZeroLength(false);
  allow->click();
  // 100 ms is halfway through the closing, so the group still shows. Another 150 ms makes 250 in
  // total, past the end.
  clock.advance(100ms);
  EXPECT_TRUE(group->isVisibleTo(w));
  clock.advance(150ms);
  EXPECT_FALSE(group->isVisibleTo(w));
  AnimationController::setZeroLength(true);
  // The fourth click leaves "allow" on again, and the share switch is then turned off, which gives
  // "Share disabled" in the review.
  allow->click();
  ccwdtShown<FormSwitch>(w, QStringLiteral("WizardShareEnabled"))->click();

  // Edits in the advanced section reach the profile with "Next".
  w->setAdvancedOpen(true);
  ASSERT_TRUE(w->editorForm());
  w->editorForm()->combo = 9;
  w->state()->goToNext();
  EXPECT_EQ(w->state()->editedProfile->zaqCombo, 9);
  QStringList review;
  // A value label carries its field's title as accessible name, so joining the two gives entries
  // such as "Access=Share disabled" that can be checked in any order.
  for (QLabel* l : w->findChildren<QLabel*>(QStringLiteral("WizardReviewValue")))
    review << l->accessibleName() + QStringLiteral("=") + l->text();
  EXPECT_TRUE(review.contains(QStringLiteral("Enable Notifications=Disabled")))
      << review.join("|").toStdString();
  EXPECT_TRUE(review.contains(QStringLiteral("Access=Share disabled")));
  EXPECT_TRUE(review.contains(QStringLiteral("Chat space name=Team")));
  EXPECT_TRUE(review.contains(QStringLiteral("Description=No description provided")));
  delete w;
}

// The preferences page holds one share switch: the advanced profile form leaves its own out, so
// no second switch shows another value.
TEST_F(WizardDialogTest, PreferencesShowOneShareSwitch) {
  auto* w = atPreferences();
  ASSERT_EQ(w->state()->currentStep, 5);
  w->setAdvancedOpen(true);
  ASSERT_TRUE(w->editorForm());
  // Opens the form's collapsible parts, so that a share row inside one of them would be visible
  // and counted.
  w->editorForm()->setAllExpansion(true);
  pumpEvents();
  QStringList shareRows;
  for (QLabel* l : w->findChildren<QLabel*>())
    if (l->isVisibleTo(w) && l->text().startsWith(QStringLiteral("Share "), Qt::CaseInsensitive))
      shareRows << l->text();
  EXPECT_EQ(shareRows.join(QStringLiteral("|")).toStdString(), "Share Enabled");
  auto* share = ccwdtShown<FormSwitch>(w, QStringLiteral("WizardShareEnabled"));
  ASSERT_TRUE(share);
  EXPECT_EQ(share->isChecked(), w->state()->shareEnabled);
  share->click();
  // The switch is compared with the state before and after a click, so the test holds whichever
  // value the template starts with.
  EXPECT_EQ(share->isChecked(), w->state()->shareEnabled);
  delete w;
}

TEST_F(WizardDialogTest, CreationClosesTheDialogWithTheChatSpace) {
  // A pool has to exist before the details page is built, otherwise "Create" stays disabled and
  // the click sends no command.
  auto pool = std::make_shared<RelayPoolData>(10, "Harbour", RelayMode::single);
  state().connectionState.addRelayPool(std::make_shared<RelayPoolUI>(pool, false));
  auto shown = open();
  ChannelCreationWizardDialog* w = wizard();
  ASSERT_TRUE(w);
  w->state()->currentStep = 1;
  w->state()->onQuickCreateFromTemplate(ChannelTemplates::standard()[0]);
  ccwdtShown<QLineEdit>(w, QStringLiteral("WizardName"))->setText(QStringLiteral("Team"));
  ccwdtButton(w, QStringLiteral("Create"))->click();
  pumpEvents();
  // The wizard stays open in its creating state until the worker answers.
  EXPECT_TRUE(w->state()->isCreating);
  const auto cmd = AddChannelCmd::fromMap(lastCommand("AddChannelCmd"));
  // The reply repeats the command's id, which ties it to the waiting creation. 77 is the new chat
  // space's database id and must come back in the dialog's result.
  worker().reply(AddChannelResult(cmd.id, 77));
  ASSERT_TRUE(spinUntil([&] { return shown->ended(); }, 5s));
  ASSERT_TRUE(shown->value && *shown->value);
  const auto pair = (*shown->value)->value<ChannelCreationWizardPair>();
  EXPECT_FALSE(pair.flag);
  ASSERT_TRUE(pair.channel);
  EXPECT_EQ(pair.channel->dbid, 77);
}

}  // namespace
