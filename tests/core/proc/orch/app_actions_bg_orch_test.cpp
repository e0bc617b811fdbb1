// The orchestrator actions against test orchestrators over real mutual TLS, on a real store
// and connection state: the read-only refusal, provisioning and reservation into relay
// records, an answer without TLS material, activation, destruction, the retry at the hosting
// node of a global router, the renewal after a resume, and relays remembered for destruction
// across a restart.
#include "core/proc/orch/app_actions_bg_orch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "core/bloc/conn_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/record_time.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "core/proc/orch/orch_relay_mapping.h"
#include "core/relay/pem_codec.h"
#include "core/relay/relay_state.h"
#include "core/relay/relay_target.h"
#include "relay/test_orchestrator_server.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

namespace v1 = relayorch::v1;
using vornel_test::runTask;
using vornel_test::TestOrchestratorServer;
using vornel_test::TestOrchPki;
using Outcome = AppActionsBGOrch::Outcome;

// A function-local static builds the keys once, on first use. Each test server made from pki() and
// each orchestrator stored by addOrch then share one CA and one client certificate, which the
// mutual TLS handshake needs.
const TestOrchPki& pki() {
  static const TestOrchPki p = vornel_test::makeOrchPki();
  return p;
}

// What the scripts saw, filled on gRPC threads.
struct Seen {
  // Guards the fields below. `create` and `reserve` have no accessor, so a test that reads them
  // must take this lock itself, as the scripts write them on another thread.
  std::mutex mutex;
  std::vector<std::string> relayIds;
  v1::CreateRelayRequest create;
  v1::ReserveRelayRequest reserve;
  void add(const std::string& id) {
    std::lock_guard lock(mutex);
    relayIds.push_back(id);
  }
  // Returns a copy made under the lock, so a test can compare it while a script may still be
  // adding ids.
  std::vector<std::string> ids() {
    std::lock_guard lock(mutex);
    return relayIds;
  }
};

// The fixture can restart the app side inside a test with stopAll() and startAll(). The clock, the
// server and the recording vectors are not rebuilt, so a stored orchestrator still points at a
// live port afterwards and recorded values carry over.
class AppActionsBGOrchTest : public MyVessaTest {
 protected:
  AppActionsBGOrchTest() { startAll(); }
  ~AppActionsBGOrchTest() override { stopAll(); }

  void startAll() {
    // Has to come first, because the next two lines dereference the store.
    start();
    conn = runTask(ConnState::initFromStorage(*store, clock));
    actions = std::make_unique<AppActionsBGOrch>(*store, *conn, hooks(), clock);
  }
  void stopAll() {
    // Reverse of startAll(): the actions were built from the connection state and the store, and
    // the connection state from the store, so each goes before what it was given.
    actions.reset();
    conn.reset();
    stop();
  }

  // The lambdas capture only `this` and look up `store` and `conn` when called, so a set made
  // after a restart works on the new objects. Tests also call single hooks directly to add or
  // remove a relay without involving an orchestrator.
  AppActionsBGOrch::Hooks hooks() {
    AppActionsBGOrch::Hooks h;
    h.addRelayToDBOnly = [this](RelayData relay) -> QCoro::Task<int64_t> {
      // The store comes first because it assigns the dbid. The stored object itself is then handed
      // to the RelayState, so the store and the connection state refer to one record. A store that
      // refuses the relay gives -1 and no state is added.
      auto stored = store->addRelay(relay);
      if (!stored) co_return -1;
      auto state = std::make_shared<RelayState>(stored, clock);
      co_await conn->addRelay(state);
      co_return stored->dbid;
    };
    h.removeRelay = [this](int64_t dbid) -> QCoro::Task<bool> {
      // Records only removals that go through this hook, which lets a test tell whether an action
      // removed a relay locally or left it alone.
      removedLocally.push_back(dbid);
      // The live state goes before the row, so no state is left behind whose row is already
      // deleted.
      co_await conn->delRelay(dbid);
      store->deleteRelay(dbid);
      co_return true;
    };
    h.connectRelay = [this](int64_t dbid) { connected.push_back(dbid); };
    h.sendRelayDataToUI = [this] { ++uiUpdates; };
    return h;
  }

