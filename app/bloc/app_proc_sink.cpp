#include "app/bloc/app_proc_sink.h"

#include "app/bloc/connection_state_ui.h"

void AppProcSink::procIsoRelayState(const IsoRelayState& message) {
  ConnectionStateUI::instance().procIsoRelayState(message);
}

void AppProcSink::procRelayConnectionState(const RelayConnectionStateResult& message) {
  ConnectionStateUI::instance().procRelayConnectionState(message);
}

void AppProcSink::procRelayConnectionError(const RelayConnectionErrorResult& message) {
  ConnectionStateUI::instance().procRelayConnectionError(message);
}

void AppProcSink::procIsoSharePkgResult(const IsoSharePkgResult& message) {
  ConnectionStateUI::instance().procIsoSharePkgResult(message);
}
