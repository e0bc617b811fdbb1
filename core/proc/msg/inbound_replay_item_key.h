// The relay origin of one inbound message: which relay delivered it and under which relay
// sequence. It identifies the message for de-duplication and acknowledgement; a message
// without both parts (or with a sequence below 1) is never tracked.
#pragma once

#include <QtCore/QString>
#include <cstddef>
#include <cstdint>
#include <functional>

struct InboundReplayItemKey {
  int64_t relayDbid = 0;
  int64_t relaySequence = 0;  // always 1 or more

  bool operator==(const InboundReplayItemKey& other) const = default;

  // "(3,1042)": no blanks.
  QString toText() const;
};

template <>
struct std::hash<InboundReplayItemKey> {
  std::size_t operator()(const InboundReplayItemKey& key) const noexcept;
};