  int64_t addOrch(const std::string& name, int port, bool globalRouter = false,
                  bool readOnly = false) {
    // The -1 stands for a record that is not stored yet; the returned id is the one to use. A
    // read-only orchestrator keeps its client certificate and lacks only the private key.
    OrchestratorData o(-1, name, std::nullopt, "127.0.0.1", port, name + "-uuid", globalRouter,
                       pki().ca.der, pki().adminClient.der,
                       readOnly ? std::optional<vessa::Bytes>() : pki().adminClient.key.pkcs8Der(),
                       std::nullopt, std::nullopt, true, vessa::DateTime{});
    return actions->addOrchestrator(o);
  }

  // An answer with the full TLS material.
  static v1::Relay answer(const std::string& relayId) {
    // Tests start from this complete answer and clear single fields to get an incomplete one. The
    // PEM texts come from pki(), so the stored DER can be compared with the same source.
    v1::Relay r;
    r.set_relay_id(relayId);
    r.set_listen_host("127.0.0.1");
    r.set_listen_port(7443);
    r.set_ca_cert_pem(pki().ca.pem);
    r.set_client_cert_pem(pki().adminClient.pem);
    r.set_client_key_pem(pki().adminClient.key.pkcs8Pem());
    return r;
  }
  // Scripts a method to answer `relay`, recording the relay id asked for.
  void answerWith(TestOrchestratorServer& server, const std::string& method, v1::Relay relay,
                  std::shared_ptr<Seen> seen = nullptr) {
    // Both captures are by value, so the script keeps its own answer and shares ownership of
    // `seen` even after the caller's locals are gone.
    server.script(method, [relay, seen](const auto& request, auto* response) {
      if (seen) {
        std::lock_guard lock(seen->mutex);
        // The casts pick out the request type, so one helper serves both methods. Any other
        // request matches neither cast and leaves the record untouched.
        if (auto* c = dynamic_cast<const v1::CreateRelayRequest*>(&request)) seen->create = *c;
        if (auto* r = dynamic_cast<const v1::ReserveRelayRequest*>(&request)) seen->reserve = *r;
      }
      // CopyFrom needs both messages to be of the same type, so this helper suits only methods
      // that answer with a v1::Relay.
      response->CopyFrom(relay);
      return grpc::Status::OK;
    });
  }
  // Scripts DestroyRelay (or another method with a relay id) to answer `status`.
  static void statusFor(TestOrchestratorServer& server, const std::string& method,
                        grpc::StatusCode code, std::shared_ptr<Seen> seen) {
    server.script(method, [code, seen](const auto& request, auto*) {
      // Reflection finds the id by field name, because the requests of the destroy, renew and
      // activate methods are different types. A request without such a field is not recorded.
      const auto* field = request.GetDescriptor()->FindFieldByName("relay_id");
      if (field) seen->add(request.GetReflection()->GetString(request, field));
      // The text "scripted" is what later tests expect to find in the Outcome when an action
      // passes on the message of the status.
      return code == grpc::StatusCode::OK ? grpc::Status::OK : grpc::Status(code, "scripted");
    });
  }

  // at() throws for a relay that is gone, so tests that expect a removal ask for count(dbid)
  // instead.
  std::shared_ptr<RelayData> relayOf(int64_t dbid) { return store->relayDataMap().at(dbid); }
  // A stored relay of `orch` with a companion, as provisioning leaves it.
  int64_t orchRelay(int64_t orch, const std::string& id, const std::string& relayClass = "std",
                    std::optional<vessa::DateTime> certExpires = std::nullopt,
                    std::optional<std::pair<std::string, int>> directNode = std::nullopt,
                    const std::string& actualState = "running") {
    RelayData r(-1, id, "127.0.0.1", 7443, "", 0, "user");
    RelayOrchData o(orch, id, relayClass);
    o.actualState = actualState;
    o.certExpiresAt = certExpires;
    if (directNode) {
      o.nodeDirectHost = directNode->first;
      o.nodeDirectPort = directNode->second;
    }
    r.orch = o;
    // Goes through the hook and not through an orchestrator, so the setup adds no call to the
    // server's record. The relay gets both a row and a connection state, as the actions expect.
    return runTask(hooks().addRelayToDBOnly(r));
  }
  vessa::DateTime inDays(int64_t days) {
    auto t = RecordTime::localFromMillis(clock.nowMs());
    // DateTime counts microseconds, and a day has 86'400'000'000 of them, so inDays(3) adds
    // 259'200'000'000. A negative count gives a date in the past. The base is the virtual clock,
    // the same one the actions use.
    t.micros += days * 86'400'000'000;
    return t;
  }

