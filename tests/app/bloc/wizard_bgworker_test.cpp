// The creation wizard end to end: its state over the real background worker on a seeded data
// folder, a test relay and, for the ultra path, a test orchestrator.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLineEdit>
#include <filesystem>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_creation_wizard_state.h"
#include "app/pagez/channel_creation_wizard_dialog.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/modal_host.h"
#include "app/proc/proc_main.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/relay_pool_mode_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "relay/test_orchestrator_server.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/relay/test_relay_server.h"

using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

// Given both to the test relay and to the seeded store, so the worker's calls carry the token the
// relay was set up with.
constexpr const char* kWizE2eToken = "wizard-relay-token";

// A test calls seed() first, then start(), then drives a wizard. seed() opens the store directly,
// so it has to be done before the worker runs on the same folders.
class WizardBgWorkerTest : public vornel_test::AppStateFixture {
 public:
  WizardBgWorkerTest() {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/wizard-e2e-XXXXXX";
    root = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "keys");
  }
  // The worker is closed, and its closing waited for, before the folder goes; otherwise it could
  // still be using files that are being removed.
  ~WizardBgWorkerTest() override {
    if (started) {
      auto closing = startTask(state().proc->close());
      spinUntil([&] { return closing->ended(); });
    }
    std::filesystem::remove_all(root);
  }

  // The store: the test relay, a pool on it and a chat space, plus `extra` done on the store.
  template <typename F>
  void seed(F extra) {
    // The store is written first and then opened a second time, because the user's uuid can only
    // be read, and `extra` only run, on a store that exists.
    vornel_test::seedWorkerStore(root / "data", root / "keys", relay.port(), kWizE2eToken, "user-w",
                                 *ChannelData::blank({.name = "Seeded"}));
    vornel_test::withWorkerStore(root / "data", root / "keys", [&](MyVessa& store) {
      myUuid = store.appSettingsData()->myself->user->uuid;
      extra(store);
    });
  }
  // An ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
  // test as well.
  void start() {
    options.launcher = nullptr;
    options.workerProcess.program = QStringLiteral(VORNEL_BGWORKER_PATH);
    options.workerProcess.arguments = {QStringLiteral("--store-key-dir"),
                                       QString::fromStdString((root / "keys").string())};
    // The data folder goes in through the state's arguments and the key folder through the
    // worker's command line; both must be the ones seed() filled.
    state().args[QStringLiteral("dataDir")] = QString::fromStdString((root / "data").string());
    state().configure(options);
    auto init = startTask(state().init());
    ASSERT_TRUE(spinUntil([&] { return init->ended(); }));
    ASSERT_FALSE(state().fatalError) << state().fatalError->toStdString();
    // Set last: when init fails, the destructor does not try to close a worker that never came up.
    started = true;
  }
  // Runs the wizard's creation to its end; the created chat space.
  ChannelStateUIPtr create(const std::shared_ptr<ChannelCreationWizardDialogState>& wizard) {
    // The result comes through the completion callback, not the task's value. The checks are
    // EXPECTs because ASSERT cannot be used in a function that returns a value; no completion, or
    // an empty one, gives null.
    auto run = startTask(wizard->createChannelCompleteWizard());
    EXPECT_TRUE(spinUntil([&] { return run->ended(); }));
    EXPECT_EQ(completions.size(), 1u) << GlobalUIAlert::alertList.join("|").toStdString();
    return completions.empty() || !completions[0] ? nullptr : completions[0]->channel;
  }
  std::shared_ptr<ChannelCreationWizardDialogState> wizard() {
    // The callback looks up onComplete when it fires, so a test may replace the handler after the
    // wizard is made. No widget owns this state, so initState() is called by hand.
    auto w = std::make_shared<ChannelCreationWizardDialogState>(
        true, [this](std::optional<WizardCompletionResult> r) { onComplete(r); }, nullptr, clock);
    w->initState();
    return w;
  }
  std::function<void(std::optional<WizardCompletionResult>)> onComplete =
      [this](std::optional<WizardCompletionResult> r) { completions.push_back(r); };

  // Port 0 lets the system pick a free port; seed() reads the real one from relay.port().
  vornel_test::TestRelayServer relay{
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kWizE2eToken}};
  std::filesystem::path root;
  bool started = false;
  std::string myUuid;
  vornel_test::ProcLogRecorder aauiLog{&AppActionsUI::setLog};
  // A list and not a single value, so that a second completion shows up as a wrong count in
  // create().
  std::vector<std::optional<WizardCompletionResult>> completions;
};

