// Outgoing messages per second through the connection state (channel lookup, the pool's send
// rule, the relay client's unary call on the worker's event loop) to the test relay on
// loopback, next to bare blocking gRPC unary calls of the same size to the same relay in the
// same run. Rounds alternate between the two; the medians are compared.
//   ratio relay_send: connection-state rate / raw rate (target >= 0.5)
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <QtCore/QCoreApplication>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/relay_bench_support.h"
#include "core/gen/proto/vornel.grpc.pb.h"
#include "core/utilz/qlog.h"
#include "tests/core/proc/fakes/recording_proc_msg.h"
#include "tests/core/proc/fakes/recording_ui_send.h"

namespace {

using relay_bench::kPayloadBytes;
using relay_bench::kToken;
using relay_bench::run;

constexpr int kMessages = 2000;
constexpr int kRounds = 5;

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Qlog::setLog(Qlog::logErrorsOnly());
  int status = 0;
  {
    relay_bench::RelayBenchSetup setup("relay-send");
    ConnState& conn = *setup.conn;
    const int64_t channelDbid = setup.channelDbid;
    vornel_test::RecordingProcMsg engine;
    vornel_test::RecordingUISend ui;
    setup.connect(engine, ui);
    RawSender raw(setup.relay.target());

    // Warm both paths once.
    run(relay_bench::sendThroughConnState(conn, channelDbid, kMessages));
    raw.sendAll();

    const auto [connRate, rawRate] = relay_bench::alternateRounds(
        kRounds, kMessages,
        {"connection state",
         [&] { return run(relay_bench::sendThroughConnState(conn, channelDbid, kMessages)); }},
        {"raw gRPC", [&] { return raw.sendAll(); }}, status);
    std::printf("connection state: %.0f msg/s (median of %d x %d, %zu bytes)\n", connRate, kRounds,
                kMessages, kPayloadBytes);
    std::printf("raw gRPC unary:   %.0f msg/s\n", rawRate);
    std::printf("ratio relay_send: %.2f (target >= 0.5)\n", connRate / rawRate);
  }
  return status;
}
