// PEM text of DER certificates and keys, the form in which the TLS layer takes them.
#pragma once

#include <string>

#include "core/relay/der_reader.h"

// "-----BEGIN <label>-----", base64 of `der` in lines of 64, "-----END <label>-----" (no line
// break after the last line).
std::string derToPem(const DerBytes& der, const std::string& label);
// The UTF-8 bytes of `derToPem`.
DerBytes pemBytes(const DerBytes& der, const std::string& label);
