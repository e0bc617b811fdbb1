/*
 * Runs a real worker process at the far end of a socket pair and gathers what it sends. start()
 * hands the worker its end as descriptor 3, then sends the start parameters as the first message.
 * The port's callbacks append to received_ and set workerGone_, and the waits turn the event loop
 * so that they run. The await functions search the whole record again on each turn, so a message
 * that came before the wait is found too. kill() drops the process and the port but leaves
 * received_, which stays readable until the next start().
 */
#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <stdexcept>

#include "core/proc/cmd/create_iso_params_cmd.h"
#include "core/proc/cmd/iso_cmd_codec.h"
#include "core/proc/harness/bg_worker_harness.h"
#include "core/qt_test_app.h"

namespace vornel_test {

namespace {
// The descriptor the worker program reads its port from.
constexpr int kWorkerPortFd = 3;

// Null both for a message that is not a map and for a missing key; the pointer is only good while
// `message` lives.
const vessa::Value* field(const vessa::Value& message, const char* key) {
  const auto* map = message.getIf<vessa::Map>();
  return map ? map->find(vessa::Value(key)) : nullptr;
}
}  // namespace

std::string isoClassOf(const vessa::Value& message) {
  const vessa::Value* name = field(message, IsoCmd::kClassKey);
  return name && name->isText() ? name->asText() : "";
}

BgWorkerHarness::BgWorkerHarness(std::string dataDir, std::string keyDir)
    : dataDir_(std::move(dataDir)), keyDir_(std::move(keyDir)) {
  qtApp();
}

BgWorkerHarness::~BgWorkerHarness() { kill(); }

void BgWorkerHarness::start(const BgWorkerStart& how) {
  // Comes before the resets: the old port and its callbacks must be gone, or a late close of the
  // old worker could mark the new one as gone.
  kill();
  received_.clear();
  workerGone_ = false;
  closingPort_ = false;
  auto [mine, theirs] = IsoPort::socketPair();
  if (mine < 0) throw std::runtime_error("no socket pair");

  // No key folder: the worker keeps its key where the program does (under XDG_CONFIG_HOME).
  QStringList args;
  if (!keyDir_.empty()) args << "--store-key-dir" << QString::fromStdString(keyDir_);
  if (!how.startupGate.isEmpty()) args << "--startup-gate" << how.startupGate;
  // Tests the optional and not the text, so an empty error text is still passed on, unlike an
  // empty gate or relay.
  if (how.startupError) args << "--startup-error" << QString::fromStdString(*how.startupError);
  if (!how.shareRelay.empty()) args << "--share-relay" << QString::fromStdString(how.shareRelay);

  process_ = std::make_unique<QProcess>();
  process_->setProgram(QStringLiteral(VORNEL_BGWORKER_PATH));
  process_->setArguments(args);
  process_->setProcessChannelMode(QProcess::ForwardedChannels);
  // The worker's console copy of its log is debug output: the test reads the lines from the
  // port, so only warnings and errors of the process itself reach the test's console.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
  process_->setProcessEnvironment(env);
  const int childEnd = theirs;
  // dup2 gives the copy a clear close-on-exec flag, but onto the same number it does nothing. With
  // childEnd 7, 7 is copied to 3; with childEnd 3, the flag has to be cleared by fcntl.
  process_->setChildProcessModifier([childEnd] {
    // In the child, after fork: the port becomes descriptor 3 and survives exec.
    if (childEnd == kWorkerPortFd)
      ::fcntl(kWorkerPortFd, F_SETFD, 0);
    else
      ::dup2(childEnd, kWorkerPortFd);
  });
  // After the fork this process closes its copy of the worker's end. While that copy stayed open,
  // the worker's death would not close the connection and onClosed would not report it.
  process_->start();
  ::close(theirs);
  if (!process_->waitForStarted()) throw std::runtime_error("worker program did not start");

  port_ = std::make_unique<IsoPort>(mine);
  port_->onMessage([this](vessa::Value message) { received_.push_back(std::move(message)); });
  // Every message the worker wrote before it went has been handed over by then.
  port_->onClosed([this] {
    // A close begun by closePort() does not count as the worker going, so waitUntil can go on
    // waiting for the process to end.
    if (!closingPort_) workerGone_ = true;
  });
  CreateIsoParamsCmd params;
  params.appDataDir = dataDir_;
  params.isReCreate = how.isReCreate;
  port_->send(params.toMap());
}

void BgWorkerHarness::kill() {
  if (process_ && process_->state() != QProcess::NotRunning) {
    process_->kill();
    // Waits for the real end, so that the data folder is no longer in use when the next worker
    // starts or the test opens the store.
    process_->waitForFinished(static_cast<int>(kLimit.count()));
  }
  port_.reset();
  process_.reset();
}

bool BgWorkerHarness::running() const { return process_ && process_->state() == QProcess::Running; }

void BgWorkerHarness::closePort() {
  if (!port_) return;
  closingPort_ = true;
  port_->close();
}

// Gives -1 without a process, which includes the time after kill(); read the code before killing.
int BgWorkerHarness::exitCode() const { return process_ ? process_->exitCode() : -1; }

void BgWorkerHarness::send(const IsoCmd& cmd) { sendMap(cmd.toMap()); }

void BgWorkerHarness::sendMap(const vessa::Map& map) {
  if (!port_ || !port_->send(map)) throw std::runtime_error("the worker's port is closed");
}

std::vector<vessa::Map> BgWorkerHarness::receivedOf(const char* className) const {
  std::vector<vessa::Map> out;
  for (const auto& m : received_)
    if (isoClassOf(m) == className) out.push_back(m.asMap());
  return out;
}

std::vector<std::string> BgWorkerHarness::logLines() const {
  std::vector<std::string> out;
  for (const auto& m : receivedOf("BgLogMessage")) {
    const vessa::Value* line = m.find(vessa::Value("line"));
    if (line && line->isText()) out.push_back(line->asText());
  }
  return out;
}

bool BgWorkerHarness::waitUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  while (!done()) {
    // `done` is tested before this line, so a reply that arrives in the same turn as the close
    // still counts. With a limit of 0 ms no events are processed at all.
    if (workerGone_ || deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

std::optional<vessa::Map> BgWorkerHarness::awaitMessage(const char* className, int64_t id,
                                                        std::chrono::milliseconds limit) {
  std::optional<vessa::Map> found;
  waitUntil(
      [&] {
        for (const auto& m : received_) {
          const vessa::Value* mid = field(m, "id");
          // An id that is missing or not an integer is passed over. If an id was used twice, the
          // earlier message is the one found.
          if (isoClassOf(m) == className && mid && mid->isInt() && mid->asInt() == id) {
            found = m.asMap();
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

std::optional<std::string> BgWorkerHarness::awaitLogLine(const std::string& text,
                                                         std::chrono::milliseconds limit) {
  std::optional<std::string> found;
  waitUntil(
      [&] {
        for (const auto& line : logLines())
          if (line.find(text) != std::string::npos) {
            found = line;
            return true;
          }
        return false;
      },
      limit);
  return found;
}

}  // namespace vornel_test
