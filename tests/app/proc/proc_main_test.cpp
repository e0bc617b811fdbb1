// ProcMain over the fake background port: start-up, the receive loop, the health check,
// re-creation, sleep and wake, and close, all in virtual time.
#include "app/proc/proc_main.h"

#include <gtest/gtest.h>

#include "app/proc/proc_main_sink.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/clock.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/utilz/qlog.h"
#include "tests/app/proc/fake_bg_port.h"
#include "tests/app/ui_utilz/fake_page.h"

using namespace std::chrono_literals;
using vornel_test::FakeBgLauncher;
using vornel_test::FakeBgWorker;
using vornel_test::pumpEvents;
using vornel_test::startTask;

namespace {

// Records which sink method got which notification.
class RecordingSink : public ProcMainSink {
 public:
  // Holds one entry for each notification in arrival order: the method name, then the arguments
  // parted by spaces. Comparing the whole vector checks order, count and values together.
  std::vector<std::string> calls;
  void inMessageProc(int64_t channelDbid, const MsgDataUI& msg) override {
    calls.push_back("inMessageProc " + std::to_string(channelDbid) + " " + msg.msgData.content());
  }
  void procNewMsgCount(int64_t channelDbid, int64_t count) override {
    calls.push_back("procNewMsgCount " + std::to_string(channelDbid) + " " + std::to_string(count));
  }
  void procSentStatus(int64_t channelDbid, int64_t ts, bool success,
                      std::optional<int64_t> localSerial) override {
    // A missing serial is written as "none", so it can't be mistaken for a serial of 0.
    calls.push_back("procSentStatus " + std::to_string(channelDbid) + " " + std::to_string(ts) +
                    " " + (success ? "true" : "false") + " " +
                    (localSerial ? std::to_string(*localSerial) : "none"));
  }
  void procRelaySyncDone(int64_t relayDbid) override {
    calls.push_back("procRelaySyncDone " + std::to_string(relayDbid));
  }
  void procChannelReadOnlyCmd(const UIChannelReadOnlyCmd& m) override {
    calls.push_back("procChannelReadOnlyCmd " + std::to_string(m.channelDbid));
  }
  void procRelayConnectionError(const RelayConnectionErrorResult& m) override {
    calls.push_back("procRelayConnectionError " + std::to_string(m.relayDbid));
  }
  void procIsoSharePkgResult(const IsoSharePkgResult&) override {
    calls.push_back("procIsoSharePkgResult");
  }
};

// Drives a ProcMain with a fake launcher and a virtual clock. A test changes options, launcher or
// hooks before create(), then moves the clock and calls pumpEvents() so that coroutines woken by a
// timer or a message can run. Nothing times out unless the test advances the clock.
class ProcMainFakeTest : public ::testing::Test {
 protected:
  ProcMainFakeTest() {
    // The alert list and the log list are shared by the whole process, so they are emptied before
    // and after each test; several tests compare the complete list.
    GlobalUIAlert::resetForTests();
    GlobalUIAlert::setClock(clock);
    page = std::make_shared<vornel_test::FakePage>();
    GlobalUIAlert::registerPageContext(page);
    Qlog::clearLogList();
    options.launcher = launcher;
    // ProcMain gets the address of the fixture's clock, so the clock has to outlive it.
    options.clock = &clock;
    options.sink = sink;
    // The hooks capture the fixture and read its members when called, so a test can set
    // initialized after create() and the running ProcMain sees the change.
    options.hooks.isInitialized = [this] { return initialized; };
    options.hooks.resetUI = [this] { ++resets; };
  }
  ~ProcMainFakeTest() override {
    // ProcMain goes first, and the events are pumped while clock, launcher and sink still exist,
    // because destroying it wakes coroutines that are still waiting.
    main.reset();
    pumpEvents();
    GlobalUIAlert::resetForTests();
    Qlog::clearLogList();
  }

  // A ProcMain whose worker has sent its port.
  void create() {
    auto started = startTask(ProcMain::create(std::string("/data/dir"), options));
    pumpEvents();
    // A fatal assertion in a helper leaves only the helper. The calling test runs on, with main
    // not set by this call.
    ASSERT_TRUE(started->ended());
    // create() doesn't throw even when the worker could not be started; the reason is kept for
    // getIsoInitResult(). That is why the missing program test can use this helper too.
    ASSERT_FALSE(started->failure);
    main = std::move(*started->value);
  }
  // Asks the launcher each time, so after a restart it gives the successor. A test that still
  // needs the replaced worker keeps its own reference beforehand.
  FakeBgWorker& worker() { return launcher->current(); }

  // Ends only if the outcome is already known, since no time passes here. A wait that needs a
  // timeout has to be started and advanced by the test itself.
  std::string initError() {
    auto result = startTask(main->getIsoInitResult());
    pumpEvents();
    EXPECT_TRUE(result->ended());
    return result->error();
  }

