// The fallback store-key provider: one file in the user's configuration directory (never the
// data directory), readable and writable only by the user (mode 0600). Used when no secure
// credential store answers. The file holds the 32 key bytes.
//
// A file that other users could read or write, that belongs to another user, or that is not
// a regular file (a symbolic link included) is refused, never used or repaired. A kept key is
// never replaced. The file is written under a temporary name made with O_EXCL and mode 0600
// and then linked into place, so a half-written key file never appears.
#pragma once

#include <QtCore/QString>

#include "core/store_key/store_key_provider.h"

class FileStoreKeyProvider : public StoreKeyProvider {
 public:
  static constexpr const char* kFileName = "store-key";

  explicit FileStoreKeyProvider(QString directory = defaultDirectory(),
                               QString fileName = QString::fromLatin1(kFileName));
  // The application's configuration directory (AppConfigLocation, under XDG_CONFIG_HOME).
  static QString defaultDirectory();

  QCoro::Task<std::optional<StoreKey>> load() override;
  QCoro::Task<void> save(StoreKey key) override;
  std::string describe() const override;

  QString path() const;

  // The file work of load and save, synchronous.
  std::optional<StoreKey> loadNow() const;
  void saveNow(const StoreKey& key) const;

 private:
  QString directory_;
  QString fileName_;
};