  VirtualClock clock;
  std::unique_ptr<ConnState> conn;
  std::unique_ptr<AppActionsBGOrch> actions;
  TestOrchestratorServer server{pki()};
  std::vector<int64_t> removedLocally, connected;
  int uiUpdates = 0;
};

TEST_F(AppActionsBGOrchTest, ReadOnlyAndUnknownOrchestratorsAreRefusedWithoutTraffic) {
  // The port is that of a running server, so the empty call list checked below shows that the
  // refusal comes before any request and not from a failed connection.
  const int64_t ro = addOrch("ro", server.port(), false, /*readOnly=*/true);
  const std::string text =
      "Orchestrator \"ro\" is read-only; import its connection package with client credentials "
      "to ";
  EXPECT_EQ(runTask(actions->pingOrchestrator(ro)), (Outcome{false, text + "ping it."}));
  // Provisioning and reservation report a refusal as dbid -1, while the other actions return an
  // Outcome with a text.
  EXPECT_EQ(runTask(actions->provisionOrchRelay(ro, "std")).first, -1);
  EXPECT_EQ(runTask(actions->reserveOrchRelay(ro, "ultra", inDays(7))).first, -1);
  // Activation, destruction and renewal take a relay id and reach the orchestrator through the
  // relay's companion, so a stored relay is needed to get as far as the read-only check.
  const int64_t relay = orchRelay(ro, "r-1");
  EXPECT_EQ(runTask(actions->activateOrchRelay(relay)),
            (Outcome{false, text + "activate relays."}));
  EXPECT_EQ(runTask(actions->destroyOrchRelay(relay)), (Outcome{false, text + "destroy relays."}));
  EXPECT_EQ(runTask(actions->renewOrchRelayCerts(relay)),
            (Outcome{false, text + "renew relay certificates."}));
  EXPECT_EQ(runTask(actions->pingOrchestrator(99)), (Outcome{false, "Orchestrator not found"}));
  EXPECT_EQ(runTask(actions->provisionOrchRelay(99, "std")).first, -1);
  EXPECT_EQ(runTask(actions->activateOrchRelay(12345)), (Outcome{false, "Relay not found"}));
  // Has to stay above the successful ping below, which does reach the server.
  EXPECT_TRUE(server.calls().empty());

  // A reachable one answers the ping and is seen now.
  const int64_t rw = addOrch("rw", server.port());
  EXPECT_EQ(runTask(actions->pingOrchestrator(rw)), (Outcome{true, std::nullopt}));
  // Exact equality works because the time comes from the virtual clock.
  EXPECT_EQ(store->orchestratorDataMap().at(rw)->lastSeenAt,
            RecordTime::localFromMillis(clock.nowMs()));
}