  // A wait of the registry, awaited: what the request table does.
  std::shared_ptr<vornel_test::Started<ReplyWait::Reply>> pendingRequest(int64_t id) {
    // Registers a wait for the answer to a request with this id. No test delivers a matching
    // SendMsgResult, so the wait can end only by a worker error, a restart or a close, and the
    // caller then reads which one from error().
    auto wait =
        main->replyWaits().expect(IsoCmdType::SendMsgResult, id, ReplyWaits::Owner::request);
    return startTask(ReplyWait::wait(wait));
  }

  VirtualClock clock;
  vornel_test::ProcLogRecorder log;
  std::shared_ptr<FakeBgLauncher> launcher = std::make_shared<FakeBgLauncher>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<vornel_test::FakePage> page;
  ProcMain::Options options;
  // Decides what a failed probe leads to: while false the health check merely stops, once true the
  // worker is killed and replaced.
  bool initialized = false;
  // Counts the calls of the resetUI hook; the tests expect one for each worker lost after
  // initialisation.
  int resets = 0;
  std::unique_ptr<ProcMain> main;
};

// Only firstRun varies, which lets a test tell two delivered results apart.
IsoInitResult sampleInit(bool firstRun) {
  return IsoInitResult({}, vessa::Map{}, vessa::Map{}, false, firstRun);
}

TEST_F(ProcMainFakeTest, StartsTheWorkerWithItsStartArgumentAndConnects) {
  create();
  const CreateIsoParamsCmd params = worker().params();
  EXPECT_EQ(params.appDataDir, "/data/dir");
  // False for the first worker; the restart tests check that a successor is started with true.
  EXPECT_FALSE(params.isReCreate);
  EXPECT_EQ(params.nativeConverter, "PluginNativeImageConverter");
  EXPECT_TRUE(main->connected());
  EXPECT_TRUE(main->healthCheckRunning());
  EXPECT_TRUE(log.has(LogLevel::warning, "[MAIN] Creating new isolate"));
  EXPECT_TRUE(log.has(LogLevel::info, "[MAIN] Background service connected."));
  EXPECT_TRUE(log.has(LogLevel::info, "[MAIN] Health check timer started (15s interval)"));
}

TEST_F(ProcMainFakeTest, InitResultArrivesBeforeOrAfterTheCall) {
  create();
  // Awaited: the call waits for it.
  auto awaited = startTask(main->getIsoInitResult());
  pumpEvents();
  EXPECT_FALSE(awaited->ended());
  worker().deliver(sampleInit(true));
  pumpEvents();
  ASSERT_TRUE(awaited->ended());
  EXPECT_TRUE((*awaited->value)->isFirstRun);
  EXPECT_TRUE(log.has(LogLevel::info, "[MAIN] Background service initialized"));

  // A worker error that came first is thrown once; the buffered result comes next.
  worker().deliver(sampleInit(false));
  // Delivered after the result, yet thrown by the next call: a held error goes ahead of a buffered
  // result and is used up by being thrown. The id -1 belongs to no pending request, so the error
  // counts as one of the worker's own.
  worker().deliver(MiscError(-1, "[PBGi] Unhandled isolate error: boom"));
  EXPECT_TRUE(
      log.has(LogLevel::error, "[MAIN] Error from isolate: [PBGi] Unhandled isolate error: boom"));
  EXPECT_EQ(initError(), "[PBGi] Unhandled isolate error: boom");
  auto buffered = startTask(main->getIsoInitResult());
  pumpEvents();
  ASSERT_TRUE(buffered->value);
  // False shows that this is the second result; the first one, with true, was used up by the call
  // that awaited it.
  EXPECT_FALSE((*buffered->value)->isFirstRun);
}

TEST_F(ProcMainFakeTest, WorkerEndingDuringStartUpFailsTheInitResult) {
  struct Case {
    // Makes the worker fail while getIsoInitResult() is already waiting, so the error has to wake
    // a pending call and not just be stored for a later one.
    std::function<void(FakeBgWorker&)> end;
    std::string thrown;
    std::string logged;
    LogLevel level;
  };
  const std::vector<Case> cases = {
      {[](FakeBgWorker& w) {
         // The first member says whether a signal ended the process, the second is the signal
         // number or the exit code: {true, 9} reads "signal 9", {false, 3} reads "exit code 3".
         w.exit({true, 9});
       },
       "Background isolate crashed: signal 9", "[MAIN] Background isolate ERROR: signal 9",
       LogLevel::error},
      {[](FakeBgWorker& w) {
         w.exit({false, 3});
       },
       "Background isolate crashed: exit code 3", "[MAIN] Background isolate ERROR: exit code 3",
       LogLevel::error},
      {[](FakeBgWorker& w) {
         // Exit code 0 is an error as well at this stage, because the init result can no longer
         // come; it has a text of its own without a number.
         w.exit({false, 0});
       },
       "Background isolate exited unexpectedly during startup",
       "[MAIN] Background isolate EXITED (onExit received)", LogLevel::error},
      {[](FakeBgWorker& w) { w.deliver(MiscError(-1, "store locked")); }, "store locked",
       "[MAIN] Error from isolate: store locked", LogLevel::error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thrown);
    // Lines of an earlier case must not satisfy the check of this one.
    log.lines->clear();
    create();
    auto result = startTask(main->getIsoInitResult());
    pumpEvents();
    c.end(worker());
    pumpEvents();
    ASSERT_TRUE(result->ended());
    EXPECT_EQ(result->error(), c.thrown);
    EXPECT_TRUE(log.has(c.level, c.logged));
    main.reset();
  }
}

TEST_F(ProcMainFakeTest, SilentHandshakeTimesOutAfter15Seconds) {
  launcher->autoHandshake = false;
  auto started = startTask(ProcMain::create(std::string("/d"), options));
  pumpEvents();
  // 14999 ms and then 1 ms pin the limit to exactly 15000 ms: nothing may end before the last
  // millisecond.
  clock.advance(14999ms);
  pumpEvents();
  EXPECT_FALSE(started->ended());
  clock.advance(1ms);
  pumpEvents();
  // A handshake timeout still yields a ProcMain, unconnected and without a health check. The
  // caller learns the reason from getIsoInitResult().
  ASSERT_TRUE(started->value);
  main = std::move(*started->value);
  EXPECT_FALSE(main->connected());
  EXPECT_FALSE(main->healthCheckRunning());
  EXPECT_EQ(initError(), "Background service did not start within 15 s");
}

TEST_F(ProcMainFakeTest, SilentInitResultTimesOutAfter15Seconds) {
  create();
  // Here the port has arrived and only the init result is missing. The same limit and the same
  // text apply to this second stage of the start-up.
  auto result = startTask(main->getIsoInitResult());
  clock.advance(14999ms);
  pumpEvents();
  EXPECT_FALSE(result->ended());
  clock.advance(1ms);
  pumpEvents();
  EXPECT_EQ(result->error(), "Background service did not start within 15 s");
}

TEST_F(ProcMainFakeTest, WorkerEndingBeforeItsPortEndsCreateAtOnce) {
  launcher->autoHandshake = false;
  auto started = startTask(ProcMain::create(std::string("/d"), options));
  pumpEvents();
  // Ends the worker while create() still waits for the port. The exit has to end that wait, or the
  // user would sit through the full 15 s for a worker that is already gone.
  launcher->current().exit({true, 11});
  pumpEvents();
  ASSERT_TRUE(started->value);  // no time passed
  main = std::move(*started->value);
  EXPECT_FALSE(main->connected());
  EXPECT_EQ(initError(), "Background isolate crashed: signal 11");
}

TEST_F(ProcMainFakeTest, MissingProgramEndsCreateAndCloseReturnsAtOnce) {
  // The launcher's text is appended to "Background service could not start: ", so the user sees
  // the cause itself.
  launcher->failNextStart = "worker program not found: /nowhere/bgworker";
  create();
  EXPECT_FALSE(main->connected());
  EXPECT_EQ(initError(),
            "Background service could not start: worker program not found: /nowhere/bgworker");
  main->resumeHealthCheck();  // no worker: nothing to check
  EXPECT_FALSE(main->healthCheckRunning());
  auto closing = startTask(main->close());
  EXPECT_TRUE(closing->ended());  // without turning the event loop or moving time
  EXPECT_TRUE(log.has(LogLevel::error, "[MAIN] ProcBG closed"));
}

TEST_F(ProcMainFakeTest, ForwardedLogLinesKeepTheNewest2000) {
  create();
  for (int i = 0; i < 2001; ++i) worker().deliver(BgLogMessage("line " + std::to_string(i)));
  ASSERT_EQ(Qlog::logList().size(), 2000u);
  EXPECT_EQ(Qlog::logList().front(), "line 1");
  EXPECT_EQ(Qlog::logList().back(), "line 2000");
}

TEST_F(ProcMainFakeTest, OddMessagesAreOnlyLogged) {
  create();
  worker().deliver(KnockKnockResult(0, false));  // nobody waits
  EXPECT_TRUE(log.has(LogLevel::trace, "[MAIN] Background service knockKnock: false"));

  // A bare map that isn't a known message is logged as an error by the kinds of its contents only,
  // since the values may be private.
  worker().deliverValue(vessa::Map{{"hello", "secret-value"}});
  auto map = log.find("[MAIN] Message from background: ");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->level, LogLevel::error);
  EXPECT_EQ(map->message.find("secret-value"), std::string::npos);  // kinds, never values

