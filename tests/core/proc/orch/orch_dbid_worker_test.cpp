// Orchestrator dbids through the worker program: a deleted orchestrator's dbid is never handed
// out again, also by a worker started later on the same folder.
#include <gtest/gtest.h>

#include "core/data/records/orchestrator_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_store_fixture.h"

namespace {

class OrchDbidWorkerTest : public vornel_test::BgWorkerStoreTest {
 protected:
  // Adds an orchestrator named `name` with command id `id`: the dbid the worker answers.
  int64_t add(const std::string& name, int64_t id) {
    const OrchestratorData record(-1, name, std::nullopt, "10.0.0.1", 9443, "uuid-" + name, false,
                                  vessa::Bytes{1}, vessa::Bytes{2}, vessa::Bytes{3}, std::nullopt,
                                  std::nullopt, true, vessa::DateTime{});
    worker->send(OrchAddCmd(id, record.toMap()));
    auto reply = worker->awaitMessage("OrchAddResult", id);
    EXPECT_TRUE(reply) << name;
    return reply ? OrchAddResult::fromMap(*reply).orchestratorDbid : -2;
  }
};

TEST_F(OrchDbidWorkerTest, ADeletedOrchestratorsDbidIsNeverTakenAgain) {
  worker->start();
  ASSERT_TRUE(worker->awaitMessage("IsoRelayState", 0));
  EXPECT_EQ(add("A", 1), 0);
  EXPECT_EQ(add("B", 2), 1);
  worker->send(OrchDeleteCmd(3, 1));
  EXPECT_TRUE(successOf("OrchDeleteResult", 3));
  EXPECT_EQ(add("C", 4), 2);

  worker->closePort();
  ASSERT_TRUE(worker->waitUntil([&] { return !worker->running(); }));
  worker->start();
  ASSERT_TRUE(worker->awaitMessage("IsoRelayState", 0));
  EXPECT_EQ(add("D", 5), 3);

  worker->closePort();
  ASSERT_TRUE(worker->waitUntil([&] { return !worker->running(); }));
  withStore([&](MyVessa& store) {
    std::vector<std::string> names;
    for (const auto& [dbid, orch] : store.orchestratorDataMap()) names.push_back(orch->name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "C", "D"}));
    EXPECT_EQ(store.appSettingsData()->orchestratorDbid, std::optional<int64_t>(4));
  });
}

}  // namespace
