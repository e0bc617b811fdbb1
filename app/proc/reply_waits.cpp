/*
 * Registers waits in a multimap and settles them with a reply or an error text. The settling
 * methods share one order: collect the matching waits, take their entries out of the map, then
 * settle them. A settled wait keeps its outcome and passes the suspended coroutine, if there is
 * one, to `TaskScope::resumeLater`.
 */
#include "app/proc/reply_waits.h"

#include <vector>

#include "core/async/task_scope.h"

// Owns nothing, so a temporary of it may be awaited safely (see core/async/README.md).
struct ReplyWait::Awaiter {
  ReplyWait* wait;
  bool await_ready() const noexcept { return wait->settled_; }
  // Holds one handle, so an unsettled wait may be awaited by one coroutine at a time.
  void await_suspend(std::coroutine_handle<> h) noexcept { wait->waiter_ = h; }
  void await_resume() const noexcept {}
};

void ReplyWait::complete(Reply reply) {
  if (settled_) return;
  settled_ = true;
  reply_ = std::move(reply);
  resumeWaiter();
}

void ReplyWait::fail(std::string text) {
  if (settled_) return;
  settled_ = true;
  error_ = std::move(text);
  resumeWaiter();
}

// Emptying the slot as it is read means a handle is passed on once. With nobody suspended yet this
// does nothing, and `await_ready` later finds the wait settled.
void ReplyWait::resumeWaiter() {
  if (auto h = std::exchange(waiter_, {})) TaskScope::resumeLater(h);
}

// Takes the shared pointer by value: the registry drops its own before settling, and the outcome
// must live until the coroutine has read it.
QCoro::Task<ReplyWait::Reply> ReplyWait::wait(std::shared_ptr<ReplyWait> self) {
  co_await Awaiter{self.get()};
  if (self->error_) throw BgServiceError(*self->error_);
  Reply reply = self->reply_;
  co_return reply;
}

std::shared_ptr<ReplyWait> ReplyWaits::expect(IsoCmdType reply, int64_t id, Owner owner) {
  auto wait = std::make_shared<ReplyWait>();
  // In a multimap a second wait under the same key joins the first, and one reply settles both.
  waits_.emplace(Key{reply, id}, Entry{owner, wait, std::nullopt});
  return wait;
}

std::shared_ptr<ReplyWait> ReplyWaits::expectRequest(IsoCmdType command, IsoCmdType reply,
                                                     int64_t id) {
  auto wait = std::make_shared<ReplyWait>();
  waits_.emplace(Key{reply, id}, Entry{Owner::request, wait, command});
  return wait;
}

bool ReplyWaits::complete(const std::shared_ptr<const IsoCmd>& reply) {
  auto [first, last] = waits_.equal_range(Key{reply->type(), reply->id});
  if (first == last) return false;
  std::vector<std::shared_ptr<ReplyWait>> done;
  for (auto it = first; it != last; ++it) done.push_back(it->second.wait);
  waits_.erase(first, last);
  for (auto& wait : done) wait->complete(reply);
  return true;
}

std::vector<std::shared_ptr<ReplyWait>> ReplyWaits::takeEvery(IsoCmdType reply) {
  std::vector<std::shared_ptr<ReplyWait>> taken;
  for (auto it = waits_.begin(); it != waits_.end();) {
    if (it->first.first == reply) {
      taken.push_back(it->second.wait);
      it = waits_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

bool ReplyWaits::completeEvery(IsoCmdType reply, const std::shared_ptr<const IsoCmd>& value) {
  const auto done = takeEvery(reply);
  for (const auto& wait : done) wait->complete(value);
  return !done.empty();
}

bool ReplyWaits::failEvery(IsoCmdType reply, const std::string& text) {
  const auto done = takeEvery(reply);
  for (const auto& wait : done) wait->fail(text);
  return !done.empty();
}

bool ReplyWaits::fail(IsoCmdType reply, int64_t id, const std::string& text) {
  auto [first, last] = waits_.equal_range(Key{reply, id});
  if (first == last) return false;
  std::vector<std::shared_ptr<ReplyWait>> done;
  for (auto it = first; it != last; ++it) done.push_back(it->second.wait);
  waits_.erase(first, last);
  for (auto& wait : done) wait->fail(text);
  return true;
}

// The id is the second half of the key, so no range lookup fits and the map is scanned.
bool ReplyWaits::hasRequest(int64_t id) const {
  for (const auto& [key, entry] : waits_)
    if (key.second == id && entry.owner == Owner::request) return true;
  return false;
}

std::optional<IsoCmdType> ReplyWaits::requestCommand(int64_t id) const {
  for (const auto& [key, entry] : waits_)
    if (key.second == id && entry.owner == Owner::request) return entry.command;
  return std::nullopt;
}

bool ReplyWaits::failRequest(int64_t id, const std::string& text) {
  std::vector<std::shared_ptr<ReplyWait>> done;
  for (auto it = waits_.begin(); it != waits_.end();) {
    if (it->first.second == id && it->second.owner == Owner::request) {
      done.push_back(it->second.wait);
      it = waits_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& wait : done) wait->fail(text);
  return !done.empty();
}

// Matches by identity, not by key, so other waits under the same class and id stay. An unknown
// wait changes nothing.
void ReplyWaits::forget(const std::shared_ptr<ReplyWait>& wait) {
  for (auto it = waits_.begin(); it != waits_.end(); ++it)
    if (it->second.wait == wait) {
      waits_.erase(it);
      return;
    }
}

void ReplyWaits::failAll(const std::string& text) {
  // The map is emptied into a local first, so `size` is 0 before the first wait fails; `clear`
  // gives the moved-from map a defined state.
  auto all = std::move(waits_);
  waits_.clear();
  for (auto& [key, entry] : all) entry.wait->fail(text);
}
