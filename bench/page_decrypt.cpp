// The newest page of 20 messages of a channel of 100,000 received messages, decrypted at a cold
// start (the store reopened, nothing in memory; the store's own page read is timed apart and
// reported), against 20 decryptions of the same messages
// through the crypto pool with their keys already derived, in the same run. Then the same page
// read again in the same run of the engine, and the same two reads with one and with ten
// undecryptable messages in the page: the first read of an undecryptable message replays the
// sender's chain from counter 0 (to tell a stale checkpoint from a broken message) and the
// engine remembers what it found, so a later read does not replay again.
//
// The history is built as the live receiving path leaves it (the receiver's chain stepped to
// every counter, published keys applied at their counters, checkpoints as it keeps them); only
// the newest messages are encrypted, older records hold filler bytes that no page read opens.
//
// Ends with one `ratio` line per case. Argument: the number of messages (default 100000).
#include <stdlib.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/crypto_isolate_manager.h"
#include "core/crypto/crypto_zaq.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/records/msg_data_enc.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/engine/proc_bg_msg_crypto_context.h"
#include "bench/engine_bench_seams.h"
#include "core/store_key/memory_store_key_provider.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/ratchet_engine.h"
#include "core/zaq/ratchet_state_manager.h"
#include "core/zaq/zaq_key_schedule.h"
#include "tests/core/async/run_task.h"

