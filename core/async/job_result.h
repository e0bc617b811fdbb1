// A result that another thread hands back to a waiting coroutine.
//
// `JobResult<T>` is made on the waiting thread (which must run a Qt event loop) and awaited
// there; its `sender()` may travel to any thread. `send` copies nothing back: the value moves
// into an event posted into the waiting thread's loop, and the coroutine resumes there, never
// on the sending thread. The first `send` or `fail` wins; later ones are ignored.
//
// If the waiting side is gone (its coroutine frame destroyed), a late value is dropped. If
// every copy of the sender is dropped without sending, the waiter fails with `JobFailed`
// ("The job ended without a result"), so a lost job never leaves a coroutine hanging.
#pragma once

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

template <typename T>
class Delivery final : public QEvent {
 public:
  explicit Delivery(Outcome<T> outcome)
      : QEvent(jobResultEventType()), outcome(std::move(outcome)) {}
  Outcome<T> outcome;
};

// Lives on the waiting thread; receives the delivery and resumes the waiter.
template <typename T>
class Receiver final : public QObject {
 public:
  Outcome<T> outcome;
  bool arrived = false;
  std::coroutine_handle<> waiter;

  bool event(QEvent* e) override {
    if (e->type() != jobResultEventType()) return QObject::event(e);
    outcome = std::move(static_cast<Delivery<T>*>(e)->outcome);
    arrived = true;
    // Nothing of this object is touched after the resume: the waiter may end and release it.
    if (auto h = std::exchange(waiter, {})) h.resume();
    return true;
  }
};

// Shared by both sides. The lock only guards the hand-over, so that a delivery is never
// posted to a receiver that is being destroyed.
template <typename T>
struct Link {
  std::mutex mutex;
  Receiver<T>* receiver = nullptr;
  bool delivered = false;

  void deliver(Outcome<T>&& outcome) {
    std::lock_guard lock(mutex);
    if (!receiver || delivered) return;
    delivered = true;
    QCoreApplication::postEvent(receiver, new Delivery<T>(std::move(outcome)));
  }
  void detach() {
    std::lock_guard lock(mutex);
    receiver = nullptr;
  }
};

// Owned by every copy of a sender; the last copy reports a job that never answered.
template <typename T>
struct SenderCore {
  std::shared_ptr<Link<T>> link;
  ~SenderCore() { link->deliver(Outcome<T>{std::nullopt, std::string(kJobLostText)}); }
};

template <typename T>
struct ResultAwaiter {
  Receiver<T>* receiver;
  bool await_ready() const noexcept { return receiver->arrived; }
  void await_suspend(std::coroutine_handle<> h) noexcept { receiver->waiter = h; }
  T await_resume() {
    if (receiver->outcome.failure) throw JobFailed(*receiver->outcome.failure);
    return std::move(*receiver->outcome.value);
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
  JobResult()
      : receiver_(new async_detail::Receiver<T>), link_(std::make_shared<async_detail::Link<T>>()) {
    link_->receiver = receiver_;
  }
  ~JobResult() {
    if (!receiver_) return;
    link_->detach();
    // Deferred: the receiver may be the object whose event handler is resuming us right now.
    receiver_->deleteLater();
  }
  JobResult(JobResult&& other) noexcept
      : receiver_(std::exchange(other.receiver_, nullptr)),
        link_(std::move(other.link_)),
        senderCore_(std::move(other.senderCore_)) {}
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
  async_detail::ResultAwaiter<T> operator co_await() const noexcept { return {receiver_}; }

 private:
  async_detail::Receiver<T>* receiver_;
  std::shared_ptr<async_detail::Link<T>> link_;
  mutable std::weak_ptr<async_detail::SenderCore<T>> senderCore_;
};
