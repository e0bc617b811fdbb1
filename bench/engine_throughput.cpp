// Messages per second through the message engine: 1 KiB text messages on a combo 5 channel,
// from the outbound queue through the real crypto pool, the durable mirror, the send and the
// local copy, against the bare encryption of the same messages on the same pool in this run.
// The network side takes each message at once, so what is measured is the engine's own path.
//
// Ends with one `ratio` line. Argument: the number of messages (default 400).
#include <stdlib.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/crypto/crypto_isolate_manager.h"
#include "core/crypto/crypto_zaq.h"
#include "core/data/my_vessa.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/engine/proc_bg_msg_crypto_context.h"
#include "core/store_key/memory_store_key_provider.h"
#include "tests/core/async/run_task.h"

namespace {

using Steady = std::chrono::steady_clock;

// The network side: every message is taken at once.
class SinkNetwork : public NetworkSendAbstract {
 public:
  QCoro::Task<SendOutResult> sendOutDetailed(RelayMsgData) override {
    ++sent;
    co_return SendOutResult{SendOutDisposition::sent, {1}, 1, std::nullopt};
  }
  QCoro::Task<bool> sendOut(RelayMsgData msg) override {
    co_return (co_await sendOutDetailed(std::move(msg))).sent();
  }
  std::set<int64_t> getRouteRelayDbidsForChannel(int64_t) override { return {1}; }
  QCoro::Task<std::vector<vessa::Bytes>> getAttachmentChunks(int64_t, std::string,
                                                             AttachmentTransferCancelToken,
                                                             AttachmentProgress,
                                                             std::optional<int64_t>) override {
    co_return std::vector<vessa::Bytes>{};
  }
  int64_t sent = 0;
};

class QuietUi : public UISendAbstract {
 public:
  QCoro::Task<void> sendUI(int64_t, const MsgDataUI&) override { co_return; }
  QCoro::Task<void> relayConnectionStateUI(int64_t, RelayConnectionStatus,
                                           std::optional<vessa::DateTime>) override {
    co_return;
  }
  void sendUISentStatus(int64_t, int64_t, bool, std::optional<int64_t>) override {}
  void sendUIRelaySyncStart(int64_t, int64_t) override {}
  void sendUIRelaySyncDone(int64_t) override {}
  void sendUITotalMsgCount(int64_t, int64_t) override {}
  void sendRelayConnectionError(int64_t, RelayConnectionStatus) override {}
  void sendUIForceRefreshFcmToken(int64_t) override {}
  void beginBackgroundActivity(const std::string&, const std::string&,
                               const std::string&) override {}
  void updateBackgroundActivity(const std::string&, const std::string&) override {}
  void endBackgroundActivity(const std::string&, std::optional<std::string>) override {}
  bool isBgActivityIdle() const override { return true; }
};

class NoInbound : public ProcMsgInStepAbstract {
 public:
  QCoro::Task<InboundStepResult> procMsgInStep(InMsgData&) override {
    co_return InboundStepResult{true};
  }
  bool scheduleInboundRetry(const InMsgData&) override { return false; }
};

MsgData textMessage(int i, const std::string& me) {
  return MsgData(std::string(1024, 'a' + i % 26), MsgType::text, me,
                 MsgDataOptions{.timestamp = vessa::DateTime{1'700'000'000'000'000 + i * 1000}});
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 400;
  char tmpl[] = "/tmp/engine-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  double encryptRate = 0;
  double engineRate = 0;
  {
    auto store = vornel_test::runTask(
        MyVessa::init1(dir, vessa::Vessa(), nullptr, std::make_shared<MemoryStoreKeyProvider>()));
    store->init2();
    auto channel = ChannelData::blank({.name = "bench"});
    channel->zaq = std::make_shared<ZAQData>(5, 1);
    const int64_t dbid = store->addChannel(*channel)->dbid;

    auto crypto = std::make_shared<CryptoZaq>(std::make_shared<CryptoIsolateManager>());
    SinkNetwork net;
    QuietUi ui;
    NoInbound inbound;
    auto engine = ProcBgMsg::init(*store, net, ui, inbound, Clock::system(), crypto);
    engine->markLifecycleOnline();
    const std::string me = engine->myIdentifier();

    // Bare encryption of the same messages, one after the other, as the loop runs them.
    ProcBgMsgCryptoContext contexts(*store, store->ratchetStateManager());
    const auto context = contexts.buildMessageCryptoContext(dbid, true).cryptoContext;
    vornel_test::runTask(crypto->encrypt(textMessage(0, me).toMap(), context));  // pool start-up
    auto start = Steady::now();
    for (int i = 0; i < count; ++i)
      vornel_test::runTask(crypto->encrypt(textMessage(i, me).toMap(), context));
    encryptRate = count / std::chrono::duration<double>(Steady::now() - start).count();

    start = Steady::now();
    for (int i = 0; i < count; ++i)
      engine->procMsgOut(std::make_shared<OutMsgData>(dbid, textMessage(i, me)));
    vornel_test::runTask([](ProcBgMsg& e) -> QCoro::Task<bool> {
      while (e.loopRunning()) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
      co_return true;
    }(*engine));
    engineRate = net.sent / std::chrono::duration<double>(Steady::now() - start).count();
    std::printf("messages: %d sent: %lld\n", count, static_cast<long long>(net.sent));
    engine.reset();
    store->close();
  }
  std::filesystem::remove_all(dir);
  std::printf("encrypt only:      %.0f msg/s\n", encryptRate);
  std::printf("engine to network: %.0f msg/s\n", engineRate);
  std::printf("ratio engine/encrypt-only: %.3f (target >= 0.2)\n", engineRate / encryptRate);
  return 0;
}