namespace {

using Steady = std::chrono::steady_clock;
constexpr int kPage = 20;
constexpr int kRuns = 5;
const std::string kUuid = "be9c5a1e-0000-4000-8000-00000000beef";
const std::string kPeer = "peerpeerpeerpeerpeerpeer";

std::unique_ptr<MyVessa> openStore(const std::string& dir,
                                   const std::shared_ptr<MemoryStoreKeyProvider>& keys) {
  auto store = vornel_test::runTask(MyVessa::init1(dir, vessa::Vessa(), nullptr, keys));
  store->init2();
  return store;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int64_t total = argc > 1 ? std::atoll(argv[1]) : 100000;
  char tmpl[] = "/tmp/page-decrypt-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  auto keys = std::make_shared<MemoryStoreKeyProvider>();
  auto crypto = std::make_shared<CryptoZaq>(std::make_shared<CryptoIsolateManager>());
  vornel_bench::SinkNetwork net;
  vornel_bench::QuietUi ui;

  int64_t channel = -1;
  std::vector<std::pair<vessa::Bytes, CryptoContext>> derived;  // the page, keys at hand
  {
    auto store = openStore(dir, keys);
    auto c = ChannelData::blank({.name = "bench", .uuid = kUuid});
    c->zaq = std::make_shared<ZAQData>(5, 1);
    channel = store->addChannel(*c)->dbid;
    const ZAQData& zaq = *store->channelDataMap().at(channel)->zaq;
    const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(&zaq);
    const vessa::Bytes root = ZaqKeySchedule::deriveRootKey(&zaq, kUuid);
    auto sender = RatchetEngine::initializeFromRoot(zaq, kUuid, root, kPeer);
    auto receiver = RatchetEngine::initializeFromRoot(zaq, kUuid, root, kPeer);
    auto& boxes = store->msgBoxManager();
    const auto start = Steady::now();
    for (int64_t n = 1; n <= total; ++n) {
      const RatchetAdvanceResult sent = RatchetEngine::advanceSending(zaq, *sender);
      const RatchetAdvanceResult got = RatchetEngine::advanceReceiving(zaq, n, *receiver);
      if (sent.newPublicKey) RatchetEngine::applyRemoteAsymmetricRatchet(zaq, *sent.newPublicKey, *receiver);
      vessa::Bytes bytes(120, static_cast<uint8_t>(n));
      if (n > total - kPage) {
        const MsgData msg("message " + std::to_string(n), MsgType::text, kPeer,
                          MsgDataOptions{.timestamp = vessa::DateTime{1'760'000'000'000'000 + n}});
        bytes = vornel_test::runTask(crypto->encrypt(
            msg.toMap(), ProcBgMsgCryptoContext::ratchetKeyedContext(zaq, kUuid, true, profile, n,
                                                                     sent.messageKey, true)));
        derived.emplace_back(bytes, ProcBgMsgCryptoContext::ratchetKeyedContext(
                                        zaq, kUuid, false, profile, n, got.messageKey, false));
      }
      vornel_test::runTask(boxes.storeMessage(channel, std::move(bytes), n, kPeer, 1, n));
    }
    store->ratchetStateManager().save(receiver);
    std::printf("history of %lld messages built in %.1f s\n", static_cast<long long>(total),
                std::chrono::duration<double>(Steady::now() - start).count());
    store->close();
    vessa::Vessa().close();
  }

  // 20 decryptions with their keys already derived.
  std::vector<double> baseline;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Steady::now();
    for (const auto& [bytes, context] : derived)
      vornel_test::runTask(crypto->decrypt(bytes, context));
    baseline.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }

  // A cold start: the store reopened, the newest page read and decrypted; then the same page
  // read again by the same engine.
  struct PageTimes {
    double firstMs = 0;
    double againMs = 0;
  };
  std::vector<double> readMs;
  auto coldPage = [&](int expectFailed) {
    std::vector<double> first;
    std::vector<double> again;
    for (int run = 0; run < kRuns; ++run) {
      auto store = openStore(dir, keys);
      auto engine = ProcBgMsg::init(*store, net, ui, Clock::system(), crypto);
      const auto start = Steady::now();
      auto page = vornel_test::runTask(store->msgBoxManager().getRecentMsgsEnc(channel, kPage));
      const auto read = Steady::now();
      readMs.push_back(std::chrono::duration<double, std::milli>(read - start).count());
      for (std::vector<double>* times : {&first, &again}) {
        const auto from = Steady::now();
        auto shown = vornel_test::runTask(engine->decryptStoredMsgs(channel, page));
        times->push_back(std::chrono::duration<double, std::milli>(Steady::now() - from).count());
        const auto failed = std::count_if(shown.begin(), shown.end(), [](const MsgData& m) {
          return m.type() == MsgType::decrypt_error;
        });
        if (shown.size() != static_cast<size_t>(kPage) || failed != expectFailed)
          std::printf("unexpected page: %zu entries, %ld failed\n", shown.size(),
                      static_cast<long>(failed));
      }
      engine.reset();
      store->close();
      vessa::Vessa().close();
    }
    return PageTimes{vornel_bench::median(first), vornel_bench::median(again)};
  };
  // Undecryptable messages as the newest of the page (the history's counters go on).
  int64_t stored = total;
  auto addUndecryptable = [&](int count) {
    auto store = openStore(dir, keys);
    for (int i = 0; i < count; ++i) {
      ++stored;
      vornel_test::runTask(store->msgBoxManager().storeMessage(
          channel, vessa::Bytes(120, static_cast<uint8_t>(i)), stored, kPeer, 1, stored));
    }
    store->close();
    vessa::Vessa().close();
  };
  const double base = vornel_bench::median(baseline);
  const PageTimes cold = coldPage(0);
  addUndecryptable(1);
  const PageTimes oneBroken = coldPage(1);
  addUndecryptable(9);
  const PageTimes tenBroken = coldPage(10);
  std::filesystem::remove_all(dir);

  std::printf("store's page read (first box open):          %.2f ms\n",
              vornel_bench::median(readMs));
  std::printf("20 decryptions, keys derived:                %.2f ms\n", base);
  std::printf("%-44s %10s %10s\n", "page of 20 at a cold start", "first ms", "again ms");
  std::printf("%-44s %10.2f %10.2f\n", "  every message decrypts", cold.firstMs, cold.againMs);
  std::printf("%-44s %10.2f %10.2f\n", "  one undecryptable", oneBroken.firstMs, oneBroken.againMs);
  std::printf("%-44s %10.2f %10.2f\n", "  ten undecryptable", tenBroken.firstMs, tenBroken.againMs);
  std::printf("ratio cold page decrypt/derived decrypt: %.2f (target <= 5)\n", cold.firstMs / base);
  std::printf(
      "ratio page read again, one undecryptable/every message decrypts: %.2f (target <= 5)\n",
      oneBroken.againMs / cold.againMs);
  std::printf(
      "ratio page read again, ten undecryptable/every message decrypts: %.2f (target <= 5)\n",
      tenBroken.againMs / cold.againMs);
  return 0;
}
