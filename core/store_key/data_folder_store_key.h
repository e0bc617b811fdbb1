// The store key of one data folder: where it is kept, and the move of a key from the places that
// older versions used.
//
// Every data folder has a key of its own, named after the folder (`entryFor`): the secure
// credential store's entry and the key file "store-key-<16 hex digits>" in the application's
// configuration directory, the digits the SHA-256 fingerprint of the folder's absolute path. Two
// data folders therefore never find each other's key; a folder that is moved finds its key
// again only back at its old path.
//
// Older versions kept one key for every data folder: the entry "store-key" and the file
// "store-key" in the configuration directory named after the executable (for the background
// worker ".../bgworker"). At start-up such a file is moved into the application's
// configuration directory, still as "store-key". A data folder that already holds a store and
// has no key of its own takes that key over (it was sealed under it): it is copied to the
// folder's own place, secure store first. The shared key stays where it is, since every data
// folder of the old layout was sealed under it. A data folder without a store never takes it.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <string>

#include "core/store_key/store_key_source.h"

class DataFolderStoreKey {
 public:
  static constexpr const char* kLegacyName = "store-key";
  // The configuration directory name under which the background worker kept the key before
  // the programs named themselves.
  static constexpr const char* kLegacyWorkerDir = "bgworker";

  // The secure credential store's provider for an entry name.
  using SecureFor = std::function<std::unique_ptr<StoreKeyProvider>(const QString& entry)>;

  // `configDir`: the application's configuration directory; `genericConfigDir`: the folder
  // above the configuration directories of every program (XDG_CONFIG_HOME).
  DataFolderStoreKey(std::string dataDir, SecureFor secureFor = keychain(),
                     QString configDir = defaultConfigDir(),
                     QString genericConfigDir = defaultGenericConfigDir());

  // The key of this data folder: its own, a taken-over one, or a new one (StoreKeySource).
  QCoro::Task<ObtainedStoreKey> obtain();
  std::string describe() const;

  // "store-key-" and the fingerprint of the folder's absolute, cleaned path.
  static QString entryFor(const std::string& dataDir);
  static SecureFor keychain();
  static QString defaultConfigDir();
  static QString defaultGenericConfigDir();

 private:
  bool holdsStore() const;
  void moveLegacyWorkerFile() const;
  QCoro::Task<void> takeOverLegacyKey(StoreKeyProvider& secure, StoreKeyProvider& file);

  std::string dataDir_;
  SecureFor secureFor_;
  QString configDir_;
  QString genericConfigDir_;
  QString entry_;
};