  // A value that is neither a message nor a map is logged as fatal, together with its type.
  worker().deliverValue(vessa::Value(int64_t{42}));
  auto other = log.find("[MAIN] Unknown message: ");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->level, LogLevel::fatal);
  EXPECT_NE(other->message.find("(type: "), std::string::npos);

  // The search below uses the same prefix as the one above, so the older line has to go or it
  // would be found again.
  log.lines->clear();
  worker().deliver(ViewChannelCmd(3, 7, std::nullopt));  // a command never comes this way
  auto command = log.find("[MAIN] Unknown message: ");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->level, LogLevel::fatal);
  EXPECT_NE(command->message.find("(type: ViewChannelCmd)"), std::string::npos);
  // None of these messages may cost the connection; the receive loop goes on after each.
  EXPECT_TRUE(main->connected());
}

TEST_F(ProcMainFakeTest, NotificationsGoToTheSinkUnchanged) {
  create();
  // Registered under the result type with id 0. The share result serves two receivers: it is
  // passed to the sink and it also completes this wait.
  auto share = main->replyWaits().expect(IsoCmdType::IsoSharePkgResult, 0);
  worker().deliver(
      UISendMsgCmd(UISendMsgData(4, MsgDataUI(MsgData("hi", MsgType::text, "u-1")).toMap())));
  worker().deliver(UINewMsgCountCmd(5, 2));
  worker().deliver(UISentStatusCmd(6, 1700000000123, true, 44));
  worker().deliver(UIRelaySyncDoneCmd(9));
  worker().deliver(UIChannelReadOnlyCmd(5, true));
  worker().deliver(RelayConnectionErrorResult(9, RelayConnectionStatus::error_connect));
  worker().deliver(IsoSharePkgResult());
  // Equality of the whole list also proves that no message was reported twice or through a second
  // method.
  EXPECT_EQ(sink->calls,
            (std::vector<std::string>{"inMessageProc 4 hi", "procNewMsgCount 5 2",
                                      "procSentStatus 6 1700000000123 true 44",
                                      "procRelaySyncDone 9", "procChannelReadOnlyCmd 5",
                                      "procRelayConnectionError 9", "procIsoSharePkgResult"}));
  EXPECT_TRUE(share->settled());  // completed after the handler ran
}