TEST_F(AppActionsBGOrchTest, ProvisionAndReserveMapTheAnswerIntoAStoredRelay) {
  const int64_t orch = addOrch("o", server.port());
  auto seen = std::make_shared<Seen>();
  v1::Relay made = answer("abcdef0123456789");
  // With no listen host and port 0, the address has to come from the endpoint.
  // "[2001:db8::7]:7443" is split at the last part into host "2001:db8::7", without brackets, and
  // port 7443.
  made.clear_listen_host();
  made.set_listen_port(0);
  made.set_endpoint("[2001:db8::7]:7443");
  made.set_relay_class("std");
  made.set_actual_state("running");
  // An empty node id has to be stored as no node at all, which the check on nodeId below confirms.
  made.set_node_id("");
  made.mutable_advertised_until()->set_seconds(1'800'000'000);
  made.mutable_advertised_until()->set_nanos(999'000'000);  // only whole seconds are kept
  made.set_notify_host("n.example");
  made.set_notify_port(9);
  answerWith(server, "CreateRelay", made, seen);

  auto [dbid, map] = runTask(actions->provisionOrchRelay(orch, "std", std::string("")));
  ASSERT_GE(dbid, 0);
  ASSERT_TRUE(map);
  auto relay = relayOf(dbid);
  EXPECT_EQ(RelayData::fromMap(*map).dbid, dbid);
  // The name takes the class and the first eight characters of the id, so "abcdef0123456789" gives
  // "std-abcdef01". A shorter id is used whole, as "ultra-xyz" shows further down.
  EXPECT_EQ(relay->name, "std-abcdef01");  // an empty alias names it by class and id
  EXPECT_EQ(relay->host, "2001:db8::7");
  EXPECT_EQ(relay->port, 7443);
  // The relay client's target builder puts the IPv6 host into brackets.
  EXPECT_EQ(relayDialTarget(relay->host, relay->port).target->target, "ipv6:[2001:db8::7]:7443");
  EXPECT_EQ(relay->tlsMode, "ca");
  EXPECT_EQ(relay->caCertDer, pki().ca.der);
  EXPECT_EQ(relay->clientKeyPkcs8, pki().adminClient.key.pkcs8Der());
  EXPECT_TRUE(relay->notifySupported);
  EXPECT_EQ(relay->authToken, "");
  ASSERT_TRUE(relay->orch);
  EXPECT_EQ(relay->orch->orchRelayId, "abcdef0123456789");
  EXPECT_EQ(relay->orch->desiredState, "active");
  EXPECT_EQ(relay->orch->actualState, "running");
  EXPECT_FALSE(relay->orch->nodeId);
  EXPECT_EQ(relay->orch->advertisedUntil, RecordTime::localFromMillis(1'800'000'000'000));
  EXPECT_TRUE(conn->relayState(dbid));
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->create.owner_id(), store->appSettingsData()->orchOwnerId);
    // Without this check, an owner id missing both in the settings and in the request would pass
    // as equal.
    EXPECT_FALSE(seen->create.owner_id().empty());
    EXPECT_EQ(seen->create.relay_class(), "std");
  }

  // Reservation: "reserved" whatever the orchestrator says; the until-date in whole seconds.
  v1::Relay held = answer("xyz");
  // Deliberately not "reserved", so the stored state can only come from the reservation itself.
  held.set_actual_state("running");
  answerWith(server, "ReserveRelay", held, seen);
  const vessa::DateTime until = inDays(7);
  auto [reserved, _] = runTask(actions->reserveOrchRelay(orch, "ultra", until));
  ASSERT_GE(reserved, 0);
  EXPECT_EQ(relayOf(reserved)->name, "ultra-xyz");
  EXPECT_EQ(relayOf(reserved)->orch->actualState, "reserved");
  EXPECT_EQ(conn->relayState(reserved)->status, RelayConnectionStatus::reserved);
  {
    std::lock_guard lock(seen->mutex);
    // The integer division drops the milliseconds, matching a request that carries whole seconds
    // and zero nanos.
    EXPECT_EQ(seen->reserve.reserved_until().seconds(), RecordTime::toMillis(until) / 1000);
    EXPECT_EQ(seen->reserve.reserved_until().nanos(), 0);
  }
  EXPECT_EQ(store->orchestratorDataMap().at(orch)->lastSeenAt,
            RecordTime::localFromMillis(clock.nowMs()));
}

