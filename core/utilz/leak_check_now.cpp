#include "core/utilz/leak_check_now.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORNEL_LEAK_CHECK_NOW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORNEL_LEAK_CHECK_NOW 1
#endif
#endif

#ifdef VORNEL_LEAK_CHECK_NOW
#include <sanitizer/lsan_interface.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>

namespace {

std::set<std::string> leakCheckThreadIds() {
  std::set<std::string> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error))
    ids.insert(entry.path().filename().string());
  return ids;
}

// A joined thread can still be on its way out of the system for a moment after the join
// returns. The check waits until the set of threads has held still for 100 ms (3 s at most).
void leakCheckAwaitSettledThreads() {
  using namespace std::chrono;
  const auto giveUp = steady_clock::now() + seconds(3);
  auto last = leakCheckThreadIds();
  auto stableSince = steady_clock::now();
  while (steady_clock::now() < giveUp && steady_clock::now() - stableSince < milliseconds(100)) {
    std::this_thread::sleep_for(milliseconds(10));
    auto now = leakCheckThreadIds();
    if (now != last) {
      last = std::move(now);
      stableSince = steady_clock::now();
    }
  }
}

}  // namespace

void leakCheckNow() {
  leakCheckAwaitSettledThreads();
  __lsan_do_leak_check();
}

#else

void leakCheckNow() {}

#endif
