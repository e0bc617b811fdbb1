// One end of the port between the UI worker and the background worker: a connected local
// stream socket (one end of a socket pair) carrying length-prefixed frames, each the map form
// of one message (iso_cmd_codec.h). Lives on the thread that made it; received messages are
// handed to the message handler in arrival order, each a copy of its own.
#pragma once

#include <QtCore/QSocketNotifier>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/proc/cmd/iso_cmd.h"
#include "core/proc/cmd/iso_cmd_codec.h"
#include "vessa/value.h"

class IsoPort {
 public:
  using MessageHandler = std::function<void(vessa::Value message)>;
  using ClosedHandler = std::function<void()>;

  // Takes ownership of `fd`, a connected stream socket.
  explicit IsoPort(int fd);
  ~IsoPort();
  IsoPort(const IsoPort&) = delete;
  IsoPort& operator=(const IsoPort&) = delete;

  // A connected pair of stream sockets, both close-on-exec; -1s on failure.
  static std::pair<int, int> socketPair();

  void onMessage(MessageHandler handler) { onMessage_ = std::move(handler); }
  // Called once when the other end has gone (or the stream became unreadable).
  void onClosed(ClosedHandler handler) { onClosed_ = std::move(handler); }

  // Queues one message for writing; false when the port is closed or the map cannot be
  // encoded (logged). A message larger than a frame may be is never encoded whole: the port
  // stays open and the message is dropped.
  bool send(const vessa::Map& map);
  bool send(const IsoCmd& cmd) { return send(cmd.toMap()); }
  // Writes out what is queued, waiting at most `msecs`; false when not everything left.
  bool flush(int msecs);
  bool isOpen() const;
  void close();
  // The largest frame body this end writes or reads (IsoCmdCodec::kMaxFrameBytes unless
  // lowered, as tests do to reach the limit without a gigabyte).
  void setMaxFrameBytes(size_t bytes) { maxFrameBytes_ = bytes; }

 private:
  void readFrames();
  // Writes what the socket takes now; false when the socket failed.
  bool writeSome();
  void closedOnce();

  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> readable_;
  std::unique_ptr<QSocketNotifier> writable_;
  std::vector<uint8_t> outbox_;
  size_t outboxStart_ = 0;
  std::vector<uint8_t> inbox_;
  size_t inboxStart_ = 0;
  MessageHandler onMessage_;
  ClosedHandler onClosed_;
  bool closed_ = false;
  size_t maxFrameBytes_ = IsoCmdCodec::kMaxFrameBytes;
};
