/*
 * Turns orchestrator answers into local relay values. Endpoint text is split into host and port,
 * PEM text becomes DER bytes, and protobuf time stamps become local dates. Empty protobuf strings
 * count as absent throughout, which lets an activation answer be laid over an existing record
 * field by field. Provisioning and activation share splitOrchEndpoint but treat port 0
 * differently: provisioning passes it on, while activation ignores an endpoint that splits to it.
 */
#include "core/proc/orch/orch_relay_mapping.h"

#include <arpa/inet.h>

#include "core/data/records/record_time.h"
#include "core/relay/pem_codec.h"
#include "core/utilz/whole_number.h"

namespace {

// Removes one pair of brackets: "[::1]" becomes "::1". The size test keeps a lone "[" from being
// cut.
std::string unbracketed(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

// Empty text gives none, which lets the merge keep the bytes it already has. An error from the PEM
// decoder passes through to the caller.
std::optional<vessa::Bytes> derOf(const std::string& pem) {
  if (pem.empty()) return std::nullopt;
  DerBytes der = pemToDer(pem);
  return vessa::Bytes(der.begin(), der.end());
}

// An unset protobuf string reads as empty, so empty is taken to mean that the answer did not give
// the value.
template <typename T>
std::optional<T> nonEmpty(const T& value) {
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<OrchDialEndpoint> splitOrchEndpoint(const std::string& endpoint) {
  // Searching from the end keeps the colons of an IPv6 host out of the split: "[2001:db8::1]:443"
  // gives host "2001:db8::1" and port 443.
  const size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  return OrchDialEndpoint{unbracketed(endpoint.substr(0, colon)),
                          wholeNumber(endpoint.substr(colon + 1)).value_or(0)};
}

OrchDialEndpoint provisionDialEndpoint(const relayorch::v1::Relay& relay) {
  OrchDialEndpoint dial{relay.listen_host(), relay.listen_port()};
  if (relay.listen_host().empty() && !relay.endpoint().empty()) {
    if (auto split = splitOrchEndpoint(relay.endpoint())) dial = *split;
  }
  return dial;
}

std::string relayEndpointHostKind(const std::string& host) {
  if (host.empty()) return "empty";
  in6_addr v6{};
  // Only the text is parsed and no name is looked up. Whatever neither parser accepts counts as
  // "dns", including a bracketed "[::1]".
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return "ipv6";
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return "ipv4";
  return "dns";
}

// Both parts are required: a notify host with port 0 does not count.
bool orchestratorRelaySupportsNotifications(const relayorch::v1::Relay& relay) {
  return !relay.notify_host().empty() && relay.notify_port() > 0;
}

vessa::DateTime orchTimestampToDateTime(const google::protobuf::Timestamp& t) {
  // The integer division cuts off what is below a millisecond: 10 seconds and 1,999,999
  // nanoseconds give 10,001 ms.
  return RecordTime::localFromMillis(t.seconds() * 1000 + t.nanos() / 1'000'000);
}

vessa::DateTime orchTimestampSeconds(const google::protobuf::Timestamp& t) {
  return RecordTime::localFromMillis(t.seconds() * 1000);
}

std::optional<std::string> readOnlyOrchestratorMessage(const OrchestratorData& orchestrator,
                                                       const std::string& action) {
  if (!orchestrator.isReadOnly()) return std::nullopt;
  return "Orchestrator \"" + orchestrator.name +
         "\" is read-only; import its connection package with client credentials to " + action +
         ".";
}

RelayData applyActivatedOrchestratorRelay(const RelayData& relay,
                                          const relayorch::v1::Relay& answer, vessa::DateTime now) {
  if (!relay.orch) throw OrchRelayStateError("Relay has no orchestrator companion");
  // Host and port fall back separately, so an answer with only a listen port keeps the relay's
  // host.
  std::string host = answer.listen_host().empty() ? relay.host : answer.listen_host();
  int64_t port = answer.listen_port() > 0 ? answer.listen_port() : relay.port;
  if (answer.listen_host().empty() && !answer.endpoint().empty()) {
    auto split = splitOrchEndpoint(answer.endpoint());
    // The endpoint replaces host and port together, and only with a usable port. Text such as
    // "relay:x" splits to port 0 and leaves the values chosen above.
    if (split && split->port > 0) {
      host = split->host;
      port = split->port;
    }
  }
  const RelayOrchData& current = *relay.orch;
  // The presence flag decides, because an unset protobuf time stamp reads as zero and would
  // otherwise overwrite a known date with the epoch.
  auto date = [&](bool has, const google::protobuf::Timestamp& t,
                  const std::optional<vessa::DateTime>& keep) {
    return has ? std::optional<vessa::DateTime>(orchTimestampToDateTime(t)) : keep;
  };
  // Absent values keep the current ones, except the actual state, which becomes "running" when the
  // answer names none.
  RelayOrchData orch = current.copyWith({
      .orchRelayId = nonEmpty(answer.relay_id()).value_or(current.orchRelayId),
      .relayClass = nonEmpty(answer.relay_class()).value_or(current.relayClass),
      .nodeId = nonEmpty(answer.node_id()) ? nonEmpty(answer.node_id()) : current.nodeId,
      .desiredState = nonEmpty(answer.desired_state()) ? nonEmpty(answer.desired_state())
                                                       : current.desiredState,
      .actualState = nonEmpty(answer.actual_state()).value_or("running"),
      .advertisedUntil =
          date(answer.has_advertised_until(), answer.advertised_until(), current.advertisedUntil),
      .certExpiresAt =
          date(answer.has_cert_expires_at(), answer.cert_expires_at(), current.certExpiresAt),
      .reservedUntil =
          date(answer.has_reserved_until(), answer.reserved_until(), current.reservedUntil),
      .ownerId = nonEmpty(answer.owner_id()) ? nonEmpty(answer.owner_id()) : current.ownerId,
      .lastReconciledAt = now,
  });
  auto keepOr = [](std::optional<vessa::Bytes> fresh, const std::optional<vessa::Bytes>& keep) {
    return fresh ? fresh : keep;
  };
  // Each certificate or key is replaced on its own, so an answer with only a CA certificate keeps
  // the client pair. Notification support can be switched on here but not off, and "ca" applies
  // only when the relay had no TLS mode.
  RelayDataChanges changes{
      .host = host,
      .port = port,
      .notifySupported =
          orchestratorRelaySupportsNotifications(answer) ? true : relay.notifySupported,
      .tlsMode = relay.tlsMode.value_or("ca"),
      .caCertDer = keepOr(derOf(answer.ca_cert_pem()), relay.caCertDer),
      .clientCertDer = keepOr(derOf(answer.client_cert_pem()), relay.clientCertDer),
      .clientKeyPkcs8 = keepOr(derOf(answer.client_key_pem()), relay.clientKeyPkcs8),
      .relayId = nonEmpty(answer.relay_id()) ? nonEmpty(answer.relay_id()) : relay.relayId,
      .orch = orch,
  };
  // Not given at all when the answer has none: an absent alias would be replaced by a new one.
  if (!answer.relay_alias().empty()) changes.alias = answer.relay_alias();
  return relay.copyWith(changes);
}
