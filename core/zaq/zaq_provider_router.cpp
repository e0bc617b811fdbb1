#include "core/zaq/zaq_provider_router.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>

#include "core/async/ordered_thread.h"
#include "core/utilz/json_value.h"
#include "core/zaq/cipher_constants.h"
#include "core/zaq/crypto_worker_layers.h"
#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_layer_buffer.h"
#include "core/zaq/zaq_layer_keys.h"
#include "core/zaq/zaq_params.h"
#include "core/zaq/zaq_provider_catalog.h"
#include "core/zaq/zaq_rotation_seed.h"

namespace {

// The canonical form: map keys turned to text and sorted by UTF-16 code units, lists in
// order, scalars unchanged. The JSON codec writes it (and bounds its depth); bytes have no
// form here that both sides agree on, so they are refused rather than written as numbers.
vessa::Value canonical(const vessa::Value& v, int depth) {
  using K = vessa::Value::Kind;
  if (depth > ZaqProviderRouter::kAssociatedDataMaxDepth)
    throw ZaqArgumentError("Associated data nested too deeply");
  switch (v.kind()) {
    case K::Bytes:
      throw ZaqArgumentError("Associated data value of type " + v.typeName() +
                             " cannot be written as JSON");
    case K::List: {
      vessa::List out;
      out.reserve(v.asList().size());
      for (const auto& item : v.asList()) out.push_back(canonical(item, depth + 1));
      return out;
    }
    case K::Map: {
      std::vector<std::pair<std::string, const vessa::Value*>> entries;
      for (const auto& [key, value] : v.asMap()) entries.emplace_back(key.toString(), &value);
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return vessa::compareUtf16(a.first, b.first) < 0;
      });
      vessa::Map out;
      for (const auto& [key, value] : entries) out.set(key, canonical(*value, depth + 1));
      return out;
    }
    default:
      return v;
  }
}

// The same value down to the order of map entries and the bits of every real: what the
// canonical JSON of one is, the other's is too. Kinds whose equality is looser than their text
// (sets, objects, dates) never count as the same, so they are always written anew.
bool sameExactly(const vessa::Value& a, const vessa::Value& b) {
  using K = vessa::Value::Kind;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::Null:
    case K::Bool:
    case K::Int:
    case K::Text:
    case K::Bytes:
    case K::IntList:
    case K::BoolList:
    case K::TextList:
      return a == b;
    case K::Real: {
      const double x = a.asReal();
      const double y = b.asReal();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case K::RealList: {
      const auto& x = a.as<vessa::RealList>();
      const auto& y = b.as<vessa::RealList>();
      return x.size() == y.size() &&
             (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
    }
    case K::List: {
      const auto& x = a.asList();
      const auto& y = b.asList();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!sameExactly(x[i], y[i])) return false;
      return true;
    }
    case K::Map: {
      const auto& x = a.asMap().entries();
      const auto& y = b.asMap().entries();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!sameExactly(x[i].first, y[i].first) || !sameExactly(x[i].second, y[i].second))
          return false;
      return true;
    }
    default:
      return false;
  }
}

// The two top-level entries the associated data leaves out.
bool isDropped(const vessa::Value& key) {
  return key.isText() && (key.asText() == "direction" || key.asText() == "message_sequence");
}

// Whether the two entries give the same associated data: the same exactly, or maps with text
// keys only that are the same exactly once the entries left out are passed over. Every ratchet
// message carries its own "message_sequence", so without the second rule no message would find
// the text of the one before.
bool sameAssociatedData(const vessa::Value& a, const vessa::Value& b) {
  if (!a.isMap() || !b.isMap()) return sameExactly(a, b);
  const auto& x = a.asMap().entries();
  const auto& y = b.asMap().entries();
  const auto textKeys = [](const auto& entries) {
    return std::all_of(entries.begin(), entries.end(),
                       [](const auto& e) { return e.first.isText(); });
  };
  // A key of another kind may write as one of the dropped names; those keep the strict rule.
  if (!textKeys(x) || !textKeys(y)) return sameExactly(a, b);
  size_t i = 0;
  size_t j = 0;
  while (true) {
    while (i < x.size() && isDropped(x[i].first)) ++i;
    while (j < y.size() && isDropped(y[j].first)) ++j;
    if (i == x.size() || j == y.size()) return i == x.size() && j == y.size();
    if (!sameExactly(x[i].first, y[j].first) || !sameExactly(x[i].second, y[j].second))
      return false;
    ++i;
    ++j;
  }
}

