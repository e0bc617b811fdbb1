// The recording fakes are header-only; this unit keeps every one of them compiling against
// its interface, also those that no test of this folder uses yet.
#include "tests/core/proc/fakes/recording_network_send.h"
#include "tests/core/proc/fakes/recording_proc_bg_msg_xtra.h"
#include "tests/core/proc/fakes/recording_proc_conn.h"
#include "tests/core/proc/fakes/recording_proc_conn_state.h"
#include "tests/core/proc/fakes/recording_proc_msg.h"
#include "tests/core/proc/fakes/recording_ui_send.h"

namespace {

[[maybe_unused]] vornel_test::RecordingNetworkSend networkSend;
[[maybe_unused]] vornel_test::RecordingProcBgMsgXtra xtra;
[[maybe_unused]] vornel_test::RecordingProcConn procConn;
[[maybe_unused]] vornel_test::RecordingProcConnState connState;
[[maybe_unused]] vornel_test::RecordingProcMsg procMsg;
[[maybe_unused]] vornel_test::RecordingUISend uiSend;

}  // namespace
