/*
 * Runs one client's connection to a relay: it builds channel and stub, registers, knocks at
 * intervals, sends messages, channel changes and attachments, and reads the message stream.
 * registerClient() comes first, since createMessageStream() needs the registered state; the
 * stream's headers then tell procMessage() which messages are a replay to count and acknowledge.
 * Lost connections lead to closeInternal(), which closes and reports through onClose. Calls carry
 * lifetime_ as their owner, and the stream and close coroutines test it or a scope guard after a
 * wait, because the client can be destroyed meanwhile.
 */
#include "core/relay/grpc_service.h"

#include <grpcpp/support/channel_arguments.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <limits>
#include <sstream>

#include "core/async/time_limit.h"
#include "core/bloc/channel_state.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/proc/seams/relay_msg_data.h"
#include "core/relay/grpc_status_error.h"
#include "core/relay/relay_channel_credentials.h"
#include "core/relay/relay_channel_name.h"
#include "core/relay/relay_state.h"
#include "core/relay/relay_target.h"
#include "core/relay/relay_tls.h"
#include "core/utilz/log_text.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

using messaging::MessagingService;
using Stub = MessagingService::Stub;
using AsyncApi = MessagingService::StubInterface::async_interface;
using namespace std::chrono_literals;

std::string trimmed(const std::string& text) {
  // The lambdas take unsigned char because std::isspace is undefined for negative char values,
  // which UTF-8 bytes can be.
  auto begin =
      std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
  auto end = std::find_if_not(text.rbegin(), text.rend(), [](unsigned char c) {
               return std::isspace(c);
             }).base();
  // For a text of blanks only, begin stands at the end and end at the start. The test then yields
  // an empty string instead of building one from a reversed range.
  return begin < end ? std::string(begin, end) : std::string();
}

std::string codeName(const grpc::Status& status) { return grpcStatusCodeName(status.error_code()); }

std::string hexId(const void* p) {
  std::ostringstream out;
  out << std::hex << reinterpret_cast<uintptr_t>(p);
  return out.str();
}

// What registration, subscriptions and live channel calls announce of one channel: its
// notification switches only. The relay sees the channel's relay name, never its uuid, and no
// alias: an alias would only title push notifications, which this platform never receives
// (it has no push token), and it would tell the relay the chat space's or a member's name.
void fillMetadata(const ChannelData& channel, messaging::SomebodyChannelMetadata* user,
                  messaging::ChannelAdminMetadata* admin) {
  // The two switches go to different messages: notifyEnable is the channel's setting in the admin
  // part, notifyEnabledUser the user's own in the user part.
  admin->set_notification_allowed(channel.notifyEnable);
  user->set_notification_enabled(channel.notifyEnabledUser);
}

messaging::ChannelSubscription subscriptionForRegister(const ChannelData& channel) {
  messaging::ChannelSubscription s;
  s.set_uuid(relayChannelName(channel.uuid));
  fillMetadata(channel, s.mutable_user_metadata(), s.mutable_admin_metadata());
  return s;
}

// Header value as a decimal number; `fallback` when absent or not a number.
int64_t headerNumber(const std::multimap<std::string, std::string>& headers,
                     const std::string& name, int64_t fallback) {
  auto it = headers.find(name);
  if (it == headers.end()) return fallback;
  try {
    size_t used = 0;
    const long long value = std::stoll(it->second, &used);
    // stoll stops at the first character that is no digit, so the length used is compared with the
    // whole value: "12ab" reads 12 from 2 of 4 characters and gives the fallback. A value without
    // digits or beyond the range of long long throws and ends in the fallback too.
    return used == it->second.size() ? value : fallback;
  } catch (...) {
    return fallback;
  }
}

}  // namespace

std::string grpcStateText(GrpcState state) {
  switch (state) {
    case GrpcState::none:
      return "GrpcState.none";
    case GrpcState::connecting:
      return "GrpcState.connecting";
    case GrpcState::registered:
      return "GrpcState.registered";
    case GrpcState::disconnected:
      return "GrpcState.disconnected";
    case GrpcState::reconnect:
      return "GrpcState.reconnect";
    case GrpcState::error_register_client:
      return "GrpcState.error_register_client";
    case GrpcState::error_timeout:
      return "GrpcState.error_timeout";
    case GrpcState::error_exception:
      return "GrpcState.error_exception";
  }
  return "GrpcState.unknown";
}

messaging::FcmTokenStatus readFcmStatus(const messaging::RegisterResponse& response) {
  // A protobuf enum field can carry a number that this build does not know, from a newer relay for
  // example. Such a number becomes FCM_NONE, so callers only meet declared values.
  const int value = static_cast<int>(response.fcm_status());
  return messaging::FcmTokenStatus_IsValid(value) ? static_cast<messaging::FcmTokenStatus>(value)
                                                  : messaging::FCM_NONE;
}

namespace {

// Numbers the relay clients made in this process: the log tells apart the streams of two
// clients of one relay user (a worker closed and started again on its folder) by it.
std::atomic<int> grpcServiceClientsMade{0};

}  // namespace

GrpcService::GrpcService(RelayState& relayState, Clock& clock,
                         std::chrono::milliseconds knockPeriod)
    : relayState_(relayState), clock_(clock), knockPeriod_(knockPeriod) {
  *lifetime_ = ++grpcServiceClientsMade;
  // A channel that cannot be made is no failure of the constructor: createChannel() leaves stub_
  // null and the reason in channelError_, and registerClient() reports it later.
  createChannel();
}

GrpcService::~GrpcService() {
  // The scope closes first, so the close coroutines that hold a guard of it find it closed at
  // their next check. The calls are cancelled last; their replies are dropped, as lifetime_ goes
  // with this object.
  scope_.close();
  knockTimer_.reset();
  // The stream's reader resumes once more, finds the client gone and ends.
  if (messageSubscription_) messageSubscription_->abandon();
  if (calls_) calls_->cancelAll();
}

const RelayData& GrpcService::relay() const { return *relayState_.relayData; }

std::string GrpcService::relayEndpoint() const {
  return relay().host + ":" + std::to_string(relay().port);
}

std::string GrpcService::relayTlsSummary() const {
  const RelayData& r = relay();
  // Only the presence of certificates and keys goes into the text, not their bytes. An empty byte
  // field counts as absent, and the user's or the admin's certificate is enough for "clientCert";
  // the same holds for the key.
  const bool clientCert = (r.clientCertDer && !r.clientCertDer->empty()) ||
                          (r.adminClientCertDer && !r.adminClientCertDer->empty());
  const bool clientKey = (r.clientKeyPkcs8 && !r.clientKeyPkcs8->empty()) ||
                         (r.adminClientKeyPkcs8 && !r.adminClientKeyPkcs8->empty());
  std::string orchState = "none";
  if (r.orch && r.orch->actualState) orchState = *r.orch->actualState;
  return "tls=" + (r.tlsMode && !r.tlsMode->empty() ? *r.tlsMode : std::string("insecure")) +
         " ca=" + boolText(r.caCertDer && !r.caCertDer->empty()) +
         " serverCert=" + boolText(r.serverCertDer && !r.serverCertDer->empty()) +
         " clientCert=" + boolText(clientCert) + " clientKey=" + boolText(clientKey) +
         " relayId=" + (r.relayId ? *r.relayId : std::string("none")) + " orchState=" + orchState;
}

