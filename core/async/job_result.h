// A result that another thread hands back to a waiting coroutine.
//
// `JobResult<T>` is made on the waiting thread (which must run a Qt event loop) and awaited
// there; its `sender()` may travel to any thread. `send` copies nothing back: the value moves
// into an event posted into the waiting thread's loop, and the coroutine resumes there, never
// on the sending thread (through one object per waiting thread, so that a result costs no
// object of its own there). The first `send` or `fail` wins; later ones are ignored.
//
// If the waiting side is gone (its coroutine frame destroyed), a late value is dropped. If
// every copy of the sender is dropped without sending, the waiter fails with `JobFailed`
// ("The job ended without a result"), so a lost job never leaves a coroutine hanging.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

// The job ran into a failure it reported as text (or was lost on its way).
class JobFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace async_detail {

// The one event type that carries results into a waiting thread.
QEvent::Type jobResultEventType();
inline constexpr const char* kJobLostText = "The job ended without a result";

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::optional<std::string> failure;
};

// A result on its way into the waiting thread; applied there by the thread's inbox.
class DeliveryEvent : public QEvent {
 public:
  DeliveryEvent() : QEvent(jobResultEventType()) {}
  virtual void arrive() = 0;
};

// What results are posted to: one object per waiting thread, made there at its first wait and
// kept until the thread ends, so that a job makes no object of its own and leaves nothing to
// delete later in the waiting thread's loop.
QObject* inboxOfThisThread();

// Shared by both sides. The lock guards the hand-over only; the rest belongs to the waiting
// thread.
template <typename T>
struct Link : std::enable_shared_from_this<Link<T>> {
  std::mutex mutex;
  QObject* inbox = nullptr;
  bool open = true;  // the result is still awaited
  bool delivered = false;
  Outcome<T> outcome;
  bool arrived = false;
  std::coroutine_handle<> waiter;

  void deliver(Outcome<T>&& outcome);
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
};

template <typename T>
class Delivery final : public DeliveryEvent {
 public:
  Delivery(std::shared_ptr<Link<T>> link, Outcome<T> outcome)
      : link_(std::move(link)), outcome_(std::move(outcome)) {}
  // On the waiting thread, which alone closes the link: no lock needed to read `open`.
  void arrive() override {
    if (!link_->open) return;
    link_->outcome = std::move(outcome_);
    link_->arrived = true;
    // Nothing of the link is touched after the resume (the event keeps it alive meanwhile).
    if (auto h = std::exchange(link_->waiter, {})) h.resume();
  }

 private:
  std::shared_ptr<Link<T>> link_;
  Outcome<T> outcome_;
};

template <typename T>
void Link<T>::deliver(Outcome<T>&& answer) {
  std::lock_guard lock(mutex);
  if (!open || delivered) return;
  delivered = true;
  QCoreApplication::postEvent(inbox, new Delivery<T>(this->shared_from_this(), std::move(answer)));
}

// Owned by every copy of a sender; the last copy reports a job that never answered.
template <typename T>
struct SenderCore {
  std::shared_ptr<Link<T>> link;
  ~SenderCore() { link->deliver(Outcome<T>{std::nullopt, std::string(kJobLostText)}); }
};

template <typename T>
struct ResultAwaiter {
  Link<T>* link;
  bool await_ready() const noexcept { return link->arrived; }
  void await_suspend(std::coroutine_handle<> h) noexcept { link->waiter = h; }
  T await_resume() {
    if (link->outcome.failure) throw JobFailed(*link->outcome.failure);
    return std::move(*link->outcome.value);
  }
};

}  // namespace async_detail

template <typename T>
class JobResultSender {
 public:
  JobResultSender() = default;
  // Either may be called from any thread.
  void send(T value) const {
    if (core_) core_->link->deliver({std::move(value), std::nullopt});
  }
  void fail(std::string error) const {
    if (core_) core_->link->deliver({std::nullopt, std::move(error)});
  }

 private:
  template <typename>
  friend class JobResult;
  explicit JobResultSender(std::shared_ptr<async_detail::SenderCore<T>> core)
      : core_(std::move(core)) {}
  std::shared_ptr<async_detail::SenderCore<T>> core_;
};

template <typename T>
class JobResult {
 public:
  JobResult() : link_(std::make_shared<async_detail::Link<T>>()) {
    link_->inbox = async_detail::inboxOfThisThread();
  }
  ~JobResult() {
    if (link_) link_->close();
  }
  JobResult(JobResult&& other) noexcept
      : link_(std::move(other.link_)), senderCore_(std::move(other.senderCore_)) {}
  JobResult(const JobResult&) = delete;
  JobResult& operator=(const JobResult&) = delete;
  JobResult& operator=(JobResult&&) = delete;

  // Every call while an earlier sender still lives gives a copy of that sender.
  JobResultSender<T> sender() const {
    auto core = senderCore_.lock();
    if (!core) {
      core.reset(new async_detail::SenderCore<T>{link_});
      senderCore_ = core;
    }
    return JobResultSender<T>(std::move(core));
  }

  // Awaiting gives the value, or throws JobFailed with the sender's error text.
  async_detail::ResultAwaiter<T> operator co_await() const noexcept { return {link_.get()}; }

 private:
  std::shared_ptr<async_detail::Link<T>> link_;
  mutable std::weak_ptr<async_detail::SenderCore<T>> senderCore_;
};

// The wait for a result as a task that owns the result, so that it outlives a wait abandoned at
// a time limit (`withTimeLimit`); it ends when every sender of the result is gone.
template <typename T>
QCoro::Task<T> ownedWait(JobResult<T> result) {
  co_return co_await result;
}
