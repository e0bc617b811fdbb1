/*
 * Plays a background worker process inside the test's own process. Starting the launcher makes a
 * FakeBgWorker, which the test scripts, and a FakeBgChild, which ProcMain owns; the child shares
 * ownership of the worker, while the worker has a raw pointer back that is cleared when the child
 * dies. Maps go through the codec in both directions, so one that does not survive encoding fails
 * here. Queued work holds the worker weakly and needs the event loop turned by pumpEvents or
 * spinUntil. The log recorder is separate: its filter collects events and lets none through.
 */
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include "app/proc/proc_main.h"
#include "core/proc/cmd/iso_cmd_codec.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/utilz/qlog.h"
#include "tests/app/proc/fake_bg_port.h"

namespace vornel_test {

namespace {
// One message through the codec, as the wire carries it.
vessa::Value overTheWire(const vessa::Map& map) {
  auto frame = IsoCmdCodec::encodeFrame(map);
  // decodeBody wants the body alone, so the frame's prefix is cut off first. The span only views
  // `frame`, which has to stay alive until the decoding is done.
  auto body = std::span<const uint8_t>(frame).subspan(IsoCmdCodec::kPrefixBytes);
  auto value = IsoCmdCodec::decodeBody(body);
  if (!value) throw std::runtime_error("a frame the codec cannot read back");
  return *value;
}
}  // namespace

class FakeBgChild final : public BgWorkerChild {
 public:
  explicit FakeBgChild(std::shared_ptr<FakeBgWorker> worker) : worker_(std::move(worker)) {
    worker_->child_ = this;
  }
  ~FakeBgChild() override {
    if (worker_->child_ == this) worker_->child_ = nullptr;
  }

  bool send(const vessa::Map& message) override {
    // Refused before anything is recorded, so `sent` holds only what a running worker with an open
    // port received.
    if (!worker_->portOpen_ || worker_->exited_) return false;
    vessa::Value received = overTheWire(message);
    worker_->sent.push_back(received.asMap());
    IsoDecoded decoded = IsoCmdCodec::decode(received);
    if (auto* cmd = std::get_if<std::unique_ptr<IsoCmd>>(&decoded)) {
      if ((*cmd)->type() == IsoCmdType::KnockKnockCmd && worker_->answerKnocks) {
        const int64_t id = (*cmd)->id;
        std::weak_ptr<FakeBgWorker> weak = worker_;
        // Answered from the event loop, so the result cannot arrive while ProcMain is still inside
        // send(). The state is checked again because the port may close or the worker end in
        // between.
        QTimer::singleShot(0, [weak, id] {
          if (auto w = weak.lock(); w && w->portOpen_ && !w->exited_)
            w->deliver(KnockKnockResult(id, true));
        });
      }
    }
    return true;
  }
  void closePort() override {
    worker_->portClosedByUi = true;
    worker_->portOpen_ = false;
  }
  void kill() override {
    worker_->killed = true;
    if (!worker_->exitOnKill) return;
    std::weak_ptr<FakeBgWorker> weak = worker_;
    QTimer::singleShot(0, [weak] {
      if (auto w = weak.lock(); w && !w->exited_) w->exit(BgWorkerExit{true, 9});
    });
  }
  bool exited() const override { return worker_->exited_; }
  int64_t processId() const override { return worker_->pid; }

  void message(vessa::Value value) { deliverMessage(std::move(value)); }
  void closed() { deliverClosed(); }
  void exitedWith(BgWorkerExit how) { deliverExit(how); }

