/*
 * Turns a library error into a throwable object in two steps: `fromTag` validates the number and
 * builds the error value, then `from` picks the subclass whose `raise` throws it.
 */
#include "zaq_cryptography/zaq_exception.h"

ZaqCryptoError ZaqCryptoError::fromTag(int32_t tag, std::string text) {
  // Checked before the cast: 0 to 6 pass, -1 and 7 throw. The bound relies on `internalError`
  // having the highest number.
  if (tag < 0 || tag > static_cast<int32_t>(Variant::internalError))
    throw ZaqUnimplementedError("Unknown ZaqCryptoError tag: " + std::to_string(tag));
  ZaqCryptoError error{static_cast<Variant>(tag), std::move(text)};
  if (error.variant == Variant::authenticationFailed) error.text.clear();
  return error;
}

// `text_` is built from the members because the parameters are already moved from; this needs it
// declared last in the class.
ZaqException::ZaqException(std::string className, std::string message)
    : className_(std::move(className)),
      message_(std::move(message)),
      text_(className_ + ": " + message_) {}

std::shared_ptr<const ZaqException> ZaqException::from(const ZaqCryptoError& error) {
  using V = ZaqCryptoError::Variant;
  switch (error.variant) {
    case V::unsupportedAlgorithm:
      return std::make_shared<ZaqUnsupportedAlgorithm>(error.text);
    case V::invalidKey:
      return std::make_shared<ZaqInvalidKey>(error.text);
    case V::invalidNonce:
      return std::make_shared<ZaqInvalidNonce>(error.text);
    case V::authenticationFailed: {
      static const auto shared =
          std::make_shared<const ZaqAuthenticationFailed>("authentication failed");
      return shared;
    }
    case V::invalidInput:
      return std::make_shared<ZaqInvalidInput>(error.text);
    case V::featureNotCompiled:
      return std::make_shared<ZaqFeatureNotCompiled>(error.text);
    case V::internalError:
      break;
  }
  return std::make_shared<ZaqInternalError>(error.text);
}
