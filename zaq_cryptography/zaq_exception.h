// Failures of the native cipher library as callers of `ZaqCrypto` see them.
//
// `ZaqCryptoError` is the error value the library answers (a variant with its wire tag and a
// text); `ZaqException` and its subclasses, one per variant, are what the facade throws.
// Failures that do not come from the library (bridge not initialised, unknown tag, ...) are
// the bridge's own classes at the end of this file.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

struct ZaqCryptoError {
  enum class Variant : int32_t {
    unsupportedAlgorithm = 0,
    invalidKey = 1,
    invalidNonce = 2,
    authenticationFailed = 3,
    invalidInput = 4,
    featureNotCompiled = 5,
    internalError = 6,
  };

  Variant variant = Variant::internalError;
  std::string text;  // empty for authenticationFailed, which carries no text

  // The error of a wire tag; an unknown tag throws `ZaqUnimplementedError`.
  static ZaqCryptoError fromTag(int32_t tag, std::string text);

  friend bool operator==(const ZaqCryptoError&, const ZaqCryptoError&) = default;
};

class ZaqException : public std::exception {
 public:
  const std::string& message() const { return message_; }
  const std::string& className() const { return className_; }
  // The text form: class name, ": " and the message.
  const std::string& toString() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  // Throws this exception as its own subclass.
  [[noreturn]] virtual void raise() const = 0;

  // The subclass of the error's variant with the error's text as message; for
  // authenticationFailed one shared instance whose message is "authentication failed".
  static std::shared_ptr<const ZaqException> from(const ZaqCryptoError& error);

 protected:
  ZaqException(std::string className, std::string message);

 private:
  std::string className_;
  std::string message_;
  std::string text_;
};

// One subclass per variant; `raise` throws the concrete type so that callers can catch it.
template <typename Self>
class ZaqExceptionOf : public ZaqException {
 public:
  explicit ZaqExceptionOf(std::string message) : ZaqException(Self::kName, std::move(message)) {}
  [[noreturn]] void raise() const override { throw static_cast<const Self&>(*this); }
};

#define ZAQ_EXCEPTION_CLASS(Name)                  \
  class Name final : public ZaqExceptionOf<Name> { \
   public:                                         \
    static constexpr const char* kName = #Name;    \
    using ZaqExceptionOf<Name>::ZaqExceptionOf;    \
  }

ZAQ_EXCEPTION_CLASS(ZaqUnsupportedAlgorithm);
ZAQ_EXCEPTION_CLASS(ZaqInvalidKey);
ZAQ_EXCEPTION_CLASS(ZaqInvalidNonce);
ZAQ_EXCEPTION_CLASS(ZaqAuthenticationFailed);
ZAQ_EXCEPTION_CLASS(ZaqInvalidInput);
ZAQ_EXCEPTION_CLASS(ZaqFeatureNotCompiled);
ZAQ_EXCEPTION_CLASS(ZaqInternalError);

#undef ZAQ_EXCEPTION_CLASS

// The bridge used in the wrong state: not initialised in this worker, initialised twice, or a
// library of another interface.
class ZaqBridgeStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A failure reply that carries no library error value (start-up and initialisation).
class ZaqBridgeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An error tag the bridge does not know.
class ZaqUnimplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
