// The export redeem: a relay's temporary export service trades an invite token (from an import
// link) for an encrypted connection package. The link pins the service's certificate by its
// SHA-256 fingerprint; only that certificate is accepted, whatever the platform would trust,
// and an empty fingerprint accepts none. tlsMode "insecure" talks plaintext instead.
//
// Failures are raised after the channel is shut down: RelayPkgStateError (the service refused,
// with its text), GrpcStatusError (the call failed, TLS refusals included), or
// std::invalid_argument (a host or port that is not dialable).
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/async/clock.h"
#include "core/relay/relay_channel_credentials.h"
#include "core/share/relay_pkg_blob.h"

class RelayExportRedeem {
 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{10'000};
  static constexpr std::chrono::milliseconds kCallDeadline{10'000};
  static constexpr const char* kClientInfo = "Vornel desktop";

  // The encrypted blob (maybe empty: the import then fails as too small).
  static QCoro::Task<RelayPkgBytes> redeemExportPackage(std::string fingerprint, std::string host,
                                                        std::string inviteToken, int64_t port,
                                                        std::string tlsMode,
                                                        Clock& clock = Clock::system());

  // Plaintext for "insecure", else TLS without a client identity, pinned to the fingerprint.
  static std::shared_ptr<RelayChannelCredentials> buildRedeemCredentials(
      const std::string& fingerprint, const std::string& host, const std::string& tlsMode);
  // Lower case, every ":" removed, surrounding white space trimmed.
  static std::string normalizeFingerprint(const std::string& text);

  RelayExportRedeem() = delete;
};
