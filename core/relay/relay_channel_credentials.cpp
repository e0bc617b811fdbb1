/*
 * Builds the gRPC credentials for plaintext or mutual TLS and opens channels with them. The TLS
 * kind turns its security context into a certificate provider and installs our own verifier in
 * place of gRPC's checks. Channel creation then reads only the base class, so it treats both kinds
 * alike except for the TLS name.
 */
#include "core/relay/relay_channel_credentials.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_credentials_options.h>

#include <stdexcept>

namespace {

std::string text(const DerBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

RelayChannelCredentials::RelayChannelCredentials(std::string authority)
    : RelayChannelCredentials(std::move(authority), false) {
  grpc_ = grpc::InsecureChannelCredentials();
}

// Leaves `grpc_` null; the constructor that calls this one has to fill it.
RelayChannelCredentials::RelayChannelCredentials(std::string authority, bool secure)
    : secure_(secure), authority_(std::move(authority)) {}

MtlsChannelCredentials::MtlsChannelCredentials(std::string authority,
                                               std::unique_ptr<SecurityContext> context,
                                               BadCertificateCallback onBadCertificate)
    : RelayChannelCredentials(std::move(authority), true),
      context_(std::move(context)),
      onBadCertificate_(std::move(onBadCertificate)) {
  namespace gx = grpc::experimental;
  // Read from the member, because the `context` parameter has already been moved from. The same
  // text goes to the provider and to the verifier, so both hold one trusted certificate.
  const std::string trusted = text(context_->trustedCertificatePem);
  // An identity pair takes the private key first and the certificate chain second.
  auto provider = std::make_shared<gx::StaticDataCertificateProvider>(
      trusted, std::vector<gx::IdentityKeyCertPair>{
                   {text(context_->privateKeyPem), text(context_->certificateChainPem)}});
  gx::TlsChannelCredentialsOptions options;
  options.set_certificate_provider(provider);
  // The provider's material is used only when watched: this call asks for the root, the next for
  // the client's key and chain, without which mutual TLS has no client certificate to present.
  options.watch_root_certs();
  options.watch_identity_key_cert_pairs();
  // gRPC's own chain and host checks would end the handshake before the bad-certificate
  // callback could speak; ours do the same checks and then ask the callback.
  options.set_verify_server_certs(false);
  options.set_check_call_host(false);
  options.set_certificate_verifier(
      gx::ExternalCertificateVerifier::Create<RelayCertificateVerifier>(trusted,
                                                                        onBadCertificate_));
  grpc_ = gx::TlsCredentials(options);
  if (!grpc_) throw std::runtime_error("TLS credentials could not be created");
}

std::shared_ptr<grpc::Channel> createRelayChannel(const RelayChannelCredentials& credentials,
                                                  const RelayDialTarget& target,
                                                  const grpc::ChannelArguments& args) {
  // The caller's arguments are constant and may serve other channels, so the override goes into a
  // copy.
  grpc::ChannelArguments channelArgs = args;
  // The TLS name stays the record's host also when another address is dialled.
  if (credentials.secure() && target.host != credentials.authority()) {
    channelArgs.SetSslTargetNameOverride(credentials.authority());
  }
  return grpc::CreateCustomChannel(target.target, credentials.grpcCredentials(), channelArgs);
}
