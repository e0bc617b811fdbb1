/*
 * Turns a non-blocking stream socket into a queue of whole messages, driven by two Qt socket
 * notifiers. send() encodes a map into outbox_ and writeSome() pushes out what the socket accepts,
 * with the rest left to the write notifier. readFrames() gathers input in inbox_, cuts it at the
 * length prefixes and hands each decoded value to the message handler. Both directions end in
 * closedOnce() when the socket fails, while the descriptor itself stays open until destruction.
 */
#include "core/proc/cmd/iso_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QDeadlineTimer>
#include <exception>
#include <span>

#include "core/proc/cmd/iso_cmd_codec.h"
#include "core/utilz/qlog.h"

namespace {
constexpr size_t kReadChunk = 64 * 1024;
}  // namespace

IsoPort::IsoPort(int fd) : fd_(fd) {
  // A bad descriptor leaves the port closed with both notifiers null, and onClosed_ is not called
  // for it.
  if (fd_ < 0 || ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK) != 0) {
    closed_ = true;
    return;
  }
  readable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  writable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
  // A socket with room counts as writable, so this notifier would fire without pause if it stayed
  // on with an empty outbox.
  writable_->setEnabled(false);
  QObject::connect(readable_.get(), &QSocketNotifier::activated, [this] { readFrames(); });
  QObject::connect(writable_.get(), &QSocketNotifier::activated, [this] {
    if (!writeSome()) closedOnce();
  });
}

IsoPort::~IsoPort() {
  onClosed_ = nullptr;
  onMessage_ = nullptr;
  // The notifiers go before the descriptor, so neither watches a closed or reused number.
  readable_.reset();
  writable_.reset();
  if (fd_ >= 0) ::close(fd_);
}

std::pair<int, int> IsoPort::socketPair() {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {-1, -1};
  return {fds[0], fds[1]};
}

bool IsoPort::send(const vessa::Map& map) {
  if (!isOpen()) return false;
  std::vector<uint8_t> frame;
  try {
    frame = IsoCmdCodec::encodeFrame(map, maxFrameBytes_);
  } catch (const std::exception& e) {
    Qlog::log().error("[PORT] Message not sent: cannot encode " + IsoCmdCodec::describe(map), e);
    return false;
  }
  // Bytes left from an earlier frame must go out first: a new frame replaces the buffer only when
  // it is drained, and is appended otherwise.
  if (outboxStart_ == outbox_.size()) {
    outbox_ = std::move(frame);
    outboxStart_ = 0;
  } else {
    outbox_.insert(outbox_.end(), frame.begin(), frame.end());
  }
  if (!writeSome()) {
    closedOnce();
    return false;
  }
  return true;
}

bool IsoPort::writeSome() {
  while (outboxStart_ < outbox_.size()) {
    const ssize_t n = ::send(fd_, outbox_.data() + outboxStart_, outbox_.size() - outboxStart_,
                             MSG_NOSIGNAL);
    if (n > 0) {
      outboxStart_ += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      writable_->setEnabled(true);  // the rest goes when the socket takes it
      return true;
    } else {
      return false;
    }
  }
  outbox_.clear();
  outboxStart_ = 0;
  if (writable_) writable_->setEnabled(false);
  return true;
}

bool IsoPort::flush(int msecs) {
  QDeadlineTimer deadline(msecs);
  while (isOpen() && outboxStart_ < outbox_.size()) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0) return false;
    if (!writeSome()) {
      closedOnce();
      return false;
    }
  }
  return isOpen();
}

bool IsoPort::isOpen() const { return !closed_; }

void IsoPort::close() {
  if (closed_) return;
  ::shutdown(fd_, SHUT_RDWR);
  closedOnce();
}

void IsoPort::readFrames() {
  bool ended = false;
  uint8_t chunk[kReadChunk];
  // Drains the socket before decoding, so frames that came just ahead of the peer's end are still
  // delivered before closedOnce() runs.
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      inbox_.insert(inbox_.end(), chunk, chunk + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  constexpr size_t kPrefix = IsoCmdCodec::kPrefixBytes;
  while (!closed_ && inbox_.size() - inboxStart_ >= kPrefix) {
    const size_t length = IsoCmdCodec::frameLength(
        std::span<const uint8_t, kPrefix>(inbox_.data() + inboxStart_, kPrefix));
    if (length > maxFrameBytes_) {
      // The stream cannot be followed past a length it will not take.
      Qlog::log().error("[PORT] Oversized frame announced (" + std::to_string(length) +
                        " bytes); closing the port");
      close();
      return;
    }
    if (inbox_.size() - inboxStart_ - kPrefix < length) break;
    auto value = IsoCmdCodec::decodeBody(
        std::span<const uint8_t>(inbox_.data() + inboxStart_ + kPrefix, length));
    // Moves past the frame before looking at the result, so a bad body costs one message and the
    // next prefix is still found.
    inboxStart_ += kPrefix + length;
    if (!value) {
      Qlog::log().error("[PORT] Undecodable frame of " + std::to_string(length) + " bytes skipped");
      continue;
    }
    if (onMessage_) onMessage_(std::move(*value));
  }
  if (inboxStart_ == inbox_.size()) {
    inbox_.clear();
    inboxStart_ = 0;
  } else if (inboxStart_ > inbox_.size() / 2) {
    // Dropping consumed bytes only past the halfway mark keeps the copying low: with 1000 bytes
    // held, a start of 700 moves the last 300 down, while a start of 400 waits.
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(inboxStart_));
    inboxStart_ = 0;
  }
  if (ended) closedOnce();
}

void IsoPort::closedOnce() {
  if (closed_) return;
  // Set before the handler runs, so a close() made from inside it returns at once.
  closed_ = true;
  if (readable_) readable_->setEnabled(false);
  if (writable_) writable_->setEnabled(false);
  if (onClosed_) onClosed_();
}
