// A store seeded with an ultra pool over two test relays made by a test orchestrator (the
// active relay ends in a day and a half, the warm one is reserved), and the orchestrator's
// answers to the rotation that falls due half a day later: it starts the warm relay and
// reserves a new one.
#pragma once

#include <memory>
#include <string>

#include "core/async/clock.h"
#include "core/data/my_vessa.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/record_time.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "relay/test_orchestrator_server.h"
#include "tests/core/relay/relay_test_support.h"

namespace vornel_test {

struct UltraPoolSeed {
  int64_t orchDbid = -1, active = -1, warm = -1, poolDbid = -1, channelDbid = -1;
};

inline vessa::DateTime inDays(const Clock& clock, double days) {
  vessa::DateTime t = RecordTime::localFromMillis(clock.nowMs());
  t.micros += static_cast<int64_t>(days * 86'400'000'000.0);
  return t;
}

// `channel` joins the pool; the relays are named "o-1" (active) and "o-2" (warm).
inline UltraPoolSeed seedUltraPool(MyVessa& store, const Clock& clock, const TestOrchPki& pki,
                                   int orchestratorPort, int activePort, int warmPort,
                                   ChannelData channel) {
  UltraPoolSeed seed;
  seed.orchDbid = store
                      .addOrchestrator(OrchestratorData(
                          -1, "o", std::nullopt, "127.0.0.1", orchestratorPort, "o-uuid", false,
                          pki.ca.der, pki.adminClient.der, pki.adminClient.key.pkcs8Der(),
                          std::nullopt, std::nullopt, true, vessa::DateTime{}))
                      ->dbid;
  auto addRelay = [&](int port, const std::string& id, const std::string& actualState,
                      vessa::DateTime advertisedUntil) {
    RelayData r(-1, id, "127.0.0.1", port, kRelayToken, 60, "user-1");
    r.tlsMode = "insecure";  // the test relays are plaintext; activation keeps a set mode
    RelayOrchData orch(seed.orchDbid, id, "ultra");
    orch.actualState = actualState;
    orch.advertisedUntil = advertisedUntil;
    orch.certExpiresAt = inDays(clock, 20);
    r.orch = orch;
    return store.addRelay(r)->dbid;
  };
  seed.active = addRelay(activePort, "o-1", "running", inDays(clock, 1.5));
  seed.warm = addRelay(warmPort, "o-2", "reserved", inDays(clock, 8));
  auto record = RelayPoolData::blank("ultra", RelayMode::orchUltra);
  record.relayDbIdList = {seed.active, seed.warm};
  OrchUltraModeData state(seed.orchDbid);
  state.targetPoolSize = 2;
  state.activeRelayDbid = seed.active;
  state.nextRelayDbids = {seed.warm};
  RelayPoolModeData modeData;
  modeData.orchUltra = state;
  record.relayModeData = modeData;
  seed.poolDbid = store.addRelayPool(record)->dbid;
  channel.relayPoolDbid = seed.poolDbid;
  seed.channelDbid = store.addChannel(channel)->dbid;
  return seed;
}

inline void scriptRotation(TestOrchestratorServer& orchestrator, const TestOrchPki& pki,
                           const Clock& clock) {
  relayorch::v1::Relay started;
  started.set_relay_id("o-2");
  started.set_actual_state("running");
  started.mutable_advertised_until()->set_seconds(clock.nowMs() / 1000 + 10 * 86'400);
  orchestrator.script("ActivateRelay", [started](const auto&, auto* response) {
    response->CopyFrom(started);
    return grpc::Status::OK;
  });
  relayorch::v1::Relay reserved;
  reserved.set_relay_id("o-3");
  reserved.set_listen_host("127.0.0.1");
  reserved.set_listen_port(1);
  reserved.set_ca_cert_pem(pki.ca.pem);
  reserved.set_client_cert_pem(pki.adminClient.pem);
  reserved.set_client_key_pem(pki.adminClient.key.pkcs8Pem());
  orchestrator.script("ReserveRelay", [reserved](const auto&, auto* response) {
    response->CopyFrom(reserved);
    return grpc::Status::OK;
  });
}

}  // namespace vornel_test
