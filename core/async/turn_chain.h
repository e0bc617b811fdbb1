// One turn at a time for the operations on one thing (a channel's message boxes, a sending
// ratchet chain), on one thread and without a lock. An operation takes the turn at its start
// and gives it back when it ends; while it is taken, later operations wait in a queue and are
// resumed one by one, in the order they asked. A closed chain hands out no more turns: its
// waiters resume from the event loop with TaskScopeClosed naming the owner. Turns and
// resumptions hold the chain, so it outlives its owner while they do.
#pragma once

#include <coroutine>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "core/async/task_scope.h"

class TurnChain : public std::enable_shared_from_this<TurnChain> {
 public:
  // `owner` names the chain's owner in TaskScopeClosed ("The message store").
  explicit TurnChain(std::string owner) : owner_(std::move(owner)) {}

  class Turn;
  // Awaiting it takes the turn; the result gives it back when destroyed. Holds a raw pointer
  // on purpose (see the compiler caveat in core/async/README.md).
  class Acquire {
   public:
    explicit Acquire(TurnChain& chain) : chain_(&chain) {}
    bool await_ready() const noexcept { return !chain_->busy_ || chain_->closed_; }
    void await_suspend(std::coroutine_handle<> waiter) { chain_->waiters_.push_back(waiter); }
    Turn await_resume() {
      if (chain_->closed_) throw TaskScopeClosed(chain_->owner_);
      chain_->busy_ = true;
      return Turn(chain_->shared_from_this());
    }

   private:
    TurnChain* chain_;
  };
  class Turn {
   public:
    explicit Turn(std::shared_ptr<TurnChain> chain) : chain_(std::move(chain)) {}
    Turn(Turn&& other) noexcept = default;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (chain_) chain_->release();
    }

   private:
    std::shared_ptr<TurnChain> chain_;
  };

  Acquire acquire() { return Acquire(*this); }
  bool busy() const { return busy_; }
  void close();

 private:
  void release();

  std::string owner_;
  bool busy_ = false;
  bool draining_ = false;
  bool closed_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};
