/*
 * Passes app links between starts of the program over a local socket named after the data folder.
 * forwardToRunningInstance is the client side: it connects, writes one line and reports whether
 * the line went out. When it returns false the caller can go on to listen, whose server brings
 * each connection to onConnection, where the line becomes raiseRequested or linkReceived. Both
 * sides get the name from socketPathFor, so they meet only when the data folder and the runtime
 * folder resolve alike.
 */
#include "app/utilz/app_links_service.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

constexpr int kAppLinksConnectMs = 1000;
constexpr int kAppLinksWriteMs = 2000;

}  // namespace

std::optional<QString> AppLinksService::launchLinkFromArgs(const QStringList& args) {
  for (const QString& arg : args) {
    if (arg.startsWith(QLatin1Char('-'))) continue;
    const QUrl uri(arg, QUrl::StrictMode);
    // A one-letter scheme is taken for a drive letter: "C:/x" parses with the scheme "c" and is
    // skipped, as is "/usr/bin/x", which has no scheme.
    if (uri.isValid() && !uri.scheme().isEmpty() && !uri.isLocalFile() && uri.scheme().size() > 1) {
      return arg;
    }
  }
  return std::nullopt;
}

QString AppLinksService::socketPathFor(const QString& dataDir) {
  QString folder = QFileInfo(dataDir).canonicalFilePath();
  // canonicalFilePath is empty for a folder that does not exist, so the cleaned absolute path
  // stands in for it.
  if (folder.isEmpty()) folder = QDir::cleanPath(QDir(dataDir).absolutePath());
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty() || !QFileInfo(runtime).isDir()) runtime = QDir::tempPath();
  return runtime + QStringLiteral("/vornel-") +
         QString::fromStdString(secretFingerprint(folder.toStdString())) + QStringLiteral(".sock");
}

bool AppLinksService::forwardToRunningInstance(const QString& dataDir,
                                               const std::optional<QString>& link) {
  QLocalSocket socket;
  socket.connectToServer(socketPathFor(dataDir));
  if (!socket.waitForConnected(kAppLinksConnectMs)) return false;
  QByteArray message = link ? QByteArray("link ") + link->toUtf8() : QByteArray("raise");
  message += '\n';
  // The limit counts the prefix and the newline, so a link may take 8192 - 5 - 1 = 8186 UTF-8
  // bytes; a longer one is given up, but the window is still asked for.
  if (message.size() > kMaxMessageBytes) message = "raise\n";
  socket.write(message);
  if (!socket.waitForBytesWritten(kAppLinksWriteMs)) return false;
  socket.disconnectFromServer();
  // The disconnect may already be complete here, and waiting is valid only on a socket that is not
  // yet unconnected.
  if (socket.state() != QLocalSocket::UnconnectedState)
    socket.waitForDisconnected(kAppLinksWriteMs);
  return true;
}

AppLinksService::AppLinksService(std::optional<QString> launchLink, QObject* parent)
    : QObject(parent), launchLink_(std::move(launchLink)) {}

AppLinksService::~AppLinksService() = default;

bool AppLinksService::listen(const QString& dataDir) {
  const QString path = socketPathFor(dataDir);
  if (!server_) {
    server_ = new QLocalServer(this);
    // The access option applies to the socket that listen creates, so it has to be set before that
    // call.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &AppLinksService::onConnection);
  }
  if (server_->listen(path)) return true;
  // Nobody answered on it (the caller tried first): a socket left by an instance that ended.
  QLocalServer::removeServer(path);
  if (server_->listen(path)) return true;
  Qlog::log().warning(("[ALS] cannot serve app links: " + server_->errorString()).toStdString());
  return false;
}

QString AppLinksService::serverPath() const {
  return server_ ? server_->fullServerName() : QString();
}

void AppLinksService::onConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        // Text without a newline stays buffered for the next readyRead, until more than 8192 bytes
        // have piled up.
        if (socket->bytesAvailable() > kMaxMessageBytes) socket->abort();
        return;
      }
      const QByteArray raw = socket->readLine();
      socket->disconnectFromServer();
      if (raw.size() > kMaxMessageBytes) return;
      const QByteArray line = raw.trimmed();
      if (line == "raise") {
        emit raiseRequested();
      } else if (line.startsWith("link ")) {
        emit linkReceived(QString::fromUtf8(line.mid(5)));
      }
    });
  }
}