void GrpcService::createChannel() {
  client_.reset();
  stub_.reset();
  channelError_.clear();
  // Each channel gets its own call set. Calls of the former channel keep a reference to the former
  // set, so closing that one leaves new calls alone, and close() and closeInternal() compare the
  // set pointers to learn whether the channel was replaced meanwhile.
  calls_ = std::make_shared<GrpcCallSet>();
  const RelayData& r = relay();
  RelayDialTargetResult target = relayDialTarget(r.host, r.port);
  if (!target.target) {
    channelError_ = target.error;
    Qlog::log().error("[GRPC] New obj not created: relay=" + r.name + " " + channelError_);
    return;
  }
  try {
    auto credentials = buildCredentials(r);
    grpc::ChannelArguments args;
    // gRPC also takes the minimum reconnect backoff as the least time it gives a connection
    // attempt, which is why the connect timeout is passed here. These arguments are plain integers
    // in milliseconds, hence the conversions.
    args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS,
                static_cast<int>(std::chrono::milliseconds(kConnectTimeout).count()));
    args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS,
                static_cast<int>(std::chrono::milliseconds(kIdleTimeout).count()));
    // gRPC C++ has no client-side limit on how long one connection takes new calls (that
    // setting exists on servers only); the keep-alive below finds dead connections instead.
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS,
                static_cast<int>(std::chrono::milliseconds(kKeepAliveTime).count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS,
                static_cast<int>(std::chrono::milliseconds(kKeepAliveTimeout).count()));
    // With 0, no keep-alive pings are sent while no call is open. An open message stream counts as
    // a call, so an idle but subscribed connection is still probed.
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
    client_ = createRelayChannel(*credentials, *target.target, args);
    stub_ = MessagingService::NewStub(client_);
    std::string relayClass = "(none)";
    if (r.orch && !r.orch->relayClass.empty()) relayClass = r.orch->relayClass;
    Qlog::log().info("[GRPC] New obj created: addr=" + relayEndpoint() + " authority=" + r.host +
                     " relayClass=" + relayClass + " channelId=0x" + hexId(client_.get()) +
                     " credsId=0x" + hexId(credentials.get()) + " " + relayTlsSummary());
  } catch (const std::exception& e) {
    // The exception can come after client_ was set. Both are dropped, so a stub that is not null
    // means that the whole setup succeeded; the methods below rely on this when they test stub_
    // alone.
    client_.reset();
    stub_.reset();
    channelError_ = e.what();
    Qlog::log().error("[GRPC] New obj not created: relay=" + r.name + " " + channelError_);
  }
}

GrpcCallOptions GrpcService::callOptions(std::optional<std::chrono::milliseconds> deadline) const {
  GrpcCallOptions options;
  options.clock = &clock_;
  // Without a value the call has no time limit, as the message stream and the attachment download
  // need. Unary calls pass kCallDeadline, and uploads a limit that grows with their size.
  options.deadline = deadline;
  options.calls = calls_;
  // Once the client is destroyed, a reply to one of its unary calls is dropped and the waiting
  // coroutine is not resumed. That is why many methods here use members after their co_await
  // without a test of their own.
  options.owner = std::weak_ptr<void>(lifetime_);
  // Under mutual TLS the certificate is the credential; the token travels in plaintext mode
  // only, as the whole "authorization" value.
  bool mtls = false;
  try {
    mtls = relayUsesMtls(relay());
  } catch (const std::exception&) {
  }
  if (!mtls) options.metadata.emplace_back("authorization", relay().authToken);
  return options;
}

// Turns a method of the generated async interface into a coroutine with the client's usual
// options. A QCoro task runs at once up to its first wait, so the plain stub pointer has been used
// before a later createChannel() can replace stub_.
template <typename Response, typename Request>
QCoro::Task<GrpcReply<Response>> GrpcService::unary(UnaryMethod<Request, Response> method,
                                                    Request request) {
  Stub* stub = stub_.get();
  return grpcUnary<Response>(callOptions(kCallDeadline), std::move(request),
                             [stub, method](auto* ctx, auto* req, auto* resp, auto done) {
                               (stub->async()->*method)(ctx, req, resp, std::move(done));
                             });
}

void GrpcService::handleGrpcError(grpc::StatusCode code) {
  Qlog::log().warning("[GRPC] _handleGrpcError() code=" + std::to_string(static_cast<int>(code)) +
                      " relay=" + relay().name);
  // A single slow call does not prove the connection lost, so it stays open. knockTick() is
  // stricter: there any failed knock, a timeout included, ends in a close.
  if (code == grpc::StatusCode::DEADLINE_EXCEEDED) {
    Qlog::log().info("[GRPC] _handleGrpcError() ignoring deadlineExceeded");
    return;
  }
  // A call that a close (requested or not) cancelled is no news: the client is already
  // closed or closing, and the close reports itself.
  if (closing_ || grpcState_ == GrpcState::disconnected) return;
  // Only these two codes are taken as a lost connection. Others, such as UNAUTHENTICATED or
  // INTERNAL, are left to the caller's error text and the connection stays open.
  if (code == grpc::StatusCode::CANCELLED || code == grpc::StatusCode::UNAVAILABLE) {
    Qlog::log().warning(
        "[GRPC] _handleGrpcError() triggering _closeInternal() (fire-and-forget, NOT awaited)");
    startCloseInBackground();
  }
}

// The dropped task runs on without an awaiter, as QCoro tasks start by themselves. Its first part,
// up to the first wait, already runs inside this call, so closing_ and the knock timer can have
// changed when it returns.
void GrpcService::startCloseInBackground() { closeInternal(); }

