// The alias card in a chat column over the fake background port: the start values of both
// modes, the buttons, the typed alias's limits, the choices and what each save sends.
#include "app/widgetz/alias_setup_card.h"

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "tests/app/widgetz/column_on_port_fixture.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::pumpEvents;

// A 24-character user id, as the store makes them.
const std::string kMyUuid = "cm1a2b3c4d5e6f7g8h9i0j1k";

// Each call builds its own member objects, so a change to Ann in one channel does not reach the
// Ann of another. The two names passed in are the user's own alias and alias2 in that channel.
std::shared_ptr<ChannelStateUI> ascChannel(int64_t dbid, std::optional<std::string> alias,
                                           std::optional<std::string> alias2 = std::nullopt) {
  SomebodyStateUIMap others;
  // Ann gets no alias2 and Pat gets "Patty", so a member card starts with an empty field for her
  // and a filled one for him.
  others.set("ann-uuid", std::make_shared<SomebodyStateUI>("ann-uuid", "Ann"));
  others.set("pat-uuid", std::make_shared<SomebodyStateUI>("pat-uuid", "Pat", "Patty"));
  return std::make_shared<ChannelStateUI>(
      dbid, "chan-" + std::to_string(dbid), "chat " + std::to_string(dbid),
      std::make_shared<SomebodyStateUI>(kMyUuid, std::move(alias), std::move(alias2)), others, 10,
      ChannelStateUI::Options{});
}

class AliasCardTest : public vornel_test::ColumnOnPortTest {
 public:
  // Mine has no alias; the others give "bob", "Ann" and (as alias2) "Ann" again.
  AliasCardTest() {
    // The expected list below is "Ann", "bob": the channel without an alias adds nothing, and "x"
    // does not appear because alias2 takes its place.
    start({ascChannel(1, std::nullopt), ascChannel(2, "bob"), ascChannel(3, "Ann"),
           ascChannel(4, "x", "Ann")});
  }

  // Opens the card through the column, as the application would, and returns the card found in the
  // overlay slot, or null when the slot has no content. Pass `who` with `own` false to edit a
  // member's display alias. Each call needs a fresh lookup, since a card belongs to the overlay
  // that was opened for it.
  AliasSetupCard* open(bool cannotClose, bool own, std::shared_ptr<SomebodyStateUI> who = nullptr) {
    column->showAliasSetupOverlay(channel, cannotClose, own, std::move(who));
    pumpEvents();
    QWidget* content = column->overlaySlot()->content();
    return content ? content->findChild<AliasSetupCard*>() : nullptr;
  }
  // The buttons the card shows, in order.
  static QStringList shownButtons(AliasSetupCard* card) {
    // The result follows the order of the name list here, not the layout. isVisibleTo(card) asks
    // whether a button would show once the card does, so the answer does not depend on the windows
    // above the card.
    QStringList out;
    for (const char* name : {"alias-close-icon", "alias-close", "alias-cancel", "alias-save"}) {
      auto* b = card->findChild<QAbstractButton*>(QLatin1String(name));
      if (b && b->isVisibleTo(card)) out << QLatin1String(name);
    }
    return out;
  }
  static QAbstractButton* button(AliasSetupCard* card, const char* name) {
    return card->findChild<QAbstractButton*>(QLatin1String(name));
  }
  // Picks a tile by the end of its object name, for example "cuid" for "alias-option-cuid". A name
  // that matches no button would be a null dereference here, so the strings must follow the card's
  // object names.
  static void choose(AliasSetupCard* card, const char* option) {
    button(card, (std::string("alias-option-") + option).c_str())->click();
  }
  // The own member record the worker was asked to store last.
  std::string storedMyAlias() {
    // Walks changes, me, alias in the last UpdateChannelCmd without checking the lookups, so it
    // may be called only after an own-mode save has been sent.
    const auto update = lastCommand("UpdateChannelCmd");
    const auto& me =
        update.find(vessa::Value("changes"))->asMap().find(vessa::Value("me"))->asMap();
    return me.find(vessa::Value("alias"))->asText();
  }
  // Replies with the id of the last UpdateChannelCmd, so the answer belongs to the save that is
  // waiting. Passing false plays a worker that could not store the alias.
  void answerMyAlias(bool ok) {
    worker().reply(UpdateChannelResult(commandId(lastCommand("UpdateChannelCmd")), ok));
    pumpEvents();
  }
};