TEST_F(ProcMainFakeTest, HealthCheckProbesEvery15Seconds) {
  create();
  // The first probe comes one full interval after the start, not at once. The fake worker answers
  // it during pumpEvents(), so the check passes and the next interval follows.
  clock.advance(15s);
  pumpEvents();
  ASSERT_EQ(worker().countOf("KnockKnockCmd"), 1);
  EXPECT_EQ(worker().commandsOf("KnockKnockCmd")[0].find(vessa::Value("id"))->asInt(), 0);
  EXPECT_TRUE(log.has(LogLevel::trace, "[MAIN] Isolate health check passed"));
  clock.advance(15s);
  pumpEvents();
  EXPECT_EQ(worker().countOf("KnockKnockCmd"), 2);

  main->pauseHealthCheck();
  EXPECT_TRUE(log.has(LogLevel::info, "[MAIN] Health check timer PAUSED"));
  // Four intervals pass while paused and the count stays at 2.
  clock.advance(60s);
  pumpEvents();
  EXPECT_EQ(worker().countOf("KnockKnockCmd"), 2);
  main->resumeHealthCheck();
  EXPECT_TRUE(log.has(LogLevel::info, "[MAIN] Health check timer RESUMED"));
  // Resuming starts a new interval of 15 s. The count rises by one only: probes missed during the
  // pause are not made up for.
  clock.advance(15s);
  pumpEvents();
  EXPECT_EQ(worker().countOf("KnockKnockCmd"), 3);
}

TEST_F(ProcMainFakeTest, FailedProbeBeforeInitialisationOnlyStopsTheChecks) {
  create();
  // Two ways for a probe to fail: no answer comes, which needs the time limit, or the port is gone
  // and the command can't be sent at all.
  struct Case {
    std::string name;
    std::function<void(FakeBgWorker&)> silence;
    std::string logged;
    LogLevel level;
  };
  const std::vector<Case> cases = {
      {"silent", [](FakeBgWorker& w) { w.answerKnocks = false; }, "[MAIN] _isoKnockKnock timed out",
       LogLevel::fatal},
      {"port gone", [](FakeBgWorker& w) { w.closePort(); },
       "[MAIN] Knock-knock check failed: Background service not connected", LogLevel::error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    main.reset();
    log.lines->clear();
    create();
    c.silence(worker());
    const int knocks = worker().countOf("KnockKnockCmd");
    const int starts = launcher->started();
    // The interval brings the probe, and the 3 s after it are the limit for its answer.
    clock.advance(15s);
    pumpEvents();
    clock.advance(3s);
    pumpEvents();
    EXPECT_TRUE(log.has(c.level, c.logged));
    EXPECT_TRUE(
        log.has(LogLevel::error, "[MAIN] Isolate health check FAILED - isolate is unresponsive"));
    // With initialized still false there is no new worker, no kill and no alert.
    EXPECT_EQ(launcher->started(), starts);
    EXPECT_FALSE(worker().killed);
    EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty());
    // Stopped: no further probe until a pause and a resume.
    clock.advance(45s);
    pumpEvents();
    EXPECT_LE(worker().countOf("KnockKnockCmd"), knocks + 1);
    main->resumeHealthCheck();  // the cancelled timer is still held
    EXPECT_FALSE(main->healthCheckRunning());
    main->pauseHealthCheck();
    main->resumeHealthCheck();
    // Pausing drops the cancelled timer, so resuming can start a new one, but only with a
    // connection: the silent worker still has its port, the other has not.
    EXPECT_EQ(main->healthCheckRunning(), c.name == "silent");
  }
}

