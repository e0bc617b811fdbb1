/*
 * Finds the store key for one data folder and brings keys from older places along. obtain first
 * moves the old worker file into configDir_, then, for a folder that holds a store, copies the
 * shared key to the folder's own entry, and last hands both providers to StoreKeySource. That
 * order matters: each step looks only where the step before it has put the key.
 */
#include "core/store_key/data_folder_store_key.h"

#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <filesystem>

#include "core/store_key/file_store_key_provider.h"
#include "core/store_key/keychain_store_key_provider.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace fs = std::filesystem;

// entry_ is computed from dataDir_, which works because dataDir_ is declared before it in the
// class; members are initialised in declaration order.
DataFolderStoreKey::DataFolderStoreKey(std::string dataDir, SecureFor secureFor, QString configDir,
                                       QString genericConfigDir)
    : dataDir_(std::move(dataDir)),
      secureFor_(std::move(secureFor)),
      configDir_(std::move(configDir)),
      genericConfigDir_(std::move(genericConfigDir)),
      entry_(entryFor(dataDir_)) {}

QString DataFolderStoreKey::entryFor(const std::string& dataDir) {
  // Makes different spellings of a path agree: "/data/a/" and "/data/x/../a" both become
  // "/data/a". Symbolic links are not resolved, so a link and its target get different entries.
  const QString path =
      QDir::cleanPath(QFileInfo(QString::fromStdString(dataDir)).absoluteFilePath());
  return QString::fromLatin1(kLegacyName) + QLatin1Char('-') +
         QString::fromStdString(secretFingerprint(path.toStdString()));
}

DataFolderStoreKey::SecureFor DataFolderStoreKey::keychain() {
  return [](const QString& entry) {
    return std::make_unique<KeychainStoreKeyProvider>(
        QString::fromLatin1(KeychainStoreKeyProvider::kService), entry);
  };
}

QString DataFolderStoreKey::defaultConfigDir() { return FileStoreKeyProvider::defaultDirectory(); }

QString DataFolderStoreKey::defaultGenericConfigDir() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

std::string DataFolderStoreKey::describe() const {
  return secureFor_(entry_)->describe() + " and " +
         FileStoreKeyProvider(configDir_, entry_).describe();
}

// Any box file counts: a store sealed under the shared key of older versions.
bool DataFolderStoreKey::holdsStore() const {
  // With an error code the iterator does not throw: a missing or unreadable folder ends the loop
  // and counts as holding no store.
  std::error_code ec;
  for (fs::directory_iterator it(dataDir_, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".vessa") return true;
  return false;
}

void DataFolderStoreKey::moveLegacyWorkerFile() const {
  const QString oldDir = QDir(genericConfigDir_).filePath(QString::fromLatin1(kLegacyWorkerDir));
  // Without this check both providers would name the same file, the keys would compare equal, and
  // the unlink below would delete the only copy.
  if (QDir::cleanPath(oldDir) == QDir::cleanPath(configDir_)) return;
  FileStoreKeyProvider old(oldDir, QString::fromLatin1(kLegacyName));
  FileStoreKeyProvider moved(configDir_, QString::fromLatin1(kLegacyName));
  const std::optional<StoreKey> key = old.loadNow();
  if (!key) return;
  // The old file is removed only once the same key is known to be in the new place. If a run stops
  // between save and unlink, the next one finds equal keys and just removes the old file.
  if (const std::optional<StoreKey> there = moved.loadNow()) {
    if (!(*there == *key)) {
      Qlog::log().warning("[StoreKey] " + old.describe() + " differs from " + moved.describe() +
                          "; both are kept.");
      return;
    }
  } else {
    moved.saveNow(*key);
  }
  ::unlink(old.path().toStdString().c_str());
  Qlog::log().info("[StoreKey] The store key of " + old.describe() + " moved to " +
                   moved.describe() + ".");
}

QCoro::Task<void> DataFolderStoreKey::takeOverLegacyKey(StoreKeyProvider& secure,
                                                        StoreKeyProvider& file) {
  bool secureAnswers = true;
  try {
    // A key of the folder's own, in either place, ends the takeover, so a shared key never
    // competes with it.
    if (co_await secure.load()) co_return;
  } catch (const StoreKeyUnavailable&) {
    secureAnswers = false;
  }
  if (co_await file.load()) co_return;

  std::optional<StoreKey> key;
  std::string from;
  if (secureAnswers) {
    try {
      // The credential store is asked for the shared entry only if it answered above, which spares
      // a second wait for one that is silent.
      auto legacy = secureFor_(QString::fromLatin1(kLegacyName));
      key = co_await legacy->load();
      if (key) from = legacy->describe();
    } catch (const StoreKeyUnavailable&) {
    }
  }
  if (!key) {
    FileStoreKeyProvider legacy(configDir_, QString::fromLatin1(kLegacyName));
    key = co_await legacy.load();
    if (key) from = legacy.describe();
  }
  if (!key) co_return;
  // The target follows the first answer of the credential store, not the place where the shared
  // key was found: a key from the old file still goes into the credential store if that answers.
  StoreKeyProvider& to = secureAnswers ? secure : file;
  co_await to.save(*key);
  Qlog::log().info("[StoreKey] The store key that older versions shared between data folders (" +
                   from + ") is now also kept in " + to.describe() + ".");
}

QCoro::Task<ObtainedStoreKey> DataFolderStoreKey::obtain() {
  moveLegacyWorkerFile();
  std::unique_ptr<StoreKeyProvider> secure = secureFor_(entry_);
  FileStoreKeyProvider file(configDir_, entry_);
  // Must run before StoreKeySource, which may make a new key; the existing store was sealed under
  // the shared one and would not open with it.
  if (holdsStore()) co_await takeOverLegacyKey(*secure, file);
  co_return co_await StoreKeySource(*secure, file).obtain();
}