TEST_F(AppActionsBGOrchTest, AnAnswerWithoutTlsMaterialIsDestroyedAndNothingIsStored) {
  const int64_t orch = addOrch("o", server.port());
  v1::Relay bare = answer("no-key");
  // Only the key is missing, which the error text must reflect as ca=true, cert=true, key=false.
  bare.clear_client_key_pem();
  answerWith(server, "CreateRelay", bare);
  auto destroyed = std::make_shared<Seen>();
  statusFor(server, "DestroyRelay", grpc::StatusCode::OK, destroyed);
  // Comparing sizes keeps the check independent of what the base fixture may have stored.
  const size_t relaysBefore = store->relayDataMap().size();

  std::vector<vessa::Map> replies;
  OrchProvisionRelayCmd cmd(5, orch, "std", "");
  // Sent as a command, the failure must come back as one reply with the command's id 5. A direct
  // call throws instead, as the reservation in the next test does.
  runTask(
      actions->orchProvisionRelayCmd(cmd, [&](const IsoCmd& m) { replies.push_back(m.toMap()); }));
  ASSERT_EQ(replies.size(), 1u);
  auto reply = OrchProvisionRelayResult::fromMap(replies[0]);
  EXPECT_EQ(reply.id, 5);
  EXPECT_EQ(reply.relayDbid, -1);
  EXPECT_FALSE(reply.relay);
  EXPECT_EQ(reply.error,
            "Orchestrator did not return required TLS certificate material (ca=true, "
            "cert=true, key=false). Relay server may not have PKI enabled.");
  EXPECT_EQ(store->relayDataMap().size(), relaysBefore);
  EXPECT_EQ(destroyed->ids(), std::vector<std::string>{"no-key"});
  // DestroyRelay answered OK, so there is nothing to retry later.
  EXPECT_TRUE(store->orchPendingDestroys().empty());
}

TEST_F(AppActionsBGOrchTest, AGivenUpRelayIsRememberedWhileUnreachableAndDestroyedAfterARestart) {
  const int64_t orch = addOrch("o", server.port());
  v1::Relay bare = answer("lost");
  bare.clear_ca_cert_pem();
  answerWith(server, "ReserveRelay", bare);
  auto destroyed = std::make_shared<Seen>();
  // The relay cannot be given back now, so both ids have to be kept for a later attempt.
  statusFor(server, "DestroyRelay", grpc::StatusCode::UNAVAILABLE, destroyed);
  EXPECT_THROW(runTask(actions->reserveOrchRelay(orch, "ultra", inDays(7))), OrchRelayStateError);
  const int64_t warm = orchRelay(orch, "warm-1", "ultra");
  runTask(actions->discardOrchRelay(warm));
  EXPECT_EQ(destroyed->ids(), (std::vector<std::string>{"lost", "warm-1"}));
  // The two entries differ: "lost" was never stored as a relay, while "warm-1" still has a row
  // that must stay until the orchestrator confirms.
  EXPECT_EQ(store->orchPendingDestroys().size(), 2u);
  EXPECT_TRUE(removedLocally.empty());

  // After this only what the store has written is left, so the retry below proves that the pending
  // entries were persisted.
  stopAll();
  startAll();
  statusFor(server, "DestroyRelay", grpc::StatusCode::OK, destroyed);
  runTask(actions->retryPendingDestroys());
  // Two failed attempts before the restart and one retry for each id make four, as `destroyed` is
  // the same object throughout.
  EXPECT_EQ(destroyed->ids().size(), 4u);
  EXPECT_TRUE(store->orchPendingDestroys().empty());
  EXPECT_EQ(removedLocally, std::vector<int64_t>{warm});  // the stored one also goes locally
  EXPECT_FALSE(store->relayDataMap().count(warm));
}

TEST_F(AppActionsBGOrchTest, ActivationMergesTheAnswerIntoTheReservedRelay) {
  const int64_t orch = addOrch("o", server.port());
  const int64_t dbid = orchRelay(orch, "res-1", "ultra", std::nullopt, std::nullopt, "reserved");
  // This is the status a reservation leaves behind. Setting it here gives the last status check
  // something to prove: activation has to move the relay off it.
  conn->relayState(dbid)->status = RelayConnectionStatus::reserved;
  v1::Relay active;
  active.set_endpoint("relay.example:8443");
  active.set_relay_alias("Blue Fox");
  active.mutable_advertised_until()->set_seconds(1'800'000'000);
  // Unlike provisioning, activation keeps the milliseconds: 1'800'000'000 s and 250'000'000 ns
  // become 1'800'000'000'250 ms.
  active.mutable_advertised_until()->set_nanos(250'000'000);
  // The server's certificate serves merely as another valid certificate whose DER can be
  // recognised after the round trip through PEM.
  active.set_client_cert_pem(derToPem(pki().server.der, "CERTIFICATE"));
  answerWith(server, "ActivateRelay", active);

  EXPECT_EQ(runTask(actions->activateOrchRelay(dbid)), (Outcome{true, std::nullopt}));
  auto relay = relayOf(dbid);
  // Compares pointers: after the merge the connection state must hold the very record the store
  // holds, not an outdated one.
  EXPECT_EQ(conn->relayState(dbid)->relayData, relay);
  EXPECT_EQ(relay->host, "relay.example");
  EXPECT_EQ(relay->port, 8443);
  EXPECT_EQ(relay->alias, "Blue Fox");
  EXPECT_EQ(relay->clientCertDer, pki().server.der);
  // The answer sets no actual state, yet the relay must change from "reserved" to "running".
  EXPECT_EQ(relay->orch->actualState, "running");
  EXPECT_EQ(relay->orch->orchRelayId, "res-1");  // empty in the answer: kept
  EXPECT_EQ(relay->orch->advertisedUntil, RecordTime::localFromMillis(1'800'000'000'250));
  EXPECT_NE(conn->relayState(dbid)->status, RelayConnectionStatus::reserved);

  server.script("ActivateRelay", [](const auto&, auto*) {
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "busy");
  });
  // The text carries the name of the status code, not the server's message "busy".
  EXPECT_EQ(runTask(actions->activateOrchRelay(dbid)),
            (Outcome{false, "Activate gRPC error: FAILED_PRECONDITION"}));
}

