// Two UI sides around sharing, each over the real background worker on its own data folder: a
// relay that carries side A's chat space "Harbour" and a share relay that keeps packages. This
// process runs one side (`startHere`); the other runs in the driver program (`startDriver`).
#pragma once

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/data/my_vessa_fixture.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/ui_side_driver/ui_side_driver_client.h"
#include "tests/relay/test_relay_server.h"

namespace vornel_test {

class ShareTwoSidesFixture : public AppStateFixture {
  std::string token_;  // before the relay that is made with it

 public:
  explicit ShareTwoSidesFixture(const char* relayToken) : token_(relayToken) {
    char tmpl[] = "/tmp/share-sides-XXXXXX";
    root = ::mkdtemp(tmpl);
    for (const char* side : {"a", "b"}) {
      std::filesystem::create_directories(root / side / "data");
      std::filesystem::create_directories(root / side / "keys");
    }
  }
  ~ShareTwoSidesFixture() override { std::filesystem::remove_all(root); }

  std::filesystem::path dir(const char* side, const char* what) { return root / side / what; }

  // A's store holds the chat space `name` (with `uuid` when given) on the relay, B's store
  // nothing; gives the chat space's dbid on A.
  int64_t seedStores(const std::string& name = "Harbour",
                     std::optional<std::string> uuid = std::nullopt) {
    std::string userA;
    withWorkerStore(dir("a", "data"), dir("a", "keys"),
                    [&](MyVessa& store) { userA = store.appSettingsData()->myself->user->uuid; });
    auto harbour = ChannelData::blank({.name = name, .uuid = std::move(uuid)});
    harbour->me = std::make_shared<SomebodyData>(-1, userA);
    const int64_t onA = seedWorkerStore(dir("a", "data"), dir("a", "keys"), relay.port(), token_,
                                        "user-a", *harbour);
    withWorkerStore(dir("b", "data"), dir("b", "keys"),
                    [](MyVessa& store) { removeStoreSeed(store); });
    return onA;
  }
  QStringList shareArgs() const {
    return {QStringLiteral("--share-relay"), QString::fromStdString(shareRelay.target())};
  }
  // The driver program as the given side, once its start-up ended well.
  std::unique_ptr<UiSideDriverClient> startDriver(
      const char* side,
      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    auto driver = std::make_unique<UiSideDriverClient>(
        QStringList{QStringLiteral(VORNEL_BGWORKER_PATH),
                    QString::fromStdString(dir(side, "data").string()),
                    QString::fromStdString(dir(side, "keys").string())} +
            shareArgs(),
        environment);
    EXPECT_TRUE(driver->started());
    EXPECT_EQ(driver->askUntil("init?", "init",
                               [](const std::string& s) { return s != "init false ok"; }),
              "init true ok");
    return driver;
  }
  // This process as the given side, over its own worker.
  void startHere(const char* side) {
    options.launcher = nullptr;
    options.workerProcess.program = QStringLiteral(VORNEL_BGWORKER_PATH);
    options.workerProcess.arguments =
        QStringList{QStringLiteral("--store-key-dir"),
                    QString::fromStdString(dir(side, "keys").string())} +
        shareArgs();
    state().args[QStringLiteral("dataDir")] = QString::fromStdString(dir(side, "data").string());
    state().configure(options);
    auto init = startTask(state().init());
    ASSERT_TRUE(spinUntil([&] { return init->ended(); }));
    ASSERT_FALSE(state().fatalError) << state().fatalError->toStdString();
  }

  TestRelayServer relay{TestRelayOptions{"127.0.0.1", 0, std::nullopt, token_}};
  TestRelayServer shareRelay{};
  std::filesystem::path root;
};

}  // namespace vornel_test
