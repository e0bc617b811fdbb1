/*
 * Holds how a job ended, either its bytes or an error text, and converts that to and from a map.
 * The two factories and the map reader each stamp the completion time themselves, so a result read
 * back carries the moment of reading. Times are kept in microseconds, but the map, the speed and
 * the text use whole milliseconds.
 */
#include "core/crypto/crypto_result.h"

#include <cstdio>

#include "core/data/records/record_map.h"

namespace {

using Bytes = vessa::Bytes;

// `snprintf` stops at the buffer's size and ends the text with a null, so a huge number is cut
// short and does not overrun `buf`.
std::string twoDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Truncates towards zero: 1999 microseconds give 1, and 999 give 0.
int64_t wholeMillis(std::chrono::microseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

vessa::Value optionalText(const std::optional<std::string>& s) {
  return s ? vessa::Value(*s) : vessa::Value(nullptr);
}

}  // namespace

CryptoResult CryptoResult::success(Bytes data, std::string operationId,
                                   std::chrono::microseconds processingTime, std::string workerId) {
  CryptoResult r;
  r.operationId_ = std::move(operationId);
  r.data_ = std::move(data);
  r.success_ = true;
  r.processingTime_ = processingTime;
  r.workerId_ = std::move(workerId);
  r.completedAt_ = Clock::now();
  return r;
}

CryptoResult CryptoResult::error(std::string error, std::string operationId,
                                 std::chrono::microseconds processingTime,
                                 std::optional<std::string> stackTrace, std::string workerId) {
  CryptoResult r;
  r.operationId_ = std::move(operationId);
  r.success_ = false;
  r.error_ = std::move(error);
  r.stackTrace_ = std::move(stackTrace);
  r.processingTime_ = processingTime;
  r.workerId_ = std::move(workerId);
  r.completedAt_ = Clock::now();
  return r;
}

// Works on a copy, so this result keeps its data; the form below moves the data out.
vessa::Map CryptoResult::toMap() const& { return CryptoResult(*this).toMap(); }

vessa::Map CryptoResult::toMap() && {
  vessa::Map m;
  m.set("operationId", operationId_);
  m.set("data", std::move(data_));
  m.set("success", success_);
  m.set("error", optionalText(error_));
  m.set("stackTrace", optionalText(stackTrace_));
  m.set("processingTimeMs", wholeMillis(processingTime_));
  m.set("workerId", workerId_);
  m.set("completedAtMs",
        std::chrono::floor<std::chrono::milliseconds>(completedAt_.time_since_epoch()).count());
  return m;
}

// `success` decides which other keys matter: a successful result must have "data", while a failed
// one ignores it and may lack both "error" and "stackTrace". A job of 1999 microseconds comes back
// as 1000, since the map held 1 millisecond.
template <typename M>
CryptoResult CryptoResult::read(M&& map) {
  const RecordMap r(map, "CryptoResult");
  CryptoResult out;
  out.success_ = r.required<bool>("success");
  out.processingTime_ = std::chrono::milliseconds(r.required<int64_t>("processingTimeMs"));
  out.workerId_ = r.required<std::string>("workerId");
  out.operationId_ = r.required<std::string>("operationId");
  if (out.success_) {
    vessa::Value* raw = nullptr;
    // A const map skips the lookup, leaves `raw` null and has its bytes read through the reader
    // instead of moved out.
    if constexpr (!std::is_const_v<std::remove_reference_t<M>>)
      raw = map.find(vessa::Value("data"));
    if (raw && raw->template is<Bytes>()) {
      out.data_ = std::move(raw->template as<Bytes>());
    } else {
      out.data_ = r.required<Bytes>("data");
    }
  } else {
    out.error_ = r.optional<std::string>("error");
    out.stackTrace_ = r.optional<std::string>("stackTrace");
  }
  out.completedAt_ = Clock::now();
  return out;
}

CryptoResult CryptoResult::fromMap(const vessa::Map& map) { return read(map); }

CryptoResult CryptoResult::fromMap(vessa::Map&& map) { return read(std::move(map)); }

double CryptoResult::bytesPerSecond() const {
  const int64_t ms = wholeMillis(processingTime_);
  // Avoids a division by zero; a job shorter than one millisecond therefore reports a speed of 0.
  if (ms == 0) return 0;
  return static_cast<double>(dataSize()) / (static_cast<double>(ms) / 1000.0);
}

// Units are steps of 1024, and each limit belongs to the larger unit. 500000 bytes in 250 ms are
// 2000000 bytes per second, shown as "1.91 MB/s"; exactly 1024 gives "1.00 KB/s".
std::string CryptoResult::formattedSpeed() const {
  const double bps = bytesPerSecond();
  if (bps >= 1048576) return twoDecimals(bps / 1048576) + " MB/s";
  if (bps >= 1024) return twoDecimals(bps / 1024) + " KB/s";
  return twoDecimals(bps) + " B/s";
}

std::string CryptoResult::toString() const {
  const std::string time = std::to_string(wholeMillis(processingTime_)) + "ms";
  if (success_)
    return "CryptoResult.success(id: " + operationId_ +
           ", dataSize: " + std::to_string(dataSize()) + "B, time: " + time +
           ", speed: " + formattedSpeed() + ", worker: " + workerId_ + ")";
  // A failure read from a map without an error text prints "null" in its place.
  return "CryptoResult.error(id: " + operationId_ + ", error: " + error_.value_or("null") +
         ", time: " + time + ", worker: " + workerId_ + ")";
}