// The associated data from its entry, without the cache.
vessa::Bytes associatedDataOf(const vessa::Value& raw) {
  std::string text;
  if (raw.isMap() || raw.kind() == vessa::Value::Kind::List || raw.is<vessa::IntList>() ||
      raw.is<vessa::TextList>() || raw.is<vessa::BoolList>() || raw.is<vessa::RealList>()) {
    vessa::Value value = canonical(raw, 0);
    if (value.isMap()) {
      // Both directions and every message of a channel share one associated data.
      vessa::Map& map = value.asMap();
      map.erase(vessa::Value("direction"));
      map.erase(vessa::Value("message_sequence"));
    }
    try {
      text = JsonValue::toText(value, ZaqProviderRouter::kAssociatedDataMaxDepth);
    } catch (const JsonEncodeError& e) {
      throw ZaqArgumentError(std::string("Associated data cannot be written as JSON: ") + e.what());
    }
  } else {
    text = raw.toString();
  }
  return vessa::Bytes(text.begin(), text.end());
}

}  // namespace

ZaqProviderRouter::ZaqProviderRouter(Executors executors) : executors_(std::move(executors)) {
  std::erase_if(executors_, [](const auto& e) { return !e.second; });
  if (executors_.empty()) throw ZaqArgumentError("At least one ZaqCipherExecutor must be provided");
}

std::string ZaqProviderRouter::executorNames() const {
  std::string out;
  for (const auto& [provider, executor] : executors_) {
    if (!out.empty()) out += ", ";
    out += zaqCryptoProviderName(provider);
  }
  return out;
}

ZaqCipherExecutor* ZaqProviderRouter::firstExecutorFor(int cipherId) const {
  for (ZaqCryptoProvider p : ZaqProviderCatalog::providersSupporting(cipherId)) {
    if (auto it = executors_.find(p); it != executors_.end()) return it->second.get();
  }
  return nullptr;
}

ZaqProviderRouter::Room ZaqProviderRouter::roomFor(const std::vector<int>& cipherSequence,
                                                   const vessa::Map& params, size_t size) {
  Room room;
  room.pad = paddingLength(size, params);
  room.back = room.pad;
  for (int cipher : cipherSequence) {
    const auto [nonce, tag] = layerRoom(cipher);
    room.front += nonce;
    room.back += tag;
  }
  return room;
}

vessa::Bytes ZaqProviderRouter::encrypt(const std::string& channelUuid,
                                        const std::vector<int>& cipherSequence,
                                        const vessa::Map& params, const Bytes& plaintext,
                                        int64_t ratchetCounter) const {
  // The room every layer adds is set aside at once: the layers then run in this one buffer.
  const Room room = roomFor(cipherSequence, params, plaintext.size());
  return sealInPlace(channelUuid, cipherSequence, params,
                     ZaqLayerBuffer(plaintext.data(), plaintext.size(), room.front, room.back),
                     room.pad, ratchetCounter);
}

vessa::Bytes ZaqProviderRouter::encrypt(const std::string& channelUuid,
                                        const std::vector<int>& cipherSequence,
                                        const vessa::Map& params, Bytes&& plaintext,
                                        int64_t ratchetCounter) const {
  const Room room = roomFor(cipherSequence, params, plaintext.size());
  return sealInPlace(channelUuid, cipherSequence, params,
                     ZaqLayerBuffer(std::move(plaintext), room.front, room.back), room.pad,
                     ratchetCounter);
}