TEST_F(WizardBgWorkerTest, ChatSpaceOnASeededPoolCarriesItsFirstText) {
  seed([](MyVessa&) {});
  ASSERT_NO_FATAL_FAILURE(start());
  // The worker's pool reaches the UI model after the start; the relay's sync ends.
  ASSERT_TRUE(spinUntil([&] {
    // An empty relaySyncCounts could also mean that no sync has begun, so the log line is needed
    // to tell that one has ended.
    return !state().connectionState.relayPools().empty() &&
           aauiLog.find("[AAUI] procRelaySyncDone()") && state().relaySyncCounts.empty();
  }));
  auto w = wizard();
  // The wizard picks a pool by itself from those in the connection state, which is why the wait
  // above comes before it is made.
  ASSERT_TRUE(w->selectedPoolDbid);
  const int64_t poolDbid = *w->selectedPoolDbid;
  w->currentStep = 1;
  w->onTemplateSelected(ChannelTemplates::standard()[0]);
  w->goToNext();
  // The blanks at both ends are deliberate: the chat space must come out as "Made by the wizard"
  // without them.
  w->name = QStringLiteral(" Made by the wizard ");
  w->goToNext();
  w->goToNext();
  ASSERT_TRUE(w->canFinish());
  ChannelStateUIPtr made = create(w);
  ASSERT_TRUE(made);
  // Compares pointers: the wizard hands back the very object the connection state holds, not a
  // copy.
  EXPECT_EQ(state().connectionState.getChannelByDbid(made->dbid), made);
  EXPECT_EQ(made->relayPoolID, poolDbid);
  EXPECT_EQ(made->channelName, "Made by the wizard");

  // Counted just before sending, so messages sent during creation cannot pass for this one.
  const int before = relay.service().callCount(vornel_test::RelayMethod::SendMessage);
  auto text = std::make_shared<MsgDataUI>(MsgData("first words", MsgType::text, myUuid), true);
  auto send = startTask(AppActionsUI::sendMessageOut(made, text));
  ASSERT_TRUE(spinUntil([&] { return send->ended(); }));
  EXPECT_EQ(send->value, std::optional<bool>(true)) << send->error();
  EXPECT_TRUE(spinUntil(
      [&] { return relay.service().callCount(vornel_test::RelayMethod::SendMessage) > before; }));
}

