// The one seam between ProcMain and the background worker: start a worker with its start
// argument, send it messages, and hear its messages, the end of its port and its exit; kill
// it. The worker program in a child process is one side of it (bg_worker_process.h); tests put
// a scriptable fake behind it.
//
// Everything is used on the UI thread. Handlers are called from the event loop, never from
// inside `send`, `kill` or `closePort`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/proc/cmd/create_iso_params_cmd.h"
#include "vessa/value.h"

// How a worker ended: by a signal, or with an exit code.
struct BgWorkerExit {
  bool bySignal = false;
  int code = 0;  // the signal's number, or the exit code

  // Ended by itself with code 0.
  bool clean() const { return !bySignal && code == 0; }
  // "signal 9", "exit code 2".
  std::string text() const { return (bySignal ? "signal " : "exit code ") + std::to_string(code); }
};

// One started worker.
class BgWorkerChild {
 public:
  using MessageHandler = std::function<void(vessa::Value message)>;
  using ClosedHandler = std::function<void()>;
  using ExitHandler = std::function<void(BgWorkerExit exit)>;

  virtual ~BgWorkerChild() = default;

  void onMessage(MessageHandler handler) { onMessage_ = std::move(handler); }
  // Called once when the worker's end of the port has gone.
  void onClosed(ClosedHandler handler) { onClosed_ = std::move(handler); }
  // Called once when the worker has ended.
  void onExited(ExitHandler handler) { onExited_ = std::move(handler); }

  // Queues one message; false when the port is closed.
  virtual bool send(const vessa::Map& message) = 0;
  // Closes the UI's end of the port.
  virtual void closePort() = 0;
  // Ends the worker at once (SIGKILL); its exit is reported afterwards.
  virtual void kill() = 0;
  virtual bool exited() const = 0;
  // The operating system's id of the worker's process.
  virtual int64_t processId() const = 0;

 protected:
  void deliverMessage(vessa::Value message) {
    if (onMessage_) onMessage_(std::move(message));
  }
  void deliverClosed() {
    if (onClosed_) onClosed_();
  }
  void deliverExit(BgWorkerExit exit) {
    if (onExited_) onExited_(exit);
  }

 private:
  MessageHandler onMessage_;
  ClosedHandler onClosed_;
  ExitHandler onExited_;
};

// The worker could not be started at all (its program is missing, the system refused).
class BgWorkerStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BgWorkerLauncher {
 public:
  virtual ~BgWorkerLauncher() = default;
  // Starts a worker and hands it `params` as its first frame. Throws BgWorkerStartError.
  virtual std::unique_ptr<BgWorkerChild> start(const CreateIsoParamsCmd& params) = 0;
};
