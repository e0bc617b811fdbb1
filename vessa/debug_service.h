// The in-process debugging service of development builds.
//
// Debug tools attached to the running program reach the engine through named request handlers
// ("extensions") and follow it through named events. The service lives inside the process and
// listens on no network port: a tool calls `callExtension` and subscribes to events from the
// worker whose engine it inspects. There is one service per worker, like the engine root, so a
// handler always runs on the thread that owns the objects it reads.
//
// Release builds (without VESSA_DEV_BUILD) do not contain the service at all.
#pragma once

#ifdef VESSA_DEV_BUILD

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/value.h"

namespace vessa {

// The answer to one request: a JSON text on success, else an error code and its detail.
struct DebugResponse {
  bool ok = true;
  std::string result;  // JSON text when ok
  int errorCode = 0;
  std::string errorDetail;

  static DebugResponse success(std::string json) { return {true, std::move(json), 0, {}}; }
  static DebugResponse error(int code, std::string detail) {
    return {false, {}, code, std::move(detail)};
  }
};

// The request parameters, a map of texts (arguments travel JSON-encoded inside them).
using DebugParams = std::map<std::string, std::string>;
using DebugHandler = std::function<DebugResponse(const std::string& method, const DebugParams&)>;
using DebugEventListener = std::function<void(const std::string& kind, const std::string& json)>;

class DebugService {
 public:
  // Error codes of failed requests (the usual JSON-RPC numbers).
  static constexpr int kMethodNotFound = -32601;
  static constexpr int kExtensionError = -32000;

  // The calling worker's service, made on first use.
  static DebugService& instance();

  // Registers the handler of `method`; false (and nothing changes) when the name is taken.
  bool registerExtension(const std::string& method, DebugHandler handler);
  bool isRegistered(const std::string& method) const;
  std::vector<std::string> extensions() const;

  // Runs the handler of `method`. An unknown method and a handler that throws become error
  // answers, so nothing a tool sends can throw into the program.
  DebugResponse callExtension(const std::string& method, const DebugParams& params = {}) const;

  // Delivers one event to every subscriber, in subscription order; a subscriber's exception
  // is dropped.
  void postEvent(const std::string& kind, const std::string& json);
  int subscribe(DebugEventListener listener);
  void unsubscribe(int id);

 private:
  DebugService() = default;
  std::map<std::string, DebugHandler> handlers_;
  std::vector<std::pair<int, DebugEventListener>> listeners_;
  int nextListenerId_ = 1;
};

// JSON texts of the service. Bytes are written as arrays of numbers, sets as arrays; integers
// stay integers when read back. Parsing throws FormatError on malformed input.
std::string toJsonText(const Value& value);
Value parseJsonText(std::string_view text);

}  // namespace vessa

#endif  // VESSA_DEV_BUILD
