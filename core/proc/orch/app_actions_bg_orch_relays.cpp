// Activation, destruction and certificate renewal of relays made by an orchestrator, the
// renewal after a resume, and the relays the client gave up on.
#include <exception>
#include <variant>

#include "core/bloc/conn_state.h"
#include "core/data/my_vessa.h"
#include "core/data/records/record_time.h"
#include "core/proc/orch/app_actions_bg_orch.h"
#include "core/proc/orch/orch_relay_mapping.h"
#include "core/relay/grpc_call.h"
#include "core/relay/grpc_status_error.h"
#include "core/relay/orch_grpc_service.h"
#include "core/relay/pem_codec.h"
#include "core/relay/relay_state.h"
#include "core/utilz/qlog.h"

namespace v1 = relayorch::v1;

namespace {

// One orchestrator call, and once more at the hosting node when the orchestrator answered
// UNAVAILABLE and the node is known. `error` is the last attempt's failure; other exceptions
// propagate once every client is closed.
template <typename Response>
struct OrchCall {
  // Set once an attempt returns normally. Callers read it only after finding `error` empty, since
  // a failed call leaves nothing here.
  std::optional<Response> response;
  // Holds gRPC failures only. Empty after a retry that worked, even though the first attempt
  // failed with UNAVAILABLE.
  std::optional<GrpcStatusError> error;
  // Set before the second attempt runs, so it tells where the last attempt went, not whether it
  // worked. Callers use it to word logs and answers, and activation also to choose between
  // rethrowing and answering.
  bool viaDirectNode = false;
};

// `out` is filled as the attempts go, so a caller that catches an exception still sees
// whether it came from the retry.
template <typename Response>
QCoro::Task<void> callWithDirectNode(OrchCall<Response>& out, OrchestratorData orchestrator,
                                     RelayOrchData companion, std::string op, Clock& clock,
                                     std::function<QCoro::Task<Response>(OrchGrpcService&)> call) {
  // At most two attempts. Attempt 0 passes no host or port and so goes to the orchestrator;
  // attempt 1 goes to the node. For example, UNAVAILABLE followed by OK ends with `response` set,
  // `error` empty and `viaDirectNode` true, while PERMISSION_DENIED on attempt 0 ends the loop at
  // once. The record, companion and callable are taken by value, so the coroutine has its own
  // copies while it is suspended; `out` is a reference and must outlive the await.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<std::string> host;
    std::optional<int64_t> port;
    if (attempt == 1) {
      // Both can be dereferenced in the log line below: attempt 1 is reached only when the retry
      // test at the end of attempt 0 found host and port present.
      host = companion.nodeDirectHost;
      port = companion.nodeDirectPort;
      Qlog::log().warning("[AABG] " + op + "() gorch unavailable, retrying via direct node " +
                          *host + ":" + std::to_string(*port));
      out.viaDirectNode = true;
    }
    OrchGrpcService client(orchestrator, host, port, clock);
    // C++ forbids `co_await` inside a catch handler, so a failure is only noted there, and the
    // client is closed after the handlers for success and failure alike.
    std::exception_ptr other;
    // Clears the UNAVAILABLE of the first attempt. Without this a successful retry would still
    // look like a failure to the callers, which test `error` before `response`.
    out.error.reset();
    try {
      out.response = co_await call(client);
    } catch (const GrpcStatusError& e) {
      out.error = e;
    } catch (...) {
      other = std::current_exception();
    }
    co_await client.close();
    // Rethrown only after the close, and before the retry test, so an exception that is not a
    // GrpcStatusError never leads to a second attempt.
    if (other) std::rethrow_exception(other);
    // Other status codes are answers from a server that was reached, so they are final. A host
    // without a port, or a port without a host, counts as no known node.
    const bool retry = attempt == 0 && out.error &&
                       out.error->status().error_code() == grpc::StatusCode::UNAVAILABLE &&
                       companion.nodeDirectHost && companion.nodeDirectPort;
    if (!retry) break;
  }
}

