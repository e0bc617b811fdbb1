// Lets the event loop run once before a coroutine goes on: long work on the loop (a chain walk
// in slices, a failed message's handling) split into turns. Owns nothing (see the compiler
// caveat in README.md). The coroutine resumes from the loop even when its owner closed
// meanwhile: it checks its guard after the turn, as after any other wait.
#pragma once

#include <QtCore/QTimer>
#include <coroutine>

struct NextLoopTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const {
    QTimer::singleShot(0, [h] { h.resume(); });
  }
  void await_resume() const noexcept {}
};
