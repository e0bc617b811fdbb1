// The desktop's app-links service: the link that launched the application and the links that
// arrive while it runs. A second start of the program on the same data folder hands its link
// (or, without one, a request to raise the window) to the running instance over a local socket
// and exits; instances on different data folders run side by side.
//
// The socket lives in $XDG_RUNTIME_DIR (else the temporary folder), is named by the fingerprint
// of the canonical data folder, and only its user may connect. A message is one line: "link
// <uri>" or "raise", at most 8 KiB; anything longer or else is dropped.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

class QLocalServer;

class AppLinksService : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kMaxMessageBytes = 8 * 1024;

  // The launch link: the first argument that is not an option ("-...") and parses as a URI with
  // a scheme.
  static std::optional<QString> launchLinkFromArgs(const QStringList& args);
  // The socket of the instance that owns `dataDir`.
  static QString socketPathFor(const QString& dataDir);
  // Hands `link` (or a raise request) to the instance running on `dataDir`. True when one took
  // it; the caller then exits.
  static bool forwardToRunningInstance(const QString& dataDir, const std::optional<QString>& link);

  AppLinksService(std::optional<QString> launchLink, QObject* parent = nullptr);
  ~AppLinksService() override;

  // Starts serving later links for `dataDir`, removing a socket left by an instance that is gone.
  bool listen(const QString& dataDir);
  QString serverPath() const;

  const std::optional<QString>& initialLink() const { return launchLink_; }

 signals:
  void linkReceived(const QString& link);
  void raiseRequested();

 private:
  void onConnection();

  std::optional<QString> launchLink_;
  QLocalServer* server_ = nullptr;
};