// An answer shown to the user should not be blank: a status without a message falls back to the
// exception's own text.
std::string messageOrText(const GrpcStatusError& e) {
  return e.status().error_message().empty() ? std::string(e.what()) : e.status().error_message();
}

}  // namespace

// ---- preconditions ----

namespace {

// What an action holds across its awaits. `relay` shares ownership of the live state, so it stays
// valid even if the relay is removed meanwhile. `companion` and `orchestrator` are copies from
// before the call and do not follow later changes.
struct Target {
  std::shared_ptr<RelayState> relay;
  RelayOrchData companion;
  OrchestratorData orchestrator;
};

}  // namespace

// The relay's state, its companion and its orchestrator, or the failure to answer.
static std::variant<Target, AppActionsBGOrch::Outcome> lookUp(MyVessa& store, ConnState& conn,
                                                              int64_t relayDbid,
                                                              const std::string& op,
                                                              const std::string& action,
                                                              bool renewal) {
  using Outcome = AppActionsBGOrch::Outcome;
  const std::string tag = "[AABG] " + op + "() ";
  // The checks go from the relay to its companion to the orchestrator, since each needs what the
  // one before it found. The first that fails decides the answer, and no orchestrator has been
  // contacted by then.
  auto relay = conn.relayState(relayDbid);
  if (!relay || !relay->relayData) {
    Qlog::log().error(tag + "relay not found: " + std::to_string(relayDbid));
    return Outcome{false, "Relay not found"};
  }
  if (!relay->relayData->orch) {
    Qlog::log().error(tag + "relay " + std::to_string(relayDbid) + " has no orch companion");
    return Outcome{false, "Relay has no orchestrator companion"};
  }
  // A copy, because the live state's `relayData` pointer can be replaced while the action waits.
  const RelayOrchData companion = *relay->relayData->orch;
  // Only renewal refuses the ultra class; activation and destruction pass `renewal` as false and
  // accept it.
  if (renewal && companion.relayClass == "ultra") {
    Qlog::log().error(tag + "cert renewal not allowed for ultra relays");
    return Outcome{false, "Certificate renewal is not allowed for ultra relays"};
  }
  auto it = store.orchestratorDataMap().find(companion.orchestratorDbid);
  if (it == store.orchestratorDataMap().end()) {
    Qlog::log().error(tag + "orchestrator " + std::to_string(companion.orchestratorDbid) +
                      " not found");
    return Outcome{false, "Orchestrator not found for relay"};
  }
  // Last, because it needs the orchestrator's record. `action` names the refused operation in the
  // text, for example "destroy relays".
  if (auto text = readOnlyOrchestratorMessage(*it->second, action)) return Outcome{false, text};
  return Target{relay, companion, *it->second};
}

// Whether the relay the action started on is still live after the orchestrator answered: one
// removed meanwhile is not written back (it would return at the next start).
static bool stillLive(ConnState& conn, const Target& target, int64_t relayDbid,
                      const std::string& op) {
  // Compares the state objects, not just the dbid: a relay removed and then given a new state
  // under the same dbid does not match either, so the answer is not written onto a different
  // relay.
  if (conn.relayState(relayDbid) == target.relay) return true;
  Qlog::log().warning("[AABG] " + op + "() relay " + std::to_string(relayDbid) +
                      " was removed meanwhile; its record is not written");
  return false;
}

// ---- activation ----

