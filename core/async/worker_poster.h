// Runs functions on the thread that made the poster, in the order posted, from any thread
// (gRPC callbacks, handshake checks). That thread must run a Qt event loop. Copies share one
// receiver on that thread, which is released there once the last copy is gone.
#pragma once

#include <functional>
#include <memory>

class QObject;

class WorkerPoster {
 public:
  static WorkerPoster forCurrentThread();
  void post(std::function<void()> fn) const;

 private:
  std::shared_ptr<QObject> anchor_;
};
