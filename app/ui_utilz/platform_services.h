// The platform services the application reaches, in one registry: the host registers them at
// start (`registerPlatformServices`), views reach them only through `PlatformServices::instance()`
// and tests put fakes in it. Entries keep the host's registration order; the ones this desktop
// does not have are listed as unsupported.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "splash_video/splash_media_player.h"

class LocalNotification;
class QWidget;

enum class PlatformServiceKind {
  appBadge,
  appLinks,
  audioSession,
  cryptoAcceleration,
  filePicker,
  fileSelector,
  pushMessagingCore,
  pushMessaging,
  localNotifications,
  photoGallery,
  videoPlayerMedia,
  videoPlayer,
  packageInfo,
  standardPaths,
  screenInfo,
  shareSheet,
  preferences,
  urlLauncher,
  keepAwake,
  windowManager,
};

struct PlatformServiceEntry {
  PlatformServiceKind kind;
  QString key;
  bool supported;
};

// File pickers: none when the user cancels.
class FilePickerService {
 public:
  virtual ~FilePickerService() = default;
  // Several files; `filter` in QFileDialog's form ("Images (*.png *.jpg)"), empty: any type.
  virtual QStringList pickFiles(QWidget* parent, const QString& title,
                                const QString& filter = QString()) = 0;
  // One file; `filter` as for `pickFiles`.
  virtual std::optional<QString> pickFile(QWidget* parent, const QString& title,
                                          const QString& filter = QString()) = 0;
  virtual std::optional<QString> pickFolder(QWidget* parent, const QString& title) = 0;
  virtual std::optional<QString> saveFileName(QWidget* parent, const QString& title,
                                              const QString& suggestedName) = 0;
};

// Opens links and files with the desktop's default application. Only http, https, mailto and
// tel links open; executables, scripts and launchers never do.
class UrlOpenerService {
 public:
  virtual ~UrlOpenerService() = default;
  virtual bool openUrl(const QUrl& url) = 0;
  virtual bool openFile(const QString& path) = 0;
};

// Hands files to other applications; returns when the user closed the sheet. `text` is its title.
class ShareSheetService {
 public:
  virtual ~ShareSheetService() = default;
  virtual void shareFiles(const QStringList& paths, const QString& text) = 0;
};

// The desktop's own forms of the services (QFileDialog, QDesktopServices; the share sheet is
// AttachmentShareSheet).
class QtFilePicker final : public FilePickerService {
 public:
  QStringList pickFiles(QWidget* parent, const QString& title,
                        const QString& filter = QString()) override;
  std::optional<QString> pickFile(QWidget* parent, const QString& title,
                                  const QString& filter) override;
  std::optional<QString> pickFolder(QWidget* parent, const QString& title) override;
  std::optional<QString> saveFileName(QWidget* parent, const QString& title,
                                      const QString& suggestedName) override;
};

class DesktopUrlOpener final : public UrlOpenerService {
 public:
  // What actually opens (QDesktopServices::openUrl unless a test replaces it).
  explicit DesktopUrlOpener(std::function<bool(const QUrl&)> open = {});
  bool openUrl(const QUrl& url) override;
  bool openFile(const QString& path) override;
  static bool isOpenableLink(const QUrl& url);
  static bool isOpenableFile(const QString& path);

 private:
  std::function<bool(const QUrl&)> open_;
};

class PlatformServices {
 public:
  static PlatformServices& instance();

  void add(PlatformServiceKind kind, const QString& key, bool supported);
  const std::vector<PlatformServiceEntry>& entries() const { return entries_; }
  bool isSupported(PlatformServiceKind kind) const;
  // Back to empty (tests).
  void reset();

  std::shared_ptr<FilePickerService> filePicker;
  std::shared_ptr<UrlOpenerService> urlOpener;
  std::shared_ptr<LocalNotification> notifications;
  SplashMediaPlayerFactory videoPlayer;
  std::shared_ptr<ShareSheetService> shareSheet;

 private:
  std::vector<PlatformServiceEntry> entries_;
};

// Registers every platform service, in the host's order.
void registerPlatformServices(PlatformServices& registry);
