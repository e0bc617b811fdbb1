// The round trip of a small command through the worker port and back (encode, frame, local
// socket, decode into a command, answer, decode the answer), next to a bare round trip of the
// same frame bytes over a socket pair with blocking reads and writes, in the same run.
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/proc/cmd/iso_cmd_codec.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/cmd/iso_port.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 20000;
// These rounds run untimed before both measurements, so that first-use costs stay out of the
// averages.
constexpr int kWarmUp = 500;

// The answering side of the port, on its own thread with its own event loop, as the worker.
class Answerer : public QThread {
 public:
  explicit Answerer(int fd) : fd_(fd) {}

 protected:
  // The port is built here and not in the constructor, which runs on the caller's thread; its
  // handlers are set before exec() starts delivering events.
  void run() override {
    IsoPort port(fd_);
    port.onMessage([&port](vessa::Value message) {
      auto decoded = IsoCmdCodec::decode(message);
      if (auto* cmd = std::get_if<std::unique_ptr<IsoCmd>>(&decoded))
        port.send(KnockKnockResult((*cmd)->id, true));
    });
    // The other end's close is what ends exec() and so lets the thread finish.
    port.onClosed([] { QThread::currentThread()->quit(); });
    exec();
  }

 private:
  int fd_;
};

double portRoundTripMicros() {
  auto [mine, theirs] = IsoPort::socketPair();
  Answerer answerer(theirs);
  answerer.start();
  double micros = 0;
  {
    IsoPort port(mine);
    // Ids start at 0, so -1 matches none and the first round has to wait for its answer.
    int64_t answered = -1;
    port.onMessage([&answered](vessa::Value message) {
      auto decoded = IsoCmdCodec::decode(message);
      if (auto* cmd = std::get_if<std::unique_ptr<IsoCmd>>(&decoded)) answered = (*cmd)->id;
    });
    // One command is in flight at a time. The handler above sets `answered` from within
    // processEvents, which sleeps until events come. An id equal to the previous one would end the
    // wait at once.
    auto roundTrip = [&](int64_t id) {
      port.send(KnockKnockCmd(id));
      while (answered != id) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    for (int i = 0; i < kWarmUp; ++i) roundTrip(i);
    const auto start = Clock::now();
    // Ids go on from the warm-up, 500 to 20499, so none repeats.
    for (int i = 0; i < kRounds; ++i) roundTrip(kWarmUp + i);
    micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRounds;
    // Closing this end makes the answerer's loop quit; the wait below depends on that.
    port.close();
  }
  answerer.wait();
  return micros;
}

// Moves exactly n bytes, since a stream socket may take or give fewer per call: if 15 of 40
// arrive, the next read asks for 25 at bytes + 15. False means the stream ended or failed first.
bool transfer(int fd, uint8_t* bytes, size_t n, bool write) {
  while (n > 0) {
    const ssize_t done = write ? ::write(fd, bytes, n) : ::read(fd, bytes, n);
    if (done <= 0) return false;
    bytes += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

double bareRoundTripMicros(std::vector<uint8_t> frame) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  // The stream has no message boundaries, so both sides count on the same frame size.
  std::thread echo([fd = fds[1], n = frame.size()] {
    std::vector<uint8_t> buf(n);
    while (transfer(fd, buf.data(), n, false) && transfer(fd, buf.data(), n, true)) {
    }
  });
  std::vector<uint8_t> back(frame.size());
  auto roundTrip = [&] {
    transfer(fds[0], frame.data(), frame.size(), true);
    transfer(fds[0], back.data(), back.size(), false);
  };
  for (int i = 0; i < kWarmUp; ++i) roundTrip();
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) roundTrip();
  const double micros =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRounds;
  ::shutdown(fds[0], SHUT_RDWR);
  // The shutdown ends the echo thread's blocking read, and the descriptors stay open until it has
  // joined.
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return micros;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Encoded once, outside the timing, so the bare figure holds no codec work.
  const auto frame = IsoCmdCodec::encodeFrame(KnockKnockCmd(123456).toMap());
  const double bare = bareRoundTripMicros(frame);
  const double port = portRoundTripMicros();
  std::printf("frame: %zu bytes, %d round trips each\n", frame.size(), kRounds);
  std::printf("bare socket pair round trip: %.2f us\n", bare);
  std::printf("worker port round trip (command and answer): %.2f us\n", port);
  std::printf("ratio port round trip / bare round trip: %.2f (target <= 2)\n", port / bare);
  return 0;
}
