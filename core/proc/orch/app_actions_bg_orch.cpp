/*
 * Carries out the orchestrator actions of the background side: keeping orchestrator records,
 * pinging them, and having relays created or reserved. Command handlers turn a command into a call
 * and its result or exception into one reply. Creating and reserving share one path:
 * `makeOrchRelay` owns the connection, and `makeUnder` sends the request, checks the certificates,
 * builds the relay record and stores it. A relay that was made remotely but cannot be kept is
 * given up again. The coroutines enter `scope_`, which the destructor closes, and check their
 * guard after waiting, before they touch members again.
 */
#include "core/proc/orch/app_actions_bg_orch.h"

#include <exception>
#include <stdexcept>

#include "core/bloc/conn_state.h"
#include "core/data/my_vessa.h"
#include "core/data/records/record_time.h"
#include "core/proc/bg/action_handler.h"
#include "core/proc/bg/proc_bg_entry.h"
#include "core/proc/orch/orch_relay_mapping.h"
#include "core/relay/grpc_status_error.h"
#include "core/relay/orch_grpc_service.h"
#include "core/relay/pem_codec.h"
#include "core/utilz/aliasz.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"

namespace v1 = relayorch::v1;

namespace {

std::string yesNo(bool b) { return b ? "true" : "false"; }

// An empty PEM field means that the orchestrator sent none; it becomes an absent value, which
// `makeUnder` tests before storing anything.
std::optional<vessa::Bytes> derOrNone(const std::string& pem) {
  if (pem.empty()) return std::nullopt;
  DerBytes der = pemToDer(pem);
  return vessa::Bytes(der.begin(), der.end());
}

// A protobuf string that was not set reads as "", so empty is taken as absent and no blank values
// end up in the optional fields of the record.
std::optional<std::string> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

std::string orEmpty(const std::string& s) { return s.empty() ? "(empty)" : s; }

// The provisioning diagnostics: what was asked, what came back, and where it will be dialled.
void logCreateRelayEndpointDiagnostics(const v1::Relay& answer, const std::string& relayClass,
                                       const std::optional<std::string>& relayAlias,
                                       const OrchDialEndpoint& dial) {
  const std::string tag = "[AABG] provisionOrchRelay() ";
  const std::string dialText = dial.host + ":" + std::to_string(dial.port);
  // For the log only: names the answer field that was filled, with the listen host ahead of the
  // endpoint.
  const std::string source = !answer.listen_host().empty() ? "listenHost"
                             : !answer.endpoint().empty()  ? "endpoint"
                                                           : "none";
  Qlog::log().info(
      tag + "CreateRelay response: requestedClass=" + relayClass + " returnedClass=" +
      orEmpty(answer.relay_class()) + " requestedAlias=" + relayAlias.value_or("(none)") +
      " returnedAlias=" + orEmpty(answer.relay_alias()) + " relayId=" + orEmpty(answer.relay_id()) +
      " nodeId=" + orEmpty(answer.node_id()) + " listenHost=" + orEmpty(answer.listen_host()) +
      " listenPort=" + std::to_string(answer.listen_port()) +
      " endpoint=" + orEmpty(answer.endpoint()) + " dial=" + dialText +
      " dialHostKind=" + relayEndpointHostKind(dial.host) + " endpointSource=" + source +
      " serverCertSans=not_returned_by_orchestrator");
  if (dial.host.empty() || dial.port < 1) {
    Qlog::log().warning(
        tag + "CreateRelay returned invalid dial endpoint: relayId=" + orEmpty(answer.relay_id()) +
        " listenHost=" + orEmpty(answer.listen_host()) +
        " listenPort=" + std::to_string(answer.listen_port()) +
        " endpoint=" + orEmpty(answer.endpoint()) + " dial=" + dialText);
  }
  // The mismatch is only logged. `makeUnder` records the requested class, not the returned one.
  if (!answer.relay_class().empty() && answer.relay_class() != relayClass) {
    Qlog::log().warning(tag + "CreateRelay relay class mismatch: requested=" + relayClass +
                        " returned=" + answer.relay_class() + " relayId=" + answer.relay_id());
  }
}

}  // namespace

