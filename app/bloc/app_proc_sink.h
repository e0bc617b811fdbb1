// The application's notification sink: what the background worker reports goes to the model
// that owns it. Relay, pool and share-package notifications go to the connection model; the
// rest keep the bridge's default (logged only) until their handlers exist.
#pragma once

#include "app/proc/proc_main_sink.h"

class AppProcSink : public ProcMainSink {
 public:
  void procIsoRelayState(const IsoRelayState& message) override;
  void procRelayConnectionState(const RelayConnectionStateResult& message) override;
  void procRelayConnectionError(const RelayConnectionErrorResult& message) override;
  void procIsoSharePkgResult(const IsoSharePkgResult& message) override;
};
