// Each processing class writes through the worker's log with its own tag at info level.
#include "core/proc/msg/proc_log_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proc/msg/proc_lifecycle_orchestrator.h"
#include "core/proc/msg/proc_lifecycle_serial_executor.h"
#include "core/proc/msg/proc_processing_coordinator.h"
#include "tests/core/qlog_capture.h"

namespace {

TEST(ProcLogSink, ClassesWriteWithTheirTagsAtInfoLevel) {
  struct Row {
    ProcLogSink sink;
    std::string tagged;
  };
  const std::vector<Row> rows = {
      {ProcProcessingCoordinator::engineLogSink(), "[PFSM] run a -> b"},
      {ProcLifecycleOrchestrator::serviceLogSink(), "[ALFC] run a -> b"},
      {ProcLifecycleSerialExecutor::serviceLogSink(), "[ALFQ] run a -> b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tagged);
    // A new capture per row holds that row's output alone, so a sink that wrote twice or not at
    // all would miss the count of one.
    vornel_test::QlogCapture logs;
    row.sink(QStringLiteral("run a -> b"));
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match at the start only, which makes this a prefix
    // test for the level.
    EXPECT_EQ(lines[0].rfind("[INFO] ", 0), 0u) << lines[0];
    // The leading ": " requires the tag to come straight after a colon and a space, not just
    // somewhere in the message.
    EXPECT_NE(lines[0].find(": " + row.tagged), std::string::npos) << lines[0];
  }
}

}  // namespace
