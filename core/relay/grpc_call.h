// gRPC's callback API as QCoro tasks that resume on the worker that started the call.
//
// gRPC runs its callbacks on its own threads; every callback here only posts its event into
// the starting worker's event loop (`WorkerPoster`), and the awaiting coroutine resumes there.
// Three shapes:
//
//   // one request, one answer
//   GrpcReply<RegisterResponse> r = co_await grpcUnary<RegisterResponse>(
//       options, request, [stub](auto* ctx, auto* req, auto* resp, auto done) {
//         stub->async()->RegisterClient(ctx, req, resp, std::move(done));
//       });
//
//   // one request, a stream of answers: the response headers come first as their own event
//   auto stream = GrpcServerStream<Message>::start(options, request,
//       [stub](auto* ctx, auto* req, auto* reactor) { stub->async()->GetMessages(ctx, req,
//       reactor); });
//   for (;;) { GrpcStreamEvent<Message> e = co_await stream->next(); ... until e.kind == done }
//
//   // a stream of requests, one answer; `cancel` ends it from the worker at any time
//   auto upload = GrpcClientStream<AttachmentChunk, SendResponse>::start(options,
//       [stub](auto* ctx, auto* resp, auto* reactor) { stub->async()->SendAttachment(ctx, resp,
//       reactor); });
//   bool taken = co_await upload->write(chunk);   // false once the call takes no more
//   GrpcReply<SendResponse> r = co_await upload->finish();
//
// Deadlines run on the given `Clock` (virtual in tests): when one passes the call is cancelled
// and ends with DEADLINE_EXCEEDED. Calls register in a `GrpcCallSet`, which a client uses to
// refuse new calls, wait for the running ones and cancel them all when it closes (gRPC C++ has
// no shutdown or terminate of a channel; this is their counterpart).
//
// Nothing here throws towards the caller: every failure is a status. Each object is used on
// the worker that made it; only the posted events cross threads.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>
#include <grpcpp/support/status.h>

#include <QCoro/QCoroTask>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/clock.h"
#include "core/async/worker_poster.h"

// The calls of one channel that have not ended. Used on its worker only.
class GrpcCallSet {
 public:
  GrpcCallSet() = default;
  ~GrpcCallSet();
  GrpcCallSet(const GrpcCallSet&) = delete;
  GrpcCallSet& operator=(const GrpcCallSet&) = delete;

  // Once closed, new calls end at once with UNAVAILABLE "channel is shut down".
  void close() { closed_ = true; }
  void reopen() { closed_ = false; }
  bool closed() const { return closed_; }
  int inFlight() const { return static_cast<int>(calls_.size()); }
  // Cancels every running call; each ends with CANCELLED.
  void cancelAll();
  // Completes when no call runs (at once when none does).
  QCoro::Task<void> whenIdle();

  uint64_t add(std::shared_ptr<grpc::ClientContext> context);
  void remove(uint64_t id);

 private:
  struct IdleAwaiter {
    GrpcCallSet* set;
    bool await_ready() const noexcept { return set->calls_.empty(); }
    void await_suspend(std::coroutine_handle<> h) { set->idleWaiters_.push_back(h); }
    void await_resume() const noexcept {}
  };
  void wakeIdleWaiters();

  bool closed_ = false;
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::shared_ptr<grpc::ClientContext>> calls_;
  std::vector<std::coroutine_handle<>> idleWaiters_;
};

struct GrpcCallOptions {
  Clock* clock = &Clock::system();
  std::optional<std::chrono::milliseconds> deadline;  // none: the call may run for ever
  std::vector<std::pair<std::string, std::string>> metadata;
  std::shared_ptr<GrpcCallSet> calls;  // optional
  // When set: once the owner is gone, a call's events are dropped and its waiter is never
  // resumed, so no coroutine of a destroyed client runs on; only a server stream still ends
  // (its readers and `whenFinished` waiters resume with `done`, see `abandon`).
  std::optional<std::weak_ptr<void>> owner;
};

template <typename Response>
struct GrpcReply {
  grpc::Status status;
  Response response;  // meaningful when `status.ok()`
};

