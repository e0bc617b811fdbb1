// What an orchestrator's answers become locally: the dial endpoint of a relay it made, its
// time stamps as local dates, the merge of an activation answer into a relay record, the kind
// of a host for the provisioning diagnostics, and the text that refuses a read-only
// orchestrator. Pure functions; nothing here talks to the network or the store.
#pragma once

#include <google/protobuf/timestamp.pb.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/gen/proto/relay_orchestrator.pb.h"
#include "vessa/value.h"

// A relay answer that cannot become a usable relay record (missing TLS material, no
// orchestrator companion to merge into).
class OrchRelayStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OrchDialEndpoint {
  std::string host;  // never in brackets: the relay client's target builder adds them
  int64_t port = 0;
  friend bool operator==(const OrchDialEndpoint&, const OrchDialEndpoint&) = default;
};

// An endpoint text split at its last ":": none when it holds no ":". The port is 0 when the
// last part is not a whole number; an IPv6 host stays whole and loses its brackets.
std::optional<OrchDialEndpoint> splitOrchEndpoint(const std::string& endpoint);
// Where a new relay is dialled: `listenHost` / `listenPort`, else the split endpoint.
OrchDialEndpoint provisionDialEndpoint(const relayorch::v1::Relay& relay);

// "empty", "ipv4", "ipv6" or "dns".
std::string relayEndpointHostKind(const std::string& host);

bool orchestratorRelaySupportsNotifications(const relayorch::v1::Relay& relay);

// A local date at the time stamp's millisecond (seconds and nanoseconds).
vessa::DateTime orchTimestampToDateTime(const google::protobuf::Timestamp& t);
// A local date at the time stamp's whole second.
vessa::DateTime orchTimestampSeconds(const google::protobuf::Timestamp& t);

// "Orchestrator \"<name>\" is read-only; import its connection package with client
// credentials to <action>." for a read-only orchestrator, else none.
std::optional<std::string> readOnlyOrchestratorMessage(const OrchestratorData& orchestrator,
                                                       const std::string& action);

// The record after an activation answer: the answer's values where it has them, the current
// ones elsewhere; `lastReconciledAt` = now. Throws OrchRelayStateError without a companion,
// PemFormatError for bad PEM text.
RelayData applyActivatedOrchestratorRelay(const RelayData& relay,
                                          const relayorch::v1::Relay& answer, vessa::DateTime now);
