#include "core/async/turn_chain.h"

void TurnChain::release() {
  busy_ = false;
  if (closed_) return;
  // A release inside a resumed waiter returns here; the loop below hands the turn on, so a
  // long queue does not nest one resumption inside the other.
  if (draining_) return;
  draining_ = true;
  while (!busy_ && !waiters_.empty()) {
    auto next = waiters_.front();
    waiters_.pop_front();
    busy_ = true;  // handed over: a newcomer queues behind the waiters still queued
    next.resume();
  }
  draining_ = false;
}

void TurnChain::close() {
  closed_ = true;
  // From the event loop: the closing call may come from a destructor, and a waiter's caller
  // must not run inside it.
  for (auto waiter : std::exchange(waiters_, {}))
    TaskScope::resumeLater(waiter, shared_from_this());
}