AppActionsBGOrch::AppActionsBGOrch(MyVessa& store, ConnState& conn, Hooks hooks, Clock& clock)
    : store_(store), conn_(conn), hooks_(std::move(hooks)), clock_(clock) {
  buildScheduler();
}

AppActionsBGOrch::~AppActionsBGOrch() {
  // The scheduler's passes call back into this object: they end first.
  scope_.close();
  scheduler_.reset();
}

// Gives null for an unknown dbid, so callers must test the result before using it.
std::shared_ptr<OrchestratorData> AppActionsBGOrch::orchestratorOf(int64_t dbid) const {
  const auto& map = store_.orchestratorDataMap();
  auto it = map.find(dbid);
  return it == map.end() ? nullptr : it->second;
}

// Time comes from the injected clock, so the stored times follow whatever clock the constructor
// was given.
vessa::DateTime AppActionsBGOrch::now() const {
  return RecordTime::localFromMillis(clock_.nowMs());
}

// Writes a copy of the given record with a new last-seen time; the given record itself is not
// changed.
void AppActionsBGOrch::touchOrchestrator(const OrchestratorData& orchestrator) {
  store_.storeOrchestrator(
      std::make_shared<OrchestratorData>(orchestrator.copyWith({.lastSeenAt = now()})));
}

// ---- orchestrators ----

int64_t AppActionsBGOrch::addOrchestrator(const OrchestratorData& orchestrator) {
  // Both a null result and an exception end as -1, so callers have one failure value to test and
  // need no catch for store errors.
  try {
    auto added = store_.addOrchestrator(orchestrator);
    if (!added) {
      Qlog::log().error("[AABG] addOrchestrator() myVessa.addOrchestrator returned null");
      return -1;
    }
    Qlog::log().info("[AABG] addOrchestrator() dbid: " + std::to_string(added->dbid) +
                     ", name: " + added->name);
    return added->dbid;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] addOrchestrator() error:\n") + e.what());
    return -1;
  }
}

bool AppActionsBGOrch::updateOrchestrator(const OrchestratorData& orchestrator) {
  // The throw below is caught in this same method, so a refused write and a store exception share
  // one log line and one false result.
  try {
    // A failed write is a failure, not a success the UI would show.
    if (!store_.storeOrchestrator(std::make_shared<OrchestratorData>(orchestrator)))
      throw std::runtime_error("the orchestrator record was not written");
    Qlog::log().info("[AABG] updateOrchestrator() dbid: " + std::to_string(orchestrator.dbid));
    return true;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] updateOrchestrator() error:\n") + e.what());
    return false;
  }
}

// True means that the store did not throw; whether a record with this dbid existed is not
// reported.
bool AppActionsBGOrch::deleteOrchestrator(int64_t orchestratorDbid) {
  try {
    store_.deleteOrchestrator(orchestratorDbid);
    Qlog::log().info("[AABG] deleteOrchestrator() dbid: " + std::to_string(orchestratorDbid));
    return true;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] deleteOrchestrator() error:\n") + e.what());
    return false;
  }
}

// Looks up the orchestrator, refuses a read-only one, then pings through a client made for this
// call alone. The outcome pairs success with an optional message for the user.
QCoro::Task<AppActionsBGOrch::Outcome> AppActionsBGOrch::pingOrchestrator(
    int64_t orchestratorDbid) {
  auto guard = scope_.enter();
  auto orchestrator = orchestratorOf(orchestratorDbid);
  if (!orchestrator) {
    Qlog::log().error("[AABG] pingOrchestrator() orchestrator not found: " +
                      std::to_string(orchestratorDbid));
    co_return Outcome{false, "Orchestrator not found"};
  }
  if (auto text = readOnlyOrchestratorMessage(*orchestrator, "ping it"))
    co_return Outcome{false, text};
  OrchGrpcService client(*orchestrator, std::nullopt, std::nullopt, clock_);
  Outcome outcome = co_await client.ping();
  // Closed before the guard is checked, so the client does not stay open if the check ends the
  // coroutine.
  co_await client.close();
  guard.check();
  // Only a successful ping moves the last-seen time; a failed one leaves the record as it was.
  if (outcome.first) {
    touchOrchestrator(*orchestrator);
    Qlog::log().info("[AABG] pingOrchestrator() success: dbid=" + std::to_string(orchestratorDbid));
  }
  co_return outcome;
}