// The dialog as a person uses it, with its fades, over the real worker: "New Chat Space", a
// template, a name, "Finish"; the dialog closes with the chat space and goes cleanly.
TEST_F(WizardBgWorkerTest, TheDialogFinishedByHand) {
  seed([](MyVessa&) {});
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(spinUntil([&] { return !state().connectionState.relayPools().empty(); }));
  // Animations without a clock of their own then move only when the test advances this one.
  AnimationController::setDefaultClock(&clock);
  QWidget window;
  window.resize(420, 800);
  window.show();
  auto shown = startTask(ChannelCreationWizardDialog::show(&window, &clock));
  // Twenty steps of 16 ms move the test clock by 320 ms, with events handled after each step so
  // that fades and what follows them can run.
  const auto settle = [&] {
    for (int i = 0; i < 20; ++i) {
      clock.advance(std::chrono::milliseconds(16));
      vornel_test::pumpEvents();
    }
  };
  const auto tap = [&](QWidget* w) {
    ASSERT_TRUE(w);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    settle();
  };
  // Looks at visible widgets only, since pages that are not showing may hold widgets of the same
  // name.
  const auto shownNamed = [&](const QString& name) -> QWidget* {
    for (QWidget* w : window.findChildren<QWidget*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  };
  // A disabled button would swallow the click without a trace; here it gives null, which tap()
  // reports as a failure.
  const auto button = [&](const QString& text) -> QWidget* {
    for (auto* b : window.findChildren<QAbstractButton*>())
      if (b->text() == text && b->isVisible() && b->isEnabled()) return b;
    return nullptr;
  };
  settle();
  tap(shownNamed(QStringLiteral("WizardNewChatSpace")));
  tap(shownNamed(QStringLiteral("TemplateButton")));
  tap(button(QStringLiteral("Next")));
  auto* name = qobject_cast<QLineEdit*>(shownNamed(QStringLiteral("WizardName")));
  ASSERT_TRUE(name);
  QTest::keyClicks(name, QStringLiteral("By hand"));
  settle();
  tap(button(QStringLiteral("Next")));
  tap(button(QStringLiteral("Next")));
  tap(button(QStringLiteral("Finish")));
  // The wait must also move the clock: the worker answers in real time, but the closing fade runs
  // on test time.
  ASSERT_TRUE(spinUntil([&] {
    settle();
    return shown->ended();
  }));
  // Two layers: the task has a value, and that value is a result, not a dialog closed without one.
  ASSERT_TRUE(shown->value && *shown->value);
  const auto pair = (*shown->value)->value<ChannelCreationWizardPair>();
  ASSERT_TRUE(pair.channel);
  EXPECT_EQ(pair.channel->channelName, "By hand");
  settle();  // the dialog and its pages are deleted here
  EXPECT_TRUE(ModalHost::open(&window).isEmpty());
  // The default is global and the clock goes with the fixture, so later tests must not be left
  // pointing at it.
  AnimationController::setDefaultClock(nullptr);
}

TEST_F(WizardBgWorkerTest, UltraChatSpaceBeforeItsPoolIsProvisioned) {
  vornel_test::TestOrchPki pki = vornel_test::makeOrchPki();
  vornel_test::TestOrchestratorServer orchestrator{pki};
  seed([&](MyVessa& store) {
    // The record carries the authority, client certificate and key of the same PKI the server was
    // built from, so the two can accept each other.
    store.addOrchestrator(OrchestratorData(-1, "orch", std::nullopt, "127.0.0.1",
                                           orchestrator.port(), "orch-uuid", false, pki.ca.der,
                                           pki.adminClient.der, pki.adminClient.key.pkcs8Der(),
                                           std::nullopt, std::nullopt, true, vessa::DateTime{}));
  });
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(spinUntil([&] { return !state().connectionState.orchestrators().empty(); }));
  auto w = wizard();
  ASSERT_TRUE(w->selectedOrchestratorDbid);
  w->currentStep = 1;
  w->onQuickCreateFromTemplate(ChannelTemplates::standard()[1]);
  w->name = QStringLiteral("Secret");
  ASSERT_TRUE(w->requiresOrchestratorRelay());
  // Starts at a value other than 0, so a callback that never ran cannot pass the check for zero
  // calls.
  size_t callsAtCreation = 99;
  // Takes the call count at the moment of completion, and still fills `completions` because
  // create() reads its result there.
  onComplete = [&](std::optional<WizardCompletionResult> r) {
    callsAtCreation = orchestrator.calls().size();
    completions.push_back(r);
  };
  ChannelStateUIPtr made = create(w);
  ASSERT_TRUE(made);
  // Nothing asked of the orchestrator before the chat space existed; provisioning follows.
  EXPECT_EQ(callsAtCreation, 0u);
  EXPECT_TRUE(spinUntil([&] { return !orchestrator.calls().empty(); }));

  RelayPoolUIPtr pool = state().connectionState.getRelayPool(made->relayPoolID);
  ASSERT_TRUE(pool);
  // The pool's name is built from the chat space's: "Secret" gives "Secret ultra relay pool".
  EXPECT_EQ(pool->relayPoolData->name, "Secret ultra relay pool");
  EXPECT_EQ(pool->relayPoolData->relayMode, RelayMode::orchUltra);
  // Both are in the worker's store.
  auto closing = startTask(state().proc->close());
  // The worker must be gone before the test opens its store directly; clearing `started` then
  // keeps the destructor from closing it again.
  ASSERT_TRUE(spinUntil([&] { return closing->ended(); }));
  started = false;
  vornel_test::withWorkerStore(root / "data", root / "keys", [&](MyVessa& store) {
    const auto channels = store.channelDataMap();
    const auto stored = channels.find(made->dbid);
    ASSERT_NE(stored, channels.end());
    EXPECT_EQ(stored->second->relayPoolDbid, made->relayPoolID);
    const auto pools = store.relayPoolDataMap();
    const auto found = pools.find(made->relayPoolID);
    ASSERT_NE(found, pools.end());
    const auto& storedPool = found->second;
    ASSERT_TRUE(storedPool->relayModeData && storedPool->relayModeData->orchUltra);
    // Ties the stored pool to the orchestrator the wizard had selected, by its row id.
    EXPECT_EQ(storedPool->relayModeData->orchUltra->orchestratorDbid, *w->selectedOrchestratorDbid);
  });
}

}  // namespace
