/*
 * Verifies a server's chain with OpenSSL and turns the outcome into a gRPC status. Verify copies
 * the PEM texts and the host out of the request and runs the OpenSSL check; an empty failure text
 * accepts the connection without asking the callback. Otherwise the leaf is described and passed
 * to the callback, whose answer is final. Exceptions on the way become a refusal.
 */
#include "core/relay/relay_certificate_verifier.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <vector>

#include "core/relay/relay_cert_revalidation.h"

namespace {

// A deleter type without state lets the owner be built from the raw pointer alone, which
// emplace_back needs.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using OwnedX509 = std::unique_ptr<X509, X509Free>;

// Keeps the order of the text, which the caller relies on to find the leaf first. Reading stops at
// the first failure, so certificates before an unreadable block are still returned.
std::vector<OwnedX509> readPemCertificates(const std::string& pem) {
  std::vector<OwnedX509> out;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                BIO_free);
  while (bio) {
    X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!x) break;
    out.emplace_back(x);
  }
  ERR_clear_error();  // the end of the text reads as an error
  return out;
}

}  // namespace

// The result is a failure text, so empty means verified. OpenSSL objects are created for each
// call, and nothing is shared between handshakes.
std::string tlsLayerVerify(const std::string& presentedChainPem, const std::string& trustedPem,
                           const std::string& host) {
  std::vector<OwnedX509> chain = readPemCertificates(presentedChainPem);
  std::vector<OwnedX509> trusted = readPemCertificates(trustedPem);
  if (chain.empty()) return "no server certificate presented";
  if (trusted.empty()) return "no trusted certificate";

  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  // sk_X509_free releases only the stack; the certificates in it stay owned by `chain`.
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
      sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_free(s); });
  // The context borrows the store, the stack and the leaf. Being declared last it is destroyed
  // first, while they still exist.
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  if (!store || !untrusted || !ctx) return "out of memory";
  // The store takes its own reference to each certificate, whereas the stack below only borrows.
  for (const OwnedX509& t : trusted) X509_STORE_add_cert(store.get(), t.get());
  // Starts at 1 because entry 0 is the certificate under test. The others may help to build a path
  // but are not trusted for being sent.
  for (size_t i = 1; i < chain.size(); ++i) sk_X509_push(untrusted.get(), chain[i].get());
  if (X509_STORE_CTX_init(ctx.get(), store.get(), chain[0].get(), untrusted.get()) != 1) {
    return "verification set-up failed";
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // The stored certificate is the only trust anchor, whether it is a root or not.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  // Makes OpenSSL also check that the certificates may be used for a TLS server.
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  // Addresses and names need different setters, since OpenSSL matches an address against IP
  // entries. Length 0 tells set1_host to measure the text itself.
  bool hostSet = isIpLiteral(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                   : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) == 1;
  if (!hostSet) return "host name not usable for verification: " + host;
  if (X509_verify_cert(ctx.get()) == 1) return "";
  std::string reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
  ERR_clear_error();
  return reason.empty() ? "certificate verification failed" : reason;
}

RelayCertificateVerifier::RelayCertificateVerifier(std::string trustedPem,
                                                   BadCertificateCallback onBadCertificate)
    : trustedPem_(std::move(trustedPem)), onBadCertificate_(std::move(onBadCertificate)) {}

// The return value says that the check finished synchronously, not that the certificate was
// accepted; the verdict is in `syncStatus`. The completion callback is therefore left unnamed and
// is not called.
bool RelayCertificateVerifier::Verify(
    grpc::experimental::TlsCustomVerificationCheckRequest* request,
    std::function<void(grpc::Status)>, grpc::Status* syncStatus) {
  try {
    // The request's fields are views with a length, not null-terminated strings, so they are
    // copied by pointer and size.
    const std::string host(request->target_name().data(), request->target_name().size());
    const std::string leafPem(request->peer_cert().data(), request->peer_cert().size());
    std::string chainPem(request->peer_cert_full_chain().data(),
                         request->peer_cert_full_chain().size());
    // Without a full chain the leaf alone is verified, which suffices when the trusted certificate
    // issued it directly or is the leaf itself.
    if (chainPem.empty()) chainPem = leafPem;
    const std::string failure = tlsLayerVerify(chainPem, trustedPem_, host);
    if (failure.empty()) {
      *syncStatus = grpc::Status::OK;
      return true;
    }
    // Unreadable leaf text throws here and ends in the refusal below, before the callback is
    // asked.
    PresentedCertificate presented = PresentedCertificate::fromPem(leafPem);
    if (onBadCertificate_ && onBadCertificate_(presented, host)) {
      *syncStatus = grpc::Status::OK;
    } else {
      *syncStatus =
          grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "server certificate refused: " + failure);
    }
  } catch (const std::exception& e) {
    *syncStatus = grpc::Status(grpc::StatusCode::UNAUTHENTICATED,
                               std::string("server certificate check failed: ") + e.what());
  }
  return true;
}