// ---- provisioning and reservation ----

QCoro::Task<AppActionsBGOrch::Made> AppActionsBGOrch::provisionOrchRelay(
    int64_t orchestratorDbid, std::string relayClass, std::optional<std::string> alias) {
  // Passes no reservation end, which `makeUnder` reads only when reserving.
  return makeOrchRelay(false, orchestratorDbid, std::move(relayClass), std::move(alias),
                       std::nullopt);
}

// The end time is required here because `makeUnder` dereferences it without a test when `reserve`
// is true. No alias can be given, so the stored name is built from the class and the relay id.
QCoro::Task<AppActionsBGOrch::Made> AppActionsBGOrch::reserveOrchRelay(
    int64_t orchestratorDbid, std::string relayClass, vessa::DateTime reservedUntil) {
  return makeOrchRelay(true, orchestratorDbid, std::move(relayClass), std::nullopt, reservedUntil);
}

// Frames the work of `makeUnder` with the lookup, the read-only test and the life of the client.
// An unknown or read-only orchestrator gives -1 without an exception, while errors from
// `makeUnder` are thrown on to the caller once the client is closed.
QCoro::Task<AppActionsBGOrch::Made> AppActionsBGOrch::makeOrchRelay(
    bool reserve, int64_t orchestratorDbid, std::string relayClass,
    std::optional<std::string> alias, std::optional<vessa::DateTime> reservedUntil) {
  auto guard = scope_.enter();
  const std::string tag = reserve ? "[AABG] reserveOrchRelay() " : "[AABG] provisionOrchRelay() ";
  auto orchestrator = orchestratorOf(orchestratorDbid);
  if (!orchestrator) {
    Qlog::log().error(tag + "orchestrator not found: " + std::to_string(orchestratorDbid));
    co_return Made{-1, std::nullopt};
  }
  if (auto text = readOnlyOrchestratorMessage(*orchestrator,
                                              reserve ? "reserve relays" : "provision relays")) {
    Qlog::log().warning(tag + *text);
    co_return Made{-1, std::nullopt};
  }
  // `makeUnder` takes the record and the client by reference across its waits, so both live in
  // this frame until it has finished.
  const OrchestratorData record = *orchestrator;
  OrchGrpcService client(record, std::nullopt, std::nullopt, clock_);
  Made made{-1, std::nullopt};
  // C++ does not allow `co_await` inside a catch block. The exception is kept here so that the
  // client can be closed on both paths, and is rethrown afterwards.
  std::exception_ptr failure;
  try {
    made = co_await makeUnder(client, reserve, record, relayClass, alias, reservedUntil);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await client.close();
  guard.check();
  if (failure) std::rethrow_exception(failure);
  co_return made;
}

// Does the remote and the local half in order: request, certificate check, optional lookup of the
// direct node, then the local record. From the moment the request succeeds a relay exists
// remotely, so the exits for missing certificates and for a failed local write both give it up
// first.
QCoro::Task<AppActionsBGOrch::Made> AppActionsBGOrch::makeUnder(
    OrchGrpcService& client, bool reserve, const OrchestratorData& orchestrator,
    std::string relayClass, std::optional<std::string> alias,
    std::optional<vessa::DateTime> reservedUntil) {
  auto guard = scope_.enter();
  const std::string tag = reserve ? "[AABG] reserveOrchRelay() " : "[AABG] provisionOrchRelay() ";
  // Without loaded settings the owner id is sent as an empty string.
  const std::string ownerId = store_.appSettingsData() ? store_.appSettingsData()->orchOwnerId : "";
  v1::Relay answer;
  try {
    if (reserve) {
      v1::ReserveRelayRequest request;
      request.set_owner_id(ownerId);
      request.set_relay_class(relayClass);
      // Protobuf timestamps count whole seconds, so the milliseconds are cut off: 5999 ms becomes
      // 5 s.
      request.mutable_reserved_until()->set_seconds(RecordTime::toMillis(*reservedUntil) / 1000);
      answer = co_await client.reserveRelay(request);
    } else {
      v1::CreateRelayRequest request;
      request.set_owner_id(ownerId);
      if (alias) request.set_relay_alias(*alias);
      request.set_relay_class(relayClass);
      answer = co_await client.createRelay(request);
    }
  } catch (const GrpcStatusError& e) {
    Qlog::log().error(tag + "gRPC error: " + e.what());
    throw;
  }
  guard.check();

  const OrchDialEndpoint dial = provisionDialEndpoint(answer);
  // Skipped for reservations, since its log texts name CreateRelay.
  if (!reserve) logCreateRelayEndpointDiagnostics(answer, relayClass, alias, dial);

  const auto caCert = derOrNone(answer.ca_cert_pem());
  const auto clientCert = derOrNone(answer.client_cert_pem());
  const auto clientKey = derOrNone(answer.client_key_pem());
  const std::string material = "ca=" + yesNo(caCert.has_value()) +
                               ", cert=" + yesNo(clientCert.has_value()) +
                               ", key=" + yesNo(clientKey.has_value());
  Qlog::log().debug(tag + "cert material: caCert=" + yesNo(caCert.has_value()) + ", clientCert=" +
                    yesNo(clientCert.has_value()) + ", clientKey=" + yesNo(clientKey.has_value()));
  // All three parts are required. The test comes before the record is built, so a relay with only
  // some of them is not stored.
  if (!caCert || !clientCert || !clientKey) {
    if (reserve) {
      Qlog::log().error(tag +
                        "orchestrator did not return required TLS certificate material — relay "
                        "NOT persisted.");
    } else {
      Qlog::log().error(tag + "orchestrator did not return required TLS certificate material (" +
                        material + ").  Relay NOT persisted.");
    }
    // The orchestrator made the relay already: it must not run on unknown to this client.
    // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
    GivenUp lost{.orchestratorDbid = orchestrator.dbid,
                 .orchRelayId = answer.relay_id(),
                 .nodeDirectHost = std::nullopt,
                 .nodeDirectPort = std::nullopt,
                 .relayDbid = std::nullopt};
    co_await destroyGivenUp(std::move(lost));
    guard.check();
    // Thrown rather than returned as -1, so that `orchProvisionRelayCmd` can put the text into its
    // reply.
    throw OrchRelayStateError(
        reserve ? std::string("Orchestrator did not return required TLS certificate material. "
                              "Relay server may not have PKI enabled.")
                : "Orchestrator did not return required TLS certificate material (" + material +
                      "). Relay server may not have PKI enabled.");
  }

  std::optional<std::string> directHost;
  std::optional<int64_t> directPort;
  // Only a global router is asked for the node that holds the relay, and only if the answer names
  // one.
  if (orchestrator.isGlobalRouter && !answer.node_id().empty()) {
    try {
      v1::GetOrchestratorRequest request;
      request.set_orchestrator_id(answer.node_id());
      v1::Orchestrator node = co_await client.getOrchestrator(request);
      guard.check();
      // Host and port are set together or not at all, so later code does not meet one without the
      // other.
      if (!node.public_host().empty() && node.public_port() > 0) {
        directHost = node.public_host();
        directPort = node.public_port();
        Qlog::log().info(tag + "cached direct node: " + *directHost + ":" +
                         std::to_string(*directPort) + " for relay_id=" + answer.relay_id());
      }
    } catch (const GrpcStatusError& e) {
      // When the call throws, the check inside the try block is skipped, so the guard has to be
      // checked here as well.
      guard.check();
      // Not finding the direct node is no reason to fail: the relay is still stored, without a
      // direct address.
      Qlog::log().warning(tag + "could not resolve direct node for " + answer.node_id() + ": " +
                          e.status().error_message());
    }
  }

  const vessa::DateTime at = now();
  // An unset protobuf timestamp reads as 0 seconds, which would be stored as a date in 1970. The
  // has-flag keeps it absent instead.
  auto date = [](bool has, const google::protobuf::Timestamp& t) {
    return has ? std::optional<vessa::DateTime>(orchTimestampSeconds(t)) : std::nullopt;
  };
  RelayOrchData orch(orchestrator.dbid, answer.relay_id(), relayClass);
  orch.nodeId = nonEmpty(answer.node_id());
  // A reservation is recorded as desired "active" and actual "reserved" whatever the answer says.
  // For a created relay the answer counts: an empty desired state becomes "active", an empty
  // actual state stays absent.
  orch.desiredState = reserve ? "active" : nonEmpty(answer.desired_state()).value_or("active");
  orch.actualState =
      reserve ? std::optional<std::string>("reserved") : nonEmpty(answer.actual_state());
  orch.advertisedUntil = date(answer.has_advertised_until(), answer.advertised_until());
  orch.certExpiresAt = date(answer.has_cert_expires_at(), answer.cert_expires_at());
  orch.reservedUntil = date(answer.has_reserved_until(), answer.reserved_until());
  orch.ownerId = nonEmpty(answer.owner_id());
  orch.lastReconciledAt = at;
  orch.nodeDirectHost = directHost;
  orch.nodeDirectPort = directPort;

  // Without a usable alias the name is the class and up to eight characters of the relay id: class
  // "small" and id "abcdef123456" give "small-abcdef12". A shorter id is used whole, as `substr`
  // stops at the end.
  const std::string name = !reserve && alias && !alias->empty()
                               ? *alias
                               : relayClass + "-" + answer.relay_id().substr(0, 8);
  // The dbid is -1 until the store assigns one. The alias sent back by the orchestrator is
  // preferred, and one is generated only if that is empty.
  RelayData relay(-1, name, dial.host, dial.port, "", 0, IdUtilz::cuid2(),
                  nonEmpty(answer.relay_alias()).value_or(Aliasz::generateAlias2()));
  relay.notifySupported = orchestratorRelaySupportsNotifications(answer);
  relay.tlsMode = "ca";
  relay.caCertDer = caCert;
  relay.clientCertDer = clientCert;
  relay.clientKeyPkcs8 = clientKey;
  relay.relayId = answer.relay_id();
  relay.orch = orch;

  // A negative dbid from the hook means that the relay was not stored.
  const int64_t dbid = co_await hooks_.addRelayToDBOnly(relay);
  guard.check();
  if (dbid < 0) {
    Qlog::log().error(tag + "addRelayToDBOnly failed");
    // Unlike the certificate exit, this one comes after the node lookup, so it can pass on the
    // direct address. There is no relay dbid because no local record was made.
    GivenUp lost{.orchestratorDbid = orchestrator.dbid,
                 .orchRelayId = answer.relay_id(),
                 .nodeDirectHost = directHost,
                 .nodeDirectPort = directPort,
                 .relayDbid = std::nullopt};
    co_await destroyGivenUp(std::move(lost));
    guard.check();
    // No exception here, so `orchProvisionRelayCmd` replies with -1 and no error text.
    co_return Made{-1, std::nullopt};
  }
  Qlog::log().info(tag + "done: dbid=" + std::to_string(dbid) + ", relay_id=" + answer.relay_id() +
                   ", class=" + relayClass);
  // The orchestrator counts as seen only after the relay has been stored.
  touchOrchestrator(orchestrator);
  // `relay` still carries -1, so the map for the caller is made from a copy with the assigned
  // dbid.
  co_return Made{dbid, relay.copyWith({.dbid = dbid}).toMap()};
}

// ---- handlers ----

QCoro::Task<void> AppActionsBGOrch::orchAddCmd(const OrchAddCmd& cmd, Send reply) {
  // Starts as the failure value, so an exception while the command's record is read still gives a
  // reply with -1.
  int64_t dbid = -1;
  try {
    dbid = addOrchestrator(cmd.orchestratorObject());
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[PBGi] _orchAddCmd error: ") + e.what());
  }
  reply(OrchAddResult(cmd.id, dbid));
  // Nothing is awaited here; this statement is what makes the function a coroutine, as its Task
  // return type needs.
  co_return;
}

QCoro::Task<void> AppActionsBGOrch::orchUpdateCmd(const OrchUpdateCmd& cmd, Send reply) {
  // Stays false if reading the record from the command throws, so the reply then reports failure.
  bool ok = false;
  try {
    ok = updateOrchestrator(cmd.orchestratorObject());
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[PBGi] _orchUpdateCmd error: ") + e.what());
  }
  reply(OrchUpdateResult(cmd.id, ok));
  co_return;
}

QCoro::Task<void> AppActionsBGOrch::orchDeleteCmd(const OrchDeleteCmd& cmd, Send reply) {
  // Needs no try block, since `deleteOrchestrator` turns standard exceptions into false itself.
  reply(OrchDeleteResult(cmd.id, deleteOrchestrator(cmd.orchestratorDbid)));
  co_return;
}

QCoro::Task<void> AppActionsBGOrch::orchPingCmd(const OrchPingCmd& cmd, Send reply) {
  Outcome outcome{false, std::nullopt};
  try {
    outcome = co_await pingOrchestrator(cmd.orchestratorDbid);
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[PBGi] _orchPingCmd error: ") + e.what());
    outcome = {false, std::string(e.what())};
  }
  // `cmd` is a reference and is read again after the wait, so the caller must keep the command
  // alive until the task ends. The same holds for the other handlers that wait.
  reply(OrchPingResult(cmd.id, outcome.first, outcome.second));
}

QCoro::Task<void> AppActionsBGOrch::orchProvisionRelayCmd(const OrchProvisionRelayCmd& cmd,
                                                          Send reply) {
  Made made{-1, std::nullopt};
  std::optional<std::string> error;
  try {
    std::optional<std::string> alias;
    // The command has no absent alias, only an empty one, which is turned into none here so that
    // the request leaves the field unset.
    if (!cmd.alias.empty()) alias = cmd.alias;
    made = co_await provisionOrchRelay(cmd.orchestratorDbid, cmd.relayClass, alias);
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[PBGi] _orchProvisionRelayCmd error: ") + e.what());
    made = {-1, std::nullopt};
    // Filled only by an exception. An unknown or read-only orchestrator gives -1 with no error
    // text, and its reason is only in the log.
    error = e.what();
  }
  reply(OrchProvisionRelayResult(cmd.id, made.first, made.second, error));
}

QCoro::Task<void> AppActionsBGOrch::orchUltraReconcileCmd(const OrchUltraReconcileCmd& cmd,
                                                          Send reply) {
  Outcome outcome{false, std::nullopt};
  try {
    outcome = co_await reconcileOrchUltraPool(cmd.poolDbid);
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[PBGi] _orchUltraReconcileCmd error: ") + e.what());
    // The exception text takes the place of the outcome's message, so the sender gets a reply on
    // this path too.
    outcome = {false, std::string(e.what())};
  }
  reply(OrchUltraReconcileResult(cmd.id, outcome.first, outcome.second));
}

// ---- registration ----

void AppActionsBGOrch::registerHandlers(ProcBgEntry& entry,
                                        std::function<AppActionsBGOrch*()> actions) {
  // A command is handled only if its method is listed here. The command type is not named, so it
  // has to come from the parameter of the handler.
  registerActionHandler(entry, actions, &AppActionsBGOrch::orchAddCmd);
  registerActionHandler(entry, actions, &AppActionsBGOrch::orchUpdateCmd);
  registerActionHandler(entry, actions, &AppActionsBGOrch::orchDeleteCmd);
  registerActionHandler(entry, actions, &AppActionsBGOrch::orchPingCmd);
  registerActionHandler(entry, actions, &AppActionsBGOrch::orchProvisionRelayCmd);
  registerActionHandler(entry, actions, &AppActionsBGOrch::orchUltraReconcileCmd);
}
