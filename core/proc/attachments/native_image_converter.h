// The platform image converter that the background worker may use for attachment pictures:
// re-encode to JPEG or PNG at a quality, optionally fitted into a box. Every call is
// fallible (the platform library may not even load inside the worker), so a failure comes
// back as a value with its text and callers always have the software path behind it.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <optional>
#include <string>
#include <variant>

enum class NativeOutputFormat { jpeg = 0, png = 1 };

// "NativeOutputFormat.jpeg" / "NativeOutputFormat.png".
std::string toString(NativeOutputFormat format);

// Keep the pixel size.
struct NativeOriginalResizeMode {
  friend bool operator==(const NativeOriginalResizeMode&, const NativeOriginalResizeMode&) =
      default;
};
// Scale down to fit inside the box (never up).
struct NativeFitResizeMode {
  int width = 0;
  int height = 0;
  friend bool operator==(const NativeFitResizeMode&, const NativeFitResizeMode&) = default;
};
using NativeResizeMode = std::variant<NativeOriginalResizeMode, NativeFitResizeMode>;

// The re-encoded bytes, or the error text of a conversion that failed.
class NativeConvertResult {
 public:
  static NativeConvertResult success(QByteArray bytes) { return NativeConvertResult(bytes, {}); }
  static NativeConvertResult failure(std::string error) {
    return NativeConvertResult(std::nullopt, std::move(error));
  }
  bool ok() const { return bytes_.has_value(); }
  const QByteArray& bytes() const { return *bytes_; }
  const std::string& error() const { return error_; }

 private:
  NativeConvertResult(std::optional<QByteArray> bytes, std::string error)
      : bytes_(std::move(bytes)), error_(std::move(error)) {}
  std::optional<QByteArray> bytes_;
  std::string error_;
};

class NativeImageConverter {
 public:
  virtual ~NativeImageConverter() = default;
  // Never throws for bad input; a failure is a result with its error text.
  virtual QCoro::Task<NativeConvertResult> convert(NativeOutputFormat format, QByteArray bytes,
                                                   int quality, NativeResizeMode resize) = 0;
};