TEST_F(AppActionsBGOrchTest, DestroyRemovesLocallyOnSuccessOrNotFoundAndKeepsOnOtherErrors) {
  const int64_t orch = addOrch("o", server.port());
  auto seen = std::make_shared<Seen>();
  struct Case {
    grpc::StatusCode code;
    Outcome outcome;
    bool removed;
  };
  // NOT_FOUND counts as success because the orchestrator no longer has the relay. Other errors
  // keep it locally, so that the destruction can be tried again.
  const Case cases[] = {
      {grpc::StatusCode::OK, {true, std::nullopt}, true},
      {grpc::StatusCode::NOT_FOUND, {true, std::nullopt}, true},
      {grpc::StatusCode::UNAVAILABLE, {false, "scripted"}, false},  // no direct node known
      {grpc::StatusCode::PERMISSION_DENIED, {false, "scripted"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    statusFor(server, "DestroyRelay", c.code, seen);
    // The counter gives each case its own relay id, d-0 to d-3, since the relays of the failing
    // cases stay stored.
    const int64_t dbid = orchRelay(orch, "d-" + std::to_string(n++));
    EXPECT_EQ(runTask(actions->destroyOrchRelay(dbid)), c.outcome);
    EXPECT_EQ(store->relayDataMap().count(dbid) == 0, c.removed);
    EXPECT_EQ(conn->relayState(dbid) == nullptr, c.removed);
  }
}

TEST_F(AppActionsBGOrchTest, AnUnavailableRouterIsRetriedOnceAtTheHostingNode) {
  // A second server with the same keys, so the orchestrator's stored credentials also work when
  // the node is called directly.
  TestOrchestratorServer node{pki()};
  const int64_t router = addOrch("router", server.port(), /*globalRouter=*/true);
  // Provisioning through the router caches the node's address.
  v1::Relay made = answer("via-router");
  // A node id in a global router's answer leads to the GetOrchestrator lookup scripted below,
  // whose host and port end up in the relay's companion.
  made.set_node_id("node-7");
  answerWith(server, "CreateRelay", made);
  server.script("GetOrchestrator", [&node](const auto& request, auto* response) {
    EXPECT_EQ(static_cast<const v1::GetOrchestratorRequest&>(request).orchestrator_id(), "node-7");
    auto& o = static_cast<v1::Orchestrator&>(*response);
    o.set_public_host("127.0.0.1");
    o.set_public_port(node.port());
    return grpc::Status::OK;
  });
  const int64_t dbid = runTask(actions->provisionOrchRelay(router, "std")).first;
  ASSERT_GE(dbid, 0);
  EXPECT_EQ(relayOf(dbid)->orch->nodeDirectHost, "127.0.0.1");
  EXPECT_EQ(relayOf(dbid)->orch->nodeDirectPort, node.port());

  // A failed node lookup still stores the relay, without a node.
  server.script("GetOrchestrator", [](const auto&, auto*) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "down");
  });
  const int64_t plain = runTask(actions->provisionOrchRelay(router, "std")).first;
  ASSERT_GE(plain, 0);
  EXPECT_FALSE(relayOf(plain)->orch->nodeDirectHost);

  auto routerSeen = std::make_shared<Seen>();
  auto nodeSeen = std::make_shared<Seen>();
  for (const char* method : {"ActivateRelay", "RenewRelayCertificates", "DestroyRelay"})
    statusFor(server, method, grpc::StatusCode::UNAVAILABLE, routerSeen);
  answerWith(node, "ActivateRelay", answer("via-router"));
  statusFor(node, "RenewRelayCertificates", grpc::StatusCode::INTERNAL, nodeSeen);
  // The node's answer decides the outcome: the router is unavailable, but NOT_FOUND from the node
  // still counts as destroyed.
  statusFor(node, "DestroyRelay", grpc::StatusCode::NOT_FOUND, nodeSeen);

  EXPECT_EQ(runTask(actions->activateOrchRelay(dbid)), (Outcome{true, std::nullopt}));
  EXPECT_EQ(runTask(actions->renewOrchRelayCerts(dbid)), (Outcome{false, "scripted"}));
  // Has to be the last action on this relay, because it removes the row the others look up.
  EXPECT_EQ(runTask(actions->destroyOrchRelay(dbid)), (Outcome{true, std::nullopt}));
  EXPECT_FALSE(store->relayDataMap().count(dbid));
  // Without a node there is no second attempt.
  EXPECT_EQ(runTask(actions->activateOrchRelay(plain)),
            (Outcome{false, "Activate gRPC error: UNAVAILABLE"}));
  // One call each for activation, renewal and destruction. A second retry, or an attempt for the
  // relay without a node, would raise the count.
  EXPECT_EQ(node.calls().size(), 3u);
}

