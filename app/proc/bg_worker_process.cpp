/*
 * Runs the worker as a child process that talks over one end of a socket pair. The launcher checks
 * the program, starts it with its end as descriptor 3, wraps process and port in a
 * BgWorkerProcessChild and sends the start parameters as the first frame. From then on the child
 * object turns port and process events into the base class's handlers, and destroying it ends the
 * process.
 */
#include "app/proc/bg_worker_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>

#include "core/proc/cmd/iso_port.h"

namespace {

// The descriptor the worker program reads its port from.
constexpr int kBgProcessPortFd = 3;
// How long a dropped worker may take to go after its kill.
constexpr int kBgProcessReapMs = 5000;

class BgWorkerProcessChild final : public BgWorkerChild {
 public:
  BgWorkerProcessChild(std::unique_ptr<QProcess> process, int portFd)
      : process_(std::move(process)), port_(std::make_unique<IsoPort>(portFd)) {
    port_->onMessage([this](vessa::Value message) { deliverMessage(std::move(message)); });
    port_->onClosed([this] {
      // A close asked for through closePort() is not reported; only the worker's end going away
      // is.
      if (!closingPort_) deliverClosed();
    });
    QObject::connect(process_.get(), &QProcess::finished,
                     [this](int code, QProcess::ExitStatus status) {
                       exited_ = true;
                       // Qt gives the signal's number as the exit code of a crashed process.
                       deliverExit(BgWorkerExit{status == QProcess::CrashExit, code});
                     });
  }

  // The handlers come off first, because waitForFinished() can emit finished() and would call into
  // an object being destroyed. The wait blocks the calling thread for up to 5 seconds.
  ~BgWorkerProcessChild() override {
    QObject::disconnect(process_.get(), nullptr, nullptr, nullptr);
    port_->onMessage(nullptr);
    port_->onClosed(nullptr);
    if (process_->state() != QProcess::NotRunning) {
      process_->kill();
      process_->waitForFinished(kBgProcessReapMs);
    }
  }

  bool send(const vessa::Map& message) override { return port_->send(message); }

  void closePort() override {
    // Set before closing, so that a closed event from this very call is already held back.
    closingPort_ = true;
    port_->close();
  }

  void kill() override {
    if (process_->state() != QProcess::NotRunning) process_->kill();
  }

  bool exited() const override { return exited_; }
  int64_t processId() const override { return pid_; }

  void setProcessId(int64_t pid) { pid_ = pid; }
  bool sendStart(const vessa::Map& frame) { return port_->send(frame); }

 private:
  std::unique_ptr<QProcess> process_;
  std::unique_ptr<IsoPort> port_;
  bool closingPort_ = false;
  bool exited_ = false;
  // Kept here because QProcess reports 0 once the process has ended.
  int64_t pid_ = 0;
};

}  // namespace

BgWorkerProcessLauncher::BgWorkerProcessLauncher(BgWorkerProcessOptions options)
    : options_(std::move(options)) {}

QString BgWorkerProcessLauncher::defaultProgram() {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bgworker"));
}

std::unique_ptr<BgWorkerChild> BgWorkerProcessLauncher::start(const CreateIsoParamsCmd& params) {
  const QString program = options_.program.isEmpty() ? defaultProgram() : options_.program;
  const QFileInfo info(program);
  if (!info.isFile() || !info.isExecutable())
    throw BgWorkerStartError("worker program not found: " + program.toStdString());

  auto [mine, theirs] = IsoPort::socketPair();
  if (mine < 0) throw BgWorkerStartError("no socket pair for the worker's port");

  auto process = std::make_unique<QProcess>();
  process->setProgram(program);
  process->setArguments(options_.arguments);
  // The worker's standard output and error go straight to this process's own.
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  // The options are added to the inherited environment and replace variables of the same name.
  if (!options_.environment.empty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [key, value] : options_.environment) env.insert(key, value);
    process->setProcessEnvironment(env);
  }
  const int childEnd = theirs;
  // Only plain system calls are used, as this runs between fork and exec. dup2() gives a copy
  // without the close-on-exec flag, but does nothing when both numbers are equal, so for
  // descriptor 3 the flag is cleared by hand.
  process->setChildProcessModifier([childEnd] {
    // In the child, after fork: the port becomes descriptor 3 and survives exec.
    if (childEnd == kBgProcessPortFd)
      ::fcntl(kBgProcessPortFd, F_SETFD, 0);
    else
      ::dup2(childEnd, kBgProcessPortFd);
  });
  // The parent's copy of the worker's end is closed right after the start; while it stayed open,
  // the worker's exit would not show as a closed port.
  process->start();
  ::close(theirs);
  // Until the child object is built nothing owns `mine`, so this failure path closes it itself.
  if (!process->waitForStarted()) {
    const std::string why = process->errorString().toStdString();
    ::close(mine);
    throw BgWorkerStartError("worker program did not start: " + why);
  }
  const int64_t pid = process->processId();
  auto child = std::make_unique<BgWorkerProcessChild>(std::move(process), mine);
  child->setProcessId(pid);
  // If this throws, the child's destructor kills the worker that was just started.
  if (!child->sendStart(params.toMap())) throw BgWorkerStartError("the worker's port is closed");
  return child;
}