namespace grpc_call_detail {

// The one place that turns a call cancelled by its deadline into DEADLINE_EXCEEDED.
grpc::Status finalStatus(const grpc::Status& status, bool deadlinePassed);
grpc::Status shutDownStatus();
// The gRPC library stays initialised once a call was made.
void keepGrpcInitialized();

// What every call keeps on its worker: context, deadline timer, registration.
struct CallBase {
  std::shared_ptr<grpc::ClientContext> context = std::make_shared<grpc::ClientContext>();
  std::shared_ptr<GrpcCallSet> calls;
  uint64_t callId = 0;
  std::unique_ptr<TimerHandle> deadlineTimer;
  bool deadlinePassed = false;
  std::optional<std::weak_ptr<void>> owner;

  bool ownerGone() const { return owner && owner->expired(); }

  // Metadata, deadline and registration; false when the call set refuses new calls.
  bool begin(const GrpcCallOptions& options, const std::shared_ptr<CallBase>& self);
  // On the worker, once the call has ended.
  void end();
};

// Resumes one waiting coroutine when an event arrives. Trivially destructible on purpose (see
// core/async/README.md on GCC 12 and temporary awaitables).
struct Wakeup {
  bool ready = false;
  std::coroutine_handle<> waiter;
  void fire() {
    ready = true;
    if (auto h = std::exchange(waiter, {})) h.resume();
  }
};
struct WakeupAwaiter {
  Wakeup* wakeup;
  bool await_ready() const noexcept { return wakeup->ready; }
  void await_suspend(std::coroutine_handle<> h) noexcept { wakeup->waiter = h; }
  void await_resume() const noexcept { wakeup->ready = false; }
};

template <typename Request, typename Response>
struct UnaryCall : CallBase {
  Request request;
  Response response;
  grpc::Status status;
  Wakeup wakeup;
};

}  // namespace grpc_call_detail

// `start(ClientContext*, const Request*, Response*, std::function<void(grpc::Status)>)` issues
// the call on a stub's async interface.
template <typename Response, typename Request, typename Start>
QCoro::Task<GrpcReply<Response>> grpcUnary(GrpcCallOptions options, Request request, Start start) {
  using Call = grpc_call_detail::UnaryCall<Request, Response>;
  auto call = std::make_shared<Call>();
  call->request = std::move(request);
  if (!call->begin(options, call))
    co_return GrpcReply<Response>{grpc_call_detail::shutDownStatus(), {}};
  WorkerPoster poster = WorkerPoster::forCurrentThread();
  // The call state leaves gRPC's thread inside the posted function: its context holds the
  // channel, and a channel released on gRPC's callback thread tears down the completion queue
  // that this very thread serves.
  start(call->context.get(), &call->request, &call->response,
        [call, poster](grpc::Status status) mutable {
          poster.post([call = std::move(call), status = std::move(status)] {
            if (call->ownerGone()) return;
            call->status = status;
            call->wakeup.fire();
          });
        });
  co_await grpc_call_detail::WakeupAwaiter{&call->wakeup};
  call->end();
  co_return GrpcReply<Response>{grpc_call_detail::finalStatus(call->status, call->deadlinePassed),
                                std::move(call->response)};
}

template <typename Response>
struct GrpcStreamEvent {
  enum class Kind { headers, message, done };
  Kind kind = Kind::done;
  std::multimap<std::string, std::string> headers;  // kind headers
  Response message;                                 // kind message
  grpc::Status status;                              // kind done
};

// A server stream. Reads run ahead of the consumer; events queue on the worker in arrival
// order. The headers event is missing when the stream ended before its response headers.
template <typename Response>
class GrpcServerStream : public std::enable_shared_from_this<GrpcServerStream<Response>> {
 public:
  using Event = GrpcStreamEvent<Response>;

  // `start(ClientContext*, const Request*, grpc::ClientReadReactor<Response>*)`.
  template <typename Request, typename Start>
  static std::shared_ptr<GrpcServerStream> start(const GrpcCallOptions& options, Request request,
                                                 Start startFn) {
    auto stream = std::shared_ptr<GrpcServerStream>(new GrpcServerStream());
    stream->call_ = std::make_shared<grpc_call_detail::CallBase>();
    if (!stream->call_->begin(options, stream->call_)) {
      stream->push(Event{Event::Kind::done, {}, {}, grpc_call_detail::shutDownStatus()});
      return stream;
    }
    auto* reactor = new Reactor<Request>(stream, std::move(request));
    startFn(stream->call_->context.get(), &reactor->request, reactor);
    reactor->begin();
    return stream;
  }