TEST_F(ProcMainFakeTest, UnresponsiveWorkerIsKilledBeforeItsSuccessorStarts) {
  create();
  initialized = true;
  // Kept by reference because worker() returns the successor once it has started.
  FakeBgWorker& old = worker();
  old.answerKnocks = false;
  old.exitOnKill = false;  // the test says when it has gone
  auto request = pendingRequest(7);
  // Leaves a command waiting for the worker's answer, to show that a restart ends such waits as
  // well as those of requests.
  auto sleep = startTask(main->appSleepDesktop());

  clock.advance(15s);
  pumpEvents();
  clock.advance(3s);
  pumpEvents();
  EXPECT_EQ(GlobalUIAlert::alertList,
            QStringList{"[ERR ] Background service unresponsive, restarting..."});
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(old.killed);
  // Open waits fail as soon as the worker is given up, before it has gone: an answer to them can
  // no longer come.
  EXPECT_EQ(request->error(), "Background service restarted");
  EXPECT_TRUE(sleep->ended());
  EXPECT_TRUE(log.find("[MAIN] desktopSleep failed: Background service restarted"));
  EXPECT_EQ(launcher->started(), 1);  // not while the old one lives

  // Another request to re-create meanwhile is ignored.
  auto resume = startTask(main->appResumeDesktop());
  // The probe made on resume gives up after 2 s, sooner than the 3 s of the health check. Its
  // failure asks for a re-creation, but one is already under way.
  clock.advance(2s);
  pumpEvents();
  EXPECT_TRUE(log.find("re-creation already running"));

  // The exit is what releases the successor's start; no time has to pass. Two workers must not run
  // side by side.
  old.exit({true, 9});
  pumpEvents();
  ASSERT_EQ(launcher->started(), 2);
  EXPECT_TRUE(worker().params().isReCreate);
  EXPECT_TRUE(main->connected());
  EXPECT_TRUE(main->reCreating());  // waits for the new worker's knock

  // A probe in between does not orphan the readiness wait, and its answer (here late) is not
  // taken for the worker's own notice that its services are up.
  worker().answerKnocks = false;
  // This probe goes unanswered and gives up after 2 s while the re-creation still waits for the
  // notice.
  auto probe = startTask(main->appResumeDesktop());
  clock.advance(2s);
  pumpEvents();
  EXPECT_TRUE(probe->ended());
  EXPECT_TRUE(main->reCreating());
  // The probe's answer and the notice are identical messages. They are told apart by the count of
  // knocks still open: the first result settles the late probe, and only the next one ends the
  // re-creation.
  worker().deliver(KnockKnockResult(0, true));  // the probe's answer
  pumpEvents();
  EXPECT_TRUE(main->reCreating());
  worker().deliver(KnockKnockResult(0, true));  // the notice
  pumpEvents();
  EXPECT_FALSE(main->reCreating());
  EXPECT_EQ(GlobalUIAlert::alertList.size(), 1);
}

