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
#include <QtNetwork/QTcpSocket>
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

inline bool portTaken(int port) {
  QTcpSocket probe;
  probe.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
  return probe.waitForConnected(300);
}

// The relays of the first-run seed (seed_relays.txt: "name host port token" a line), started
// as scripts/run starts them: plaintext, on the seed's ports, with the seed's tokens. Stopping
// them drops every message they kept; a new start numbers from 1 again.
class SeedRelays {
 public:
  SeedRelays(QString program, const QString& seedFile, QString logDir)
      : program_(std::move(program)), logDir_(std::move(logDir)) {
    QFile seeds(seedFile);
    if (!seeds.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : seeds.readAll().split('\n')) {
      const QList<QByteArray> f = line.simplified().split(' ');
      if (f.size() == 4) relays_.push_back({QString::fromUtf8(f[0]), f[2].toInt(), f[3]});
    }
  }
  ~SeedRelays() { stop(); }

  bool read() const { return !relays_.empty(); }
  // The seed's ports that something else already listens on.
  QStringList taken() const {
    QStringList out;
    for (const Relay& r : relays_)
      if (portTaken(r.port)) out << r.name + QLatin1Char(':') + QString::number(r.port);
    return out;
  }
  // Starts every relay and waits until each takes connections.
  bool start(int round) {
    for (Relay& r : relays_) {
      QStringList args{QStringLiteral("--tls=insecure"),
                       QStringLiteral("--port=") + QString::number(r.port)};
      if (r.token != "-") args << QStringLiteral("--token=") + QString::fromUtf8(r.token);
      r.process = std::make_unique<QProcess>();
      r.process->setStandardOutputFile(QDir(logDir_).filePath(
          QStringLiteral("relay_%1_%2.log").arg(r.name).arg(round)));
      r.process->setProcessChannelMode(QProcess::MergedChannels);
      r.process->start(program_, args);
      if (!r.process->waitForStarted(10000)) return false;
    }
    for (const Relay& r : relays_)
      if (!waitUntil([&] { return portTaken(r.port); }, 30000)) return false;
    return true;
  }
  void stop() {
    for (Relay& r : relays_)
      if (r.process && r.process->state() != QProcess::NotRunning) r.process->terminate();
    for (Relay& r : relays_)
      if (r.process && !r.process->waitForFinished(10000)) r.process->kill();
    for (Relay& r : relays_) r.process.reset();
  }

 private:
  struct Relay {
    QString name;
    int port = 0;
    QByteArray token;
    std::unique_ptr<QProcess> process;
  };
  QString program_, logDir_;
  std::vector<Relay> relays_;
};

// One user's `vornel`: its own home, configuration, data and runtime folders (nothing of the
// real home is touched, no session bus is reached), started on its data folder as scripts/run
// starts it, with the control channel on a socket in its runtime folder.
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

  bool start() {
    ++round_;
    for (const char* sub : {"home", "config", "data-home", "cache", "runtime", "data"})
      QDir().mkpath(folder(sub));
    QFile::setPermissions(folder("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), folder("home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder("config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder("data-home"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder("cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder("runtime"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    env.insert(QStringLiteral("VORNEL_TOUR_SOCKET"), socketPath());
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
  QString faults() const {
    QString out;
    QFile log(logFile());
    const QByteArray text = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    // The leak checker's own crash at exit ("Tracer caught signal" while a library thread ends)
    // gives no verdict on the program: as the CI's runner does for test programs, a failing exit
    // that is only that, with no report, is no fault of the program.
    const bool tracerDied = text.contains("\nTracer caught signal") &&
                            text.contains("LeakSanitizer has encountered a fatal error");
    if (process_ && process_->state() == QProcess::NotRunning) {
      if (process_->exitStatus() == QProcess::CrashExit)
        out += QStringLiteral("crashed; ");
      else if (process_->exitCode() != 0 && !tracerDied)
        out += QStringLiteral("exit code %1; ").arg(process_->exitCode());
    }
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                             "Segmentation fault", "terminate called"}) {
      const qsizetype at = text.indexOf(mark);
      if (at >= 0)
        out += QString::fromUtf8(text.mid(std::max<qsizetype>(0, at - 200), 3000)) +
               QStringLiteral("; ");
    }
    return out;
  }

 private:
  QString socketPath() const { return QDir(folder("runtime")).filePath(QStringLiteral("tour")); }

  QString name_, program_, root_;
  int round_ = 0;
  std::unique_ptr<QProcess> process_;
  std::unique_ptr<QLocalSocket> socket_;
};

}  // namespace tour
