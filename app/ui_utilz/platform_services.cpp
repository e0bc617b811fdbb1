/*
 * Implements the desktop file pickers and link opener, and the registry through which views reach
 * them. Pickers turn an empty dialog result into "nothing chosen". The opener checks a link or
 * file before passing it to a replaceable open function. Registration lists which kinds are
 * supported and fills the service slots that are still empty.
 */
#include "app/ui_utilz/platform_services.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QFileDialog>
#include <algorithm>

#include "app/notifications/local_notification.h"
#include "app/ui_utilz/attachment_share_sheet.h"
#include "app/ui_utilz/executable_files.h"
#include "core/utilz/qlog.h"

namespace {

// QFileDialog reports a cancelled dialog as an empty string; callers get nullopt instead. The
// multi-file picker needs no such step, as its empty list already says the same.
std::optional<QString> platformChosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return path;
}

}  // namespace

QStringList QtFilePicker::pickFiles(QWidget* parent, const QString& title, const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}

std::optional<QString> QtFilePicker::pickFile(QWidget* parent, const QString& title,
                                              const QString& filter) {
  return platformChosen(QFileDialog::getOpenFileName(parent, title, QString(), filter));
}

std::optional<QString> QtFilePicker::pickFolder(QWidget* parent, const QString& title) {
  return platformChosen(QFileDialog::getExistingDirectory(parent, title));
}

std::optional<QString> QtFilePicker::saveFileName(QWidget* parent, const QString& title,
                                                  const QString& suggestedName) {
  return platformChosen(QFileDialog::getSaveFileName(parent, title, suggestedName));
}

// An empty function selects QDesktopServices. The choice is made once here, so the open methods
// can call open_ without testing it.
DesktopUrlOpener::DesktopUrlOpener(std::function<bool(const QUrl&)> open)
    : open_(open ? std::move(open) : [](const QUrl& u) { return QDesktopServices::openUrl(u); }) {}

// Lower-casing makes the comparison independent of how the scheme was written. A URL without a
// scheme is refused, because the empty string is not in the list.
bool DesktopUrlOpener::isOpenableLink(const QUrl& url) {
  static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"),
                                   QStringLiteral("mailto"), QStringLiteral("tel")};
  return url.isValid() && schemes.contains(url.scheme().toLower());
}

// A missing path or a folder fails isFile(), so the blocked-type check decides only for existing
// files.
bool DesktopUrlOpener::isOpenableFile(const QString& path) {
  const QFileInfo info(path);
  // Whatever the desktop would run rather than show: programs, scripts and launchers.
  return info.isFile() && !ExecutableFiles::isBlocked(path);
}

bool DesktopUrlOpener::openUrl(const QUrl& url) {
  if (!isOpenableLink(url)) {
    // Only the scheme is logged, which keeps the address itself out of the log.
    Qlog::log().warning("[Platform] link not opened: scheme " + url.scheme().toStdString());
    return false;
  }
  return open_(url);
}

bool DesktopUrlOpener::openFile(const QString& path) {
  if (!isOpenableFile(path)) {
    Qlog::log().warning("[Platform] file not opened: it is missing or could run");
    return false;
  }
  // Calls open_ directly, since openUrl would refuse the "file" scheme. The path is made absolute
  // first, so the resulting URL does not depend on the working directory.
  return open_(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

// The registry is created on first use and then shared by every caller.
PlatformServices& PlatformServices::instance() {
  static PlatformServices registry;
  return registry;
}

// Entries are appended in call order with no check for duplicates.
void PlatformServices::add(PlatformServiceKind kind, const QString& key, bool supported) {
  entries_.push_back({kind, key, supported});
}

// A kind that was never added gives the same answer as one listed as unsupported: false.
bool PlatformServices::isSupported(PlatformServiceKind kind) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [kind](const auto& e) { return e.kind == kind && e.supported; });
}

// Assigning a fresh object clears the service slots along with the entries. A service that someone
// else still holds by shared pointer lives on.
void PlatformServices::reset() { *this = PlatformServices(); }

// The entries are added on every call, so calling this again without reset() lists each kind
// twice.
void registerPlatformServices(PlatformServices& registry) {
  using K = PlatformServiceKind;
  registry.add(K::appBadge, QStringLiteral("app_badge"), false);
  registry.add(K::appLinks, QStringLiteral("app_links"), true);
  registry.add(K::audioSession, QStringLiteral("audio_session"), true);
  registry.add(K::cryptoAcceleration, QStringLiteral("crypto_acceleration"), false);
  registry.add(K::filePicker, QStringLiteral("file_picker"), true);
  registry.add(K::fileSelector, QStringLiteral("file_selector"), true);
  registry.add(K::pushMessagingCore, QStringLiteral("push_messaging_core"), false);
  registry.add(K::pushMessaging, QStringLiteral("push_messaging"), false);
  registry.add(K::localNotifications, QStringLiteral("local_notifications"), true);
  registry.add(K::photoGallery, QStringLiteral("photo_gallery"), false);
  registry.add(K::videoPlayerMedia, QStringLiteral("video_player_media"), false);
  registry.add(K::videoPlayer, QStringLiteral("video_player"), true);
  registry.add(K::packageInfo, QStringLiteral("package_info"), true);
  registry.add(K::standardPaths, QStringLiteral("standard_paths"), true);
  registry.add(K::screenInfo, QStringLiteral("screen_info"), true);
  registry.add(K::shareSheet, QStringLiteral("share_sheet"), true);
  registry.add(K::preferences, QStringLiteral("preferences"), true);
  registry.add(K::urlLauncher, QStringLiteral("url_launcher"), true);
  registry.add(K::keepAwake, QStringLiteral("keep_awake"), false);
  registry.add(K::windowManager, QStringLiteral("window_manager"), true);
  // A slot that is already filled is kept, so a fake installed before registration survives it. To
  // replace a default afterwards, assign the slot directly.
  if (!registry.filePicker) registry.filePicker = std::make_shared<QtFilePicker>();
  if (!registry.urlOpener) registry.urlOpener = std::make_shared<DesktopUrlOpener>();
  if (!registry.notifications) registry.notifications = std::make_shared<LocalNotification>();
  // This slot holds a factory, so no player is created until someone calls it.
  if (!registry.videoPlayer) registry.videoPlayer = [] { return createSplashMediaPlayer(); };
  if (!registry.shareSheet) registry.shareSheet = std::make_shared<AttachmentShareSheet>();
}