vessa::Bytes ZaqProviderRouter::sealInPlace(const std::string& channelUuid,
                                            const std::vector<int>& cipherSequence,
                                            const vessa::Map& params, ZaqLayerBuffer data,
                                            uint32_t pad, int64_t ratchetCounter) const {
  ZaqRotationSeed seed = ZaqRotationSeed::derive(channelUuid, ratchetCounter);
  const std::optional<Bytes> ad = buildAssociatedDataBytes(params);
  writePadding(data.growBack(pad), pad);
  for (size_t i = 0; i < cipherSequence.size(); ++i) {
    const int layer = static_cast<int>(i);
    const int cipher = cipherSequence[i];
    const ZaqCryptoProvider chosen = seed.selectProvider(layer, cipher);
    auto it = executors_.find(chosen);
    ZaqCipherExecutor* executor =
        it != executors_.end() ? it->second.get() : firstExecutorFor(cipher);
    if (!executor)
      throw ZaqStateError("No executor available for cipher " + std::to_string(cipher) +
                          " at layer " + std::to_string(layer) + " (seed selected " +
                          zaqCryptoProviderName(chosen) + ", executors: " + executorNames() + ")");
    executor->executeInPlace(data, cipher, params, true, layer, ad);
  }
  return std::move(data).take();
}

bool ZaqProviderRouter::sealsInPieces(const std::vector<int>& cipherSequence) {
  return !cipherSequence.empty() && std::all_of(cipherSequence.begin(), cipherSequence.end(),
                                                CryptoWorkerLayers::SealingLayer::runsInPieces);
}

namespace {

// The pieces of one seal on their way through the layers, in order. For a large file the
// layers are split into up to four stages, each after the first on a thread of its own a few
// pieces behind the one before, so that a chain takes about what its slowest stage takes; a
// small file runs every layer on the caller's thread.
class LayerPipeline {
 public:
  using Layer = CryptoWorkerLayers::SealingLayer;
  struct Piece {
    uint8_t* data = nullptr;
    size_t size = 0;
    bool inPlace = false;
    size_t from = 0;  // the first layer it goes through
    // A layer's tag still to be made, by that layer once every piece before has reached it.
    std::optional<size_t> tagOf;
    vessa::Bytes own;
  };

  static constexpr size_t kMaxStages = 4;

  LayerPipeline(std::vector<std::unique_ptr<Layer>>& layers, const ZaqProviderRouter::PieceOut& out,
                bool threaded)
      : layers_(layers), out_(out) {
    // Stage k runs layers [first_[k], first_[k + 1]); stage 0 runs on the caller's thread.
    const size_t stages = threaded ? std::min(layers.size(), kMaxStages) : 1;
    for (size_t k = 0; k <= stages; ++k) first_.push_back(k * layers.size() / stages);
    for (size_t k = 1; k < stages; ++k)
      // After a failure the rest only drains.
      threads_.push_back(std::make_unique<OrderedThread<Piece>>([this, k](Piece& piece) {
        if (!failed_.load()) handle(k, std::move(piece));
      }));
  }
  ~LayerPipeline() { stop(); }
  LayerPipeline(const LayerPipeline&) = delete;
  LayerPipeline& operator=(const LayerPipeline&) = delete;

  void pushInPlace(uint8_t* data, size_t size) { push(Piece{data, size, true, 0, {}, {}}); }
  void pushOwn(vessa::Bytes bytes, size_t from) {
    Piece piece;
    piece.own = std::move(bytes);
    piece.from = from;
    push(std::move(piece));
  }
  void pushTagOf(size_t layer) {
    Piece piece;
    piece.tagOf = layer;
    push(std::move(piece));
  }
  // Waits for every piece to come out; the first failure of any layer or of `out`.
  int64_t finish() {
    stop();
    if (failure_) std::rethrow_exception(failure_);
    return total_;
  }

 private:
  void push(Piece piece) {
    if (failed_.load()) std::rethrow_exception(failure_);
    if (!piece.inPlace) {
      piece.data = piece.own.data();
      piece.size = piece.own.size();
    }
    handle(0, std::move(piece));
    if (failed_.load()) std::rethrow_exception(failure_);
  }
  // Runs stage `k`'s layers on the piece, then hands it to the next stage or out.
  void handle(size_t k, Piece piece) {
    try {
      for (size_t layer = first_[k]; layer < first_[k + 1]; ++layer) {
        if (piece.tagOf == layer) {
          piece.own = layers_[layer]->finish();
          piece.data = piece.own.data();
          piece.size = piece.own.size();
          piece.from = layer + 1;
          piece.tagOf.reset();
        } else if (!piece.tagOf && piece.from <= layer) {
          layers_[layer]->update(piece.data, piece.size);
        }
      }
      if (k < threads_.size()) return threads_[k]->push(std::move(piece));
      out_(piece.data, piece.size, piece.inPlace);
      total_ += static_cast<int64_t>(piece.size);
    } catch (...) {
      fail(std::current_exception());
    }
  }
  void fail(std::exception_ptr failure) {
    std::lock_guard lock(failureMutex_);
    if (failed_.load()) return;
    failure_ = std::move(failure);
    failed_.store(true);
  }
  // Each stage drains what it holds before the next is told to close.
  void stop() {
    for (auto& thread : threads_) thread->close();
  }

