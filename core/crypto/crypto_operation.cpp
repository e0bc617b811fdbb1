/*
 * Builds the jobs that the crypto workers run and converts them to and from their map form. The
 * public factories and the map reader all end in one private constructor, which stamps the
 * creation time and makes sure a parameter map is present. Factories draw a fresh id from state
 * shared by the whole process under a mutex, while a job read from a map keeps the id it was
 * written with. Large parts, the data and the parameters, are moved or shared along these paths
 * where ownership allows it, and copied otherwise.
 */
#include "core/crypto/crypto_operation.h"

#include <mutex>
#include <stdexcept>

#include "core/crypto/crypto_context.h"
#include "core/data/records/record_map.h"

namespace {

using Bytes = vessa::Bytes;

constexpr const char* kBenchmarkChannel = "benchmark";
constexpr const char* kProbeChannel = "probe";

// `mutex` guards both other fields. An empty `sessionId` means that no id has been asked for and
// `initialize` has not run.
struct IdState {
  std::mutex mutex;
  std::string sessionId;
  int64_t counter = 0;
};

// A function-local static is built on the first call, once even when threads race for it, so ids
// can also be drawn while other statics are still being set up.
IdState& idState() {
  static IdState state;
  return state;
}

// The caller must hold `s.mutex`. Both public functions lock and then come here; if `generate`
// called `initialize` instead, it would lock a non-recursive mutex twice.
void initializeLocked(IdState& s) {
  if (!s.sessionId.empty()) return;
  s.sessionId = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
  s.counter = 0;
}

// `floor` rounds towards the past also before the epoch: -1500 microseconds become -2
// milliseconds, where `duration_cast` would give -1.
int64_t epochMillis(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::vector<int> intsOf(const std::vector<int64_t>& in, const char* key) {
  std::vector<int> out;
  out.reserve(in.size());
  for (int64_t v : in) {
    // Tested before the cast, which would otherwise change the number: 2147483648 throws here
    // instead of turning into a different layer id. One bad entry rejects the whole list.
    if (v < INT32_MIN || v > INT32_MAX)
      throw RecordTypeError(std::string("CryptoOperation: key \"") + key +
                            "\": integer outside 32 bits");
    out.push_back(static_cast<int>(v));
  }
  return out;
}

// The value under `key` as T; taken over without a copy when the map is given up and holds
// exactly a T (the data and the params are the large parts of a job).
template <typename T, typename M>
T takeOrRead(M&& map, const RecordMap& reader, const char* key) {
  // `M` deduces to a const map for the copying `fromMap`, so this branch is not even compiled
  // there and the caller's map stays untouched.
  if constexpr (!std::is_const_v<std::remove_reference_t<M>>) {
    // The entry stays in the map with a moved-from value, so each key may be taken only once. A
    // value of another kind is left alone and goes to the reader below, which converts it or
    // throws.
    if (vessa::Value* v = map.find(vessa::Value(key)); v && v->template is<T>())
      return std::move(v->template as<T>());
  }
  return reader.required<T>(key);
}

// Shared by every job made without parameters. Never destroyed: jobs may still end on a
// worker while statics go away.
const CryptoOperation::Params& emptyParams() {
  static const auto* empty = new CryptoOperation::Params(std::make_shared<const vessa::Map>());
  return *empty;
}

}  // namespace

std::string operationTypeName(OperationType type) {
  switch (type) {
    case OperationType::encrypt:
      return "encrypt";
    case OperationType::decrypt:
      return "decrypt";
    case OperationType::probe:
      return "probe";
    case OperationType::benchmark:
      return "benchmark";
  }
  // Reached only for a value outside the four enumerators; the switch has no default.
  return "encrypt";
}

std::string toString(OperationType type) { return "OperationType." + operationTypeName(type); }

// Compares against `operationTypeName`, so both directions share one set of spellings. The match
// is exact: "encrypt" is found, "Encrypt" throws. A new enumerator must also be added to this
// list, or its name can be written but not read back.
OperationType operationTypeFromString(const std::string& name) {
  for (OperationType t : {OperationType::encrypt, OperationType::decrypt, OperationType::probe,
                          OperationType::benchmark}) {
    if (operationTypeName(t) == name) return t;
  }
  throw std::invalid_argument("Invalid OperationType: " + name);
}

void CryptoOperationId::initialize() {
  IdState& s = idState();
  std::lock_guard lock(s.mutex);
  initializeLocked(s);
}

// The lock covers the increment and the read of the counter, so two threads cannot get the same
// id. With a session of 1700000000000 the first call gives "1700000000000_1" and the next
// "1700000000000_2". Calling `initialize` first is optional.
std::string CryptoOperationId::generate() {
  IdState& s = idState();
  std::lock_guard lock(s.mutex);
  initializeLocked(s);
  return s.sessionId + "_" + std::to_string(++s.counter);
}

CryptoOperation::Params CryptoOperation::shareParams(vessa::Map params) {
  return std::make_shared<const vessa::Map>(std::move(params));
}

// Null `params` are replaced by the shared empty map, which is why `params()` and `toMap` can
// dereference the pointer without a check. `shared_` stays null here; only the decrypt factory for
// shared bytes sets it afterwards.
CryptoOperation::CryptoOperation(std::string id, Bytes data, std::vector<int> cipherSequence,
                                 Params params, OperationType type, int priority,
                                 std::string channelUuid, std::optional<int64_t> messageSequence,
                                 int64_t ratchetCounter)
    : id_(std::move(id)),
      data_(std::move(data)),
      cipherSequence_(std::move(cipherSequence)),
      params_(params ? std::move(params) : emptyParams()),
      type_(type),
      priority_(priority),
      channelUuid_(std::move(channelUuid)),
      messageSequence_(messageSequence),
      ratchetCounter_(ratchetCounter),
      createdAt_(Clock::now()) {}

CryptoOperation CryptoOperation::encrypt(Bytes data, std::string channelUuid,
                                         std::vector<int> cipherSequence, bool isUserMessage,
                                         std::optional<int64_t> messageSequence, vessa::Map params,
                                         int64_t ratchetCounter) {
  // `shareParams` returns a `Params`, so this call picks the other overload and does not recurse.
  return encrypt(std::move(data), std::move(channelUuid), std::move(cipherSequence), isUserMessage,
                 messageSequence, shareParams(std::move(params)), ratchetCounter);
}

CryptoOperation CryptoOperation::encrypt(Bytes data, std::string channelUuid,
                                         std::vector<int> cipherSequence, bool isUserMessage,
                                         std::optional<int64_t> messageSequence, Params params,
                                         int64_t ratchetCounter) {
  return CryptoOperation(CryptoOperationId::generate(), std::move(data), std::move(cipherSequence),
                         std::move(params), OperationType::encrypt,
                         isUserMessage ? CryptoJobPriority::ownMessage : CryptoJobPriority::normal,
                         std::move(channelUuid), messageSequence, ratchetCounter);
}

CryptoOperation CryptoOperation::decrypt(Bytes data, std::string channelUuid,
                                         std::vector<int> cipherSequence,
                                         std::optional<int64_t> messageSequence, vessa::Map params,
                                         int64_t ratchetCounter) {
  return decrypt(std::move(data), std::move(channelUuid), std::move(cipherSequence),
                 messageSequence, shareParams(std::move(params)), ratchetCounter);
}

CryptoOperation CryptoOperation::decrypt(Bytes data, std::string channelUuid,
                                         std::vector<int> cipherSequence,
                                         std::optional<int64_t> messageSequence, Params params,
                                         int64_t ratchetCounter) {
  return CryptoOperation(CryptoOperationId::generate(), std::move(data), std::move(cipherSequence),
                         std::move(params), OperationType::decrypt, CryptoJobPriority::normal,
                         std::move(channelUuid), messageSequence, ratchetCounter);
}

CryptoOperation CryptoOperation::decrypt(std::shared_ptr<const Bytes> data,
                                         std::string channelUuid, std::vector<int> cipherSequence,
                                         std::optional<int64_t> messageSequence, Params params,
                                         int64_t ratchetCounter) {
  // Made with empty bytes of its own, then pointed at the caller's. If `data` is null, `shared_`
  // stays null and `data()` falls back to the empty `data_`.
  CryptoOperation op = decrypt(Bytes{}, std::move(channelUuid), std::move(cipherSequence),
                               messageSequence, std::move(params), ratchetCounter);
  op.shared_ = std::move(data);
  return op;
}

CryptoOperation CryptoOperation::decrypt(std::shared_ptr<const Bytes> data,
                                         std::string channelUuid, std::vector<int> cipherSequence,
                                         std::optional<int64_t> messageSequence, vessa::Map params,
                                         int64_t ratchetCounter) {
  return decrypt(std::move(data), std::move(channelUuid), std::move(cipherSequence),
                 messageSequence, shareParams(std::move(params)), ratchetCounter);
}

CryptoOperation CryptoOperation::benchmark(vessa::Map settings) {
  // The settings travel as the job's parameters; data and layers stay empty.
  return CryptoOperation(CryptoOperationId::generate(), {}, {}, shareParams(std::move(settings)),
                         OperationType::benchmark, CryptoJobPriority::normal, kBenchmarkChannel,
                         std::nullopt, 0);
}

CryptoOperation CryptoOperation::probe() {
  return CryptoOperation(CryptoOperationId::generate(), {}, {}, nullptr, OperationType::probe,
                         CryptoJobPriority::normal, kProbeChannel, std::nullopt, 0);
}

// Runs the moving form on a temporary copy, so this job keeps its bytes. For shared bytes that
// copy duplicates only the pointer, and the bytes themselves are copied once, below.
vessa::Map CryptoOperation::toMap() const& { return CryptoOperation(*this).toMap(); }

vessa::Map CryptoOperation::toMap() && {
  vessa::Map m;
  m.set("id", id_);
  // Shared bytes may be in use by the caller or by other jobs, so they are copied. The job's own
  // bytes are moved out, after which `data()` is empty.
  m.set("data", shared_ ? Bytes(*shared_) : std::move(data_));
  m.set("cipherSequence", vessa::IntList(cipherSequence_.begin(), cipherSequence_.end()));
  // Copied because other jobs may hold the same const map.
  m.set("params", *params_);
  m.set("type", operationTypeName(type_));
  m.set("priority", priority_);
  m.set("channelUuid", channelUuid_);
  // The key is written even without a sequence number, as null, and `read` turns that back into an
  // empty optional.
  m.set("messageSequence",
        messageSequence_ ? vessa::Value(*messageSequence_) : vessa::Value(nullptr));
  m.set("ratchetCounter", ratchetCounter_);
  m.set("timestamp", epochMillis(createdAt_));
  return m;
}

// `map` has a name and so is an lvalue in here, even when the caller gave it up; only `takeOrRead`
// moves anything out of it. The data is taken last, so a missing or wrong key elsewhere throws
// while the bytes are still in the map. The parameters may already be gone by then.
template <typename M>
CryptoOperation CryptoOperation::read(M&& map) {
  const RecordMap r(map, "CryptoOperation");
  // The type first: an unknown job kind is the error a worker reports.
  const OperationType type = operationTypeFromString(r.required<std::string>("type"));
  std::string id = r.required<std::string>("id");
  auto cipherSequence =
      intsOf(r.required<std::vector<int64_t>>("cipherSequence"), "cipherSequence");
  Params params = shareParams(takeOrRead<vessa::Map>(map, r, "params"));
  const int priority = r.required<int>("priority");
  std::string channelUuid = r.required<std::string>("channelUuid");
  const auto messageSequence = r.optional<int64_t>("messageSequence");
  const int64_t ratchetCounter = r.valueOr<int64_t>("ratchetCounter", 0);
  Bytes data = takeOrRead<Bytes>(map, r, "data");
  // The id comes from the map, so the rebuilt job compares equal to the one that was written. Its
  // creation time is new, so `age()` counts from the rebuild and leaves out the time before it.
  return CryptoOperation(std::move(id), std::move(data), std::move(cipherSequence),
                         std::move(params), type, priority, std::move(channelUuid), messageSequence,
                         ratchetCounter);
}

CryptoOperation CryptoOperation::fromMap(const vessa::Map& map) { return read(map); }

CryptoOperation CryptoOperation::fromMap(vessa::Map&& map) { return read(std::move(map)); }

std::string CryptoOperation::toString() const {
  // `::` is needed because the member `toString` hides the free function of that name.
  return "CryptoOperation(id: " + id_ + ", type: " + ::toString(type_) +
         ", dataSize: " + std::to_string(dataSize()) +
         "B, ciphers: " + std::to_string(cipherSequence_.size()) +
         ", priority: " + std::to_string(priority_) +
         ", channel: " + CryptoContext::channelFingerprint(channelUuid_) + ")";
}
