// A headless UI side for the background worker: starts the real worker program on a data
// folder, records everything it sends (the recording UI port), sends commands and waits for
// replies by id, kills it and starts another.
//
// Waits turn the test thread's event loop until what is awaited has arrived, the worker has
// gone (its end of the port closed, so nothing more can arrive) or the time limit has passed.
// The limit only guards against a worker that hangs; it is generous because a loaded machine
// may take long to start a process.
#pragma once

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/proc/cmd/iso_cmd.h"
#include "core/proc/cmd/iso_port.h"
#include "vessa/value.h"

namespace vornel_test {

// How a worker starts.
struct BgWorkerStart {
  bool isReCreate = false;
  QString startupGate{};                      // the start-up waits for this file
  std::optional<std::string> startupError{};  // the start-up fails with this text
  std::string shareRelay{};                   // "host:port" of the share relay
};

class BgWorkerHarness {
 public:
  static constexpr std::chrono::milliseconds kLimit{120000};

  // Each worker started by this harness uses `dataDir`; the store key lives in `keyDir` (empty:
  // where the program keeps it).
  BgWorkerHarness(std::string dataDir, std::string keyDir);
  ~BgWorkerHarness();
  BgWorkerHarness(const BgWorkerHarness&) = delete;
  BgWorkerHarness& operator=(const BgWorkerHarness&) = delete;

  // Starts a worker (killing one still running) and hands it its start argument; the record
  // of received messages starts empty.
  void start(const BgWorkerStart& how);
  void start() { start(BgWorkerStart{}); }
  // Kills the worker outright, as the UI does with one that stopped answering.
  void kill();
  bool running() const;
  // Closes the UI end of the port, as a UI that goes away does.
  void closePort();
  // The exit code of a worker that has ended.
  int exitCode() const;

  void send(const IsoCmd& cmd);
  void sendMap(const vessa::Map& map);

  // Every message received from the current worker, in arrival order.
  const std::vector<vessa::Value>& received() const { return received_; }
  // The received maps of one class.
  std::vector<vessa::Map> receivedOf(const char* className) const;
  // The lines of the received BgLogMessages.
  std::vector<std::string> logLines() const;

  // Whether the worker's end of the port has closed (it ended or was killed).
  bool workerGone() const { return workerGone_; }

  // Turns the event loop until `done` holds; false when the worker went or the limit passed
  // first.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit);
  // The first received message of that class with that id; none when the limit passed.
  std::optional<vessa::Map> awaitMessage(const char* className, int64_t id,
                                         std::chrono::milliseconds limit = kLimit);
  // The first log line containing `text`; none when the limit passed.
  std::optional<std::string> awaitLogLine(const std::string& text,
                                          std::chrono::milliseconds limit = kLimit);

 private:
  std::string dataDir_;
  std::string keyDir_;
  std::unique_ptr<QProcess> process_;
  std::unique_ptr<IsoPort> port_;
  std::vector<vessa::Value> received_;
  bool workerGone_ = false;
  bool closingPort_ = false;
};

// The class name of a received message ("" for a map without one, or another value).
std::string isoClassOf(const vessa::Value& message);

}  // namespace vornel_test
