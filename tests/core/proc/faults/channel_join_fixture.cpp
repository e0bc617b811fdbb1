/*
 * Runs the join as one strict sequence in which each step feeds the next: the pool's dbid goes
 * into the relay commands and the channel record, the new channel's dbid into the share command,
 * and the invite code into every other worker's fetch. It reaches workers only through the
 * caller's three functions, and it stops with an exception at the first missing or failed answer.
 * Steps already done are not undone, so a failed join leaves its pool, relays or channel behind.
 */
#include "tests/core/proc/faults/channel_join.h"

#include <memory>
#include <stdexcept>

#include "core/data/records/record_time.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/share/share_pkg_result.h"
#include "core/utilz/id_utilz.h"

namespace vornel_test {
namespace {

// The returned reference points into `m`, so the map must outlive its use.
const vessa::Value& at(const vessa::Map& m, const char* key) {
  const vessa::Value* value = m.find(vessa::Value(key));
  if (!value) throw std::runtime_error(std::string("no ") + key + " in a join answer");
  return *value;
}

}  // namespace

JoinedChannel createAndJoin(const ChannelJoin& how, size_t workers, const std::vector<int>& ports,
                            const std::string& token, RelayMode mode, const ChannelData& channel,
                            const std::string& inviteCode) {
  // One counter serves all workers, so no two commands of a join share an id. With two relays the
  // pool takes 51, the relays 52 and 53, the channel 54 and the share 55; worker 1 then uses 56
  // and 57.
  int64_t id = 50;
  auto need = [&](size_t worker, const IsoCmd& cmd, const std::string& resultClass) {
    auto answer = how.ask(worker, cmd, resultClass);
    if (!answer)
      throw std::runtime_error("worker " + std::to_string(worker) + " sent no " + resultClass);
    return *answer;
  };

  const auto pool = AddRelayPoolResult::fromMap(need(
      0, AddRelayPoolCmd(++id, std::make_shared<RelayPoolData>(RelayPoolData::blank("pool", mode))),
      "AddRelayPoolResult"));
  if (!pool.success || !pool.relayPoolUI) throw std::runtime_error("the pool was not created");
  const int64_t poolDbid =
      RelayPoolData::fromMap(at(*pool.relayPoolUI, "relayPoolData").asMap()).dbid;
  for (size_t i = 0; i < ports.size(); ++i) {
    auto cmd =
        AddRelayAddPoolsCmd::fromObject(RelayData(-1, "relay" + std::to_string(i), "127.0.0.1",
                                                  ports[i], token, 60, IdUtilz::cuid2()),
                                        {poolDbid});
    // `fromObject` is given no id, so it is set here, before the command goes out and its answer
    // is awaited.
    cmd.id = ++id;
    if (AddRelayAddPoolsResult::fromMap(need(0, cmd, "AddRelayAddPoolsResult")).relayDbid < 0)
      throw std::runtime_error("relay " + std::to_string(i) + " was not added");
  }
  // The pool dbid is written into a copy, which leaves the caller's channel as it was.
  auto record = channel.copyWith();
  record->relayPoolDbid = poolDbid;
  const int64_t created =
      AddChannelResult::fromMap(need(0, AddChannelCmd(++id, record->toMap()), "AddChannelResult"))
          .channelDbid;
  if (created < 0) throw std::runtime_error("the channel was not created");
  const auto shared = ShareChannelResult::fromMap(
      need(0, ShareChannelCmd(++id, created, inviteCode, 2, 60, RecordTime::now(), false),
           "ShareChannelResult"));
  if (!shared.success)
    throw std::runtime_error("the channel was not shared: " + shared.error.value_or(""));

  JoinedChannel joined;
  joined.channelDbids.push_back(created);
  // `channel.me` must be set: it is read without a check.
  joined.members.push_back(channel.me->uuid);
  for (size_t worker = 1; worker < workers; ++worker) {
    const auto fetched = GetSharedChannelResult::fromMap(
        need(worker, GetSharedChannelCmd(++id, inviteCode), "GetSharedChannelResult"));
    if (fetched.result != SharePkgResult::success)
      throw std::runtime_error("the package was not fetched: " + fetched.message.value_or(""));
    // This command has no answer of its own. Its outcome arrives as a UI report, which is why the
    // wait follows it, and exactly one channel in that report counts as joined.
    how.tell(worker, SetSharedChannelConfirmationCmd(++id, true, std::nullopt, std::nullopt, true));
    const auto report = how.awaitUI(worker, "IsoSharePkgResult");
    if (!report || at(*report, "channels").asList().size() != 1)
      throw std::runtime_error("worker " + std::to_string(worker) + " did not join the channel");
    const vessa::Map joinedChannel = at(*report, "channels").asList()[0].asMap();
    // Dbid and member are read from this worker's own report, since worker 0's values do not hold
    // here. They are appended in worker order, so an index in either list is the worker's number.
    joined.channelDbids.push_back(at(joinedChannel, "dbid").asInt());
    joined.members.push_back(at(at(joinedChannel, "me").asMap(), "uuid").asText());
  }
  return joined;
}

}  // namespace vornel_test