// A re-creation whose new worker does not come up tells the user why and is tried again after
// its back-off (the second loss in a row: 1 s); the health check runs on meanwhile (also
// through a pause and a resume) without starting a re-creation of its own.
TEST_F(ProcMainFakeTest, AFailedRestartIsShownAndTriedAgainAfterItsBackOff) {
  // The failure is set up after the first start has worked, so it hits the restart alone.
  struct Case {
    std::string name;
    std::function<void()> breakNextStart;
    std::string reason;
    // How long the failed restart takes to be noticed: nothing when the launcher throws, the whole
    // start-up limit when the worker stays silent.
    std::chrono::milliseconds givenUpAfter;
  };
  const std::vector<Case> cases = {
      {"launcher throws", [this] { launcher->failNextStart = "worker program not found"; },
       "Background service could not start: worker program not found", 0ms},
      {"silent handshake", [this] { launcher->autoHandshake = false; },
       ProcMain::kStartupTimeoutText, ProcMain::kStartupLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    main.reset();
    GlobalUIAlert::alertList.clear();
    launcher->autoHandshake = true;
    create();
    initialized = true;
    worker().answerKnocks = false;
    c.breakNextStart();
    clock.advance(15s);
    pumpEvents();
    clock.advance(3s);  // the probe fails: the worker is killed and another started
    pumpEvents();
    clock.advance(c.givenUpAfter);
    pumpEvents();
    EXPECT_FALSE(main->connected());
    EXPECT_FALSE(main->reCreating());
    // The first alert comes when the worker is killed, the second when its replacement has failed,
    // with the same reason text that a failed first start would give.
    EXPECT_EQ(GlobalUIAlert::alertList,
              (QStringList{"[ERR ] Background service unresponsive, restarting...",
                           QString::fromStdString("[ERR ] Background service could not be "
                                                  "restarted: " + c.reason)}));
    // After a failed first start there is nothing to check and resuming does nothing; here a
    // further try is pending, so the check stays on.
    EXPECT_TRUE(main->healthCheckRunning());
    main->pauseHealthCheck();
    main->resumeHealthCheck();
    EXPECT_TRUE(main->healthCheckRunning());

    // The next start works: it comes once the back-off has passed.
    launcher->autoHandshake = true;
    const int starts = launcher->started();
    EXPECT_TRUE(main->reCreatePending());
    // The back-off counts from the moment the restart is given up. When the launcher throws, that
    // is 18 s after the start and the next try comes at 19 s; with a silent handshake it is given
    // up at 33 s and tried again at 34 s.
    clock.advance(999ms);
    pumpEvents();
    EXPECT_EQ(launcher->started(), starts);
    clock.advance(1ms);
    pumpEvents();
    pumpEvents();
    EXPECT_EQ(launcher->started(), starts + 1);
    ASSERT_TRUE(main->connected());
    // Being connected isn't enough: the re-creation ends only with the worker's notice that its
    // services are up.
    worker().deliver(KnockKnockResult(0, true));
    pumpEvents();
    EXPECT_FALSE(main->reCreating());
    EXPECT_TRUE(main->healthCheckRunning());
  }
}

TEST_F(ProcMainFakeTest, WorkerThatDoesNotGoWithin5SecondsIsNotReplaced) {
  create();
  initialized = true;
  worker().answerKnocks = false;
  worker().exitOnKill = false;
  auto resume = startTask(main->appResumeDesktop());
  clock.advance(2s);
  pumpEvents();
  ASSERT_TRUE(worker().killed);
  // The 5 s count from the kill. Until they are over only the restart alert is shown.
  clock.advance(4999ms);
  pumpEvents();
  EXPECT_EQ(GlobalUIAlert::alertList.size(), 1);
  clock.advance(1ms);
  pumpEvents();
  // The old process may still be alive, so no second one is started; the re-creation ends and the
  // user is told.
  EXPECT_EQ(launcher->started(), 1);
  EXPECT_FALSE(main->reCreating());
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QString("[ERR ] ") + ProcMain::kNotStoppedText);
}

// A worker that ends after start-up, however it ends, is replaced at once, also while the
// health check is paused (the window is not the active one): its exit is heard, not probed for.
// What the window shows is asked for again only once the new worker says its services are up.
TEST_F(ProcMainFakeTest, AWorkerThatEndsAfterStartUpIsReplacedAtOnceEvenWhilePaused) {
  int reCreated = 0;
  options.hooks.reCreated = [&] { ++reCreated; };
  const std::vector<BgWorkerExit> exits = {{true, 9}, {false, 0}, {false, 3}};
  for (const BgWorkerExit& how : exits) {
    SCOPED_TRACE(how.text());
    main.reset();
    GlobalUIAlert::alertList.clear();
    // Both counters and the alert list begin anew for each case, since the checks below compare
    // exact numbers.
    resets = reCreated = 0;
    create();
    initialized = true;
    // With the probes paused, only the exit itself can trigger the replacement.
    main->pauseHealthCheck();
    auto request = pendingRequest(7);
    const int starts = launcher->started();
    worker().exit(how);
    pumpEvents();
    ASSERT_EQ(launcher->started(), starts + 1);  // no time passed, no resume
    EXPECT_TRUE(worker().params().isReCreate);
    EXPECT_EQ(GlobalUIAlert::alertList,
              QStringList{"[ERR ] Background service stopped, restarting..."});
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(request->error(), "Background service restarted");
    EXPECT_TRUE(main->connected());
    // The connection is back, but reCreated has to wait: what it asks for would reach a worker
    // whose services are not up yet.
    EXPECT_EQ(reCreated, 0);
    worker().deliver(KnockKnockResult(0, true));
    pumpEvents();
    EXPECT_FALSE(main->reCreating());
    EXPECT_EQ(reCreated, 1);
    // Coming up doesn't clear the count. Only a long enough run does, so a worker that dies soon
    // after its notice still lengthens the back-off.
    EXPECT_EQ(main->failuresInRow(), 1);
  }
}