  std::vector<std::unique_ptr<Layer>>& layers_;
  const ZaqProviderRouter::PieceOut& out_;
  std::vector<size_t> first_;
  std::mutex failureMutex_;
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;
  int64_t total_ = 0;  // written by the last stage only
  // Stage k + 1 on a thread of its own; last, so that they end before what they use goes.
  std::vector<std::unique_ptr<OrderedThread<Piece>>> threads_;
};

}  // namespace

int64_t ZaqProviderRouter::sealInPieces(const std::vector<int>& cipherSequence,
                                        const vessa::Map& params, uint8_t* plaintext, size_t size,
                                        const PieceOut& out) {
  // Small enough that a piece stays in the processor's caches through a layer, large enough
  // that handing it on costs nothing next to the layer.
  constexpr size_t kPiece = 512 * 1024;
  // A file below this runs every layer on this thread.
  constexpr size_t kThreadedFrom = 8 * 1024 * 1024;
  const std::optional<Bytes> ad = buildAssociatedDataBytes(params);
  const uint32_t pad = paddingLength(size, params);
  std::vector<std::unique_ptr<CryptoWorkerLayers::SealingLayer>> layers;
  for (size_t i = 0; i < cipherSequence.size(); ++i)
    layers.push_back(std::make_unique<CryptoWorkerLayers::SealingLayer>(cipherSequence[i], params,
                                                                        ad, static_cast<int>(i)));
  LayerPipeline pipeline(layers, out, size >= kThreadedFrom);
  // The outermost nonce comes first; each inner one reaches the file through the layers
  // around it, in the order each layer reads its input.
  for (size_t i = layers.size(); i-- > 0;) {
    const uint8_t* nonce = layers[i]->front();
    if (layers[i]->frontBytes() > 0)
      pipeline.pushOwn(Bytes(nonce, nonce + layers[i]->frontBytes()), i + 1);
  }
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(kPiece, size - done);
    pipeline.pushInPlace(plaintext + done, n);
    done += n;
  }
  Bytes padding(pad);
  writePadding(padding.data(), pad);
  pipeline.pushOwn(std::move(padding), 0);
  // The innermost tag first, through the layers around it.
  for (size_t i = 0; i < layers.size(); ++i) pipeline.pushTagOf(i);
  return pipeline.finish();
}

vessa::Bytes ZaqProviderRouter::decrypt(const std::vector<int>& cipherSequence,
                                        const Bytes& ciphertext, const vessa::Map& params) const {
  const std::optional<Bytes> ad = buildAssociatedDataBytes(params);
  // The outermost layer reads the caller's bytes where they lie.
  ZaqLayerBuffer data = ZaqLayerBuffer::borrowing(ciphertext.data(), ciphertext.size());
  for (size_t i = cipherSequence.size(); i-- > 0;) {
    const int layer = static_cast<int>(i);
    const int cipher = cipherSequence[i];
    ZaqCipherExecutor* executor = firstExecutorFor(cipher);
    if (!executor)
      throw ZaqStateError("No executor available for cipher " + std::to_string(cipher) +
                          " at layer " + std::to_string(layer) + " (executors: " + executorNames() +
                          ")");
    executor->executeInPlace(data, cipher, params, false, layer, ad);
  }
  data.shrinkBack(paddingToStrip(data.data(), data.size()));
  return std::move(data).take();
}

