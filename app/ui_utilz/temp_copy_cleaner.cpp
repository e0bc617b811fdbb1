/*
 * Deletes temporary copies after a delay, on request, or when the application quits. Each pending
 * path owns a timer handle, and all three routes end in the same delete step. That step checks the
 * location and file type again, because either may have changed since scheduling.
 */
#include "app/ui_utilz/temp_copy_cleaner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <cerrno>
#include <cstring>

#include "app/bloc/app_state.h"
#include "core/async/clock.h"
#include "core/utilz/qlog.h"
#include "core/utilz/user_text.h"

TempCopyCleaner& TempCopyCleaner::instance() {
  static TempCopyCleaner cleaner;
  // The quit hook is connected once, on the first call, and only if the application object exists
  // by then.
  static const bool hooked = [] {
    // Nothing decrypted outlives the application.
    if (auto* app = QCoreApplication::instance())
      QObject::connect(app, &QCoreApplication::aboutToQuit, [] { cleaner.runAllPending(); });
    return true;
  }();
  (void)hooked;
  return cleaner;
}

void TempCopyCleaner::ensureConfigured() {
  if (!tmpFolder_.isEmpty()) return;
  AppState& state = AppState::instance();
  // Without a data folder nothing is stored, so a later call tries again.
  if (state.dataDir.isEmpty()) return;
  configure(state.dataDir + QStringLiteral("/tmp"), &state.clock());
}

void TempCopyCleaner::configure(const QString& tmpFolder, Clock* clock) {
  tmpFolder_ = tmpFolder.isEmpty() ? QString() : QDir::cleanPath(tmpFolder);
  clock_ = clock;
}

// The parent folder must equal the temporary folder exactly: with "/d/tmp", "/d/tmp/a.png" passes
// and "/d/tmp/x/a.png" does not.
bool TempCopyCleaner::insideFolder(const QString& path) {
  ensureConfigured();
  if (tmpFolder_.isEmpty() || path.isEmpty()) return false;
  const QFileInfo info(path);
  return QDir::cleanPath(info.absolutePath()) == tmpFolder_ && info.fileName() != ".." &&
         info.fileName() != ".";
}

void TempCopyCleaner::scheduleDelete(const QString& path, std::chrono::milliseconds delay) {
  if (!insideFolder(path)) {
    Qlog::log().warning("[TEMP-CLEAN] not a temporary copy, left alone");
    return;
  }
  // A path already waiting keeps its first timer; the new delay is ignored.
  if (pending_.count(path)) return;
  Clock& clock = clock_ ? *clock_ : Clock::system();
  pending_[path] = clock.singleShot(delay, [this, path] { deleteNow(path); });
}

bool TempCopyCleaner::deleteNow(const QString& path) {
  // Dropping the handle cancels its timer; the clocks allow this inside the timer's own call.
  pending_.erase(path);
  if (!insideFolder(path)) return false;
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  // lstat looks at a symbolic link itself, so the regular-file test below refuses links. A file
  // that is already gone counts as deleted.
  if (::lstat(native.constData(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) {
    Qlog::log().warning("[TEMP-CLEAN] not a regular file, left alone");
    return false;
  }
  if (::unlink(native.constData()) != 0) {
    Qlog::log().error(std::string("[TEMP-CLEAN] cannot delete a temporary copy: ") +
                      std::strerror(errno));
    return false;
  }
  Qlog::log().trace("[TEMP-CLEAN] deleted " + userPathLogForm(path.toStdString()));
  return true;
}

void TempCopyCleaner::runAllPending() {
  // The paths are copied first because deleteNow erases from pending_, which would invalidate the
  // iteration.
  std::vector<QString> paths;
  for (const auto& [path, handle] : pending_) paths.push_back(path);
  for (const QString& path : paths) deleteNow(path);
}

void TempCopyCleaner::resetForTests() {
  pending_.clear();
  tmpFolder_.clear();
  clock_ = nullptr;
}
