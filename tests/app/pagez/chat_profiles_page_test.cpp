// The chat profiles page over the fake background port and a virtual clock: copying a built-in
// profile (names, new ids), editing a user profile, deleting only after a confirmation, an older
// load answering last, a form that is gone at "Save", failures of the requests, and the page
// closed while a request waits.
#include "app/pagez/chat_profiles_page.h"

#include <gtest/gtest.h>

#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "app/pagez/app_routes.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/chat_profile_editor_form_w.h"
#include "app/widgetz/modal_host.h"
#include "core/async/detached.h"
#include "core/data/records/chat_profile_defaults.h"
#include "tests/app/bloc/app_state_fixture.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;

namespace {

// Both timestamps start equal, so a test can tell a kept creation time from a renewed update time
// after a save.
ChatProfileData cpptProfile(const std::string& id, const std::string& name, int64_t createdAt) {
  ChatProfileData p = ChatProfileData::blank();
  p.id = id;
  p.name = name;
  p.createdAt = p.updatedAt = createdAt;
  p.zaqCombo = 8;
  return p;
}

// Requests are answered by hand. A test opens the page, reads the command the page sent, replies
// with that command's id and pumps events so that the waiting coroutine goes on. Until then the
// page stays in its waiting state, which lets a test look at it or destroy it midway.
class ChatProfilesPageTest : public vornel_test::AppStateFixture {
 public:
  ChatProfilesPageTest() {
    // The default animation clock is global, so it is pointed at the fixture's clock here and put
    // back to null in the destructor, before that clock is gone. Dialogs and transitions then move
    // only when a test advances the clock.
    AnimationController::setDefaultClock(&clock);
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    ChatProfilesPage::setLog(std::make_shared<LevelLogger>(std::make_shared<DeviceLogFilter>(),
                                                           Qlog::prettyPrinterPlain(),
                                                           std::make_shared<NoOutput>()));
    window.resize(480, 900);
    window.show();
  }
  ~ChatProfilesPageTest() override {
    // The page goes first, while its window, clock and log still exist. The events pumped next let
    // deferred work run before the log and the animation clock are taken away.
    page.reset();
    pumpEvents();
    ChatProfilesPage::setLog(nullptr);
    AnimationController::setDefaultClock(nullptr);
  }
  struct NoOutput : LogOutput {
    void output(const std::vector<std::string>&) override {}
  };

  // Without a store the load goes to the fake worker and is still waiting when this returns, so a
  // test normally calls answerLoad next. With a store, the store's own coroutines answer and the
  // list can already be filled on return.
  ChatProfilesPage& open(std::optional<ChatProfilesPage::Store> store = std::nullopt) {
    page = std::make_unique<ChatProfilesPage>(false, nullptr, &clock, &window, std::move(store));
    page->resize(480, 900);
    page->show();
    page->initState();
    pumpEvents();
    return *page;
  }
  // Answers the newest profile list request with `profiles`.
  void answerLoad(const std::vector<ChatProfileData>& profiles) {
    const auto cmd = GetChatProfilesCmd::fromMap(lastCommand("GetChatProfilesCmd"));
    answerLoad(cmd.id, profiles);
  }
  // Naming the id lets a test answer several waiting loads in an order of its choice.
  void answerLoad(int64_t id, const std::vector<ChatProfileData>& profiles) {
    std::vector<vessa::Map> maps;
    for (const auto& p : profiles) maps.push_back(p.toMap());
    worker().reply(GetChatProfilesResult(id, maps));
    pumpEvents();
  }
  // Presses "Save" and answers the save; gives the profile that was sent.
  ChatProfileData saveAndAnswer(bool answer = true) {
    // The editor must be open. Counting before the click proves that this press sent one new
    // command, so the command read below is not left over from an earlier save. The reload that
    // follows the answer is left waiting for the caller.
    const int before = worker().countOf("SaveChatProfileCmd");
    static_cast<QAbstractButton*>(page->editorOverlay()->saveButton())->click();
    pumpEvents();
    EXPECT_EQ(worker().countOf("SaveChatProfileCmd"), before + 1);
    const auto cmd = SaveChatProfileCmd::fromMap(lastCommand("SaveChatProfileCmd"));
    worker().reply(SaveChatProfileResult(cmd.id, answer));
    pumpEvents();
    return ChatProfileData::fromMap(cmd.profile);
  }
  // A card counts as built-in when it has no delete button, so finding one with builtIn true also
  // proves that it cannot be deleted. Gives null when no card fits, which the tests use to show
  // that a profile is not listed.
  ProfileCard* card(const std::string& name, bool builtIn) {
    for (ProfileCard* c : page->cards())
      if (c->profile().name == name && (c->deleteButton() == nullptr) == builtIn) return c;
    return nullptr;
  }
  QStringList listTexts() {
    QStringList out;
    for (QLabel* l : page->findChildren<QLabel*>()) out << l->text();
    return out;
  }

