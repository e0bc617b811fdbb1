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