QCoro::Task<AppActionsBGOrch::Outcome> AppActionsBGOrch::activateOrchRelay(int64_t relayDbid) {
  auto guard = scope_.enter();
  auto found = lookUp(store_, conn_, relayDbid, "activateOrchRelay", "activate relays", false);
  if (auto* failed = std::get_if<Outcome>(&found)) co_return *failed;
  Target target = std::get<Target>(std::move(found));
  const std::string dbid = std::to_string(relayDbid);
  // Declared outside the try so that the handler can still read `viaDirectNode` after an
  // exception.
  OrchCall<v1::Relay> call;
  try {
    // Named, not temporaries inside the co_await (see core/async/README.md).
    const std::string op = "activateOrchRelay";
    // The id is captured by value, so the callable does not depend on `target` and can be run once
    // for each attempt.
    const std::function<QCoro::Task<v1::Relay>(OrchGrpcService&)> rpc =
        [id = target.companion.orchRelayId](OrchGrpcService& client) {
          v1::ActivateRelayRequest request;
          request.set_relay_id(id);
          return client.activateRelay(request);
        };
    co_await callWithDirectNode<v1::Relay>(call, target.orchestrator, target.companion, op, clock_,
                                           rpc);
  } catch (const std::exception& e) {
    guard.check();
    // An exception other than a gRPC status is passed on to the caller when it came from the
    // retry, but turned into a failed outcome when it came from the first attempt. Callers must be
    // ready for both.
    if (call.viaDirectNode) throw;
    Qlog::log().error(std::string("[AABG] activateOrchRelay() error: ") + e.what());
    co_return Outcome{false, std::string(e.what())};
  }
  // The scope may have closed during the await, so this check comes before `conn_`, `store_` or
  // `clock_` is used again. The other actions do the same after their awaits.
  guard.check();
  // The two failures are worded differently: the node's carries the server's message, the
  // orchestrator's only the name of the status code. An UNAVAILABLE from the orchestrator arrives
  // here only when no node address is known.
  if (call.error) {
    if (call.viaDirectNode) {
      Qlog::log().error(std::string("[AABG] activateOrchRelay() direct-node failed: ") +
                        call.error->what());
      co_return Outcome{false,
                        "Activate direct-node error: " + call.error->status().error_message()};
    }
    Qlog::log().error(std::string("[AABG] activateOrchRelay() gRPC error: ") + call.error->what());
    co_return Outcome{
        false, "Activate gRPC error: " + grpcStatusCodeName(call.error->status().error_code())};
  }
  if (!stillLive(conn_, target, relayDbid, "activateOrchRelay"))
    co_return Outcome{false, "Relay not found"};
  try {
    // Built from the live record as it is now, not from the one seen before the call, so changes
    // made while waiting are kept. A new object replaces the old one, so holders of the old record
    // do not see it change under them.
    auto updated = std::make_shared<RelayData>(
        applyActivatedOrchestratorRelay(*target.relay->relayData, *call.response, now()));
    target.relay->relayData = updated;
    // No longer held back as reserved: the pool's sync may connect it.
    if (target.relay->status == RelayConnectionStatus::reserved) {
      target.relay->status = RelayConnectionStatus::disconnected;
      target.relay->relayError.clear();
    }
    // Thrown so that a failed write ends in the same handler as a failure to apply the answer, and
    // both give a failed outcome with their text.
    if (!store_.storeRelay(updated)) throw std::runtime_error("the relay record was not written");
    if (call.viaDirectNode) {
      Qlog::log().info("[AABG] activateOrchRelay() direct-node success: dbid=" + dbid);
    } else {
      Qlog::log().info("[AABG] activateOrchRelay() done: dbid=" + dbid +
                       " relay_id=" + target.companion.orchRelayId +
                       " state=" + updated->orch->actualState.value_or("null"));
    }
    co_return Outcome{true, std::nullopt};
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] activateOrchRelay() error: ") + e.what());
    co_return Outcome{false, std::string(e.what())};
  }
}

// ---- destruction ----

