// A thread of its own that handles the items handed to it one at a time, in the order they
// came, while the thread that hands them over goes on. `close` lets it handle what it still
// holds and then ends it; `dropWaiting` lets go of what it has not begun. For a stage of work
// that must keep its order (the layers of a large file's seal, the writes of its pieces).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

template <typename Item>
class OrderedThread {
 public:
  // `handle` runs on the thread, never twice at once.
  explicit OrderedThread(std::function<void(Item&)> handle)
      : handle_(std::move(handle)), thread_([this] { run(); }) {}
  ~OrderedThread() { close(); }
  OrderedThread(const OrderedThread&) = delete;
  OrderedThread& operator=(const OrderedThread&) = delete;

  void push(Item item) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(item));
    wake_.notify_one();
  }
  // The items not begun yet are let go; the one being handled is finished.
  void dropWaiting() {
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  // Handles what is left and ends the thread. From one thread at a time; later calls change
  // nothing.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      handle_(item);
    }
  }

  std::function<void(Item&)> handle_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool closing_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};
