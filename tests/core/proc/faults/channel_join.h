// A chat space made and joined the way users do it: the first worker creates a pool in the
// run's mode, stores the relays into it and creates the channel, all through its commands, then
// shares the channel under an invite code; every other worker fetches the package by that code
// and accepts it. The same steps serve workers in this process and worker programs: the caller
// says how a command reaches a worker and how a worker's UI report is awaited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/data/records/channel_data.h"
#include "core/data/records/relay_mode.h"
#include "core/proc/cmd/iso_cmd.h"
#include "vessa/value.h"

namespace vornel_test {

struct ChannelJoin {
  // Sends `cmd` to `worker` and waits for its answer of class `resultClass` (the same id);
  // none when none came.
  std::function<std::optional<vessa::Map>(size_t worker, const IsoCmd& cmd,
                                          const std::string& resultClass)>
      ask;
  // Sends `cmd` to `worker`, which answers nothing.
  std::function<void(size_t worker, const IsoCmd& cmd)> tell;
  // Waits for `worker` to send its UI a message of class `cls`: the latest one, or none.
  std::function<std::optional<vessa::Map>(size_t worker, const std::string& cls)> awaitUI;
};

struct JoinedChannel {
  // By worker: the channel's dbid there and the worker's own member uuid in it.
  std::vector<int64_t> channelDbids;
  std::vector<std::string> members;
};

// Worker 0 creates `channel` on a pool over `ports` (relays on 127.0.0.1 with `token`) and
// shares it under `inviteCode`; workers 1 to `workers` - 1 join it. Throws std::runtime_error
// naming the step that failed.
JoinedChannel createAndJoin(const ChannelJoin& how, size_t workers, const std::vector<int>& ports,
                            const std::string& token, RelayMode mode, const ChannelData& channel,
                            const std::string& inviteCode);

}  // namespace vornel_test