  QWidget window;
  std::unique_ptr<ChatProfilesPage> page;
};

TEST_F(ChatProfilesPageTest, CopyingABuiltInProposesANewNameAndSavesUnderANewId) {
  ChatProfilesPage& p = open();
  EXPECT_EQ(p.builtInProfiles().size(), 6u) << "shown before any answer";
  EXPECT_TRUE(listTexts().contains("No custom profiles yet.\nTap + to create one."));
  answerLoad({});
  EXPECT_EQ(p.closeButton(), nullptr) << "a page of its own has only the back action";

  // Built-in cards: no delete, and the edit button opens a copy.
  for (const ChatProfileData& builtIn : ChatProfileDefaults::allBuiltIn()) {
    ProfileCard* c = card(builtIn.name, true);
    ASSERT_NE(c, nullptr) << builtIn.name;
    EXPECT_EQ(c->editButton()->toolTip(), QStringLiteral("View / copy"));
  }
  card("Just Chat", true)->editButton()->click();
  ASSERT_TRUE(p.editorRequest());
  EXPECT_TRUE(p.editorRequest()->isNew);
  // "Just Chat" is held by the built-in itself, so the copy gets the suffix " 2". The empty id
  // below marks a profile that has not been saved; the id is made at the save.
  EXPECT_EQ(p.editorRequest()->profile.name, "Just Chat 2");
  EXPECT_EQ(p.editorRequest()->profile.id, "");
  EXPECT_FALSE(p.editorRequest()->profile.isBuiltIn);
  EXPECT_EQ(p.editorOverlay()->title()->text(), QStringLiteral("New Profile"));

  // Moving the clock separates the time of the save from the time the editor opened. The new id is
  // "user_" plus the save's milliseconds, so the time is read before the press and must not move
  // until the command is sent.
  clock.advance(3s);
  const int64_t savedAt = clock.nowMs();
  const int loads = worker().countOf("GetChatProfilesCmd");
  const ChatProfileData saved = saveAndAnswer();
  EXPECT_EQ(saved.id, "user_" + std::to_string(savedAt));
  EXPECT_EQ(saved.name, "Just Chat 2");
  EXPECT_EQ(saved.createdAt, savedAt);
  EXPECT_EQ(saved.updatedAt, savedAt);
  EXPECT_FALSE(saved.isBuiltIn);
  EXPECT_EQ(saved.zaqCombo, ChatProfileDefaults::justChat().zaqCombo);
  EXPECT_FALSE(p.editorRequest());
  EXPECT_EQ(p.editorOverlay(), nullptr);
  EXPECT_EQ(worker().countOf("GetChatProfilesCmd"), loads + 1) << "reloaded after the save";
  // The worker stores nothing: the reload shows the new profile only because the test sends back
  // what the save carried.
  answerLoad({saved});
  ASSERT_NE(card("Just Chat 2", false), nullptr) << "listed under My profiles";
  EXPECT_EQ(card("Just Chat 2", false)->editButton()->toolTip(), QStringLiteral("Edit profile"));

  // A second copy appends the suffix again.
  card("Just Chat", true)->editButton()->click();
  // The suffix is added to the whole name and not counted up: "Just Chat" gives "Just Chat 2",
  // which is now taken by the saved copy, so " 2" is added once more.
  EXPECT_EQ(p.editorRequest()->profile.name, "Just Chat 2 2");
  static_cast<QAbstractButton*>(p.editorOverlay()->cancelButton())->click();
  EXPECT_FALSE(p.editorRequest());
  EXPECT_EQ(p.nextCopyName("Fresh"), "Fresh 2") << "the first pass always appends";
}

TEST_F(ChatProfilesPageTest, EditingKeepsIdAndCreationTimeAndAFalseAnswerStillReloads) {
  const ChatProfileData mine = cpptProfile("user_42", "Crew", 1000);
  ChatProfilesPage& p = open();
  answerLoad({mine});
  card("Crew", false)->editButton()->click();
  ASSERT_TRUE(p.editorRequest());
  EXPECT_FALSE(p.editorRequest()->isNew);
  EXPECT_EQ(p.editorOverlay()->title()->text(), QStringLiteral("Edit Profile"));
  p.editorOverlay()->form()->nameCtrl->setText("Crew B");
  // Ten seconds pass so that the new update time cannot equal the time at which the editor opened.
  clock.advance(10s);
  const int loads = worker().countOf("GetChatProfilesCmd");
  // The worker answers false here. That is an answer and not an exception, and the page still
  // closes the editor and asks for the list again.
  const ChatProfileData saved = saveAndAnswer(false);
  EXPECT_EQ(saved.id, "user_42");
  EXPECT_EQ(saved.createdAt, 1000);
  EXPECT_EQ(saved.updatedAt, clock.nowMs());
  EXPECT_EQ(saved.name, "Crew B");
  // This reload is left unanswered on purpose. The list therefore still holds the old profile,
  // which is why a card named "Crew" can be opened again below and why the expected name there is
  // "Crew", not "Crew B".
  EXPECT_EQ(worker().countOf("GetChatProfilesCmd"), loads + 1);
  EXPECT_EQ(p.editorOverlay(), nullptr);

  // "Save" with the form gone saves the overlay's own profile, with the save's time.
  card("Crew", false)->editButton()->click();
  // Only the form is deleted; the overlay and its "Save" button stay, so there are no fields to
  // read when the button is pressed.
  delete p.editorOverlay()->form();
  clock.advance(1s);
  const ChatProfileData fallback = saveAndAnswer();
  EXPECT_EQ(fallback.name, "Crew");
  EXPECT_EQ(fallback.id, "user_42");
  EXPECT_EQ(fallback.updatedAt, clock.nowMs());
}

TEST_F(ChatProfilesPageTest, DeletesOnlyAfterTheDialogSaysDelete) {
  const ChatProfileData mine = cpptProfile("user_7", "Seven", 1000);
  ChatProfilesPage& p = open();
  answerLoad({mine});
  // The order matters: the first two cases leave the profile in the list for the next pass, and
  // the last one removes it.
  const struct {
    const char* what;
    std::function<void(ModalOverlay*)> answer;
    int deletes;
  } cases[] = {
      {"cancel", [](ModalOverlay* o) { o->findChild<QAbstractButton*>("DialogNo")->click(); }, 0},
      {"dismissed", [](ModalOverlay* o) { o->finish(std::nullopt); }, 0},
      {"delete", [](ModalOverlay* o) { o->findChild<QAbstractButton*>("DialogYes")->click(); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(card("Seven", false), nullptr);
    card("Seven", false)->deleteButton()->click();
    pumpEvents();
    // Dialogs are looked up on the window. Exactly one may be open, so each pass also checks that
    // the dialog of the pass before has gone.
    const auto dialogs = ModalHost::open(&window);
    ASSERT_EQ(dialogs.size(), 1);
    const QStringList texts = [&] {
      QStringList out;
      for (QLabel* l : dialogs[0]->findChildren<QLabel*>()) out << l->text();
      return out;
    }();
    EXPECT_TRUE(texts.contains("Delete profile?"));
    EXPECT_TRUE(texts.contains("Delete \"Seven\"? This cannot be undone."));
    const int loads = worker().countOf("GetChatProfilesCmd");
    c.answer(dialogs[0]);
    // Gives the closing dialog its animation time, which does not pass by itself on the virtual
    // clock.
    clock.advance(1s);
    pumpEvents();
    EXPECT_EQ(worker().countOf("DeleteChatProfileCmd"), c.deletes);
    if (c.deletes) {
      const auto cmd = DeleteChatProfileCmd::fromMap(lastCommand("DeleteChatProfileCmd"));
      EXPECT_EQ(cmd.profileId, "user_7");
      worker().reply(DeleteChatProfileResult(cmd.id, true));
      pumpEvents();
      EXPECT_EQ(worker().countOf("GetChatProfilesCmd"), loads + 1);
      answerLoad({});
      EXPECT_EQ(card("Seven", false), nullptr);
    } else {
      EXPECT_EQ(worker().countOf("GetChatProfilesCmd"), loads);
    }
  }
  EXPECT_EQ(p.userProfiles().size(), 0u);
}

TEST_F(ChatProfilesPageTest, AnOlderLoadAnsweringLastChangesNothing) {
  ChatProfilesPage& p = open();
  // The first id has to be kept now, since lastCommand gives only the newest command once the
  // second load is sent.
  const auto first = GetChatProfilesCmd::fromMap(lastCommand("GetChatProfilesCmd"));
  startDetached(p.loadProfiles(), nullptr);
  pumpEvents();
  const auto second = GetChatProfilesCmd::fromMap(lastCommand("GetChatProfilesCmd"));
  ASSERT_NE(first.id, second.id);
  answerLoad(second.id, {cpptProfile("user_2", "Newest", 2)});
  // The stale answer carries a valid list and arrives last, so a page that simply took the latest
  // arrival would show "Stale".
  answerLoad(first.id, {cpptProfile("user_1", "Stale", 1)});
  ASSERT_EQ(p.userProfiles().size(), 1u);
  EXPECT_EQ(p.userProfiles()[0].name, "Newest");
  EXPECT_NE(card("Newest", false), nullptr);
  EXPECT_EQ(card("Stale", false), nullptr);

  // The page goes while a load waits: the late answer touches nothing.
  startDetached(p.loadProfiles(), nullptr);
  pumpEvents();
  // The id is read before the page is destroyed. Nothing is expected after the late answer; the
  // test passes if resuming the waiting load does not crash.
  const auto pending = GetChatProfilesCmd::fromMap(lastCommand("GetChatProfilesCmd"));
  page.reset();
  answerLoad(pending.id, {cpptProfile("user_3", "Late", 3)});
}

// Pushed onto a navigator (the settings page's way), the page loads by itself and has no
// "Close"; a tap on the sheet stays there, a tap on the scrim cancels.
TEST_F(ChatProfilesPageTest, PushedAsAPageAndTapsAroundTheEditor) {
  AppInitPrefs::instance().init();
  auto* nav = new Navigator(&window, &clock);
  nav->setOnGenerateRoute(&AppRoutes::onGenerateRoute);
  nav->resize(480, 900);
  auto under = vornel_test::startTask(nav->pushNamed(QStringLiteral("/settings")));
  pumpEvents();
  ChatProfilesPage::push(nav->current()->page(), &clock);
  clock.advance(Route::kStandardTransition);
  pumpEvents();
  // This page belongs to the navigator and the fixture's own page pointer stays null, so card,
  // listTexts and saveAndAnswer cannot be used in this test. answerLoad can, as it only talks to
  // the worker.
  auto* pushed = qobject_cast<ChatProfilesPage*>(nav->current()->page());
  ASSERT_NE(pushed, nullptr);
  EXPECT_EQ(pushed->closeButton(), nullptr);
  answerLoad({cpptProfile("user_5", "Five", 5)});
  EXPECT_EQ(pushed->userProfiles().size(), 1u);

  const auto tap = [](QWidget* w, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
  };
  pushed->addButton()->click();
  ChatProfileEditorOverlay* overlay = pushed->editorOverlay();
  ASSERT_NE(overlay, nullptr);
  ASSERT_GT(overlay->sheet()->height(), 0);
  // Qt hands a mouse press that a widget ignores on to its parent, so a press on the sheet could
  // otherwise reach the overlay and count as a tap on the scrim.
  tap(overlay->sheet(), QPoint(20, 20));
  EXPECT_TRUE(pushed->editorRequest()) << "a tap on the sheet is the sheet's";
  tap(overlay, QPoint(5, 5));
  EXPECT_FALSE(pushed->editorRequest()) << "a tap on the scrim cancels";
  EXPECT_EQ(worker().countOf("SaveChatProfileCmd"), 0);
  // Deleted here, while the clock it was given still exists; as a child it also leaves the window,
  // which will not delete it again.
  delete nav;
}

// Failures of the requests, through a store that fails on demand: a failed load keeps the list
// and is logged; a save that throws still closes the editor and reloads.
TEST_F(ChatProfilesPageTest, FailuresAreLoggedAndTheListStays) {
  struct Script {
    int loads = 0;
    bool failLoad = false;
    bool failSave = false;
  };
  // Shared with the store's lambdas, so flags set after the page has opened take effect at its
  // next request.
  auto script = std::make_shared<Script>();
  ChatProfilesPage::Store store;
  store.load = [script]() -> QCoro::Task<std::vector<ChatProfileData>> {
    // Counted before the throw, so failed loads count too: one at opening and one after the failed
    // save make the 2 expected below.
    ++script->loads;
    if (script->failLoad) throw std::runtime_error("box closed");
    co_return std::vector<ChatProfileData>{cpptProfile("user_1", "Kept", 1)};
  };
  store.save = [script](ChatProfileData) -> QCoro::Task<bool> {
    if (script->failSave) throw std::runtime_error("disk full");
    co_return true;
  };
  store.remove = [](std::string) -> QCoro::Task<bool> { co_return true; };
  ChatProfilesPage& p = open(store);
  ASSERT_EQ(p.userProfiles().size(), 1u);

  script->failLoad = true;
  // Both fail together, so a single press covers the whole path: the save throws, the editor
  // closes, the reload throws as well, and the list from the first load remains.
  script->failSave = true;
  p.addButton()->click();
  ASSERT_TRUE(p.editorRequest() && p.editorRequest()->isNew);
  EXPECT_EQ(p.editorOverlay()->title()->text(), QStringLiteral("New Profile"));
  static_cast<QAbstractButton*>(p.editorOverlay()->saveButton())->click();
  pumpEvents();
  EXPECT_EQ(p.editorOverlay(), nullptr) << "closed after a failed save";
  EXPECT_EQ(script->loads, 2) << "reloaded after a failed save";
  EXPECT_TRUE(log.contains("[ChatProfilesPage] save error: disk full"));
  EXPECT_TRUE(log.contains("[ChatProfilesPage] load error: box closed"));
  ASSERT_EQ(p.userProfiles().size(), 1u) << "the previous list stays";
  EXPECT_EQ(p.userProfiles()[0].name, "Kept");
}

}  // namespace