  // The next event; after `done`, `done` again.
  QCoro::Task<Event> next() {
    while (events_.empty() && !finished_) co_await grpc_call_detail::WakeupAwaiter{&wakeup_};
    if (events_.empty()) co_return Event{Event::Kind::done, {}, {}, finalStatus_};
    Event event = std::move(events_.front());
    events_.pop_front();
    co_return event;
  }
  // Ends the stream; a `done` event with CANCELLED follows.
  void cancel() { call_->context->TryCancel(); }
  // Ends the stream for an owner that goes (from its destructor): the call is cancelled and,
  // from the event loop, the stream finishes with CANCELLED, so a read or `whenFinished`
  // waiting on it resumes with `done`. What the call still delivers is dropped. Without it a
  // reader of a gone owner never resumes, and its frame and the stream keep each other.
  void abandon() {
    cancel();
    if (finished_ || abandoned_) return;
    abandoned_ = true;
    WorkerPoster::forCurrentThread().post([self = this->shared_from_this()] {
      if (self->finished_) return;
      self->finish(grpc::Status(grpc::StatusCode::CANCELLED, "The stream's owner is closed"));
    });
  }
  bool finished() const { return finished_; }
  // Completes once the stream has ended (whether or not its events were read).
  QCoro::Task<void> whenFinished() {
    while (!finished_) co_await grpc_call_detail::WakeupAwaiter{&finishWakeup_};
  }

 private:
  template <typename Request>
  class Reactor final : public grpc::ClientReadReactor<Response> {
   public:
    Reactor(std::shared_ptr<GrpcServerStream> stream, Request req)
        : request(std::move(req)),
          stream_(std::move(stream)),
          context_(stream_->call_->context),
          poster_(WorkerPoster::forCurrentThread()) {}
    // The first read starts once the headers are in: gRPC may run the two callbacks on
    // different threads, and the headers must reach the worker before any message.
    void begin() { this->StartCall(); }
    void OnReadInitialMetadataDone(bool ok) override {
      if (ok) {
        Event event{Event::Kind::headers, {}, {}, {}};
        for (const auto& [name, value] : context_->GetServerInitialMetadata()) {
          event.headers.emplace(std::string(name.data(), name.size()),
                                std::string(value.data(), value.size()));
        }
        deliver(std::move(event));
      }
      this->StartRead(&buffer_);
    }
    void OnReadDone(bool ok) override {
      if (!ok) return;
      deliver(Event{Event::Kind::message, {}, std::move(buffer_), {}});
      buffer_ = Response();
      this->StartRead(&buffer_);
    }
    void OnDone(const grpc::Status& status) override {
      // The last references go to the worker (see grpcUnary on why).
      poster_.post([stream = std::move(stream_), context = std::move(context_),
                    event = Event{Event::Kind::done, {}, {}, status}]() mutable {
        stream->push(std::move(event));
      });
      delete this;
    }
    Request request;

   private:
    void deliver(Event event) {
      poster_.post([stream = stream_, event = std::move(event)]() mutable {
        stream->push(std::move(event));
      });
    }
    Response buffer_;
    std::shared_ptr<GrpcServerStream> stream_;
    std::shared_ptr<grpc::ClientContext> context_;
    WorkerPoster poster_;
  };

  GrpcServerStream() = default;

  void push(Event event) {
    if (finished_ || abandoned_) return;
    // A gone owner's stream still ends, so that whoever waits for that end resumes (and finds
    // the owner closed); what it would have read goes nowhere.
    if (event.kind != Event::Kind::done && call_->ownerGone()) return;
    if (event.kind == Event::Kind::done) {
      finish(grpc_call_detail::finalStatus(event.status, call_->deadlinePassed));
      return;
    }
    events_.push_back(std::move(event));
    wakeup_.fire();
  }
  // The `done` event follows the events already queued.
  void finish(const grpc::Status& status) {
    finalStatus_ = status;
    finished_ = true;
    call_->end();
    events_.push_back(Event{Event::Kind::done, {}, {}, status});
    wakeup_.fire();
    finishWakeup_.fire();
  }

