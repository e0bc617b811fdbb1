// The server-certificate check of relay and orchestrator TLS channels, plugged into gRPC's
// TLS credentials in place of gRPC's own. First the TLS layer's verification with OpenSSL:
// the presented chain must lead to the one trusted certificate (which may be an intermediate
// or the server certificate itself), be fit for a TLS server, be within its validity, and name
// the dialled host (DNS or IP). When that fails, the bad-certificate callback decides.
#pragma once

#include <grpcpp/security/tls_certificate_verifier.h>

#include <functional>
#include <memory>
#include <string>

#include "core/relay/presented_certificate.h"

// True accepts a certificate that the TLS layer refused.
using BadCertificateCallback =
    std::function<bool(const PresentedCertificate& presented, const std::string& tlsHost)>;

// OpenSSL's verdict on a presented chain (leaf first, PEM) against one trusted certificate
// (PEM) for `host`; the empty text on success, else OpenSSL's reason.
std::string tlsLayerVerify(const std::string& presentedChainPem, const std::string& trustedPem,
                           const std::string& host);

class RelayCertificateVerifier : public grpc::experimental::ExternalCertificateVerifier {
 public:
  RelayCertificateVerifier(std::string trustedPem, BadCertificateCallback onBadCertificate);

  // Synchronous; never throws into gRPC.
  bool Verify(grpc::experimental::TlsCustomVerificationCheckRequest* request,
              std::function<void(grpc::Status)> callback, grpc::Status* syncStatus) override;
  void Cancel(grpc::experimental::TlsCustomVerificationCheckRequest*) override {}

 private:
  std::string trustedPem_;
  BadCertificateCallback onBadCertificate_;
};
