// The background worker's entry: the handshake on the port, the start-up of the background
// services beside the message loop, the dispatch of every received message to its handler,
// and the guarded zone that reports what no handler caught.
//
// One entry per worker, used on the worker's thread only. Handlers are registered per command
// class by the services that carry them out; each is started and not waited for, so commands
// interleave at their waits. A handler that throws gets the failure answer of its command
// (iso_failure_reply.h); so does a command whose handler is not registered.
#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/proc/bg/proc_bg_services.h"
#include "core/proc/cmd/create_iso_params_cmd.h"
#include "core/proc/cmd/iso_cmd.h"
#include "vessa/value.h"

class ProcBgEntry {
 public:
  using Handler = std::function<QCoro::Task<void>(std::shared_ptr<const IsoCmd> cmd)>;

  // The first message on the port: {"isoPort": <the worker's process id>}.
  static constexpr const char* kPortKey = "isoPort";
  // An uncaught error whose text holds this is the expected end of a gRPC stream.
  static constexpr const char* kIgnoredErrorCode = "errorCode: 10";
  // Why a file's bytes did not come back: larger than the port carries.
  static constexpr const char* kFileTooLargeToLoad = "File too large to load; export it instead";

  explicit ProcBgEntry(std::unique_ptr<ProcBgServices> services);
  ~ProcBgEntry();
  ProcBgEntry(const ProcBgEntry&) = delete;
  ProcBgEntry& operator=(const ProcBgEntry&) = delete;

  void registerHandler(IsoCmdType command, Handler handler);

  // The worker's entry: takes the start argument, sends the port, starts `init` and serves
  // the port's messages; returns at once. `onShutdown` runs when the port's stream ends.
  void ipcMessageHandler(CreateIsoParamsCmd params, std::function<void()> onShutdown = {});

  // Sends one message to the UI worker; false when the port is gone.
  bool send(const IsoCmd& message);
  // Sends a handler's reply to `cmd`. A reply the port cannot carry (larger than a frame, as
  // a whole file can be) is replaced by the command's failure answer, so the UI still hears
  // back.
  void sendReply(const IsoCmd& cmd, const IsoCmd& reply);
  // Starts work without waiting for it; an error it throws goes to the guarded zone.
  void spawn(QCoro::Task<void> work);
  // The guarded zone's error handler (see ipcMessageHandler).
  void reportUncaught(const std::string& errorText, const std::string& stackTrace = {});

  // The services once their start-up has finished; null before.
  ProcBgServices* appActions() const { return ready_ ? services_.get() : nullptr; }
  // Whether the port has been announced: nothing else may reach the UI worker before.
  bool portSent() const { return mainSendPort_ != nullptr; }
  // The image converter kind the attachment pipeline uses (from the start argument).
  const std::string& nativeConverter() const { return nativeConverter_; }

 private:
  QCoro::Task<void> init(CreateIsoParamsCmd params);
  void dispatch(vessa::Value message);
  void unknown(const std::string& textForm);
  QCoro::Task<void> runHandler(Handler handler, std::shared_ptr<const IsoCmd> cmd);
  void sendFailure(const IsoCmd& cmd, const std::string& errorText);

  std::unique_ptr<ProcBgServices> services_;
  bool ready_ = false;
  IsoPort* mainSendPort_ = nullptr;
  std::string nativeConverter_;
  std::unordered_map<IsoCmdType, Handler> handlers_;
};
