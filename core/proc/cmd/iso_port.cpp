#include "core/proc/cmd/iso_port.h"

#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <span>

#include "core/proc/cmd/iso_cmd_codec.h"
#include "core/utilz/qlog.h"

IsoPort::IsoPort(int fd) {
  socket_.setReadBufferSize(0);
  if (!socket_.setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
    ::close(fd);
    closed_ = true;
    return;
  }
  QObject::connect(&socket_, &QLocalSocket::readyRead, [this] { readFrames(); });
  QObject::connect(&socket_, &QLocalSocket::disconnected, [this] { closedOnce(); });
}

IsoPort::~IsoPort() {
  onClosed_ = nullptr;
  onMessage_ = nullptr;
  socket_.disconnect();
  socket_.abort();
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
    frame = IsoCmdCodec::encodeFrame(map);
  } catch (const std::exception& e) {
    Qlog::log().error("[PORT] Message not sent: cannot encode " + IsoCmdCodec::describe(map), e);
    return false;
  }
  const auto n = static_cast<qint64>(frame.size());
  return socket_.write(reinterpret_cast<const char*>(frame.data()), n) == n;
}

bool IsoPort::flush(int msecs) {
  if (!isOpen()) return false;
  while (socket_.bytesToWrite() > 0)
    if (!socket_.waitForBytesWritten(msecs)) return false;
  return true;
}

bool IsoPort::isOpen() const {
  return !closed_ && socket_.state() == QLocalSocket::ConnectedState;
}

void IsoPort::close() {
  if (closed_) return;
  socket_.disconnectFromServer();
  closedOnce();
}

void IsoPort::readFrames() {
  const QByteArray chunk = socket_.readAll();
  inbox_.insert(inbox_.end(), chunk.begin(), chunk.end());
  constexpr size_t kPrefix = IsoCmdCodec::kPrefixBytes;
  while (!closed_ && inbox_.size() - inboxStart_ >= kPrefix) {
    const size_t length = IsoCmdCodec::frameLength(
        std::span<const uint8_t, kPrefix>(inbox_.data() + inboxStart_, kPrefix));
    if (length > IsoCmdCodec::kMaxFrameBytes) {
      // The stream cannot be followed past a length it will not take.
      Qlog::log().error("[PORT] Oversized frame announced (" + std::to_string(length) +
                        " bytes); closing the port");
      close();
      return;
    }
    if (inbox_.size() - inboxStart_ - kPrefix < length) break;
    auto value = IsoCmdCodec::decodeBody(
        std::span<const uint8_t>(inbox_.data() + inboxStart_ + kPrefix, length));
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
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(inboxStart_));
    inboxStart_ = 0;
  }
}

void IsoPort::closedOnce() {
  if (closed_) return;
  closed_ = true;
  if (onClosed_) onClosed_();
}
