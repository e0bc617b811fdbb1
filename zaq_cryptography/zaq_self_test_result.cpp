/*
 * Copies the decoded self-test report into the read-only result classes, lowering the overall flag
 * when a single outcome failed.
 */
#include "zaq_cryptography/zaq_self_test_result.h"

ZaqAlgorithmTestResult ZaqAlgorithmTestResult::fromDto(const ZaqAlgoTestResult& dto) {
  ZaqAlgorithmTestResult r;
  r.algorithmId_ = dto.algorithmId;
  r.algorithmName_ = dto.algorithmName;
  r.passed_ = dto.passed;
  r.errorMessage_ = dto.errorMessage;
  return r;
}

ZaqSelfTestResult ZaqSelfTestResult::fromReport(const ZaqSelfTestReport& report) {
  ZaqSelfTestResult r;
  r.providerName_ = report.providerName;
  r.allPassed_ = report.allPassed;
  for (const auto& dto : report.results) {
    r.results_.push_back(ZaqAlgorithmTestResult::fromDto(dto));
    // The flag can only be lowered: a report flagged false stays false even when each result
    // passed, and an empty list keeps the report's flag.
    if (!dto.passed) r.allPassed_ = false;
  }
  return r;
}

std::vector<ZaqAlgorithmTestResult> ZaqSelfTestResult::failures() const {
  std::vector<ZaqAlgorithmTestResult> out;
  for (const auto& r : results_)
    if (!r.passed()) out.push_back(r);
  return out;
}
