// Outgoing messages per second through the connection state (channel lookup, the pool's send
// rule, the relay client's unary call on the worker's event loop) to the test relay on
// loopback, next to bare blocking gRPC unary calls of the same size to the same relay in the
// same run. Rounds alternate between the two; the medians are compared.
//   ratio relay_send: connection-state rate / raw rate (target >= 0.5)
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <stdlib.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bloc/conn_state.h"
#include "core/data/my_vessa.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/gen/proto/vornel.grpc.pb.h"
#include "core/store_key/memory_store_key_provider.h"
#include "core/utilz/qlog.h"
#include "relay/test_relay_server.h"
#include "tests/core/proc/fakes/recording_proc_conn.h"
#include "tests/core/proc/fakes/recording_proc_msg.h"
#include "tests/core/proc/fakes/recording_ui_send.h"
#include "vessa/vessa_impl.h"

namespace {

constexpr int kMessages = 2000;
constexpr int kRounds = 5;
constexpr size_t kPayloadBytes = 1024;  // an encrypted text message with its chain overhead
constexpr const char* kToken = "bench-token";

void spinUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 20000) throw std::runtime_error("timed out waiting");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

template <typename T>
T run(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

QCoro::Task<int> sendThroughConnState(ConnState& conn, int64_t channelDbid) {
  const vessa::Bytes payload(kPayloadBytes, 0x5a);
  int sent = 0;
  for (int i = 0; i < kMessages; ++i) {
    const SendOutResult result = co_await conn.sendOutDetailed(RelayMsgData(channelDbid, payload));
    if (result.sent()) ++sent;
  }
  co_return sent;
}

// A second member of the relay, registered on a channel of its own, sending with the bare stub.
class RawSender {
 public:
  explicit RawSender(const std::string& target)
      : stub_(messaging::MessagingService::NewStub(
            grpc::CreateChannel(target, grpc::InsecureChannelCredentials()))) {
    messaging::RegisterRequest request;
    request.set_user_uuid("raw-user");
    request.set_auth_token(kToken);
    request.add_channel_subscriptions()->set_uuid("raw-channel");
    messaging::RegisterResponse response;
    grpc::ClientContext context;
    context.AddMetadata("authorization", kToken);
    if (!stub_->RegisterClient(&context, request, &response).ok() || !response.success() ||
        response.channels_size() != 1)
      throw std::runtime_error("raw registration failed");
    message_.set_from_rly_user_id(response.relay_client_id());
    message_.set_to_rly_chan_id(response.channels(0));
    message_.set_data(std::string(kPayloadBytes, 'Z'));
  }

  int sendAll() {
    int sent = 0;
    for (int i = 0; i < kMessages; ++i) {
      grpc::ClientContext context;
      context.AddMetadata("authorization", kToken);
      context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
      messaging::SendResponse response;
      if (stub_->SendMessage(&context, message_, &response).ok() && response.error().empty())
        ++sent;
    }
    return sent;
  }

 private:
  std::unique_ptr<messaging::MessagingService::Stub> stub_;
  messaging::Message message_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Qlog::setLog(Qlog::logErrorsOnly());
  vornel_test::TestRelayServer relay(
      vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kToken});

  char tmpl[] = "/tmp/relay-send-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  int status = 0;
  {
    auto store = run(
        MyVessa::init1(dir, vessa::Vessa(), nullptr, std::make_shared<MemoryStoreKeyProvider>()));
    store->init2();
    auto relayRecord = store->addRelay(
        RelayData(-1, "bench", "127.0.0.1", relay.port(), kToken, 60, "bench-user"));
    auto poolRecord = RelayPoolData::blank("bench", RelayMode::single);
    poolRecord.relayDbIdList = {relayRecord->dbid};
    auto pool = store->addRelayPool(poolRecord);
    auto channelRecord = ChannelData::blank({.name = "bench"});
    channelRecord->relayPoolDbid = pool->dbid;
    const int64_t channelDbid = store->addChannel(*channelRecord)->dbid;

    auto conn = run(ConnState::initFromStorage(*store));
    vornel_test::RecordingProcConn loop;
    vornel_test::RecordingProcMsg engine;
    vornel_test::RecordingUISend ui;
    conn->init2(&loop, &engine, &ui);
    spinUntil([&] { return conn->onlineRelayDbids().size() == 1; });
    RawSender raw(relay.target());

    // Warm both paths once.
    run(sendThroughConnState(*conn, channelDbid));
    raw.sendAll();

    std::vector<double> connRates, rawRates;
    for (int round = 0; round < kRounds; ++round) {
      QElapsedTimer timer;
      timer.start();
      const int sentConn = run(sendThroughConnState(*conn, channelDbid));
      const double connSeconds = timer.nsecsElapsed() / 1e9;
      timer.restart();
      const int sentRaw = raw.sendAll();
      const double rawSeconds = timer.nsecsElapsed() / 1e9;
      if (sentConn != kMessages || sentRaw != kMessages) {
        std::fprintf(stderr, "round %d: sent %d through the connection state, %d raw of %d\n",
                     round, sentConn, sentRaw, kMessages);
        status = 1;
      }
      connRates.push_back(kMessages / connSeconds);
      rawRates.push_back(kMessages / rawSeconds);
      std::printf("round %d: connection state %.0f msg/s, raw gRPC %.0f msg/s\n", round,
                  connRates.back(), rawRates.back());
    }
    const double connRate = median(connRates), rawRate = median(rawRates);
    std::printf("connection state: %.0f msg/s (median of %d x %d, %zu bytes)\n", connRate, kRounds,
                kMessages, kPayloadBytes);
    std::printf("raw gRPC unary:   %.0f msg/s\n", rawRate);
    run(conn->closeAllRelays());
    conn.reset();
    store.reset();
    vessa::Vessa().close();
    std::printf("ratio relay_send: %.2f (target >= 0.5)\n", connRate / rawRate);
  }
  std::filesystem::remove_all(dir);
  return status;
}
