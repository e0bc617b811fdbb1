// Shared by the request table's files: reading a reply as its class and turning it into what
// the caller receives. The coroutines here touch no ProcMain, so they need no scope guard.
#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/proc/reply_waits.h"
#include "core/proc/cmd/iso_cmd.h"

template <class R>
const R& procReplyAs(const ReplyWait::Reply& reply) {
  const R* r = reply ? isoAs<R>(*reply) : nullptr;
  if (!r)
    throw BgServiceError(std::string("Unexpected reply: ") + (reply ? reply->className() : "none"));
  return *r;
}

// The reply of class R, transformed into what the caller receives.
template <class R, class T>
QCoro::Task<T> procReplyThen(QCoro::Task<ReplyWait::Reply> request,
                             std::function<T(const R&)> transform) {
  ReplyWait::Reply reply = co_await std::move(request);
  T value = transform(procReplyAs<R>(reply));
  co_return value;
}

template <class R>
QCoro::Task<bool> procSuccessOf(QCoro::Task<ReplyWait::Reply> request) {
  return procReplyThen<R, bool>(std::move(request), [](const R& r) { return r.success; });
}

// The reply itself, as its class.
template <class R>
QCoro::Task<std::shared_ptr<const R>> procReplyItself(QCoro::Task<ReplyWait::Reply> request) {
  ReplyWait::Reply reply = co_await std::move(request);
  procReplyAs<R>(reply);
  std::shared_ptr<const R> typed = std::static_pointer_cast<const R>(reply);
  co_return typed;
}

inline std::string procBoolText(bool value) { return value ? "true" : "false"; }
inline std::string procOptText(const std::optional<std::string>& value) {
  return value ? *value : "null";
}
inline std::string procOptInt(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : "null";
}