QCoro::Task<GrpcService::RegisterOutcome> GrpcService::registerClient() {
  // r serves only until the request is built. After the wait the code calls relay() again, which
  // reads relayState_.relayData as it then stands.
  const RelayData& r = relay();
  // A second registration while one runs or holds gets the current state and no response. Callers
  // must therefore test the optional even when the state is registered.
  if (grpcState_ == GrpcState::registered || grpcState_ == GrpcState::connecting) {
    Qlog::log().info("[GRPC] registerClient() already registered|connecting  (relay: " + r.name +
                     ")");
    co_return RegisterOutcome{grpcState_, std::nullopt};
  }
  // A closed call set refuses every call ("channel is shut down"): a client that a close shut
  // while its state said otherwise (a stream ended during the close) starts on a new channel.
  const bool renew = std::exchange(renewChannel_, false);
  if (renew || grpcState_ == GrpcState::disconnected || !calls_ || calls_->closed())
    createChannel();
  // Set before the wait below, so that another registerClient() during the request returns above
  // instead of sending a second one.
  grpcState_ = GrpcState::connecting;
  if (!stub_) {
    Qlog::log().error("[GRPC] ERR: registerClient() Exception: " + relayEndpoint() + "\n" +
                      channelError_);
    lastError_ = "exception: " + channelError_;
    grpcState_ = GrpcState::error_exception;
    co_return RegisterOutcome{grpcState_, std::nullopt};
  }

  messaging::RegisterRequest request;
  request.set_user_uuid(r.userCUID);
  const std::string authChannel = relayState_.authChannelUuid();
  // The authentication channel is sent only when there is one, and under its relay name like the
  // subscriptions below, not under its uuid.
  if (!authChannel.empty()) request.set_auth_channel(relayChannelName(authChannel));
  for (const auto& state : relayState_.channelStates()) {
    if (state && state->channelData) {
      *request.add_channel_subscriptions() = subscriptionForRegister(*state->channelData);
    }
  }
  request.set_auth_token(r.authToken);
  if (r.alias) request.set_relay_alias(*r.alias);

  GrpcReply<messaging::RegisterResponse> reply =
      co_await unary(&AsyncApi::RegisterClient, std::move(request));

  // Two answers are needed: the status says that the call went through, success() that the relay
  // accepted the client. Only both together make the client registered.
  if (reply.status.ok() && reply.response.success()) {
    grpcState_ = GrpcState::registered;
    // This flag opens the sending methods, while createMessageStream() looks at grpcState_. Both
    // are set before the timer starts and before the caller can go on.
    connectedFlag_ = true;
    lastError_.clear();
    startKnockTimer();
    co_return RegisterOutcome{GrpcState::registered, std::move(reply.response)};
  }
  // The relay was reached and said no. This has a state of its own, so that a caller can tell a
  // refusal from a connection that failed.
  if (reply.status.ok()) {
    grpcState_ = GrpcState::error_register_client;
    connectedFlag_ = false;
    lastError_ = "register failed: server rejected";
    Qlog::log().warning("[GRPC] registerClient() rejected by relay: relay=" + relay().name +
                        " endpoint=" + relayEndpoint() + " " + relayTlsSummary());
    co_return RegisterOutcome{GrpcState::error_register_client, std::nullopt};
  }
  const grpc::StatusCode code = reply.status.error_code();
  if (code == grpc::StatusCode::DEADLINE_EXCEEDED) {
    lastError_ = "connection timed out (5s)";
  } else if (code == grpc::StatusCode::UNAVAILABLE) {
    lastError_ = "service unavailable at " + relayEndpoint();
    // gRPC's own reason is added only when something is left after trimming, so the text does not
    // end in a bare colon.
    const std::string message = trimmed(reply.status.error_message());
    if (!message.empty()) lastError_ += ": " + message;
  } else {
    lastError_ = "gRPC error: " + codeName(reply.status) + " - " + reply.status.error_message();
  }
  Qlog::log().warning("[GRPC] registerClient() failed: relay=" + relay().name +
                      " endpoint=" + relayEndpoint() + " state=" + codeName(reply.status) +
                      " error=" + lastError_ + " " + relayTlsSummary());
  // Each failed status ends in error_timeout, whatever its code; UNAUTHENTICATED, for example,
  // gives the same state as UNAVAILABLE. The difference is kept in lastError_ only.
  grpcState_ = GrpcState::error_timeout;
  co_return RegisterOutcome{GrpcState::error_timeout, std::nullopt};
}

QCoro::Task<KnockKnockStatus> GrpcService::knockKnock() {
  const RelayData& r = relay();
  Qlog::log().info("[GRPC] knockKnock start: " + r.name + "  " + relayEndpoint());
  // Without a stub there is no call to make, and the result is the same as for an unreachable
  // relay. The reason was stored by createChannel().
  if (!stub_) {
    Qlog::log().error("[GRPC] knockKnock error: " + channelError_);
    co_return KnockKnockStatus::failed_timeout;
  }
  messaging::KnockKnockRequest request;
  request.set_user_uuid(r.userCUID);
  request.set_token(r.authToken);
  auto reply = co_await unary(&AsyncApi::KnockKnock, std::move(request));
  if (!reply.status.ok()) {
    Qlog::log().error("[GRPC] knockKnock GrpcError: " + codeName(reply.status) + " - " +
                      reply.status.error_message());
    // This can start a close before the result is returned. In that case the timer is stopped and
    // the generation changed, which knockTick() notices.
    handleGrpcError(reply.status.error_code());
    // A relay that refuses the token at the door answered: the token is wrong, not the address.
    if (reply.status.error_code() == grpc::StatusCode::UNAUTHENTICATED)
      co_return KnockKnockStatus::failed_auth;
    co_return KnockKnockStatus::failed_timeout;
  }
  Qlog::log().info("[GRPC] knockKnock stop: " + boolText(reply.response.success()) + " - " +
                   reply.response.message() + "  " + relay().name + "  " + relayEndpoint());
  // An answer without success means that the relay was reached but did not accept the user or
  // token, so it counts as a failed authentication like the status above.
  co_return reply.response.success() ? KnockKnockStatus::success : KnockKnockStatus::failed_auth;
}

void GrpcService::startKnockTimer() {
  stopKnockTimer();
  Qlog::log().info("[GRPC] Started knockKnock timer (30s interval)");
  scheduleKnock();
}

void GrpcService::scheduleKnock() {
  // Each arming gets a new number. A knock that is still running when the next one is due thereby
  // loses its say, and only the latest knock can cause a close.
  ++knockGeneration_;
  knockTimer_ = clock_.singleShot(knockPeriod_, [this] { knockTick(); });
}

void GrpcService::stopKnockTimer() {
  // The number changes even when no timer is set, because a knock may be waiting for its answer at
  // that moment and its result must not count after the stop.
  ++knockGeneration_;
  if (!knockTimer_) return;
  knockTimer_.reset();
  Qlog::log().info("[GRPC] Stopped knockKnock timer");
}

QCoro::Task<void> GrpcService::knockTick() {
  // The weak copy lives in the coroutine's frame, so it can be asked after the client is gone,
  // when no member may be touched any more.
  std::weak_ptr<int> alive = lifetime_;
  try {
    // The next tick is due one period after this one started, as a periodic timer runs.
    scheduleKnock();
    // Read after scheduleKnock(), which raises the number itself. From 4 it goes to 5 and running
    // is 5; a stop during the knock makes it 6 and the result is ignored. Read one line earlier,
    // it would never match and no failed knock would close the connection.
    const uint64_t running = knockGeneration_;
    KnockKnockStatus status = co_await knockKnock();
    // Stopped (or restarted) while the knock ran: its result no longer counts.
    if (alive.expired() || knockGeneration_ != running) co_return;
    if (status != KnockKnockStatus::success) {
      Qlog::log().warning("[GRPC] knockKnock failed, calling close()");
      // closeInternal() rather than close(), because the loss must also be reported through
      // onClose. A knock lost to UNAVAILABLE normally does not get here: handleGrpcError() has
      // started that close already. A timed-out one does.
      co_await closeInternal();
    }
  } catch (const std::exception& e) {
    if (!alive.expired())
      Qlog::log().error(std::string("[GRPC] knockKnock timer exception: ") + e.what());
  }
}

