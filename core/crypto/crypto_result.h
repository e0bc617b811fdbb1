// The answer to one crypto job: the output bytes of a successful encrypt or decrypt, or the
// text of the failure, with the time spent and the worker that ran it. It comes back from the
// worker as itself, or in its map form from the worker function.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "vessa/value.h"

class CryptoResult {
 public:
  using Bytes = vessa::Bytes;
  using Clock = std::chrono::system_clock;

  // The workerId of a result the manager made itself (time-out, malformed reply).
  static constexpr const char* kManagerWorkerId = "manager_error";

  static CryptoResult success(Bytes data, std::string operationId,
                              std::chrono::microseconds processingTime, std::string workerId);
  // Error results have no data.
  static CryptoResult error(std::string error, std::string operationId,
                            std::chrono::microseconds processingTime,
                            std::optional<std::string> stackTrace, std::string workerId);

  // {"operationId", "data" (byte sequence), "success", "error" (text or null), "stackTrace"
  //  (text or null), "processingTimeMs" (whole milliseconds, truncated), "workerId",
  //  "completedAtMs" (milliseconds since the epoch, floored)}.
  vessa::Map toMap() const&;
  // The same, moving the data instead of copying it.
  vessa::Map toMap() &&;
  // Reads "success", "processingTimeMs", "workerId" and "operationId", then "data" (a byte
  // sequence or a list of integers 0..255) when successful, else "error" and "stackTrace"
  // (text or null); completedAt becomes now. Missing keys or wrong kinds throw
  // RecordTypeError naming the key.
  static CryptoResult fromMap(const vessa::Map& map);
  static CryptoResult fromMap(vessa::Map&& map);

  const std::string& operationId() const { return operationId_; }
  const Bytes& data() const& { return data_; }
  Bytes data() && { return std::move(data_); }
  bool isSuccess() const { return success_; }
  const std::optional<std::string>& errorText() const { return error_; }
  const std::optional<std::string>& stackTrace() const { return stackTrace_; }
  // Whole milliseconds once the result has come back from a worker.
  std::chrono::microseconds processingTime() const { return processingTime_; }
  const std::string& workerId() const { return workerId_; }
  Clock::time_point completedAt() const { return completedAt_; }

  size_t dataSize() const { return data_.size(); }
  // dataSize over the processing time in whole milliseconds; 0 when that is 0.
  double bytesPerSecond() const;
  // "1.50 MB/s", "12.00 KB/s" or "512.00 B/s".
  std::string formattedSpeed() const;

  // "CryptoResult.success(id: <id>, dataSize: 12B, time: 3ms, speed: 4.00 KB/s, worker: <w>)"
  // or "CryptoResult.error(id: <id>, error: <text>, time: 3ms, worker: <w>)".
  std::string toString() const;

  // Same operation id and same success flag.
  friend bool operator==(const CryptoResult& a, const CryptoResult& b) {
    return a.operationId_ == b.operationId_ && a.success_ == b.success_;
  }

 private:
  CryptoResult() = default;
  template <typename M>
  static CryptoResult read(M&& map);

  std::string operationId_;
  Bytes data_;
  bool success_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> stackTrace_;
  std::chrono::microseconds processingTime_{0};
  std::string workerId_;
  Clock::time_point completedAt_;
};