QCoro::Task<AppActionsBGOrch::Outcome> AppActionsBGOrch::destroyOrchRelay(int64_t relayDbid) {
  auto guard = scope_.enter();
  auto found = lookUp(store_, conn_, relayDbid, "destroyOrchRelay", "destroy relays", false);
  if (auto* failed = std::get_if<Outcome>(&found)) co_return *failed;
  Target target = std::get<Target>(std::move(found));
  const std::string id = target.companion.orchRelayId;
  OrchCall<v1::DestroyRelayResponse> call;
  // Named, not temporaries inside the co_await (see core/async/README.md).
  const std::string op = "destroyOrchRelay";
  const std::function<QCoro::Task<v1::DestroyRelayResponse>(OrchGrpcService&)> rpc =
      [id](OrchGrpcService& client) {
        v1::DestroyRelayRequest request;
        request.set_relay_id(id);
        return client.destroyRelay(request);
      };
  // There is no try here: a gRPC status ends up in `call.error`, while other exceptions go on to
  // the caller, with the relay still in place locally.
  co_await callWithDirectNode<v1::DestroyRelayResponse>(call, target.orchestrator, target.companion,
                                                        op, clock_, rpc);
  guard.check();
  const char* where = call.viaDirectNode ? "direct node" : "orchestrator";
  if (!call.error) {
    Qlog::log().info(std::string("[AABG] destroyOrchRelay() ") +
                     (call.viaDirectNode ? "direct-node " : "") + "RPC success: relay_id=" + id);
  } else if (call.error->status().error_code() == grpc::StatusCode::NOT_FOUND) {
    // A relay the orchestrator does not know is already gone there, so the local removal goes
    // ahead. This also lets a destruction be repeated after an earlier one succeeded remotely but
    // failed locally.
    Qlog::log().warning(std::string("[AABG] destroyOrchRelay() relay not found on ") + where +
                        ", removing locally anyway");
  } else {
    Qlog::log().error(std::string("[AABG] destroyOrchRelay() ") +
                      (call.viaDirectNode ? "direct-node RPC failed: " : "gRPC error: ") +
                      call.error->what());
    // Returns before the local removal, so the relay and its orchestrator id stay known and the
    // user can try again. Unlike `destroyGivenUp`, this action does not record the failure for
    // later attempts.
    co_return Outcome{false, messageOrText(*call.error)};
  }
  // Local removal comes after the remote one: the record holds the id and node address needed to
  // destroy the relay at its orchestrator.
  const bool removed = co_await hooks_.removeRelay(relayDbid);
  guard.check();
  Qlog::log().info(std::string("[AABG] destroyOrchRelay() local removal: ") +
                   (removed ? "true" : "false") + ", dbid=" + std::to_string(relayDbid));
  if (removed) co_return Outcome{true, std::nullopt};
  co_return Outcome{false, "Local relay removal failed"};
}

// ---- renewal ----