TEST_F(AppActionsBGOrchTest, RenewalAfterResumeTakesNonUltraCertificatesDueWithinAWeek) {
  const int64_t orch = addOrch("o", server.port());
  auto seen = std::make_shared<Seen>();
  v1::Relay renewed;
  renewed.mutable_cert_expires_at()->set_seconds(1'900'000'000);
  renewed.set_client_cert_pem(derToPem(pki().server.der, "CERTIFICATE"));
  server.script("RenewRelayCertificates", [renewed, seen](const auto& request, auto* response) {
    seen->add(static_cast<const v1::RenewRelayCertificatesRequest&>(request).relay_id());
    response->CopyFrom(renewed);
    return grpc::Status::OK;
  });
  // Only "soon" and "expired" qualify. "ultra" is as close to its end but of an excluded class,
  // "later" lies a day beyond the week, and "never" has no expiry date.
  const int64_t soon = orchRelay(orch, "soon", "std", inDays(3));
  const int64_t ultra = orchRelay(orch, "ultra", "ultra", inDays(3));
  orchRelay(orch, "later", "std", inDays(8));
  orchRelay(orch, "never", "std");
  orchRelay(orch, "expired", "std", inDays(-2));

  runTask(actions->checkAndRenewExpiringCerts());
  auto ids = seen->ids();
  // A multiset ignores the order of the renewals but would still show a relay renewed twice.
  EXPECT_EQ(std::multiset<std::string>(ids.begin(), ids.end()),
            (std::multiset<std::string>{"soon", "expired"}));
  EXPECT_EQ(relayOf(soon)->orch->certExpiresAt, RecordTime::localFromMillis(1'900'000'000'000));
  EXPECT_EQ(relayOf(soon)->clientCertDer, pki().server.der);
  EXPECT_EQ(runTask(actions->renewOrchRelayCerts(soon)).first, true);
  // The class is refused on a direct request too, not just passed over by the check after a
  // resume.
  EXPECT_EQ(runTask(actions->renewOrchRelayCerts(ultra)),
            (Outcome{false, "Certificate renewal is not allowed for ultra relays"}));
}

// An orchestrator relay removed while the orchestrator answers stays removed: the answer is
// not written back over the removal.
TEST_F(AppActionsBGOrchTest, ARelayRemovedWhileTheOrchestratorAnswersIsNotWrittenBack) {
  struct Case {
    const char* method;
    std::function<QCoro::Task<Outcome>(int64_t)> action;
  };
  const std::vector<Case> cases = {
      {"ActivateRelay", [&](int64_t dbid) { return actions->activateOrchRelay(dbid); }},
      {"RenewRelayCertificates", [&](int64_t dbid) { return actions->renewOrchRelayCerts(dbid); }},
  };
  const int64_t orch = addOrch("o", server.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const int64_t dbid = orchRelay(orch, std::string("r-") + c.method);
    // The orchestrator holds its answer until the test lets it go.
    struct Held {
      // Guards both flags. The script sets `arrived` and waits for `open`; the test does the
      // opposite.
      std::mutex mutex;
      std::condition_variable released;
      bool arrived = false;
      bool open = false;
    };
    auto held = std::make_shared<Held>();
    // Full TLS material gives the action something it could write back; the empty id leaves the
    // relay's own id out of it.
    v1::Relay renewed = answer("");
    server.script(c.method, [held, renewed](const auto&, auto* response) {
      std::unique_lock lock(held->mutex);
      held->arrived = true;
      // The predicate covers spurious wakeups and a release that came before the wait. The limit
      // of ten seconds frees the gRPC thread if a failed assertion ends the test before `open` is
      // set.
      held->released.wait_for(lock, std::chrono::seconds(10), [&] { return held->open; });
      response->CopyFrom(renewed);
      return grpc::Status::OK;
    });
    // Started without waiting for its end, so the test can remove the relay while the action is
    // suspended on the answer.
    auto running = vornel_test::startTask(c.action(dbid));
    // The request must have arrived before the removal. Otherwise the action could fail its first
    // lookup with the same "Relay not found", and the test would pass without exercising the late
    // answer.
    ASSERT_TRUE(vornel_test::spinUntil([&] {
      std::lock_guard lock(held->mutex);
      return held->arrived;
    }));
    runTask(hooks().removeRelay(dbid));
    {
      // The inner scope releases the mutex before the notification, so the woken script can take
      // it at once.
      std::lock_guard lock(held->mutex);
      held->open = true;
    }
    held->released.notify_all();
    ASSERT_TRUE(vornel_test::spinUntil([&] { return running->ended(); }));
    // An exception would leave no value to read in the next line.
    ASSERT_FALSE(running->failure);
    EXPECT_EQ(*running->value, (Outcome{false, "Relay not found"}));
    EXPECT_FALSE(store->relayDataMap().count(dbid));
    EXPECT_FALSE(conn->relayState(dbid));
  }
}

TEST_F(AppActionsBGOrchTest, ARenewalTheStoreRefusesIsAFailure) {
  const int64_t orch = addOrch("o", server.port());
  answerWith(server, "RenewRelayCertificates", answer(""));
  const int64_t dbid = orchRelay(orch, "soon", "std", inDays(3));
  // Closed only after the relay is added, since the setup itself needs a working store.
  store->closeAllBoxes();
  const Outcome outcome = runTask(actions->renewOrchRelayCerts(dbid));
  EXPECT_FALSE(outcome.first);
  // Some error text must be present, but its wording is left open.
  EXPECT_TRUE(outcome.second);
}

class OrchWorkerTest : public vornel_test::BgWorkerStoreTest {};

// The orchestrator commands through the worker program: each is answered with its id.
TEST_F(OrchWorkerTest, TheCommandsAreAnsweredByTheWorker) {
  worker->start();
  // Waits for the worker's first state message, so the commands below meet a worker that is
  // already running.
  ASSERT_TRUE(worker->awaitMessage("IsoRelayState", 0));
  worker->send(OrchPingCmd(1, 77));
  auto ping = worker->awaitMessage("OrchPingResult", 1);
  ASSERT_TRUE(ping);
  EXPECT_FALSE(OrchPingResult::fromMap(*ping).ok);
  EXPECT_EQ(OrchPingResult::fromMap(*ping).error,
            std::optional<std::string>("Orchestrator not found"));
  worker->send(OrchDeleteCmd(2, 77));
  auto deleted = worker->awaitMessage("OrchDeleteResult", 2);
  ASSERT_TRUE(deleted);
  // Deleting an unknown orchestrator is reported as success, whereas pinging the same id is an
  // error.
  EXPECT_TRUE(OrchDeleteResult::fromMap(*deleted).success);
}

}  // namespace
