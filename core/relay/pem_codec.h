// PEM text of DER certificates and keys, the form in which the TLS layer takes them, and back
// from PEM typed or received as text.
#pragma once

#include <stdexcept>
#include <string>

#include "core/relay/der_reader.h"

// "-----BEGIN <label>-----", base64 of `der` in lines of 64, "-----END <label>-----" (no line
// break after the last line).
std::string derToPem(const DerBytes& der, const std::string& label);
// The UTF-8 bytes of `derToPem`.
DerBytes pemBytes(const DerBytes& der, const std::string& label);

class PemFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The DER bytes of one PEM block: every non-empty line that does not start with "-----",
// joined and read as standard base64. Lines are not trimmed. Throws PemFormatError ("PEM block
// contains no base64 data", "PEM block contains invalid base64 data").
DerBytes pemToDer(const std::string& pem);

// What a PEM field must hold.
enum class PemContent {
  certificate,     // one "CERTIFICATE" block that parses as an X.509 certificate
  pkcs8PrivateKey  // one unencrypted "PRIVATE KEY" block that parses as a PKCS#8 key
};

// The DER bytes of a PEM field that must hold exactly one block of the expected kind. The text
// is read block by block ("-----BEGIN <label>-----" to "-----END <label>-----"); text without
// any BEGIN line is read as one unlabelled block, as `pemToDer` reads it, and then only the
// parse check applies. Throws PemFormatError: "PEM field holds <n> blocks; expected exactly
// one", "PEM block is '<label>'; expected '<expected>'" (a label that is not a well-known PEM
// label reads "of an unknown kind", never quoted), the two base64 messages of
// `pemToDer`, "PEM block does not hold a valid certificate" or "PEM block does not hold a
// valid PKCS#8 key".
DerBytes pemToCheckedDer(const std::string& pem, PemContent expected);
