// Transport security of relay and orchestrator channels. A relay's `tlsMode` picks plaintext
// (absent, empty or "insecure") or mutual TLS ("self-signed": the stored server certificate is
// the trust anchor and pinned; "ca": the stored CA certificate is the trust anchor). Any other
// mode text is refused: falling back to plaintext would send the access token in clear.
// Orchestrators always use mutual TLS with their CA.
//
// Missing material throws `RelayTlsStateError` with a fixed text; the channel's owner reports
// it as a failed connect.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/relay/der_reader.h"
#include "core/relay/relay_channel_credentials.h"
#include "core/relay/tls_log_sink.h"

class RelayData;
class OrchestratorData;

class RelayTlsStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

enum class RelayTlsMode { plaintext, selfSigned, ca };

// Throws RelayTlsStateError naming the mode for a mode text that is not known.
RelayTlsMode relayTlsMode(const RelayData& relay);
// True for "self-signed" and "ca".
bool relayUsesMtls(const RelayData& relay);

// The client identity in use: the admin certificate when stored, else the relay client one;
// the key is chosen the same way on its own. Empty byte fields count as absent.
std::optional<DerBytes> relayClientCertDer(const RelayData& relay);
std::optional<DerBytes> relayClientKeyPkcs8(const RelayData& relay);

// `log` receives what the handshake path logs (see TlsLogSink).
std::shared_ptr<RelayChannelCredentials> buildCredentials(
    const RelayData& relay, TlsLogSink log = TlsLogSink::forCurrentWorker());
std::unique_ptr<SecurityContext> buildMtlsContext(const RelayData& relay);
DerBytes trustedCertPemBytes(const RelayData& relay);
// (certificate PEM bytes, key PEM bytes).
std::pair<DerBytes, DerBytes> clientIdentityPemBytes(const RelayData& relay);

std::shared_ptr<MtlsChannelCredentials> buildOrchCredentials(const OrchestratorData& orchestrator);
std::unique_ptr<SecurityContext> buildOrchMtlsContext(const OrchestratorData& orchestrator);

// Logs the fingerprints and identity of the TLS material, warning about a client certificate
// named for another relay and a certificate that does not match its key. Never throws.
void logRelayTlsInvariants(const RelayData& relay, const SecurityContext& context);
