// Chat spaces for the list tests and the list screens, from short descriptions: name, tags, last
// seen, pool (name and connection), unread count, creation day.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bloc/channel_state_ui.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/relay_mode.h"
#include "core/data/records/relay_pool_data.h"

namespace vornel_test {

struct TestChannel {
  std::string name;
  std::optional<std::string> tags = std::nullopt;
  std::optional<int64_t> seenHoursAgo = std::nullopt;  // none: never seen; < 0: in the future
  bool connected = false;
  std::optional<std::string> pool = std::string("Pool");  // none: no relay pool
  int64_t unread = 0;
  int64_t createdDay = 0;  // days after 2025-01-01
};

inline constexpr int64_t kTestHourMs = 3'600'000;
inline constexpr int64_t kTestDayMs = 24 * kTestHourMs;
inline constexpr int64_t kTestEpoch2025Ms = 1'735'689'600'000;

inline std::shared_ptr<ChannelStateUI> makeTestChannel(const TestChannel& s, int64_t dbid,
                                                       int64_t nowMs) {
  ChannelStateUI::Options o;
  o.tags = s.tags;
  o.newMsgCount = s.unread;
  o.creationDate = vessa::DateTime{(kTestEpoch2025Ms + s.createdDay * kTestDayMs) * 1000, true};
  if (s.seenHoursAgo)
    o.lastSeenDate = vessa::DateTime{(nowMs - *s.seenHoursAgo * kTestHourMs) * 1000, false};
  auto me = std::make_shared<SomebodyStateUI>("me-" + std::to_string(dbid));
  me->avatarColorValue = 0xFF2E7D32;
  auto c =
      std::make_shared<ChannelStateUI>(dbid, "u-" + s.name, s.name, me, SomebodyStateUIMap{}, 1, o);
  if (s.pool)
    c->relayPoolUI = std::make_shared<RelayPoolUI>(
        std::make_shared<RelayPoolData>(1, *s.pool, RelayMode::single), s.connected);
  return c;
}

inline std::vector<std::shared_ptr<ChannelStateUI>> makeTestChannels(
    const std::vector<TestChannel>& shapes, int64_t nowMs) {
  std::vector<std::shared_ptr<ChannelStateUI>> out;
  int64_t dbid = 1;
  for (const auto& s : shapes) out.push_back(makeTestChannel(s, dbid++, nowMs));
  return out;
}

}  // namespace vornel_test