QCoro::Task<AppActionsBGOrch::Outcome> AppActionsBGOrch::renewOrchRelayCerts(int64_t relayDbid) {
  auto guard = scope_.enter();
  auto found =
      lookUp(store_, conn_, relayDbid, "renewOrchRelayCerts", "renew relay certificates", true);
  if (auto* failed = std::get_if<Outcome>(&found)) co_return *failed;
  Target target = std::get<Target>(std::move(found));
  const std::string id = target.companion.orchRelayId;
  OrchCall<v1::Relay> call;
  // Named, not temporaries inside the co_await (see core/async/README.md).
  const std::string op = "renewOrchRelayCerts";
  const std::function<QCoro::Task<v1::Relay>(OrchGrpcService&)> rpc =
      [id](OrchGrpcService& client) {
        v1::RenewRelayCertificatesRequest request;
        request.set_relay_id(id);
        return client.renewRelayCertificates(request);
      };
  co_await callWithDirectNode<v1::Relay>(call, target.orchestrator, target.companion, op, clock_,
                                         rpc);
  guard.check();
  if (call.error) {
    Qlog::log().error(std::string("[AABG] renewOrchRelayCerts() gRPC error: ") +
                      call.error->what());
    co_return Outcome{false, messageOrText(*call.error)};
  }
  if (call.viaDirectNode)
    Qlog::log().info("[AABG] renewOrchRelayCerts() direct-node RPC success: relay_id=" + id);
  if (!stillLive(conn_, target, relayDbid, "renewOrchRelayCerts"))
    co_return Outcome{false, "Relay not found"};
  const v1::Relay& answer = *call.response;
  // The relay's record now, not the one read before the call: another action may have
  // replaced it meanwhile.
  const RelayData& current = *target.relay->relayData;
  // `current` and `companion` are references into the live record. They stay valid because nothing
  // is awaited between here and the replacement below; an await added in between would break that.
  const RelayOrchData& companion = current.orch ? *current.orch : target.companion;
  std::optional<vessa::DateTime> expires;
  // Stays empty when the answer gives no expiry; the old expiry is then kept, and the log line at
  // the end shows null.
  if (answer.has_cert_expires_at()) expires = orchTimestampSeconds(answer.cert_expires_at());
  RelayOrchData orch = companion.copyWith({
      .actualState = answer.actual_state().empty() ? companion.actualState : answer.actual_state(),
      .certExpiresAt = expires ? expires : companion.certExpiresAt,
      .lastReconciledAt = now(),
  });
  // An empty PEM field means unchanged and keeps the stored bytes. For example, an answer with
  // only a new client certificate leaves the CA certificate and the key as they were.
  auto der = [](const std::string& pem, const std::optional<vessa::Bytes>& keep) {
    if (pem.empty()) return keep;
    DerBytes bytes = pemToDer(pem);
    return std::optional<vessa::Bytes>(vessa::Bytes(bytes.begin(), bytes.end()));
  };
  // All conversions finish before the live record is replaced, so an exception from one of them
  // leaves both the live and the stored record untouched.
  auto updated = std::make_shared<RelayData>(current.copyWith({
      .caCertDer = der(answer.ca_cert_pem(), current.caCertDer),
      .clientCertDer = der(answer.client_cert_pem(), current.clientCertDer),
      .clientKeyPkcs8 = der(answer.client_key_pem(), current.clientKeyPkcs8),
      .orch = orch,
  }));
  target.relay->relayData = updated;
  if (!store_.storeRelay(updated)) {
    Qlog::log().error("[AABG] renewOrchRelayCerts() the relay record was not written: dbid=" +
                      std::to_string(relayDbid));
    co_return Outcome{false, "The relay record was not written"};
  }
  Qlog::log().info("[AABG] renewOrchRelayCerts() success: dbid=" + std::to_string(relayDbid) +
                   ", relay_id=" + id + ", certExpires=" + RecordTime::textOrNull(expires));
  co_return Outcome{true, std::nullopt};
}

// Renews one relay after another, not in parallel. Failures are only logged: the next call finds
// the same relays still due.
QCoro::Task<void> AppActionsBGOrch::checkAndRenewExpiringCerts() {
  auto guard = scope_.enter();
  vessa::DateTime threshold = now();
  // `micros` counts microseconds: 604,800 seconds, or seven days, adds 604,800,000,000.
  threshold.micros += kRenewWithinSeconds * 1'000'000;
  auto due = [&](const RelayState& relay) {
    // The conditional makes a temporary optional, a copy of the companion or an empty one; binding
    // it to a const reference keeps it alive to the end of the lambda. The comparison below is
    // strict, and a certificate that has already expired is also due. One without a known expiry
    // is not.
    const auto& orch = relay.relayData ? relay.relayData->orch : std::nullopt;
    return orch && orch->relayClass != "ultra" && orch->certExpiresAt &&
           orch->certExpiresAt->micros < threshold.micros;
  };
  // Only dbids are collected, because relays can be added or removed while the loop below awaits.
  std::vector<int64_t> candidates;
  for (const auto& relay : conn_.relays())
    if (relay && due(*relay)) candidates.push_back(relay->dbid());
  if (candidates.empty()) co_return;
  Qlog::log().info("[AABG] _checkAndRenewExpiringCerts() " + std::to_string(candidates.size()) +
                   " relay(s) need cert renewal");
  for (int64_t dbid : candidates) {
    auto relay = conn_.relayState(dbid);
    // Tested again just before its turn: the relay may have been removed, or renewed by another
    // action, while earlier ones were being handled.
    if (!relay || !due(*relay)) continue;
    const std::string text = std::to_string(dbid);
    try {
      Outcome outcome = co_await renewOrchRelayCerts(dbid);
      guard.check();
      if (outcome.first) {
        Qlog::log().info("[AABG] auto-renewed certs for relay " + text);
      } else {
        Qlog::log().warning("[AABG] auto-renewal failed for relay " + text + ": " +
                            outcome.second.value_or("null"));
      }
    } catch (const TaskScopeClosed&) {
      // A closed scope ends the whole loop, whereas an ordinary exception costs only the relay it
      // came from.
      throw;
    } catch (const std::exception& e) {
      Qlog::log().error("[AABG] auto-renewal exception for relay " + text + ": " + e.what());
    }
  }
}