QCoro::Task<std::optional<std::string>> GrpcService::sendMessage(const RelayMsgData& msg) {
  // A recipient id from 0 upwards addresses one user; a negative one sends to the channel. msg is
  // a reference and is read in full before the first wait, and the string below keeps what the
  // later log lines need.
  const bool toOne = msg.toRelayUserId >= 0;
  const std::string call = toOne ? "sendMessageOne()" : "sendMessage()";
  if (!connectedFlag_ || !stub_) co_return std::optional<std::string>("Not connected");
  GrpcReply<messaging::SendResponse> reply;
  try {
    if (toOne) {
      messaging::MessageOne m;
      m.set_from_rly_user_id(static_cast<uint32_t>(msg.relayUserId()));
      m.set_to_rly_user_id(static_cast<uint32_t>(msg.toRelayUserId));
      m.set_to_rly_chan_id(static_cast<uint32_t>(msg.relayChanId()));
      m.set_data(std::string(msg.encData.begin(), msg.encData.end()));
      m.set_sender_uuid(msg.senderUuid);
      m.set_sender_counter(static_cast<uint32_t>(msg.senderCounter));
      reply = co_await unary(&AsyncApi::SendMessageOne, std::move(m));
    } else {
      messaging::Message m;
      m.set_from_rly_user_id(static_cast<uint32_t>(msg.relayUserId()));
      m.set_to_rly_chan_id(static_cast<uint32_t>(msg.relayChanId()));
      m.set_options(static_cast<uint32_t>(msg.msgOptions));
      m.set_data(std::string(msg.encData.begin(), msg.encData.end()));
      m.set_sender_uuid(msg.senderUuid);
      m.set_sender_counter(static_cast<uint32_t>(msg.senderCounter));
      reply = co_await unary(&AsyncApi::SendMessage, std::move(m));
    }
  } catch (const std::exception& e) {
    Qlog::log().error("[GRPC] ERR: " + call + "  " + e.what());
    co_return std::optional<std::string>(std::string("Failed to send message: Exception: ") +
                                         e.what());
  }
  if (reply.status.ok()) {
    // An OK status only says that the relay answered. A text in the error field is its refusal and
    // goes to the caller unchanged; no value at all means that the message was accepted.
    if (reply.response.error().empty()) co_return std::nullopt;
    co_return std::optional<std::string>(reply.response.error());
  }
  Qlog::log().error("[GRPC] ERR: " + call + " GrpcError: " + codeName(reply.status) + " - " +
                    reply.status.error_message());
  // Runs before the text is chosen, so when the caller reads "Service unavailable" the close of
  // the lost connection has already begun.
  handleGrpcError(reply.status.error_code());
  switch (reply.status.error_code()) {
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      co_return std::optional<std::string>("Connection timeout (deadline exceeded)");
    case grpc::StatusCode::UNAVAILABLE:
      co_return std::optional<std::string>("Service unavailable");
    case grpc::StatusCode::CANCELLED:
      co_return std::optional<std::string>("Request cancelled");
    default:
      co_return std::optional<std::string>("gRPC error: " + codeName(reply.status));
  }
}

// Judges the reply of the channel calls in two steps and returns no value on success. A failed
// status gives the caller's text with the code name, such as "Error updating channel:
// UNAVAILABLE", and can start a close. A refusal by the relay does not touch the connection.
template <typename Response>
std::optional<std::string> GrpcService::channelCallError(const GrpcReply<Response>& reply,
                                                         const std::string& call,
                                                         const std::string& failureText) {
  if (!reply.status.ok()) {
    Qlog::log().error("[GRPC] " + call + " GrpcError: " + codeName(reply.status) + " - " +
                      reply.status.error_message());
    handleGrpcError(reply.status.error_code());
    return failureText + ": " + codeName(reply.status);
  }
  if (!reply.response.success()) {
    Qlog::log().error("[GRPC] " + call + "() failed: " + reply.response.error());
    // Returned as the relay sent it, also when empty: any text is a failure.
    return reply.response.error();
  }
  return std::nullopt;
}

QCoro::Task<std::pair<std::vector<int64_t>, std::optional<std::string>>>
GrpcService::registerMoreChannels(std::vector<std::shared_ptr<ChannelData>> channels) {
  using Result = std::pair<std::vector<int64_t>, std::optional<std::string>>;
  if (!connectedFlag_ || !stub_) co_return Result{{}, "Not connected"};
  messaging::RegisterMoreChannelsRequest request;
  // A negative user id is sent as 0. Cast directly, -1 would become 4294967295 and look like a
  // real id.
  request.set_relay_client_id(static_cast<uint32_t>(std::max<int64_t>(relayState_.relayUserID, 0)));
  for (const auto& channel : channels) {
    messaging::ChannelSubscription* s = request.add_channel_subscriptions();
    s->set_uuid(relayChannelName(channel->uuid));
    fillMetadata(*channel, s->mutable_user_metadata(), s->mutable_admin_metadata());
  }
  auto reply = co_await unary(&AsyncApi::RegisterMoreChannels, std::move(request));
  std::optional<std::string> error =
      channelCallError(reply, "registerMoreChannels", "Error registering channels");
  // After a failed status the response holds nothing of use, so no ids are returned. After a
  // refusal by the relay, below, the ids it did send are passed on together with the error.
  if (!reply.status.ok()) co_return Result{{}, error};
  std::vector<int64_t> ids(reply.response.channel_ids().begin(),
                           reply.response.channel_ids().end());
  if (error) co_return Result{std::move(ids), error};
  Qlog::log().info("[GRPC] registerMoreChannels() success: " + std::to_string(ids.size()) +
                   " channels registered");
  co_return Result{std::move(ids), std::nullopt};
}

