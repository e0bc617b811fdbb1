// A scriptable background worker behind ProcMain's worker seam, for the UI's tests.
//
//   auto launcher = std::make_shared<FakeBgLauncher>();
//   options.launcher = launcher;                   // ProcMain starts workers through it
//   FakeBgWorker& w = launcher->current();         // the worker started last
//   w.commandsOf("KnockKnockCmd");                 // what ProcMain sent, decoded
//   w.reply(SendMsgResult(7, true, ...));          // answer by id
//   w.deliver(UINewMsgCountCmd(3, 1)); w.closePort(); w.exit({true, 9});
//
// Every message crosses encoded and decoded through IsoCmdCodec, as on the wire. A started
// worker sends its port at once (queued, as the real one does) unless `autoHandshake` is off,
// and answers every KnockKnockCmd (queued) unless `answerKnocks` is off. `kill` ends it with
// signal 9 (queued) unless `exitOnKill` is off. Deliveries the test makes reach ProcMain at
// once; nothing reaches it once it dropped the worker.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/proc/bg_worker_port.h"
#include "core/proc/cmd/create_iso_params_cmd.h"
#include "core/proc/cmd/iso_cmd.h"
#include "core/utilz/level_logger.h"
#include "vessa/value.h"

namespace vornel_test {

class FakeBgChild;

class FakeBgWorker {
 public:
  explicit FakeBgWorker(int64_t pid) : pid(pid) {}

  // Scripting.
  bool answerKnocks = true;
  bool exitOnKill = true;

  // What ProcMain handed over.
  vessa::Map startFrame;
  CreateIsoParamsCmd params() const;
  std::vector<vessa::Map> sent;  // every message, as the worker decoded it
  std::vector<vessa::Map> commandsOf(const std::string& className) const;
  int countOf(const std::string& className) const {
    return static_cast<int>(commandsOf(className).size());
  }
  bool killed = false;
  bool portClosedByUi = false;

  // Deliveries to ProcMain (dropped once it let go of this worker).
  void sendPort();
  void deliver(const IsoCmd& message);
  void reply(const IsoCmd& message) { deliver(message); }
  void deliverValue(const vessa::Value& value);
  void closePort();
  void exit(BgWorkerExit how);
  bool exited() const { return exited_; }

  const int64_t pid;

 private:
  friend class FakeBgChild;
  friend class FakeBgLauncher;
  FakeBgChild* child_ = nullptr;
  bool exited_ = false;
  bool portOpen_ = true;
};

class FakeBgLauncher : public BgWorkerLauncher {
 public:
  bool autoHandshake = true;
  // The next start fails with this text.
  std::optional<std::string> failNextStart;

  std::unique_ptr<BgWorkerChild> start(const CreateIsoParamsCmd& params) override;

  // Every worker started, oldest first; they outlive ProcMain's hold on them.
  std::vector<std::shared_ptr<FakeBgWorker>> workers;
  FakeBgWorker& current() { return *workers.back(); }
  int started() const { return static_cast<int>(workers.size()); }
};

// Runs what the event loop has queued (replies, resumptions), a few rounds deep.
void pumpEvents();
// Turns the event loop until `done` holds or `limit` of real time passed; says which.
bool spinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

// A task started now and left running while the test moves time and delivers messages.
template <typename T>
struct Started {
  std::optional<T> value;
  std::exception_ptr failure;
  bool ended() const { return value.has_value() || failure != nullptr; }
  // The failure's text ("" when it did not fail).
  std::string error() const {
    if (!failure) return "";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "?";
    }
  }
};
struct NoValue {};

template <typename T>
std::shared_ptr<Started<T>> startTask(QCoro::Task<T> task) {
  auto started = std::make_shared<Started<T>>();
  [](QCoro::Task<T> t, std::shared_ptr<Started<T>> s) -> QCoro::Task<void> {
    try {
      s->value.emplace(co_await t);
    } catch (...) {
      s->failure = std::current_exception();
    }
  }(std::move(task), started);
  return started;
}
inline std::shared_ptr<Started<NoValue>> startTask(QCoro::Task<void> task) {
  return startTask([](QCoro::Task<void> t) -> QCoro::Task<NoValue> {
    co_await t;
    co_return NoValue{};
  }(std::move(task)));
}

// Records every event of a logger (level and message) instead of printing it; installed as
// ProcMain's logger while it lives.
class ProcLogRecorder {
 public:
  struct Line {
    LogLevel level;
    std::string message;
  };
  using Install = std::function<void(std::shared_ptr<LevelLogger>)>;
  ProcLogRecorder();
  // Installed through `install` (a logger's setter; given none, it restores the default).
  explicit ProcLogRecorder(Install install);
  ~ProcLogRecorder();
  // The first line holding `part`; none when no line does.
  std::optional<Line> find(const std::string& part) const;
  bool has(LogLevel level, const std::string& message) const;
  std::shared_ptr<std::vector<Line>> lines = std::make_shared<std::vector<Line>>();

 private:
  Install install_;
};

}  // namespace vornel_test