TEST_F(AliasCardTest, ExistingAliasesAreUniqueInCodeUnitOrder) {
  EXPECT_EQ(ChatColumnOverlayAlias::collectExistingAliases(state().connectionState.channelStates()),
            (QStringList{QStringLiteral("Ann"), QStringLiteral("bob")}));
}

// Runs each table row on the same column: prepare, open, check the starting tile and buttons, act,
// then answer the worker if something was sent. Rows share the channel states and the worker's
// command log, so their order matters. The row that wipes all aliases comes last because the
// dropdown rows need them.
TEST_F(AliasCardTest, StartValuesButtonsAndSavesOfBothModes) {
  // This is the same object the channel holds, so the member row can see its alias2 change through
  // this pointer.
  const auto ann = channel->othersMap.find("ann-uuid");
  const QStringList ownButtons = {"alias-close-icon", "alias-cancel", "alias-save"};
  // "Save", then the alias the worker was asked to store.
  const auto save = [&](AliasSetupCard* card) {
    // The events have to run between the click and the lookup, or the command might not have
    // reached the worker yet.
    button(card, "alias-save")->click();
    pumpEvents();
    return storedMyAlias();
  };
  struct Case {
    const char* what;
    // Runs before the card is opened, because the starting tile is checked right after opening and
    // depends on which aliases exist at that time.
    std::function<void()> before;
    bool cannotClose, own;
    std::shared_ptr<SomebodyStateUI> who;
    AliasOption startsOn;
    QStringList buttons;
    // Acts on the card and checks what it sent.
    std::function<void(AliasSetupCard*)> act;
  };
  const std::vector<Case> cases = {
      {"own with aliases elsewhere", [] {}, false, true, nullptr, AliasOption::dropdown, ownButtons,
       [&](AliasSetupCard* card) {
         auto* combo = card->findChild<QComboBox*>(QStringLiteral("alias-dropdown"));
         ASSERT_NE(combo, nullptr);
         // Four channels give two entries, and the first is preselected. Saving without touching
         // the list therefore sends "Ann".
         EXPECT_EQ(combo->count(), 2);
         EXPECT_EQ(combo->itemText(0), QStringLiteral("Ann"));
         EXPECT_EQ(combo->currentText(), QStringLiteral("Ann"));
         EXPECT_EQ(save(card), "Ann");
       }},
      {"blanks only cannot be saved", [] {}, false, true, nullptr, AliasOption::dropdown,
       ownButtons,
       [&](AliasSetupCard* card) {
         // The card starts on the dropdown, so the typed text counts only after this tile is
         // chosen.
         choose(card, "input");
         card->field()->setText(QStringLiteral("   "));
         EXPECT_TRUE(card->findChild<QLabel*>(QStringLiteral("alias-error"))->isVisibleTo(card));
         EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("alias-error"))->text(),
                   QStringLiteral("Alias can be 1-128 characters"));
         EXPECT_FALSE(button(card, "alias-save")->isEnabled());
         // Earlier rows have already sent updates, so the check compares with a count taken here
         // instead of with zero.
         const int updates = worker().countOf("UpdateChannelCmd");
         // Calling submit() goes around the disabled button and shows that the method itself
         // refuses a blank alias.
         card->submit();
         pumpEvents();
         EXPECT_EQ(worker().countOf("UpdateChannelCmd"), updates);
         // 128 units are taken, a 129th is not.
         card->field()->setText(QString(128, QLatin1Char('y')));
         card->field()->setFocus();
         QTest::keyClick(card->field(), Qt::Key_Z);
         EXPECT_EQ(card->field()->text(), QString(128, QLatin1Char('y')));
         EXPECT_FALSE(card->findChild<QLabel*>(QStringLiteral("alias-error"))->isVisibleTo(card));
         EXPECT_EQ(save(card), std::string(128, 'y'));
       }},
      {"the user id itself", [] {}, false, true, nullptr, AliasOption::dropdown, ownButtons,
       [&](AliasSetupCard* card) {
         choose(card, "cuid");
         EXPECT_EQ(save(card), kMyUuid);
         EXPECT_EQ(kMyUuid.size(), 24u);
       }},
      {"the suggestion", [] {}, false, true, nullptr, AliasOption::dropdown, ownButtons,
       [&](AliasSetupCard* card) {
         choose(card, "random");
         // The text is read before saving, so the check proves that the alias sent is the one the
         // user saw and not a newly made suggestion.
         const QString shown = card->findChild<QLabel*>(QStringLiteral("alias-suggested"))->text();
         EXPECT_EQ(shown, card->suggestedAlias());
         EXPECT_FALSE(shown.isEmpty());
         EXPECT_EQ(QString::fromStdString(save(card)), shown);
       }},
      {"member: own alias of the member",
       [] {},
       false,
       false,
       ann,
       AliasOption::input,
       {"alias-close-icon", "alias-close"},
       [&](AliasSetupCard* card) {
         EXPECT_EQ(card->field()->text(), QString());  // no display alias yet
         choose(card, "dropdown");
         button(card, "alias-close")->click();  // "Close" saves nothing
         pumpEvents();
         EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
         EXPECT_EQ(worker().countOf("SetDisplayAliasCmd"), 0);
         // Closing ended the first card, so the old pointer must be replaced before anything else
         // is done.
         card = open(false, false, ann);
         choose(card, "dropdown");
         // "Save" needs the field's focus first in member mode.
         card->field()->setFocus();
         // Chosen again after the focus, so that the value saved is the list's "Ann" and not the
         // empty field.
         choose(card, "dropdown");
         button(card, "alias-save")->click();
         // Closed at once, without waiting for the worker.
         EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
         // Checked before the events run: the display alias is already changed in the shared
         // state, while the command to the worker is counted only after pumping.
         EXPECT_EQ(ann->alias2, std::optional<std::string>("Ann"));
         pumpEvents();
         ASSERT_EQ(worker().countOf("SetDisplayAliasCmd"), 1);
       }},
      {"forced, no alias anywhere",
       [&] {
         // Both fields must be cleared in each channel. With only alias reset, channel 4 would
         // still offer "Ann" through its alias2, and the card would start on the dropdown.
         for (const auto& c : state().connectionState.channelStates()) c->me->alias.reset();
         for (const auto& c : state().connectionState.channelStates()) c->me->alias2.reset();
       },
       true,
       true,
       nullptr,
       AliasOption::input,
       {"alias-save"},
       [&](AliasSetupCard* card) {
         // The barrier ignores taps; only "Save" leaves.
         QTest::mouseClick(column->overlaySlot(), Qt::LeftButton, {}, QPoint(3, 3));
         pumpEvents();
         EXPECT_EQ(column->overlayType(), ChatOverlayType::aliasSelector);
         card->field()->setText(QStringLiteral("  Zed  "));
         EXPECT_EQ(save(card), "Zed");  // trimmed
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    AliasSetupCard* card = open(c.cannotClose, c.own, c.who);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->selectedOption(), c.startsOn);
    EXPECT_EQ(shownButtons(card), c.buttons);
    // Taken before the row acts, so that the comparison below tells whether this row left a store
    // command waiting.
    const int updates = worker().countOf("UpdateChannelCmd");
    // A failed ASSERT inside a row leaves only that row's lambda, and the loop carries on with the
    // checks below.
    c.act(card);
    // Member rows send no UpdateChannelCmd and have closed the card themselves, so only own-mode
    // rows need an answer here.
    if (worker().countOf("UpdateChannelCmd") > updates) {
      // Own mode: the card stays until the worker has answered.
      EXPECT_EQ(column->overlayType(), ChatOverlayType::aliasSelector);
      answerMyAlias(true);
    }
    EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  }
}