QCoro::Task<std::optional<std::string>> GrpcService::updateChannel(
    int64_t relayChanId, std::shared_ptr<ChannelData> channel) {
  if (!connectedFlag_ || !stub_) co_return std::optional<std::string>("Not connected");
  messaging::UpdateChannelRequest request;
  request.set_relay_client_id(static_cast<uint32_t>(std::max<int64_t>(relayState_.relayUserID, 0)));
  request.set_channel_id(static_cast<uint32_t>(relayChanId));
  // Only the notification switches travel; the channel itself is named by the relay's numeric id.
  // The shared pointer is held by value, so the uuid for the log line is still there after the
  // wait.
  fillMetadata(*channel, request.mutable_user_metadata(), request.mutable_admin_metadata());
  auto reply = co_await unary(&AsyncApi::UpdateChannel, std::move(request));
  if (auto error = channelCallError(reply, "updateChannel", "Error updating channel"))
    co_return error;
  Qlog::log().info("[GRPC] updateChannel() success: " + secretFingerprint(channel->uuid));
  co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> GrpcService::removeChannel(std::string channelUuid) {
  if (!connectedFlag_ || !stub_) co_return std::optional<std::string>("Not connected");
  messaging::RemoveChannelRequest request;
  request.set_rly_user_id(static_cast<uint32_t>(std::max<int64_t>(relayState_.relayUserID, 0)));
  // The relay knows the channel by the name given at registration, so the uuid has to go through
  // the same function here or the relay could not match it.
  request.set_channel_uuid(relayChannelName(channelUuid));
  auto reply = co_await unary(&AsyncApi::RemoveChannel, std::move(request));
  if (auto error = channelCallError(reply, "removeChannel", "Error removing channel"))
    co_return error;
  Qlog::log().info("[GRPC] removeChannel() success: " + secretFingerprint(channelUuid));
  co_return std::nullopt;
}

QCoro::Task<std::pair<std::optional<std::string>, std::optional<vessa::Bytes>>>
GrpcService::getChannel(std::string shareUuid) {
  using Result = std::pair<std::optional<std::string>, std::optional<vessa::Bytes>>;
  // Only the stub is needed, not connectedFlag_, so a shared channel can be fetched before this
  // client has registered. shareUuid is sent as it is, without relayChannelName().
  if (!stub_) co_return Result{"Error retrieving channel", std::nullopt};
  messaging::GetChannelRequest request;
  request.set_uuid(shareUuid);
  auto reply = co_await unary(&AsyncApi::GetChannel, std::move(request));
  if (auto error = channelCallError(reply, "getChannel", "Error retrieving channel")) {
    co_return Result{error, std::nullopt};
  }
  const std::string& data = reply.response.data();
  Qlog::log().info("[GRPC] getChannel() success: " + secretFingerprint(shareUuid) +
                   ", data length: " + std::to_string(data.size()));
  co_return Result{std::nullopt, vessa::Bytes(data.begin(), data.end())};
}

QCoro::Task<std::optional<std::string>> GrpcService::shareChannel(std::string shareUuid,
                                                                  vessa::Bytes data, int options,
                                                                  int lifetimeMinutes) {
  // As in getChannel(), no registration is required and the uuid is sent unchanged, so that what
  // is stored here can be fetched there under the same value.
  if (!stub_) co_return std::optional<std::string>("Error sharing channel");
  messaging::ShareChannelRequest request;
  request.set_uuid(shareUuid);
  request.set_data(std::string(data.begin(), data.end()));
  request.set_expiration_minutes(lifetimeMinutes);
  request.set_options(options);
  auto reply = co_await unary(&AsyncApi::ShareChannel, std::move(request));
  if (auto error = channelCallError(reply, "shareChannel", "Error sharing channel"))
    co_return error;
  Qlog::log().info("[GRPC] shareChannel() success: " + secretFingerprint(shareUuid));
  co_return std::nullopt;
}

// Allows 10 seconds for each MiB, rounded up to a whole second, plus 30. One byte gives 1 + 30 =
// 31 seconds; 1.5 MiB gives 10 for the whole MiB, 5 for the half and 30, so 45. Zero or a negative
// size gives 30.
std::chrono::seconds GrpcService::uploadDeadline(int64_t totalBytes) {
  constexpr int64_t kMiB = 1024 * 1024;
  const int64_t bytes = std::max<int64_t>(totalBytes, 0);
  // ceil(bytes / MiB x 10) without overflow for any size.
  const int64_t tenths = bytes / kMiB * 10 + ((bytes % kMiB) * 10 + kMiB - 1) / kMiB;
  return std::chrono::seconds(tenths + 30);
}

namespace {

// An upload's next chunk, or what making it threw.
struct NextChunk {
  // When both fields are empty, the source has come to its regular end.
  std::optional<messaging::AttachmentChunk> chunk;
  std::exception_ptr failure;
};
NextChunk nextChunk(const GrpcService::AttachmentChunkSource& chunks) {
  // The exception is stored instead of thrown, because sendAttachment() calls this while a write
  // is in flight and must wait for that write before it leaves the loop.
  try {
    return NextChunk{chunks(), nullptr};
  } catch (...) {
    return NextChunk{std::nullopt, std::current_exception()};
  }
}

}  // namespace

QCoro::Task<std::optional<std::string>> GrpcService::sendAttachment(
    AttachmentChunkSource chunks, AttachmentWriteCheck beforeWrite, int64_t totalBytes) {
  if (!connectedFlag_ || !stub_) co_return std::optional<std::string>("Not connected");
  using Upload = GrpcClientStream<messaging::AttachmentChunk, messaging::SendResponse>;
  Stub* stub = stub_.get();
  // From here on each path must reach finish(): the call holds itself open until then and would
  // otherwise not end.
  auto upload = Upload::start(callOptions(uploadDeadline(totalBytes)),
                              [stub](auto* ctx, auto* resp, auto* reactor) {
                                stub->async()->SendAttachment(ctx, resp, reactor);
                              });
  std::optional<grpc::Status> sourceStatus;  // how the chunk source ended the upload
  std::optional<std::string> failure;
  try {
    NextChunk next = nextChunk(chunks);
    while (next.chunk) {
      // The check sees the chunk before it is moved into the write. If it throws, this chunk is
      // not sent and the upload is cancelled below.
      beforeWrite(*next.chunk);
      auto writing = upload->write(std::move(*next.chunk));
      // The write goes on gRPC's threads: the next chunk is made meanwhile. A failure to make
      // it is raised once the write in flight has ended.
      next = nextChunk(chunks);
      const bool taken = co_await std::move(writing);
      if (!taken) {
        // The write failed because the call is over, so its status is the real cause. A failure of
        // the source at the same time would only hide it.
        next.failure = nullptr;  // the call's own end says why
        break;
      }
    }
    if (next.failure) std::rethrow_exception(next.failure);
  } catch (const GrpcStatusError& e) {
    // A status thrown by the chunk source or the check is kept as a status, so that it takes the
    // same way to logging, handleGrpcError() and the caller's text as one from the call.
    sourceStatus = e.status();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The cancel must precede finish(). Otherwise finish() would end the writes in the regular way
  // and the relay could take a broken upload for a complete one.
  if (sourceStatus || failure) upload->cancel();
  GrpcReply<messaging::SendResponse> reply = co_await upload->finish();
  if (failure) {
    Qlog::log().error("[GRPC] ERR: sendAttachment() " + *failure);
    co_return std::optional<std::string>("Failed to upload attachment: " + *failure);
  }
  // The source's status wins over that of the call, which is normally CANCELLED after the cancel
  // above. Passed to handleGrpcError(), that CANCELLED would close a healthy connection; the
  // return for other failures above avoids the same.
  const grpc::Status status = sourceStatus ? *sourceStatus : reply.status;
  if (!status.ok()) {
    Qlog::log().error("[GRPC] ERR: sendAttachment() GrpcError: " + codeName(status) + " - " +
                      status.error_message());
    handleGrpcError(status.error_code());
    switch (status.error_code()) {
      case grpc::StatusCode::DEADLINE_EXCEEDED:
        co_return std::optional<std::string>("Upload timeout (deadline exceeded)");
      case grpc::StatusCode::UNAVAILABLE:
        co_return std::optional<std::string>("Service unavailable");
      case grpc::StatusCode::RESOURCE_EXHAUSTED:
        co_return std::optional<std::string>("Attachment too large (resource exhausted)");
      default:
        co_return std::optional<std::string>("Upload gRPC error: " + codeName(status));
    }
  }
  if (!reply.response.error().empty()) co_return reply.response.error();
  co_return std::nullopt;
}

std::shared_ptr<GrpcServerStream<messaging::AttachmentChunk>> GrpcService::getAttachment(
    const std::string& transferId) {
  // This is no coroutine and returns the stream itself, so the missing connection is thrown
  // straight at the caller. Failures after the start arrive as the stream's done event instead.
  if (!connectedFlag_ || !stub_) {
    throw GrpcStatusError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "Not connected"));
  }
  messaging::GetAttachmentRequest request;
  request.set_transfer_id(transferId);
  request.set_rly_user_id(static_cast<uint32_t>(std::max<int64_t>(relayState_.relayUserID, 0)));
  Stub* stub = stub_.get();
  return GrpcServerStream<messaging::AttachmentChunk>::start(
      callOptions(std::nullopt), std::move(request), [stub](auto* ctx, auto* req, auto* reactor) {
        stub->async()->GetAttachment(ctx, req, reactor);
      });
}

QCoro::Task<std::optional<std::string>> GrpcService::cancelAttachment(std::string transferId) {
  if (!connectedFlag_ || !stub_) co_return std::optional<std::string>("Not connected");
  messaging::CancelAttachmentRequest request;
  request.set_transfer_id(transferId);
  request.set_rly_user_id(static_cast<uint32_t>(std::max<int64_t>(relayState_.relayUserID, 0)));
  GrpcReply<messaging::SendResponse> reply;
  try {
    reply = co_await unary(&AsyncApi::CancelAttachment, std::move(request));
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[GRPC] ERR: cancelAttachment() ") + e.what());
    co_return std::optional<std::string>(std::string("Failed to cancel attachment: ") + e.what());
  }
  if (!reply.status.ok()) {
    Qlog::log().error("[GRPC] ERR: cancelAttachment() GrpcError: " + codeName(reply.status) +
                      " - " + reply.status.error_message());
    // A cancel that fails because the relay is gone thus starts the close as well, like any other
    // call.
    handleGrpcError(reply.status.error_code());
    co_return std::optional<std::string>("Cancel gRPC error: " + codeName(reply.status));
  }
  if (!reply.response.error().empty()) co_return reply.response.error();
  co_return std::nullopt;
}

