// One user's folders for a start of the real entry in a process of its own (a ui_side_driver
// --entry, or the start-up bench's child): data, store key, configuration (XDG_CONFIG_HOME) and
// runtime (XDG_RUNTIME_DIR) folders, and the preparation that the two-user test and the
// start-up bench give a folder before a start.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/bloc/app_init_prefs.h"
#include "core/data/my_vessa.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/relay_data.h"
#include "core/store_key/file_store_key_provider.h"
#include "tests/core/async/run_task.h"
#include "vessa/vessa_impl.h"

namespace vornel_test {

struct UserFolder {
  std::filesystem::path root;

  std::filesystem::path data() const { return root / "data"; }
  std::filesystem::path keys() const { return root / "keys"; }
  std::filesystem::path config() const { return root / "config"; }
  std::filesystem::path runtime() const { return root / "runtime"; }

  // Empties the folder and makes its sub-folders (the runtime one readable by the user only).
  void make() const {
    std::filesystem::remove_all(root);
    for (const auto& dir : {data(), keys(), config(), runtime()})
      std::filesystem::create_directories(dir);
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
  }

  // Opens the store as the worker does (no worker may hold it), runs `use`, closes it. The first
  // open imports the first-run seed.
  template <typename F>
  void withStore(F use) const {
    auto provider = std::make_shared<FileStoreKeyProvider>(QString::fromStdString(keys().string()));
    auto store =
        runTask(MyVessa::init1(data().string(), vessa::Vessa(), nullptr, std::move(provider)));
    store->init2();
    use(*store);
    store->close();
    store.reset();
    vessa::Vessa().close();
  }

  // The store as a first run leaves it, with the seed's two relays (in name order) on the given
  // loopback ports reached with `token` and the first run over; preferences that skip the
  // start-up video's wait and the change log, with the saved window `width`. Gives whether the
  // store took every change.
  bool prepare(int port1, int port2, const std::string& token, int width) const {
    bool ok = true;
    withStore([&](MyVessa& store) {
      std::vector<std::shared_ptr<RelayData>> relays;
      for (const auto& [dbid, relay] : store.relayDataMap())
        relays.push_back(std::make_shared<RelayData>(*relay));
      std::sort(relays.begin(), relays.end(),
                [](const auto& x, const auto& y) { return x->name < y->name; });
      ok = relays.size() == 2;
      for (size_t i = 0; i < relays.size(); ++i) {
        relays[i]->port = i == 0 ? port1 : port2;
        relays[i]->authToken = token;
        ok = store.storeRelay(relays[i]) && ok;
      }
      auto settings = std::make_shared<AppSettingsData>(*store.appSettingsData());
      settings->isFirstRun = false;
      ok = store.storeAppSettings(settings) && ok;
    });
    // Where the program keeps them: its name under XDG_CONFIG_HOME.
    AppInitPrefs::setStorePath(
        QString::fromStdString((config() / "vornel" / "app_init_prefs.ini").string()));
    AppInitPrefs& prefs = AppInitPrefs::instance();
    prefs.init();
    prefs.setLastSplashVideoTS(QDateTime::currentMSecsSinceEpoch());
    prefs.setLastShownChangeLogVersion();
    prefs.setWindowSize(width, 800);
    prefs.sync();
    AppInitPrefs::setStorePath({});
    return ok;
  }
};

}  // namespace vornel_test
