/*
 * Makes one unary call on a channel built for it and returns the package bytes from the reply. The
 * address is checked first, then the credentials are chosen by tlsMode, then the channel, stub and
 * call set are created. For TLS, gRPC's own chain and host checks are turned off and a custom
 * verifier decides by fingerprint alone. The reply is judged only after the channel is shut down,
 * first by its gRPC status, then by the service's success flag.
 */
#include "core/share/relay_export_redeem.h"

#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <grpcpp/support/channel_arguments.h>

#include <QtCore/QString>
#include <algorithm>
#include <stdexcept>

#include "core/gen/proto/client_export.grpc.pb.h"
#include "core/relay/der_reader.h"
#include "core/relay/grpc_call.h"
#include "core/relay/grpc_status_error.h"
#include "core/relay/presented_certificate.h"
#include "core/relay/relay_target.h"
#include "core/share/relay_pkg_errors.h"
#include "core/utilz/id_utilz.h"

namespace {

namespace gx = grpc::experimental;

// Accepts exactly the certificate with the expected fingerprint; names and trust stores play
// no part. Synchronous; never throws into gRPC.
class FingerprintPinVerifier : public gx::ExternalCertificateVerifier {
 public:
  explicit FingerprintPinVerifier(std::string expected) : expected_(std::move(expected)) {}

  // Returning true tells gRPC that the verdict is already in syncStatus, so the callback stays
  // unused. The expected value is compared as it stands and has to arrive in the form
  // sha256FingerprintHex produces; buildRedeemCredentials normalizes it beforehand. A certificate
  // that cannot be parsed ends in the catch block and is refused like a mismatch.
  bool Verify(gx::TlsCustomVerificationCheckRequest* request, std::function<void(grpc::Status)>,
              grpc::Status* syncStatus) override {
    try {
      const std::string pem(request->peer_cert().data(), request->peer_cert().size());
      const std::string presented = sha256FingerprintHex(PresentedCertificate::fromPem(pem).der);
      *syncStatus = !expected_.empty() && presented == expected_
                        ? grpc::Status::OK
                        : grpc::Status(grpc::StatusCode::UNAUTHENTICATED,
                                       "server certificate does not match the pinned fingerprint");
    } catch (const std::exception& e) {
      *syncStatus = grpc::Status(grpc::StatusCode::UNAUTHENTICATED,
                                 std::string("server certificate check failed: ") + e.what());
    }
    return true;
  }
  void Cancel(gx::TlsCustomVerificationCheckRequest*) override {}

 private:
  std::string expected_;
};

class PinnedTlsCredentials : public RelayChannelCredentials {
 public:
  PinnedTlsCredentials(std::string authority, std::string expectedFingerprint)
      : RelayChannelCredentials(std::move(authority), true) {
    gx::TlsChannelCredentialsOptions options;
    // With both built-in checks off, a self-signed certificate or one issued for another host name
    // can still pass, and the verifier set below is what decides. The two settings and the
    // verifier belong together.
    options.set_verify_server_certs(false);
    options.set_check_call_host(false);
    options.set_certificate_verifier(
        gx::ExternalCertificateVerifier::Create<FingerprintPinVerifier>(
            std::move(expectedFingerprint)));
    grpc_ = gx::TlsCredentials(options);
    if (!grpc_) throw std::runtime_error("TLS credentials could not be created");
  }
};

// gRPC C++ channels have no shutdown of their own: refuse new calls, cancel what runs, and
// drop the channel. Nothing here can fail.
void shutdownChannel(GrpcCallSet& calls, std::shared_ptr<grpc::Channel>& channel) {
  // Closing comes before cancelling, so that no new call can start between the two steps and
  // escape the cancel.
  calls.close();
  calls.cancelAll();
  channel.reset();
}

}  // namespace

std::string RelayExportRedeem::normalizeFingerprint(const std::string& text) {
  std::string out = QString::fromStdString(text).trimmed().toLower().toStdString();
  // Fingerprints are often written with colons: " AB:CD:01 " ends up as "abcd01".
  out.erase(std::remove(out.begin(), out.end(), ':'), out.end());
  return out;
}

std::shared_ptr<RelayChannelCredentials> RelayExportRedeem::buildRedeemCredentials(
    const std::string& fingerprint, const std::string& host, const std::string& tlsMode) {
  // Only this exact spelling selects plaintext; an empty, unknown or differently cased mode falls
  // through to pinned TLS.
  if (tlsMode == "insecure") return std::make_shared<RelayChannelCredentials>(host);
  return std::make_shared<PinnedTlsCredentials>(host, normalizeFingerprint(fingerprint));
}

QCoro::Task<RelayPkgBytes> RelayExportRedeem::redeemExportPackage(std::string fingerprint,
                                                                  std::string host,
                                                                  std::string inviteToken,
                                                                  int64_t port, std::string tlsMode,
                                                                  Clock& clock) {
  RelayDialTargetResult target = relayDialTarget(host, port);
  if (!target.target) throw std::invalid_argument(target.error);
  auto credentials = buildRedeemCredentials(fingerprint, target.target->host, tlsMode);
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, static_cast<int>(kConnectTimeout.count()));
  std::shared_ptr<grpc::Channel> channel = createRelayChannel(*credentials, *target.target, args);
  // The call lambda below holds a bare pointer to this stub, so the stub has to stay in the
  // coroutine frame until the awaited call has finished.
  auto stub = client_export::ClientExportService::NewStub(channel);
  auto calls = std::make_shared<GrpcCallSet>();

  client_export::RedeemExportRequest request;
  request.set_invite_token(inviteToken);
  request.set_client_nonce(IdUtilz::cuid2());
  request.set_client_info(kClientInfo);
  GrpcCallOptions options;
  options.clock = &clock;
  options.deadline = kCallDeadline;
  options.calls = calls;
  GrpcReply<client_export::RedeemExportResponse> reply =
      co_await grpcUnary<client_export::RedeemExportResponse>(
          options, std::move(request),
          [stub = stub.get()](auto* context, auto* req, auto* resp, auto done) {
            stub->async()->RedeemExport(context, req, resp, std::move(done));
          });
  shutdownChannel(*calls, channel);

  if (!reply.status.ok()) throw GrpcStatusError(reply.status);
  // The service can refuse inside a call that gRPC itself reports as OK, so this flag is checked
  // separately from the status.
  if (!reply.response.success()) {
    const std::string& message = reply.response.error_message();
    throw RelayPkgStateError(message.empty() ? "Relay export redeem failed" : message);
  }
  const std::string& blob = reply.response.connection_package();
  co_return RelayPkgBytes(blob.begin(), blob.end());
}