void GrpcService::createMessageStream(
    std::function<void()> closeHandler, std::function<void(int64_t)> totalCountHandler,
    std::function<void(const messaging::Message&)> messageHandler) {
  // Without a registration the handlers stay as they were and nothing is called back; the log line
  // is the only sign.
  if (grpcState_ != GrpcState::registered || !stub_) {
    Qlog::log().error("[GRPC] createMessageStream() not registered, not connected");
    return;
  }
  onClose = std::move(closeHandler);
  onTotalCount = std::move(totalCountHandler);
  onMessage = std::move(messageHandler);
  // Reset for each stream, so that its headers report the total count once and a stream that ends
  // without headers is recognised.
  initialSyncHandled_ = false;
  messaging::GetMessagesRequest request;
  request.set_rly_user_id(static_cast<uint32_t>(std::max<int64_t>(relayState_.relayUserID, 0)));
  Stub* stub = stub_.get();
  auto stream = GrpcServerStream<messaging::Message>::start(
      callOptions(std::nullopt), std::move(request), [stub](auto* ctx, auto* req, auto* reactor) {
        stub->async()->GetMessages(ctx, req, reactor);
      });
  // The member marks the current stream. A reader of an earlier one compares its own pointer with
  // it at its next event, logs that it was let go and ends without touching the state.
  messageSubscription_ = stream;
  const uint64_t generation = ++streamGeneration_;
  Qlog::log().info("[GRPC] message stream " + streamTag(generation) + " opened");
  // Runs without an awaiter. The reader keeps its own reference to the stream, so the stream lives
  // on while messageSubscription_ is cleared or replaced.
  runMessageStream(std::move(stream), generation);
}

std::string GrpcService::streamTag(uint64_t generation) const {
  return "#" + std::to_string(generation) + " relay=" + relay().name +
         " relayDbid=" + std::to_string(relay().dbid) +
         " rlyUser=" + std::to_string(relayState_.relayUserID) +
         " client=" + std::to_string(*lifetime_);
}

QCoro::Task<void> GrpcService::runMessageStream(
    std::shared_ptr<GrpcServerStream<messaging::Message>> stream, uint64_t generation) {
  std::weak_ptr<int> alive = lifetime_;
  for (;;) {
    GrpcStreamEvent<messaging::Message> event = co_await stream->next();
    // A stream that the client cancelled itself, or a client that is gone, says nothing more.
    if (alive.expired()) co_return;
    using Kind = GrpcStreamEvent<messaging::Message>::Kind;
    if (messageSubscription_ != stream) {
      const char* what = event.kind == Kind::done      ? "its end"
                         : event.kind == Kind::headers ? "its headers"
                                                       : "a message";
      Qlog::log().info("[GRPC] message stream " + streamTag(generation) + " let go (newest #" +
                       std::to_string(streamGeneration_) + "); " + what + " ignored");
      co_return;
    }
    if (event.kind == Kind::headers) {
      procMetadata(event.headers, generation);
      continue;
    }
    if (event.kind == Kind::message) {
      procMessage(event.message);
      continue;
    }
    // Logged before clearConnState(), which resets the header flag and the replay tracking printed
    // here.
    Qlog::log().info("[GRPC] message stream " + streamTag(generation) +
                     " ended: " + (event.status.ok() ? std::string("OK") : codeName(event.status)) +
                     " headers=" + boolText(initialSyncHandled_) +
                     " replayed=" + std::to_string(cacheMsgData_.receivedCount) + "/" +
                     std::to_string(cacheMsgData_.totalCount));
    // Cleared before any handler runs, so a close that starts from here finds no stream to drain
    // or cancel.
    messageSubscription_.reset();
    // A stream that fails before its headers is one protocol violation, logged once.
    bool violation = false;
    if (!event.status.ok()) {
      const std::string text = codeName(event.status) + " - " + event.status.error_message();
      if (!initialSyncHandled_) {
        // The local flag is needed because failInitialSync() ends in clearConnState(), which sets
        // initialSyncHandled_ back to false. The test after this block would otherwise report the
        // same failure again with a second reason.
        violation = true;
        failInitialSync("Stream error before initial metadata: " + text);
      }
      // A text with this marker is logged as information and skips handleGrpcError(). The state is
      // still cleared and onClose still called below.
      if (text.find("errorCode: 10") != std::string::npos) {
        Qlog::log().info("[GRPC] messageStream() termination error (expected): " + text);
      } else {
        Qlog::log().error("[GRPC] messageStream() error: " + text);
        handleGrpcError(event.status.error_code());
      }
    }
    // The end of the stream follows its error, as it does for every stream.
    if (!violation && !initialSyncHandled_) {
      failInitialSync("Stream closed before initial metadata");
    }
    clearConnState();
    if (onClose) onClose();
    co_return;
  }
}

void GrpcService::procMetadata(const std::multimap<std::string, std::string>& headers,
                               uint64_t generation) {
  // What an earlier stream had counted must not be added to this replay. An acknowledgement that
  // is stored but not yet sent is kept apart from it.
  cacheMsgData_.clearReplayTracking();
  // A negative count announces nothing to replay.
  cacheMsgData_.totalCount = std::max<int64_t>(headerNumber(headers, "total-count", 0), 0);
  // Without this header the value is -1, and procMessage() then finds the end of the replay by
  // counting alone. Without total-count there is no replay and each message counts as live.
  cacheMsgData_.lastSeq = headerNumber(headers, "last-seq", -1);
  cacheMsgData_.replayRelayId = headerNumber(headers, "relay-id", -1);
  Qlog::log().info("[GRPC] message stream " + streamTag(generation) +
                   " headers total-count=" + std::to_string(cacheMsgData_.totalCount) +
                   " last-seq=" + std::to_string(cacheMsgData_.lastSeq) +
                   " relay-id=" + std::to_string(cacheMsgData_.replayRelayId));
  if (onHeaders) onHeaders(cacheMsgData_.totalCount, cacheMsgData_.lastSeq);
  if (!initialSyncHandled_) {
    // onHeaders above is called for each headers event, onTotalCount only for the first of a
    // stream.
    initialSyncHandled_ = true;
    if (onTotalCount) onTotalCount(cacheMsgData_.totalCount);
  }
}