  std::shared_ptr<grpc_call_detail::CallBase> call_;
  std::deque<Event> events_;
  grpc_call_detail::Wakeup wakeup_;
  grpc_call_detail::Wakeup finishWakeup_;
  bool finished_ = false;
  bool abandoned_ = false;
  grpc::Status finalStatus_;
};

// A client stream: one write at a time, then `finish` for the answer; `cancel` at any time.
// Every stream must be finished: the call holds itself open until `finish` (gRPC would
// otherwise end it between two writes and the next write would touch a finished call).
template <typename Request, typename Response>
class GrpcClientStream : public std::enable_shared_from_this<GrpcClientStream<Request, Response>> {
 public:
  // `start(ClientContext*, Response*, grpc::ClientWriteReactor<Request>*)`.
  template <typename Start>
  static std::shared_ptr<GrpcClientStream> start(const GrpcCallOptions& options, Start startFn) {
    auto stream = std::shared_ptr<GrpcClientStream>(new GrpcClientStream());
    stream->call_ = std::make_shared<grpc_call_detail::CallBase>();
    if (!stream->call_->begin(options, stream->call_)) {
      stream->done(grpc_call_detail::shutDownStatus());
      return stream;
    }
    stream->reactor_ = new Reactor(stream);
    startFn(stream->call_->context.get(), &stream->reactor_->response, stream->reactor_);
    stream->reactor_->AddHold();
    stream->reactor_->StartCall();
    return stream;
  }

  // Hands one message to the call; false when the call has ended or takes no more.
  QCoro::Task<bool> write(Request request) {
    if (finished_ || writesClosed_) co_return false;
    writeOk_ = false;
    writeWakeup_.ready = false;
    reactor_->pending = std::move(request);
    reactor_->StartWrite(&reactor_->pending);
    co_await grpc_call_detail::WakeupAwaiter{&writeWakeup_};
    if (!writeOk_) writesClosed_ = true;
    co_return writeOk_;
  }
  // Ends the writes and waits for the answer.
  QCoro::Task<GrpcReply<Response>> finish() {
    if (reactor_) {
      if (!writesClosed_) reactor_->StartWritesDone();
      writesClosed_ = true;
      // After this the reactor may end and delete itself at any moment.
      std::exchange(reactor_, nullptr)->RemoveHold();
    }
    if (!finished_) co_await grpc_call_detail::WakeupAwaiter{&doneWakeup_};
    co_return GrpcReply<Response>{status_, response_};
  }
  void cancel() { call_->context->TryCancel(); }

 private:
  class Reactor final : public grpc::ClientWriteReactor<Request> {
   public:
    explicit Reactor(std::shared_ptr<GrpcClientStream> stream)
        : stream_(std::move(stream)), poster_(WorkerPoster::forCurrentThread()) {}
    void OnWriteDone(bool ok) override {
      poster_.post([stream = stream_, ok] {
        if (stream->call_->ownerGone()) return;
        stream->writeOk_ = ok;
        stream->writeWakeup_.fire();
      });
    }
    void OnDone(const grpc::Status& status) override {
      // The last reference goes to the worker (see grpcUnary on why).
      poster_.post([stream = std::move(stream_), status, response = response] {
        stream->done(status, response);
      });
      delete this;
    }
    Request pending;
    Response response;

   private:
    std::shared_ptr<GrpcClientStream> stream_;
    WorkerPoster poster_;
  };

  GrpcClientStream() = default;

  void done(const grpc::Status& status, Response response = Response()) {
    if (finished_ || call_->ownerGone()) return;
    finished_ = true;
    status_ = grpc_call_detail::finalStatus(status, call_->deadlinePassed);
    response_ = std::move(response);
    call_->end();
    // A write still waiting learns that the call took no more.
    writeWakeup_.fire();
    doneWakeup_.fire();
  }

  std::shared_ptr<grpc_call_detail::CallBase> call_;
  Reactor* reactor_ = nullptr;
  grpc_call_detail::Wakeup writeWakeup_;
  grpc_call_detail::Wakeup doneWakeup_;
  bool writeOk_ = false;
  bool writesClosed_ = false;
  bool finished_ = false;
  grpc::Status status_;
  Response response_;
};

// The canonical name of a status code ("DEADLINE_EXCEEDED"); "UNKNOWN_CODE_<n>" otherwise.
std::string grpcStatusCodeName(grpc::StatusCode code);