TEST_F(AliasCardTest, MemberModeCancelRestoresTheNameAndBlanksStayInTheField) {
  const auto pat = channel->othersMap.find("pat-uuid");
  AliasSetupCard* card = open(false, false, pat);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->field()->text(), QStringLiteral("Patty"));
  EXPECT_EQ(shownButtons(card), (QStringList{"alias-close-icon", "alias-close"}));
  // Focusing the field is what starts editing in member mode: "Close" gives way to "Cancel" and
  // "Save".
  card->field()->setFocus();
  pumpEvents();
  EXPECT_TRUE(card->isEditing());
  EXPECT_EQ(shownButtons(card), (QStringList{"alias-close-icon", "alias-cancel", "alias-save"}));
  card->field()->setText(QStringLiteral("Rob"));
  // Moves the cursor behind "Rob", so the typed blank is appended.
  card->field()->end(false);
  // The space key types a blank; the tiles do not take it.
  QTest::keyClick(card->field(), Qt::Key_Space);
  EXPECT_EQ(card->field()->text(), QStringLiteral("Rob "));
  EXPECT_EQ(card->selectedOption(), AliasOption::input);
  // Cancel ends the editing but not the overlay: the old text and the buttons return, the focus
  // goes, and the stored alias2 was never touched.
  button(card, "alias-cancel")->click();
  EXPECT_EQ(card->field()->text(), QStringLiteral("Patty"));
  EXPECT_FALSE(card->field()->hasFocus());
  EXPECT_EQ(shownButtons(card), (QStringList{"alias-close-icon", "alias-close"}));
  EXPECT_EQ(column->overlayType(), ChatOverlayType::aliasSelector);
  EXPECT_EQ(pat->alias2, std::optional<std::string>("Patty"));
}