std::pair<size_t, size_t> ZaqProviderRouter::layerRoom(int cipherId) {
  switch (cipherId) {
    case CipherConstants::aes256Gcm:
    case CipherConstants::chaCha20Poly1305:
      return {12, 16};
    case CipherConstants::xChaCha20Poly1305:
      return {24, 16};
    case CipherConstants::ascon128a:
      return {16, 16};
    case CipherConstants::hmacSha256:
      return {0, 32};
    case CipherConstants::hmacSha512:
    case CipherConstants::blake2b:
      return {0, 64};
    default:
      return {0, 0};
  }
}

uint32_t ZaqProviderRouter::paddingLength(size_t messageLength, const vessa::Map& params) {
  const __int128 n = static_cast<__int128>(messageLength);
  const int64_t minimum = ZaqParams::intOr(params, "zaq_min_padding_bytes", 32);
  const int64_t block = ZaqParams::intOr(params, "zaq_block_size", 256);
  requirePaddingWithinCaps(minimum, block);
  const __int128 m = minimum;
  __int128 b = block;
  if (b < 2) b = 1;
  const __int128 total = (n + m + 4 + b - 1) / b * b;
  const __int128 p = total - n;
  // The trailer holds p in 32 bits; a longer padding could not be stripped again.
  if (p < 4 || p > UINT32_MAX)
    throw ZaqRangeError("Padding length " + std::to_string(static_cast<long long>(p)) +
                        " is outside 4 to 4294967295 bytes");
  return static_cast<uint32_t>(p);
}

void ZaqProviderRouter::writePadding(uint8_t* out, uint32_t pad) {
  ZaqLayerKeys::fillRandom(out, pad - 4);
  uint8_t* trailer = out + pad - 4;
  for (int i = 0; i < 4; ++i) trailer[i] = static_cast<uint8_t>(pad >> (8 * i));
}

size_t ZaqProviderRouter::paddingToStrip(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t* t = data + size - 4;
  const uint64_t p =
      uint64_t{t[0]} | uint64_t{t[1]} << 8 | uint64_t{t[2]} << 16 | uint64_t{t[3]} << 24;
  return p < 4 || p > size ? 0 : static_cast<size_t>(p);
}

vessa::Bytes ZaqProviderRouter::applyPadding(const Bytes& plaintext, const vessa::Map& params) {
  const uint32_t pad = paddingLength(plaintext.size(), params);
  // Room for the padding from the start: growing a copy of the message moves it once more.
  Bytes out;
  out.reserve(plaintext.size() + pad);
  out.assign(plaintext.begin(), plaintext.end());
  out.resize(plaintext.size() + pad);
  writePadding(out.data() + plaintext.size(), pad);
  return out;
}

void ZaqProviderRouter::requirePaddingWithinCaps(int64_t minPaddingBytes, int64_t blockSize) {
  if (minPaddingBytes > kMaxPaddingSetting || blockSize > kMaxPaddingSetting)
    throw ZaqRangeError("Padding settings refused: block size " + std::to_string(blockSize) +
                        " and minimum padding " + std::to_string(minPaddingBytes) +
                        " must each be at most " + std::to_string(kMaxPaddingSetting) + " bytes");
}

vessa::Bytes ZaqProviderRouter::stripPadding(const Bytes& data) {
  return Bytes(data.begin(),
               data.end() - static_cast<std::ptrdiff_t>(paddingToStrip(data.data(), data.size())));
}

std::optional<vessa::Bytes> ZaqProviderRouter::buildAssociatedDataBytes(const vessa::Map& params) {
  const vessa::Value* raw = params.find(vessa::Value("phase1_associated_data"));
  if (!raw || raw->isNull()) return std::nullopt;
  // Every message of a channel carries the same entry, and writing it (a sorted copy, then
  // JSON) costs as much as a cipher layer over several KiB: the last few written on this
  // thread are kept with their texts (a worker serves several channels in turn).
  struct Written {
    vessa::Value entry;
    vessa::Bytes text;
  };
  constexpr size_t kKept = 4;
  thread_local std::deque<Written> kept;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (!sameAssociatedData(it->entry, *raw)) continue;
    if (it != kept.begin()) std::rotate(kept.begin(), it, it + 1);  // most recent first
    return kept.front().text;
  }
  vessa::Bytes text = associatedDataOf(*raw);
  if (sameExactly(*raw, *raw)) {
    if (kept.size() == kKept) kept.pop_back();
    kept.push_front(Written{*raw, text});
  }
  return text;
}