 private:
  std::shared_ptr<FakeBgWorker> worker_;
};

CreateIsoParamsCmd FakeBgWorker::params() const {
  return CreateIsoParamsCmd::fromMap(startFrame, nullptr);
}

std::vector<vessa::Map> FakeBgWorker::commandsOf(const std::string& className) const {
  std::vector<vessa::Map> out;
  for (const auto& m : sent) {
    const vessa::Value* name = m.find(vessa::Value(IsoCmd::kClassKey));
    if (name && name->isText() && name->asText() == className) out.push_back(m);
  }
  return out;
}

void FakeBgWorker::sendPort() { deliverValue(vessa::Map{{"isoPort", pid}}); }

void FakeBgWorker::deliver(const IsoCmd& message) { deliverValue(message.toMap()); }

void FakeBgWorker::deliverValue(const vessa::Value& value) {
  if (!child_) return;
  vessa::Value received =
      value.isMap() ? overTheWire(value.asMap()) : value;  // non-maps as they are
  child_->message(std::move(received));
}

void FakeBgWorker::closePort() {
  portOpen_ = false;
  if (child_) child_->closed();
}

void FakeBgWorker::exit(BgWorkerExit how) {
  if (exited_) return;
  // Set before the exit is delivered, so a callback that asks exited() sees true, and a later
  // exit, such as a queued kill after a scripted one, delivers nothing.
  exited_ = true;
  portOpen_ = false;
  if (child_) child_->exitedWith(how);
}

std::unique_ptr<BgWorkerChild> FakeBgLauncher::start(const CreateIsoParamsCmd& params) {
  if (failNextStart) {
    std::string why = *failNextStart;
    failNextStart.reset();
    throw BgWorkerStartError(why);
  }
  // Pids follow the start order: the first worker gets 4000, its replacement 4001. sendPort uses
  // the same number as the port.
  auto worker = std::make_shared<FakeBgWorker>(4000 + static_cast<int64_t>(workers.size()));
  worker->startFrame = overTheWire(params.toMap()).asMap();
  workers.push_back(worker);
  auto child = std::make_unique<FakeBgChild>(worker);
  if (autoHandshake) {
    std::weak_ptr<FakeBgWorker> weak = worker;
    // Queued so that ProcMain already holds the returned child when the port arrives.
    QTimer::singleShot(0, [weak] {
      if (auto w = weak.lock(); w && !w->exited()) w->sendPort();
    });
  }
  return child;
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

namespace {
class ProcLogFilter final : public LogFilter {
 public:
  explicit ProcLogFilter(std::shared_ptr<std::vector<ProcLogRecorder::Line>> lines)
      : lines_(std::move(lines)) {}
  bool shouldLog(const LogEvent& event) override {
    lines_->push_back({event.level, event.message});
    // Rejecting the event after recording it keeps it from the printer and the output.
    return false;
  }

 private:
  std::shared_ptr<std::vector<ProcLogRecorder::Line>> lines_;
};
class ProcLogNoOutput final : public LogOutput {
 public:
  void output(const std::vector<std::string>&) override {}
};
}  // namespace

ProcLogRecorder::ProcLogRecorder() : ProcLogRecorder(&ProcMain::setLog) {}

ProcLogRecorder::ProcLogRecorder(Install install) : install_(std::move(install)) {
  // The filter shares ownership of `lines`, so a logger that outlives the recorder still writes to
  // a valid list.
  install_(std::make_shared<LevelLogger>(std::make_shared<ProcLogFilter>(lines),
                                         Qlog::prettyPrinterPlain(),
                                         std::make_shared<ProcLogNoOutput>()));
}

ProcLogRecorder::~ProcLogRecorder() { install_(nullptr); }

std::optional<ProcLogRecorder::Line> ProcLogRecorder::find(const std::string& part) const {
  for (const auto& line : *lines)
    if (line.message.find(part) != std::string::npos) return line;
  return std::nullopt;
}

bool ProcLogRecorder::has(LogLevel level, const std::string& message) const {
  for (const auto& line : *lines)
    if (line.level == level && line.message == message) return true;
  return false;
}

void pumpEvents() {
  // Several rounds, because handling one event can queue the next: a queued reply may resume a
  // task that sends again.
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

}  // namespace vornel_test
