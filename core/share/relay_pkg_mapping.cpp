/*
 * Turns decrypted bytes into records in two stages: parse the protocol-buffer message, then check
 * its fields and copy them over. Parsing only proves that the bytes have a readable wire form, so
 * the mappers do the checks on content. The orchestrator mapper insists on the CA certificate,
 * client certificate and client key, while the relay mapper accepts a package without them and
 * leaves those fields absent. Both assign a fresh id from IdUtilz::cuid2 on every call, so
 * importing one package twice gives two different ids.
 */
#include "core/share/relay_pkg_mapping.h"

#include <optional>
#include <string>

#include "core/data/records/record_time.h"
#include "core/relay/relay_target.h"
#include "core/share/relay_pkg_errors.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/whole_number.h"

namespace {

constexpr int64_t kImportedRelayTimeout = 60;
constexpr const char* kGlobalRouterCapability = "global-router";

// Protocol-buffer string getters have no null, so an empty string is the sign of a field that was
// not filled in; records express that as an absent value.
std::optional<std::string> nonEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<vessa::Bytes> nonEmptyBytes(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  return vessa::Bytes(bytes.begin(), bytes.end());
}

// The text in what completes the error message, as in "Decrypted data is not a valid relay
// connection package". Unknown fields do not make a parse fail, so bytes of another package kind
// may get through here and are left to the mapper's checks.
template <typename Message>
Message parsePackage(std::span<const uint8_t> plaintext, const char* what) {
  Message pkg;
  if (!pkg.ParseFromArray(plaintext.data(), int(plaintext.size())))
    throw RelayPkgFormatError(std::string("Decrypted data is not a valid ") + what);
  return pkg;
}

}  // namespace

RelayData relayDataFromPackage(const relay_config::RelayConnectionPackage& pkg) {
  // The package carries its port as text. It has to become a number before relayDialTarget can
  // judge host and port together.
  std::optional<int64_t> port = wholeNumber(pkg.port());
  if (!port) throw RelayPkgFormatError("Invalid relay port: " + pkg.port());
  // A package is outside input: its address passes the checks every relay record passes.
  RelayDialTargetResult target = relayDialTarget(pkg.host(), *port);
  if (!target.target)
    throw RelayPkgFormatError("Relay connection package has an invalid address: " + target.error);
  std::optional<std::string> alias = nonEmpty(pkg.relay_alias());
  // Uses the port text as received, so host "relay1" with port "443" gives "relay1:443".
  std::string name = alias ? *alias : pkg.host() + ":" + pkg.port();
  // Without an alias the record generates one.
  RelayData r(-1, std::move(name), pkg.host(), *port, "", kImportedRelayTimeout, IdUtilz::cuid2(),
              alias);
  // One package flag fills both fields, so a relay that supports notifications starts with them
  // switched on.
  r.notifySupported = pkg.notifications_enabled();
  r.notifyEnabled = pkg.notifications_enabled();
  r.tlsMode = nonEmpty(pkg.tls_mode());
  r.serverCertDer = nonEmptyBytes(pkg.server_certificate());
  r.caCertDer = nonEmptyBytes(pkg.ca_certificate());
  r.clientCertDer = nonEmptyBytes(pkg.client_certificate());
  r.clientKeyPkcs8 = nonEmptyBytes(pkg.client_key());
  r.relayId = nonEmpty(pkg.relay_id());
  r.adminClientCertDer = nonEmptyBytes(pkg.admin_client_certificate());
  r.adminClientKeyPkcs8 = nonEmptyBytes(pkg.admin_client_key());
  return r;
}

OrchestratorData orchestratorDataFromProtoPackage(const relayorch::v1::RelayOrchPackage& pkg) {
  if (pkg.host().empty())
    throw RelayPkgFormatError("Orchestrator connection package missing \"host\"");
  std::optional<int64_t> port = wholeNumber(pkg.port());
  // The range is tested here, ahead of relayDialTarget, so that a bad port gets a message quoting
  // the original text.
  if (!port || *port < 1 || *port > 65535)
    throw RelayPkgFormatError("Orchestrator connection package has invalid port: \"" + pkg.port() +
                              "\"");
  RelayDialTargetResult target = relayDialTarget(pkg.host(), *port);
  if (!target.target)
    throw RelayPkgFormatError("Orchestrator connection package has an invalid address: " +
                              target.error);
  // The three checks from here on keep nonEmptyBytes below from turning a missing credential into
  // an absent field, which would produce a record without it.
  if (pkg.ca_certificate().empty())
    throw RelayPkgFormatError("Orchestrator connection package missing CA certificate");
  if (pkg.client_certificate().empty())
    throw RelayPkgFormatError("Orchestrator connection package missing client certificate");
  if (pkg.client_key().empty())
    throw RelayPkgFormatError("Orchestrator connection package missing client key");

  std::optional<std::string> alias = nonEmpty(pkg.node_alias());
  // Built from the parsed number, whereas the relay mapper keeps the package's own port text. The
  // alias itself stays absent in the record when the package has none; only the name falls back.
  std::string name = alias ? *alias : pkg.host() + ":" + std::to_string(*port);
  bool globalRouter = false;
  // One exact, case-sensitive match anywhere in the list is enough, and other capabilities are
  // ignored: "a", "global-router" gives true, "Global-Router" alone gives false.
  for (const std::string& capability : pkg.capabilities())
    globalRouter = globalRouter || capability == kGlobalRouterCapability;
  return OrchestratorData(-1, std::move(name), alias, pkg.host(), *port, IdUtilz::cuid2(),
                          globalRouter, nonEmptyBytes(pkg.ca_certificate()),
                          nonEmptyBytes(pkg.client_certificate()), nonEmptyBytes(pkg.client_key()),
                          std::nullopt, std::nullopt, true, RecordTime::now());
}

RelayData relayDataFromPlaintext(std::span<const uint8_t> plaintext) {
  return relayDataFromPackage(
      parsePackage<relay_config::RelayConnectionPackage>(plaintext, "relay connection package"));
}

OrchestratorData orchestratorDataFromPlaintext(std::span<const uint8_t> plaintext) {
  return orchestratorDataFromProtoPackage(
      parsePackage<relayorch::v1::RelayOrchPackage>(plaintext, "orchestrator connection package"));
}
