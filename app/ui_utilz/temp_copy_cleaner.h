// The one owner of the deletions of decrypted temporary copies (the files the background worker
// writes into the data folder's "tmp" for sharing, opening and saving). Views hand a copy over
// and may go; the cleaner deletes it after the delay on its clock, or at once, and runs every
// pending deletion when the application closes (`runAllPending`). It deletes only regular files
// that lie directly inside the folder it was given; anything else is left alone.
#pragma once

#include <QtCore/QString>
#include <chrono>
#include <map>
#include <memory>

class Clock;
class TimerHandle;

class TempCopyCleaner {
 public:
  static constexpr std::chrono::milliseconds kShareDeleteDelay{60'000};

  static TempCopyCleaner& instance();

  // The data folder's "tmp" (without it: the application's, once known; until then nothing is
  // deleted) and the clock of the delays.
  void configure(const QString& tmpFolder, Clock* clock);
  QString tmpFolder() const { return tmpFolder_; }

  // Deletes the copy `delay` from now (a second schedule of the same path keeps the first).
  void scheduleDelete(const QString& path, std::chrono::milliseconds delay = kShareDeleteDelay);
  // Deletes the copy now (a pending deletion of it is dropped). True when nothing is left at
  // the path; false for a path outside the folder or a file that could not be deleted.
  bool deleteNow(const QString& path);
  // Deletes every copy whose deletion is pending (application close).
  void runAllPending();
  size_t pendingCount() const { return pending_.size(); }
  // Back to empty, pending deletions dropped (tests).
  void resetForTests();

 private:
  // Unconfigured: the application's data folder and clock, once it has them.
  void ensureConfigured();
  bool insideFolder(const QString& path);

  QString tmpFolder_;
  Clock* clock_ = nullptr;
  std::map<QString, std::unique_ptr<TimerHandle>> pending_;
};