// ---- relays given up on ----

std::string AppActionsBGOrch::GivenUp::key() const {
  // Names the relay across orchestrators, since two of them could give out the same relay id.
  // Orchestrator 3 and relay "r7" give "3/r7". Recording the same relay again uses the same key.
  return std::to_string(orchestratorDbid) + "/" + orchRelayId;
}

// The field names must match those read in `fromMap`, and entries outlive a restart, so renaming
// one affects entries already stored. Absent optionals are left out rather than written as null.
vessa::Map AppActionsBGOrch::GivenUp::toMap() const {
  vessa::Map m;
  m[vessa::Value("orchestratorDbid")] = vessa::Value(orchestratorDbid);
  m[vessa::Value("orchRelayId")] = vessa::Value(orchRelayId);
  if (nodeDirectHost) m[vessa::Value("nodeDirectHost")] = vessa::Value(*nodeDirectHost);
  if (nodeDirectPort) m[vessa::Value("nodeDirectPort")] = vessa::Value(*nodeDirectPort);
  if (relayDbid) m[vessa::Value("relayDbid")] = vessa::Value(*relayDbid);
  return m;
}

std::optional<AppActionsBGOrch::GivenUp> AppActionsBGOrch::GivenUp::fromMap(const vessa::Map& m) {
  auto field = [&](const char* name) { return m.find(vessa::Value(name)); };
  const vessa::Value* orch = field("orchestratorDbid");
  const vessa::Value* id = field("orchRelayId");
  // Without both of these there is nothing to address a call to, so the entry is refused as a
  // whole. A missing or mistyped optional field below is merely ignored.
  if (!orch || !orch->isInt() || !id || !id->isText()) return std::nullopt;
  GivenUp g;
  g.orchestratorDbid = orch->asInt();
  g.orchRelayId = id->asText();
  if (auto* v = field("nodeDirectHost"); v && v->isText()) g.nodeDirectHost = v->asText();
  if (auto* v = field("nodeDirectPort"); v && v->isInt()) g.nodeDirectPort = v->asInt();
  if (auto* v = field("relayDbid"); v && v->isInt()) g.relayDbid = v->asInt();
  return g;
}

