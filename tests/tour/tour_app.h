// The tour's processes: the `vornel` program of one user, driven through its control channel
// (host/tour/tour_control.h), and the test relays as scripts/run starts them.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtNetwork/QLocalSocket>
#include <functional>
#include <memory>
#include <vector>

namespace tour {

// Turns the event loop until `done` or `limitMs` passed; gives whether `done` held.
inline bool waitUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
  }
  return true;
}

// The relays of the first-run seed (seed_relays.txt: "name host port token" a line), started
// as scripts/run starts them (plaintext, with the seed's tokens) but each on a free port, so
// that the tour leaves the seed's own ports to whatever else runs on the machine (an open
// `scripts/run --two`, another tour). The programs take these ports from `portsForApps()`.
// Stopping the relays drops every message they kept; a new start listens on the same ports
// again and numbers from 1.
class SeedRelays {
 public:
  SeedRelays(QString program, const QString& seedFile, QString logDir)
      : program_(std::move(program)), logDir_(std::move(logDir)) {
    QFile seeds(seedFile);
    if (!seeds.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : seeds.readAll().split('\n')) {
      const QList<QByteArray> f = line.simplified().split(' ');
      if (f.size() == 4) relays_.push_back({QString::fromUtf8(f[0]), 0, f[3], {}, nullptr});
    }
  }
  ~SeedRelays() { stop(); }

  bool read() const { return !relays_.empty(); }

  // Starts every relay (on a free port the first time, on the same port after) and waits until
  // each takes connections; names the relay that did not. With `holdUploads` every attachment
  // upload waits at its relay until the relay stops.
  QString start(int round, bool holdUploads = false) {
    for (Relay& r : relays_) {
      QStringList args{QStringLiteral("--tls=insecure"),
                       QStringLiteral("--port=") + QString::number(r.port)};
      if (holdUploads) args << QStringLiteral("--hold-uploads");
      if (r.token != "-") args << QStringLiteral("--token=") + QString::fromUtf8(r.token);
      r.log = QDir(logDir_).filePath(QStringLiteral("relay_%1_%2.log").arg(r.name).arg(round));
      r.process = std::make_unique<QProcess>();
      r.process->setStandardOutputFile(r.log);
      r.process->setProcessChannelMode(QProcess::MergedChannels);
      r.process->start(program_, args);
      if (!r.process->waitForStarted(10000)) return r.name + QStringLiteral(" did not start");
    }
    for (Relay& r : relays_) {
      // The relay names its port once it listens: "test relay listening on 127.0.0.1:P tls=...".
      int port = 0;
      const bool up = waitUntil(
          [&] {
            QFile log(r.log);
            if (log.open(QIODevice::ReadOnly)) {
              const QByteArray text = log.readAll();
              const qsizetype at = text.indexOf("listening on 127.0.0.1:");
              if (at >= 0) port = text.mid(at + 23).split(' ').front().trimmed().toInt();
            }
            return port > 0 || r.process->state() == QProcess::NotRunning;
          },
          30000);
      if (!up || port <= 0 || (r.port != 0 && port != r.port))
        return r.name +
               QStringLiteral(" is not listening (port %1); see %2").arg(r.port).arg(r.log);
      r.port = port;
    }
    return {};
  }
  // Kills every relay at once, as a relay machine that goes down: what is on its way is cut off
  // (a stop would first let a held upload finish).
  void kill() {
    for (Relay& r : relays_)
      if (r.process && r.process->state() != QProcess::NotRunning) {
        r.process->kill();
        r.process->waitForFinished(10000);
      }
    for (Relay& r : relays_) r.process.reset();
  }
  void stop() {
    for (Relay& r : relays_)
      if (r.process && r.process->state() != QProcess::NotRunning) r.process->terminate();
    for (Relay& r : relays_)
      if (r.process && !r.process->waitForFinished(10000)) r.process->kill();
    for (Relay& r : relays_) r.process.reset();
  }

  bool allRunning() const {
    for (const Relay& r : relays_)
      if (!r.process || r.process->state() != QProcess::Running) return false;
    return true;
  }

  // The port relay `name` listens on (0 before the first start).
  int port(const QString& name) const {
    for (const Relay& r : relays_)
      if (r.name == name) return r.port;
    return 0;
  }
  // What the programs are given as VORNEL_TOUR_SEED_PORTS: "relay1=P relay2=P share=P".
  QString portsForApps() const {
    QStringList out;
    for (const Relay& r : relays_) out << r.name + QLatin1Char('=') + QString::number(r.port);
    return out.join(QLatin1Char(' '));
  }

 private:
  struct Relay {
    QString name;
    int port = 0;
    QByteArray token;
    QString log;
    std::unique_ptr<QProcess> process;
  };
  QString program_, logDir_;
  std::vector<Relay> relays_;
};

// One user's `vornel`: its own home, configuration, data, runtime and temporary folders (nothing of
// the real home is touched, no session bus is reached), started on its data folder as scripts/run
// starts it, with the control channel on a socket in its runtime folder and the tour's relays'
// ports (`seedPorts`) in place of the seed's.
class TourApp {
 public:
  TourApp(QString name, QString program, QString root)
      : name_(std::move(name)), program_(std::move(program)), root_(std::move(root)) {}
  ~TourApp() {
    if (process_ && process_->state() != QProcess::NotRunning) {
      process_->kill();
      process_->waitForFinished(10000);
    }
  }

