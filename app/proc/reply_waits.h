// The UI side's waits for answers of the background worker, and the one registry that holds
// them, so that closing or replacing the worker ends every one of them.
//
// A wait is one-shot: completed with a reply or failed with a text; the first outcome wins.
// The waiting coroutine always resumes from the event loop, never inside the call that
// settles the wait (which may be the receive loop in the middle of a message).
//
// Waits are keyed by reply class and id. Lifecycle waits (init result, knock, suspend, wake,
// close) carry id 0; the request table registers its own waits as requests, and a worker error
// report whose id belongs to a pending request is the request's, not a start-up error.
#pragma once

#include <QCoro/QCoroTask>
#include <coroutine>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/proc/cmd/iso_cmd.h"

// The background worker could not answer: it is not connected, it was restarted or closed, or
// it did not start in time. The text is what the caller shows or logs.
class BgServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ReplyWait {
 public:
  using Reply = std::shared_ptr<const IsoCmd>;

  bool settled() const { return settled_; }
  // The first of `complete` and `fail` wins; later calls do nothing.
  void complete(Reply reply);
  void fail(std::string text);

  // Resumes with the reply (null for a wait completed without one) or throws BgServiceError.
  static QCoro::Task<Reply> wait(std::shared_ptr<ReplyWait> self);

 private:
  struct Awaiter;
  void resumeWaiter();

  bool settled_ = false;
  Reply reply_;
  std::optional<std::string> error_;
  std::coroutine_handle<> waiter_;
};

class ReplyWaits {
 public:
  enum class Owner { lifecycle, request };

  // A new wait for the reply of class `reply` with `id`.
  std::shared_ptr<ReplyWait> expect(IsoCmdType reply, int64_t id, Owner owner = Owner::lifecycle);
  // A new request wait: the reply of class `reply` to `command` sent with `id`.
  std::shared_ptr<ReplyWait> expectRequest(IsoCmdType command, IsoCmdType reply, int64_t id);
  // Completes and removes the waits for the reply's class and id; false when none waited.
  bool complete(const std::shared_ptr<const IsoCmd>& reply);
  // Completes and removes every wait for that class, whatever its id.
  bool completeEvery(IsoCmdType reply, const std::shared_ptr<const IsoCmd>& value);
  // Fails and removes every wait for that class, whatever its id.
  bool failEvery(IsoCmdType reply, const std::string& text);
  // Fails and removes the waits for that class and id; false when none waited.
  bool fail(IsoCmdType reply, int64_t id, const std::string& text);
  // Whether a request (not a lifecycle wait) with that id is pending.
  bool hasRequest(int64_t id) const;
  // The command of the pending request with that id, when it was registered with one.
  std::optional<IsoCmdType> requestCommand(int64_t id) const;
  // Fails and removes the requests with that id.
  bool failRequest(int64_t id, const std::string& text);
  // Removes a wait without settling it (its owner settles it).
  void forget(const std::shared_ptr<ReplyWait>& wait);
  // Fails and removes every pending wait.
  void failAll(const std::string& text);
  size_t size() const { return waits_.size(); }

 private:
  struct Entry {
    Owner owner;
    std::shared_ptr<ReplyWait> wait;
    std::optional<IsoCmdType> command;
  };
  using Key = std::pair<IsoCmdType, int64_t>;
  std::vector<std::shared_ptr<ReplyWait>> takeEvery(IsoCmdType reply);
  std::multimap<Key, Entry> waits_;
};