void GrpcService::procMessage(const messaging::Message& message) {
  // drainStreamBeforeClose() reads this time to tell whether messages are still arriving.
  lastMsgReceivedAt_ = clock_.steadyNow();
  CacheMsgData& c = cacheMsgData_;
  // The sequence is unsigned on the wire. Values above the signed maximum are capped, since the
  // cast would otherwise make them negative and the tests below take them for unknown.
  const int64_t seq = static_cast<int64_t>(
      std::min<uint64_t>(message.server_seq(), std::numeric_limits<int64_t>::max()));
  const bool replaying = c.totalCount > 0;
  // With 3 messages announced up to sequence 10, sequence 9 belongs to the replay and 11 is a live
  // message that came in between, which is not counted. When either number is unknown (0 or less),
  // the message is taken as part of the replay.
  const bool cached = replaying && (c.lastSeq <= 0 || seq <= 0 || seq <= c.lastSeq);
  lastMsgCached_ = cached;
  bool completed = false;
  bool gap = false;
  std::optional<int64_t> storedAck;
  if (replaying) {
    if (c.lastSeq > 0 && seq > c.lastSeq) {
      Qlog::log().debug(
          "[GRPC] _procMessage() new live msg received while processing cached msgs: " +
          std::to_string(seq) + " > " + std::to_string(c.lastSeq));
    }
    if (cached) ++c.receivedCount;
    const bool last = c.lastSeq > 0 && seq > 0 && seq == c.lastSeq;
    // The last announced sequence has come but fewer messages than announced: with 3 up to
    // sequence 10, a count of 2 at sequence 10 is a gap. An acknowledgement would let the relay
    // drop the missing one, so none is stored.
    gap = last && c.receivedCount < c.totalCount;
    if (gap) {
      Qlog::log().warning("[GRPC] Cached replay gap detected before ACK: received=" +
                          std::to_string(c.receivedCount) + "/" + std::to_string(c.totalCount) +
                          " lastSeq=" + std::to_string(c.lastSeq) +
                          " currSeq=" + std::to_string(seq) +
                          ". Closing stream without ACK so relay replays retained cache.");
    }
    const bool bySequence = last && !gap;
    // The count ends the replay when sequences cannot. With an unknown last sequence and 3
    // announced, the third message completes it, and its own sequence is acknowledged below. A gap
    // cannot pass here, since its count is still too low.
    const bool byCount = cached && c.receivedCount >= c.totalCount;
    if (bySequence || byCount) {
      completed = true;
      if (!bySequence) {
        Qlog::log().warning("[GRPC] Completing cached sync by count fallback received=" +
                            std::to_string(c.receivedCount) + "/" + std::to_string(c.totalCount) +
                            " lastSeq=" + std::to_string(c.lastSeq) +
                            " currSeq=" + std::to_string(seq));
      }
      const int64_t ackSeq = c.lastSeq > 0 ? c.lastSeq : seq;
      // When neither sequence is known, the replay still completes, but there is nothing to
      // acknowledge.
      if (ackSeq > 0) {
        // Replaces an older acknowledgement that was not sent yet.
        c.pendingAckRelayId = c.replayRelayId;
        c.pendingAckSeq = ackSeq;
        storedAck = ackSeq;
      }
      // Comes after lastSeq and replayRelayId have been read, as it resets the tracking. The
      // outcome is kept in locals for the steps after the handler.
      c.clearReplayTracking();
    }
  }
  // Also on a gap: the engine's stored-key test drops what the next replay repeats.
  if (onMessage) onMessage(message);
  // The zero tells the listener that the replay is over. It follows onMessage, so the last
  // replayed message has been handed on before.
  if (completed && onTotalCount) onTotalCount(0);
  if (storedAck) {
    Qlog::log().info(
        "[GRPC] Deferred replay ACK until BG inbound processing drains relay=" + relay().name +
        " relayDbid=" + std::to_string(relay().dbid) + " ackSeq=" + std::to_string(*storedAck));
  }
  // Nothing of this replay is acknowledged: the close leads to a reconnect and a new replay.
  if (gap) startCloseInBackground();
}

QCoro::Task<bool> GrpcService::ackMessages(int64_t relayId, int64_t sequence) {
  messaging::AckRequest request;
  request.set_rly_user_id(static_cast<uint32_t>(relayId));
  request.set_last_seq(static_cast<uint64_t>(sequence));
  auto reply = co_await unary(&AsyncApi::AckMessages, std::move(request));
  // A failed status is thrown and does not pass handleGrpcError(), so an acknowledgement that
  // fails starts no close by itself. False is left for a relay that answered and refused.
  if (!reply.status.ok()) throw GrpcStatusError(reply.status);
  if (reply.response.success()) co_return true;
  Qlog::log().error("[GRPC] ERR: _ackMessages() failed to ack messages up to seq: " +
                    std::to_string(sequence) + "\nerror: " + reply.response.error());
  co_return false;
}

QCoro::Task<std::optional<std::pair<int64_t, int64_t>>> GrpcService::ackPendingReplayIfAny() {
  using Result = std::optional<std::pair<int64_t, int64_t>>;
  if (!cacheMsgData_.hasSendablePendingAck()) co_return Result();
  // Both values are copied, because a new replay can overwrite the pending ones during the wait.
  // The copies decide below whether the pending entry is still the one that was sent.
  const int64_t relayId = cacheMsgData_.pendingAckRelayId;
  const int64_t sequence = cacheMsgData_.pendingAckSeq;
  if (!connectedFlag_ || grpcState_ != GrpcState::registered || !stub_) {
    Qlog::log().info(
        "[GRPC] ackPendingReplayIfAny() deferred - relay not connected relay=" + relay().name +
        " relayDbid=" + std::to_string(relay().dbid) + " ackSeq=" + std::to_string(sequence) +
        " state=" + grpcStateText(grpcState_) + " connected=" + boolText(connectedFlag_));
    // The acknowledgement stays pending, so a later call, after a new registration, can still send
    // it. An empty result thus means nothing pending, postponed or refused.
    co_return Result();
  }
  std::weak_ptr<int> alive = lifetime_;
  const bool confirmed = co_await ackMessages(relayId, sequence);
  if (!confirmed || alive.expired()) co_return Result();
  // A replay completed meanwhile stored a newer acknowledgement: that one stays pending.
  if (cacheMsgData_.pendingAckRelayId == relayId && cacheMsgData_.pendingAckSeq == sequence) {
    cacheMsgData_.clearPendingAck();
  }
  // The pair is returned only once the relay has confirmed it, so the caller may take everything
  // up to this sequence as acknowledged.
  co_return Result(std::make_pair(relayId, sequence));
}

QCoro::Task<bool> GrpcService::ackReplayThrough(int64_t relayUserId, int64_t sequence) {
  // Ids and sequences start at 1 here; a missing value of 0 or -1 must not reach the unsigned
  // fields of the request.
  if (relayUserId < 1 || sequence < 1) co_return false;
  if (!connectedFlag_ || grpcState_ != GrpcState::registered || !stub_) co_return false;
  std::weak_ptr<int> alive = lifetime_;
  const bool confirmed = co_await ackMessages(relayUserId, sequence);
  // lifetime_ is tested before cacheMsgData_ is read. The pending entry is cleared only when it is
  // exactly the one confirmed; the result is returned either way.
  if (confirmed && !alive.expired() && cacheMsgData_.pendingAckRelayId == relayUserId &&
      cacheMsgData_.pendingAckSeq == sequence) {
    cacheMsgData_.clearPendingAck();
  }
  co_return confirmed;
}

void GrpcService::failInitialSync(const std::string& reason) {
  if (initialSyncHandled_) return;
  initialSyncHandled_ = true;
  Qlog::log().error("[GRPC] Protocol violation in getMessages(): " + reason);
  clearConnState();
  if (onClose) onClose();
}

void GrpcService::clearConnState() {
  stopKnockTimer();
  initialSyncHandled_ = false;
  cacheMsgData_.clearReplayTracking();
  // The state is reconnect, not disconnected: registerClient() then keeps the present channel as
  // long as its call set is open, whereas disconnected makes it build a new one.
  grpcState_ = GrpcState::reconnect;
  connectedFlag_ = false;
}

