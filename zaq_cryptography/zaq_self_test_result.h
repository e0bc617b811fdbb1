// The native library's self-test report and the result handed to callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One algorithm's outcome as the library reports it.
struct ZaqAlgoTestResult {
  uint32_t algorithmId = 0;
  std::string algorithmName;
  bool passed = false;
  std::optional<std::string> errorMessage;  // absent when it passed
};

// The library's report.
struct ZaqSelfTestReport {
  std::string providerName;
  std::vector<ZaqAlgoTestResult> results;  // in the library's order
  bool allPassed = false;
};

class ZaqAlgorithmTestResult {
 public:
  static ZaqAlgorithmTestResult fromDto(const ZaqAlgoTestResult& dto);

  int64_t algorithmId() const { return algorithmId_; }
  const std::string& algorithmName() const { return algorithmName_; }
  bool passed() const { return passed_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }

 private:
  int64_t algorithmId_ = 0;
  std::string algorithmName_;
  bool passed_ = false;
  std::optional<std::string> errorMessage_;
};

class ZaqSelfTestResult {
 public:
  // allPassed is the report's flag, and false whenever a result failed: a failing algorithm
  // is never shown as a passed self test.
  static ZaqSelfTestResult fromReport(const ZaqSelfTestReport& report);

  const std::string& providerName() const { return providerName_; }
  const std::vector<ZaqAlgorithmTestResult>& results() const { return results_; }
  bool allPassed() const { return allPassed_; }
  // The results that did not pass, in order.
  std::vector<ZaqAlgorithmTestResult> failures() const;

 private:
  std::string providerName_;
  std::vector<ZaqAlgorithmTestResult> results_;
  bool allPassed_ = false;
};
