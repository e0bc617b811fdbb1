// The credentials a relay or orchestrator channel is built with: plaintext, or mutual TLS
// with a security context of our own (no built-in roots, one trusted certificate, one client
// certificate chain and key) and our own server-certificate check.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <memory>
#include <string>
#include <vector>

#include "core/relay/der_reader.h"
#include "core/relay/relay_certificate_verifier.h"
#include "core/relay/relay_target.h"

// The TLS material of one channel, as PEM bytes.
struct SecurityContext {
  bool withTrustedRoots = false;  // the platform's root certificates are never trusted
  // gRPC's TLS offers exactly these; kept here so that the logs and tests can state them.
  std::vector<std::string> alpnProtocols{"grpc-exp", "h2"};
  DerBytes trustedCertificatePem;
  DerBytes certificateChainPem;
  DerBytes privateKeyPem;
};

// Plaintext credentials; `MtlsChannelCredentials` is the TLS kind.
class RelayChannelCredentials {
 public:
  explicit RelayChannelCredentials(std::string authority);
  virtual ~RelayChannelCredentials() = default;

  bool secure() const { return secure_; }
  const std::string& authority() const { return authority_; }
  const std::shared_ptr<grpc::ChannelCredentials>& grpcCredentials() const { return grpc_; }

 protected:
  RelayChannelCredentials(std::string authority, bool secure);

  bool secure_;
  std::string authority_;
  std::shared_ptr<grpc::ChannelCredentials> grpc_;
};

class MtlsChannelCredentials : public RelayChannelCredentials {
 public:
  // Throws std::runtime_error when the TLS layer does not take the material.
  MtlsChannelCredentials(std::string authority, std::unique_ptr<SecurityContext> context,
                         BadCertificateCallback onBadCertificate);

  const SecurityContext& context() const { return *context_; }
  const BadCertificateCallback& onBadCertificate() const { return onBadCertificate_; }

 private:
  std::unique_ptr<SecurityContext> context_;
  BadCertificateCallback onBadCertificate_;
};

// A channel to the checked target with these credentials; TLS checks the credentials'
// authority.
std::shared_ptr<grpc::Channel> createRelayChannel(const RelayChannelCredentials& credentials,
                                                  const RelayDialTarget& target,
                                                  const grpc::ChannelArguments& args = {});