// Makes one attempt and brings the pending entry in line with its result: deleted when the relay
// is gone, written when it is not. Used both for a first attempt and for a repeated one, so
// deleting may concern an entry that was never stored.
QCoro::Task<bool> AppActionsBGOrch::destroyGivenUp(GivenUp relay) {
  auto guard = scope_.enter();
  const std::string tag = "[AABG] discardOrchRelay() relay_id=" + relay.orchRelayId;
  auto orchestrator = orchestratorOf(relay.orchestratorDbid);
  if (!orchestrator) {
    // Nothing left to call: the user deleted the orchestrator.
    Qlog::log().warning(tag + " not destroyed: orchestrator " +
                        std::to_string(relay.orchestratorDbid) + " not found");
    // Deleting the entry stops later passes from trying it again. This path returns before the
    // local removal, so it does not touch a stored relay.
    store_.deleteOrchPendingDestroy(relay.key());
    co_return false;
  }
  bool gone = false;
  std::string failure;
  // A read-only orchestrator counts as a failure to be tried later: the entry is kept, and the
  // destruction can go through once the record has admin credentials.
  if (auto text = readOnlyOrchestratorMessage(*orchestrator, "destroy relays")) {
    failure = *text;
  } else {
    // Built only to carry the node address to `callWithDirectNode`, which reads nothing else from
    // it; hence the blank class.
    RelayOrchData companion(relay.orchestratorDbid, relay.orchRelayId, "");
    companion.nodeDirectHost = relay.nodeDirectHost;
    companion.nodeDirectPort = relay.nodeDirectPort;
    try {
      OrchCall<v1::DestroyRelayResponse> call;
      // Named, not temporaries inside the co_await (see core/async/README.md).
      const std::string op = "discardOrchRelay";
      const std::function<QCoro::Task<v1::DestroyRelayResponse>(OrchGrpcService&)> rpc =
          [id = relay.orchRelayId](OrchGrpcService& client) {
            v1::DestroyRelayRequest request;
            request.set_relay_id(id);
            return client.destroyRelay(request);
          };
      co_await callWithDirectNode<v1::DestroyRelayResponse>(call, *orchestrator, companion, op,
                                                            clock_, rpc);
      // NOT_FOUND counts as gone, as in `destroyOrchRelay`. `failure` is then filled too, but it
      // is used only when the relay is not gone.
      gone = !call.error || call.error->status().error_code() == grpc::StatusCode::NOT_FOUND;
      if (call.error) failure = call.error->what();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    guard.check();
  }
  if (gone) {
    // A relay that was never stored has no dbid and nothing to remove locally.
    if (relay.relayDbid) {
      const bool removed = co_await hooks_.removeRelay(*relay.relayDbid);
      guard.check();
      if (!removed)
        Qlog::log().warning(tag +
                            " local removal failed: dbid=" + std::to_string(*relay.relayDbid));
    }
    // Deleted even when the local removal failed, because the entry only tracks what is left at
    // the orchestrator, and nothing is.
    store_.deleteOrchPendingDestroy(relay.key());
    Qlog::log().info(tag + " destroyed");
  } else {
    // Written on each failed attempt. `toMap` keeps the node address and dbid, so a later attempt
    // needs no local relay record.
    store_.storeOrchPendingDestroy(relay.key(), relay.toMap());
    Qlog::log().warning(tag + " kept for a later attempt: " + failure);
  }
  co_return gone;
}

QCoro::Task<void> AppActionsBGOrch::discardOrchRelay(int64_t relayDbid) {
  auto guard = scope_.enter();
  auto relay = conn_.relayState(relayDbid);
  if (!relay || !relay->relayData || !relay->relayData->orch) {
    Qlog::log().warning("[AABG] discardOrchRelay() relay " + std::to_string(relayDbid) +
                        " has no orchestrator relay to destroy");
    co_return;
  }
  const RelayOrchData& orch = *relay->relayData->orch;
  // Copied out of the live record, so the attempt and a stored entry do not depend on the relay
  // staying in place.
  GivenUp given{.orchestratorDbid = orch.orchestratorDbid,
                .orchRelayId = orch.orchRelayId,
                .nodeDirectHost = orch.nodeDirectHost,
                .nodeDirectPort = orch.nodeDirectPort,
                .relayDbid = relayDbid};
  // The result is not needed: on failure `destroyGivenUp` has already stored the entry that
  // `retryPendingDestroys` picks up.
  co_await destroyGivenUp(std::move(given));
}

QCoro::Task<void> AppActionsBGOrch::retryPendingDestroys() {
  // Overlapping passes of two pools share one walk.
  if (retryingDestroys_) co_return;
  auto guard = scope_.enter();
  // Set before the first await, so a pass that starts while this one is suspended returns at once
  // and does not send the same destructions twice.
  retryingDestroys_ = true;
  for (const auto& [key, map] : store_.orchPendingDestroys()) {
    auto relay = GivenUp::fromMap(map);
    if (!relay) {
      // An entry that cannot be read could never succeed, so it is dropped. The stored key is used
      // because `key()` needs the very fields that are missing.
      store_.deleteOrchPendingDestroy(key);
      continue;
    }
    try {
      // Deletes the entry or stores it again under its key, so nothing is left to do here with the
      // result. A failed attempt does not stop the walk.
      co_await destroyGivenUp(*relay);
    } catch (const TaskScopeClosed&) {
      throw;
    } catch (const std::exception& e) {
      Qlog::log().error(std::string("[AABG] retryPendingDestroys() error: ") + e.what());
    }
    guard.check();
  }
  retryingDestroys_ = false;
}