  const QString& name() const { return name_; }
  QString folder(const char* sub) const { return QDir(root_).filePath(QLatin1String(sub)); }
  QString logFile() const {
    return QDir(root_).filePath(QStringLiteral("vornel_%1.log").arg(round_));
  }

  bool start(const QString& seedPorts) {
    ++round_;
    for (const char* sub : {"home", "config", "data-home", "cache", "runtime", "data", "tmp"})
      QDir().mkpath(folder(sub));
    QFile::setPermissions(folder("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), folder("home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder("config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder("data-home"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder("cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder("runtime"));
    env.insert(QStringLiteral("TMPDIR"), folder("tmp"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent"));
    env.insert(QStringLiteral("VORNEL_TOUR_SOCKET"), socketPath());
    env.insert(QStringLiteral("VORNEL_TOUR_SEED_PORTS"), seedPorts);
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardOutputFile(logFile());
    process_->start(program_, {QStringLiteral("--dataDir=") + folder("data")});
    if (!process_->waitForStarted(10000)) return false;
    socket_ = std::make_unique<QLocalSocket>();
    return waitUntil(
               [&] {
                 if (!running()) return true;
                 socket_->connectToServer(socketPath());
                 return socket_->waitForConnected(200);
               },
               120000) &&
           running();
  }

  bool running() const { return process_ && process_->state() != QProcess::NotRunning; }

  // Sends one command and gives its answer ({"ok":false,"error":"gone"} when the app ended).
  QJsonObject ask(const QJsonArray& command, int limitMs = 60000) {
    if (!running() || socket_->state() != QLocalSocket::ConnectedState)
      return {{"ok", false}, {"error", QStringLiteral("gone")}};
    socket_->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    socket_->flush();
    QJsonObject reply{{"ok", false}, {"error", QStringLiteral("no answer")}};
    waitUntil(
        [&] {
          if (socket_->canReadLine()) {
            reply = QJsonDocument::fromJson(socket_->readLine()).object();
            return true;
          }
          socket_->waitForReadyRead(20);
          return !running();
        },
        limitMs);
    return reply;
  }

  // Closes the window as a person does and waits for the program's end.
  bool closeAndWait(int limitMs = 120000) {
    ask({QStringLiteral("close")});
    return waitUntil([&] { return !running(); }, limitMs);
  }

  // What went wrong with the process so far: a crash, a failing exit, a sanitizer's report.
  // A failing exit that is only the leak checker's own crash (see `leakCheckCrash`) is left to
  // that.
  QString faults() const {
    QString out;
    const QByteArray text = logText(round_);
    if (process_ && process_->state() == QProcess::NotRunning) {
      if (process_->exitStatus() == QProcess::CrashExit)
        out += QStringLiteral("crashed; ");
      else if (process_->exitCode() != 0 && leakCheckCrashIn(text).isEmpty())
        out += QStringLiteral("exit code %1; ").arg(process_->exitCode());
    }
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "runtime error:", "Segmentation fault", "terminate called"}) {
      const qsizetype at = text.indexOf(mark);
      if (at >= 0)
        out += QString::fromUtf8(text.mid(std::max<qsizetype>(0, at - 200), 3000)) +
               QStringLiteral("; ");
    }
    return out;
  }

  // The lines of the leak checker's own crash at the exit of this program or its worker, in
  // any round ("Tracer caught signal" while a library thread ends: the check died without a
  // verdict), else nothing. No leak was checked then: the tour's run as a whole is not passed
  // (CI's runner, tests/ci/lsan_tracer_retry, runs it once more).
  QByteArray leakCheckCrash() const {
    QByteArray out;
    for (int round = 1; round <= round_; ++round) out += leakCheckCrashIn(logText(round));
    return out;
  }

  // How often the program (or its worker) has written `mark` to its output since its start.
  int logCount(const QByteArray& mark) const { return int(logText(round_).count(mark)); }

  // The process id of the program's background worker (its child "bgworker"), else 0.
  qint64 workerPid() const {
    if (!running()) return 0;
    const QString proc = QStringLiteral("/proc/%1/task").arg(process_->processId());
    for (const QString& task : QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile children(proc + QLatin1Char('/') + task + QStringLiteral("/children"));
      if (!children.open(QIODevice::ReadOnly)) continue;
      for (const QByteArray& pid : children.readAll().simplified().split(' ')) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "bgworker")
          return pid.toLongLong();
      }
    }
    return 0;
  }

  // Kills the program at once (no exit of its own, no leak check).
  void kill() {
    if (running()) {
      process_->kill();
      process_->waitForFinished(10000);
    }
  }

 private:
  static QByteArray leakCheckCrashIn(const QByteArray& text) {
    QByteArray out;
    for (const QByteArray& line : text.split('\n'))
      if (line.startsWith("Tracer caught signal") ||
          line.contains("LeakSanitizer has encountered a fatal error"))
        out += line + '\n';
    return out.contains("Tracer caught signal") && out.contains("LeakSanitizer has") ? out
                                                                                     : QByteArray();
  }
  QByteArray logText(int round) const {
    QFile log(QDir(root_).filePath(QStringLiteral("vornel_%1.log").arg(round)));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
  }

  QString socketPath() const { return QDir(folder("runtime")).filePath(QStringLiteral("tour")); }

  QString name_, program_, root_;
  int round_ = 0;
  std::unique_ptr<QProcess> process_;
  std::unique_ptr<QLocalSocket> socket_;
};

}  // namespace tour