TEST_F(AliasCardTest, APastedEmojiAtTheLimitIsNotSplit) {
  AliasSetupCard* card = open(false, true);
  ASSERT_NE(card, nullptr);
  // The emoji takes two UTF-16 units, so 127 + 2 passes the limit of 128. Cutting at 128 would
  // leave half a surrogate pair. The field stays as it was, and the "b" behind the emoji is not
  // taken either.
  const QString filler(127, QLatin1Char('a'));
  card->field()->setText(filler);
  card->field()->end(false);
  card->field()->insert(QString::fromUcs4(U"\U0001F600") + QStringLiteral("b"));  // as a paste
  EXPECT_EQ(card->field()->text(), filler);
  // Room for the whole emoji: it goes in whole.
  card->field()->setText(QString(126, QLatin1Char('a')));
  card->field()->end(false);
  card->field()->insert(QString::fromUcs4(U"\U0001F600"));
  EXPECT_EQ(card->field()->text().size(), 128);
  // A low surrogate as the last unit shows that the pair is complete: 126 + 2 = 128.
  EXPECT_TRUE(card->field()->text().back().isLowSurrogate());
  // The two halves of one emoji are tried separately: a high surrogate with nothing after it, then
  // a low one with nothing before it. Both are removed and the letter stays.
  EXPECT_EQ(AliasSetupCard::dropLoneSurrogates(QStringLiteral("a") + QChar(0xD83D)),
            QStringLiteral("a"));
  EXPECT_EQ(AliasSetupCard::dropLoneSurrogates(QChar(0xDE00) + QStringLiteral("b")),
            QStringLiteral("b"));
}

TEST_F(AliasCardTest, OwnAliasFailureStillClosesAfterTheAnswer) {
  AliasSetupCard* card = open(false, true);
  ASSERT_NE(card, nullptr);
  choose(card, "cuid");
  button(card, "alias-save")->click();
  pumpEvents();
  EXPECT_EQ(column->overlayType(), ChatOverlayType::aliasSelector);
  // The card waits for the answer even when it is a failure, then closes. The user learns of the
  // failure from the alert alone.
  answerMyAlias(false);
  EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  EXPECT_TRUE(
      GlobalUIAlert::alertList.contains(QStringLiteral("[ERR ] Failed to update my alias")));
}

// While the own alias is being stored the card is busy: a second "Save" sends nothing (each
// would send every member an alias message), and nothing in the card takes input.
TEST_F(AliasCardTest, ASaveThatRunsMakesTheCardBusy) {
  AliasSetupCard* card = open(false, true);
  ASSERT_NE(card, nullptr);
  choose(card, "cuid");
  button(card, "alias-save")->click();
  pumpEvents();
  ASSERT_EQ(worker().countOf("UpdateChannelCmd"), 1);
  EXPECT_TRUE(card->busy());
  EXPECT_FALSE(button(card, "alias-save")->isEnabled());
  EXPECT_FALSE(card->field()->isEnabled());
  // Three ways in are tried while the first save waits: the disabled button, submit() and
  // cancel(). The last two are called directly, so the methods must check the busy state
  // themselves.
  button(card, "alias-save")->click();
  card->submit();
  card->cancel();
  pumpEvents();
  EXPECT_EQ(worker().countOf("UpdateChannelCmd"), 1);
  EXPECT_EQ(column->overlayType(), ChatOverlayType::aliasSelector);
  answerMyAlias(true);
  EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  // Counted again after the answer, so a refused save that had merely been put off would show up
  // here.
  EXPECT_EQ(worker().countOf("UpdateChannelCmd"), 1);
}

}  // namespace