// Waits until no message has come for kDrainQuiet, looking again every kDrainStep and giving up
// after kDrainBound, so a relay that keeps sending cannot hold up the close. When no message was
// ever received there is nothing to wait for.
QCoro::Task<void> GrpcService::drainStreamBeforeClose() {
  auto guard = scope_.enter();
  const auto start = clock_.steadyNow();
  while (clock_.steadyNow() - start < kDrainBound) {
    if (!lastMsgReceivedAt_) co_return;
    if (clock_.steadyNow() - *lastMsgReceivedAt_ >= kDrainQuiet) co_return;
    co_await clock_.sleep(kDrainStep);
    // The client can be destroyed during the sleep, and the loop reads its members next.
    guard.check();
  }
}

QCoro::Task<void> GrpcService::terminateChannel(std::shared_ptr<GrpcCallSet> calls,
                                                const std::string& timeoutLog) {
  if (!calls) co_return;
  auto guard = scope_.enter();
  // New calls are refused before the running ones are cancelled, so none can slip in between and
  // keep the set from becoming idle. The set is held by value and outlives a change of calls_.
  calls->close();
  calls->cancelAll();
  try {
    co_await withTimeLimit(calls->whenIdle(), kTerminateBound, clock_);
    guard.check();
  } catch (const TimeLimitExceeded&) {
    guard.check();
    // Running out of time is only logged. The calls were asked to end and leave the set whenever
    // gRPC reports them done.
    Qlog::log().error(timeoutLog);
  }
}

QCoro::Task<void> GrpcService::closeWithTimeout(std::shared_ptr<GrpcCallSet> calls) {
  auto guard = scope_.enter();
  stopKnockTimer();
  if (messageSubscription_ && grpcState_ == GrpcState::registered) {
    // messageSubscription_ is still set during the drain, so messages that arrive now are
    // processed as usual.
    co_await drainStreamBeforeClose();
    guard.check();
  }
  // The member is cleared before the cancel. The reader then sees that its stream was let go and
  // drops the done event, so a requested close does not clear the state a second time or call
  // onClose.
  if (auto subscription = std::exchange(messageSubscription_, nullptr)) {
    subscription->cancel();
    try {
      co_await withTimeLimit(subscription->whenFinished(), kStreamCancelBound, clock_);
      guard.check();
    } catch (const TimeLimitExceeded&) {
      guard.check();
      Qlog::log().warning("[GRPC] message stream cancel() timed out");
    }
  }
  // From here on the sending methods answer "Not connected". Calls already running get their time
  // below.
  connectedFlag_ = false;
  grpcState_ = GrpcState::disconnected;
  // gRPC C++ cannot shut a channel down: refusing new calls and waiting for the running ones
  // is the graceful part, cancelling them the forced one.
  calls->close();
  bool graceful = true;
  try {
    co_await withTimeLimit(calls->whenIdle(), kShutdownBound, clock_);
  } catch (const TimeLimitExceeded&) {
    graceful = false;
  }
  // Stands after the try block to cover both ways out of it, since the client can be gone after
  // either.
  guard.check();
  if (!graceful) {
    Qlog::log().warning("[GRPC] shutdown() timed out, using terminate()");
    co_await terminateChannel(calls, "[GRPC] terminate() also timed out");
  }
}

QCoro::Task<void> GrpcService::close() {
  std::weak_ptr<int> alive = lifetime_;
  Qlog::log().info("[GRPC] close()  " + relay().name + "  connectedFlag: " +
                   boolText(connectedFlag_) + "  [" + grpcStateText(grpcState_) + "]");
  // A client that is not connected has nothing to close, so repeated calls end here. The state
  // then stays as it is.
  if (!connectedFlag_) co_return;
  // While this is set, handleGrpcError() ignores the calls that the close itself cancels; each
  // would otherwise start another close.
  closing_ = true;
  // The channel this close shuts. A registration that runs meanwhile can start a new one (the
  // stream ended during the close); what it set up is not this close's to undo.
  const std::shared_ptr<GrpcCallSet> calls = calls_;
  auto same = [&] { return calls_ == calls; };
  bool timedOut = false;
  try {
    // Bounds all steps together, on top of the limits that the single steps have.
    co_await withTimeLimit(closeWithTimeout(calls), kCloseBound, clock_);
  } catch (const TimeLimitExceeded&) {
    timedOut = true;
  } catch (const std::exception& e) {
    if (!alive.expired()) Qlog::log().error(std::string("[GRPC] ERR: close()  ") + e.what());
  }
  // Whoever awaits the close of a client that went meanwhile must not go on as if it closed.
  if (alive.expired()) throw TaskScopeClosed(kOwnerName);
  if (timedOut) {
    Qlog::log().error("[GRPC] close() timed out after 10s, forcing termination");
    if (same()) {
      stopKnockTimer();
      messageSubscription_.reset();
      connectedFlag_ = false;
      grpcState_ = GrpcState::disconnected;
    }
    // Done even when a new channel is in place: it works on the set this close began with, so the
    // old calls end and the new ones go on.
    co_await terminateChannel(calls, "[GRPC] terminate() failed: timed out");
    if (alive.expired()) throw TaskScopeClosed(kOwnerName);
  }
  closing_ = false;
  // Set here as well, because an exception can have ended closeWithTimeout() before it reached its
  // own assignments.
  if (same()) {
    connectedFlag_ = false;
    grpcState_ = GrpcState::disconnected;
    cacheMsgData_.clearReplayTracking();
  }
  Qlog::log().info("[GRPC] closed connection to relay: " + relay().name);
}

QCoro::Task<void> GrpcService::closeInternal() {
  std::weak_ptr<int> alive = lifetime_;
  // The channel this close shuts; a registration during the close can put a new one in place.
  const std::shared_ptr<GrpcCallSet> calls = calls_;
  // A new call set alone is not enough. If the new registration has failed already, there is no
  // live connection to protect, and the loss is reported as usual.
  const auto replaced = [&] {
    return calls_ != calls &&
           (grpcState_ == GrpcState::registered || grpcState_ == GrpcState::connecting);
  };
  try {
    try {
      // A second limit around close(), which can go on past its own one while it terminates the
      // channel. After it the state is forced, so that a later registerClient() is not turned away
      // as already registered.
      co_await withTimeLimit(close(), kCloseInternalBound, clock_);
    } catch (const TimeLimitExceeded&) {
      if (alive.expired()) co_return;
      Qlog::log().error(
          "[GRPC] _closeInternal() timed out after 12s, connection may be in inconsistent state");
      if (!replaced()) {
        connectedFlag_ = false;
        grpcState_ = GrpcState::disconnected;
      }
    }
    if (alive.expired()) co_return;
    // The relay is connected again on a new channel: the loss of the old one is not reported,
    // or the live connection would be taken for lost and its stream would be left behind.
    if (replaced()) {
      Qlog::log().info("[GRPC] _closeInternal() " + relay().name +
                       ": a new connection replaced the closed one; not reported as lost");
      co_return;
    }
    // Called once the state is settled. A handler that registers again straight away therefore
    // gets a new channel.
    if (onClose) onClose();
  } catch (const std::exception& e) {
    // Nobody awaits the task when startCloseInBackground() made it, so an exception ends here. For
    // a client that is gone it is dropped without a log line.
    if (!alive.expired()) {
      Qlog::log().error(std::string("[GRPC] ERR: _closeInternal() exception: ") + e.what());
    }
  }
}
