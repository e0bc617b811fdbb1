// What happens when the TLS layer refuses the certificate that a relay presents: the refusal
// is diagnosed and logged with the certificate's details, then overruled only in two cases.
// In "self-signed" mode the certificate is accepted when it is byte for byte the stored
// (pinned) server certificate; in "ca" mode when the application's own re-check passes.
//
// Runs on the TLS handshake path (a gRPC thread); it reads only what it captured when the
// channel was built and logs through its sink.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/relay/presented_certificate.h"
#include "core/relay/tls_log_sink.h"

class RelayData;

class RelayBadCertificateCallback {
 public:
  using Clock = std::function<TlsTime()>;

  // `allowBadCert` is true exactly in "self-signed" mode. The relay is copied: a changed
  // record takes effect with the next channel.
  RelayBadCertificateCallback(const RelayData& relay, bool allowBadCert, TlsLogSink log,
                              Clock clock = {});

  // True accepts the connection. `tlsHost` is the host name the TLS layer checked.
  bool operator()(const PresentedCertificate& presented, const std::string& tlsHost) const;

  bool allowBadCert() const { return allowBadCert_; }
  const std::string& authority() const { return authority_; }

 private:
  std::string diagnose(const PresentedCertificate& presented, TlsTime now) const;

  std::shared_ptr<const RelayData> relay_;
  std::string authority_;
  bool allowBadCert_;
  TlsLogSink log_;
  Clock clock_;
};