// A worker that dies at every start is tried again after 1 s, then 2, 4, ... up to 60 s; the
// third loss in a row tells the user once; a worker that has then run well for 60 s ends the
// row, and the next loss is replaced at once again.
TEST_F(ProcMainFakeTest, AWorkerThatDiesAtEveryStartIsRetriedWithABackOff) {
  int reCreated = 0;
  options.hooks.reCreated = [&] { ++reCreated; };
  create();
  initialized = true;
  main->pauseHealthCheck();
  // Time moves in steps, so that the health check's probes of a live worker get their answers.
  const auto advance = [&](std::chrono::milliseconds span) {
    // Whole seconds are taken off while more than one is left, and the rest is moved in one go:
    // 1999 ms becomes 1 s and 999 ms.
    for (; span > 1s; span -= 1s) {
      clock.advance(1s);
      pumpEvents();
    }
    clock.advance(span);
    pumpEvents();
  };
  // The wait before each start, by the number of losses so far: none after the first, then
  // doubling from 1 s. After 32 s the next would be 64 s, which the limit cuts to 60 s, where it
  // stays.
  const std::vector<std::chrono::milliseconds> waits = {0ms, 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  for (size_t i = 0; i < waits.size(); ++i) {
    SCOPED_TRACE(i);
    const int starts = launcher->started();
    worker().exit({true, 11});  // the first after running; the rest before they were ready
    pumpEvents();
    if (waits[i] > 0ms) {
      // Stops 1 ms short of the wait to show that the start doesn't come early, then moves the
      // last millisecond.
      advance(waits[i] - 1ms);
      EXPECT_EQ(launcher->started(), starts);
      advance(1ms);
    }
    ASSERT_EQ(launcher->started(), starts + 1);
    EXPECT_TRUE(main->connected());
    EXPECT_EQ(main->failuresInRow(), static_cast<int>(i) + 1);
    // One alert for the first loss, none for the second, a second alert for the third; the later
    // losses add nothing. The "2 s" in that text is the wait after the third loss, waits[2].
    EXPECT_EQ(GlobalUIAlert::alertList.size(), i < 2 ? 1 : 2);
  }
  EXPECT_EQ(GlobalUIAlert::alertList,
            (QStringList{"[ERR ] Background service stopped, restarting...",
                         "[ERR ] Background service keeps stopping, next try in 2 s"}));
  EXPECT_EQ(resets, static_cast<int>(waits.size()));
  // No worker has reported its services up so far, so the window has not been told to ask again.
  EXPECT_EQ(reCreated, 0);

  worker().deliver(KnockKnockResult(0, true));  // this one comes up
  pumpEvents();
  EXPECT_EQ(reCreated, 1);
  // The healthy run counts from the notice. Up to its last millisecond the count stays at 9, then
  // it falls to 0.
  advance(ProcMain::kHealthyRun - 1ms);
  EXPECT_EQ(main->failuresInRow(), static_cast<int>(waits.size()));
  advance(1ms);
  EXPECT_EQ(main->failuresInRow(), 0);
  const int starts = launcher->started();
  // With the row ended this counts as a first loss again: the start needs no wait and the alert
  // has the first wording.
  worker().exit({true, 9});
  pumpEvents();
  EXPECT_EQ(launcher->started(), starts + 1);
  EXPECT_EQ(GlobalUIAlert::alertList.last(),
            QString("[ERR ] Background service stopped, restarting..."));
}

TEST_F(ProcMainFakeTest, SleepAndWakeGoToTheWorker) {
  create();
  auto sleep = startTask(main->appSleepDesktop());
  pumpEvents();
  ASSERT_EQ(worker().countOf("DesktopSuspendCmd"), 1);
  EXPECT_EQ(worker().commandsOf("DesktopSuspendCmd")[0].find(vessa::Value("id"))->asInt(), 0);
  EXPECT_FALSE(sleep->ended());
  // The sleep call ends only with this answer, so its caller knows the worker has dealt with the
  // command.
  worker().reply(DesktopSuspendResult(0, true));
  pumpEvents();
  EXPECT_TRUE(sleep->ended());

  // Waking knocks first and sends its command only after the worker has answered, so an
  // unresponsive worker is noticed here.
  auto wake = startTask(main->appWakeDesktop());
  pumpEvents();  // the knock is answered
  ASSERT_EQ(worker().countOf("DesktopWakeCmd"), 1);
  worker().reply(DesktopWakeResult(0, true));
  pumpEvents();
  EXPECT_TRUE(wake->ended());
  EXPECT_EQ(launcher->started(), 1);
}

TEST_F(ProcMainFakeTest, WorkerErrorForAPendingRequestIsTheRequests) {
  create();
  auto request = pendingRequest(12);
  // The id matches the pending request, so the error ends that wait, although it was registered
  // for another result type, and isn't kept as a start-up error.
  worker().deliver(MiscError(12, "[SendMsgCmd] no route"));
  pumpEvents();
  EXPECT_EQ(request->error(), "[SendMsgCmd] no route");
  worker().deliver(sampleInit(true));
  auto init = startTask(main->getIsoInitResult());
  pumpEvents();
  EXPECT_TRUE(init->value);  // not a start-up error
}

TEST_F(ProcMainFakeTest, CloseEndsPendingWaitsAndTheWorker) {
  create();
  auto request = pendingRequest(3);
  auto closing = startTask(main->close());
  pumpEvents();
  // Pending requests fail as soon as closing begins, while the worker's own answer to the close
  // command is still awaited.
  EXPECT_EQ(request->error(), "Background service closed");
  ASSERT_EQ(worker().countOf("CloseCmd"), 1);
  EXPECT_EQ(worker().commandsOf("CloseCmd")[0].find(vessa::Value("id"))->asInt(), 0);
  EXPECT_FALSE(closing->ended());
  worker().reply(CloseResult());
  pumpEvents();
  ASSERT_TRUE(closing->ended());
  EXPECT_TRUE(log.has(LogLevel::info, "[MAIN] Background service closed successfully"));
  // The port is closed and the process killed even after a proper answer; closing doesn't rely on
  // the worker ending by itself.
  EXPECT_TRUE(worker().portClosedByUi);
  EXPECT_TRUE(worker().killed);
  EXPECT_FALSE(main->connected());
  EXPECT_FALSE(main->healthCheckRunning());
  EXPECT_TRUE(log.has(LogLevel::error, "[MAIN] ProcBG closed"));

  // A second close finds nothing left to do: it returns at once and sends no further command.
  auto again = startTask(main->close());
  EXPECT_TRUE(again->ended());
  EXPECT_EQ(worker().countOf("CloseCmd"), 1);
}

TEST_F(ProcMainFakeTest, CloseWithoutAnAnswerGivesUpAfter15Seconds) {
  create();
  auto closing = startTask(main->close());
  clock.advance(14999ms);
  pumpEvents();
  EXPECT_FALSE(closing->ended());
  clock.advance(1ms);
  pumpEvents();
  ASSERT_TRUE(closing->ended());
  EXPECT_TRUE(log.find("[MAIN] close() timed out after 15s waiting for background isolate"));
  // The kill doesn't depend on the answer, so a hanging worker can't outlive the close.
  EXPECT_TRUE(worker().killed);
}

TEST_F(ProcMainFakeTest, CloseKillsAWorkerWithoutAPortAtOnce) {
  launcher->autoHandshake = false;
  auto started = startTask(ProcMain::create(std::string("/d"), options));
  // Uses up the handshake limit, so create() returns with a running process that has no port.
  clock.advance(15s);
  pumpEvents();
  main = std::move(*started->value);
  auto closing = startTask(main->close());
  pumpEvents();  // no time moves
  EXPECT_TRUE(closing->ended());
  // Without a port the command can't be sent, so there is no answer to wait for and the kill
  // follows directly.
  EXPECT_EQ(worker().countOf("CloseCmd"), 0);
  EXPECT_TRUE(worker().killed);
}

TEST_F(ProcMainFakeTest, DestroyingItEndsEveryWaitWithoutTouchingIt) {
  create();
  // Keeps the probe below open, so that three different waits are pending when ProcMain is
  // destroyed.
  worker().answerKnocks = false;
  auto init = startTask(main->getIsoInitResult());
  auto sleep = startTask(main->appSleepDesktop());
  auto probe = startTask(main->appResumeDesktop());
  pumpEvents();
  main.reset();
  pumpEvents();
  EXPECT_TRUE(init->ended());
  // The init wait has to end with an exception, as it has no result to give; for the other two
  // only their ending is checked.
  EXPECT_TRUE(init->failure);
  EXPECT_TRUE(sleep->ended());
  EXPECT_TRUE(probe->ended());
  clock.advance(60s);  // timers of the gone bridge do nothing
  pumpEvents();
  EXPECT_EQ(launcher->started(), 1);
}

TEST_F(ProcMainFakeTest, PushTokenRefreshFollowsTheCooldown) {
  struct Case {
    // What the cooldown hook answers. When false the refresh isn't tried and the log tells the age
    // of the last one.
    bool allowed;
    std::optional<std::string> token;
    std::string logged;
    LogLevel level;
  };
  const std::vector<Case> cases = {
      {true, std::nullopt, "[MAIN] FCM token refresh failed or not supported on this platform",
       LogLevel::warning},
      {true, "tok", "[MAIN] FCM token refreshed successfully, new token will be sent to relays",
       LogLevel::info},
      {false, std::nullopt,
       "[MAIN] FCM token refresh skipped - last refresh was 25 minutes ago (cooldown: 60 min)",
       LogLevel::info},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    main.reset();
    log.lines->clear();
    options.hooks.canForceRefreshFcmToken = [&c] { return c.allowed; };
    options.hooks.fcmTokenLastRefreshedMs = [this] {
      // 25 minutes and 5 seconds ago; the log counts whole minutes, so the extra 5 s leave the
      // text at 25.
      return std::optional<int64_t>(clock.nowMs() - 25 * 60000 - 5000);
    };
    // The captures of a coroutine lambda live in the closure object and not in the coroutine's
    // frame, so the stored hook has to outlive the task it returns.
    options.hooks.forceRefreshFcmToken = [&c]() -> QCoro::Task<std::optional<std::string>> {
      co_return c.token;
    };
    create();
    worker().deliver(UIForceRefreshFCMTokenCmd(8));
    pumpEvents();
    EXPECT_TRUE(
        log.has(LogLevel::info,
                "[MAIN] FCM_ERROR received from relay dbid: 8 - checking if refresh needed"));
    EXPECT_TRUE(log.has(c.level, c.logged));
  }
}

}  // namespace
