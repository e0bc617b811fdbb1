/*
 * Carries a worker message between its map form and a length-prefixed byte frame, and sorts
 * received values into commands and refusals. A sender gives a map to encodeFrame; a receiver
 * takes the length from frameLength, passes that many bytes to decodeBody and the resulting value
 * to decode. Writing and reading share one registry, so both sides know the same value types.
 * Encoding reports failure by throwing, while decodeBody and decode turn exceptions into an empty
 * result or a refusal.
 */
#include "core/proc/cmd/iso_cmd_codec.h"

#include <exception>
#include <stdexcept>

#include "core/proc/cmd/iso_cmds.h"
#include "vessa/binary_io.h"

namespace {

const vessa::TypeRegistryImpl& registry() {
  // Built once, on first use, and never deleted, so it stays usable while other statics are being
  // destroyed.
  static const vessa::TypeRegistryImpl* r = [] {
    auto* reg = new vessa::TypeRegistryImpl();
    vessa::registerDefaultAdapters(*reg);
    return reg;
  }();
  return *r;
}

IsoRefusal refuse(IsoRefusal::Reason reason, std::string text) { return {reason, std::move(text)}; }

}  // namespace

IsoDecoded IsoCmdCodec::decode(const vessa::Value& message) {
  const auto* map = message.getIf<vessa::Map>();
  if (!map) return refuse(IsoRefusal::Reason::notAMap, "not a map: " + message.typeName());
  // Tested before the class name, so a map with both "action" and "isoCmd" is still refused as
  // actionMap.
  if (map->contains(vessa::Value("action"))) return refuse(IsoRefusal::Reason::actionMap, "");
  const vessa::Value* name = map->find(vessa::Value(IsoCmd::kClassKey));
  if (!name || !name->isText())
    return refuse(IsoRefusal::Reason::unknownClass, "no class name: " + describe(message));
  try {
    if (auto cmd = isoFromMapByName(name->asText(), *map)) return cmd;
    return refuse(IsoRefusal::Reason::unknownClass, "unknown class: " + describe(message));
  } catch (const std::exception& e) {
    return refuse(IsoRefusal::Reason::malformed, e.what());
  } catch (...) {
    return refuse(IsoRefusal::Reason::malformed, "unreadable " + name->asText());
  }
}

// Numbers, bools and container overhead count as 0: {"id": 7} gives 2, from the key alone.
size_t IsoCmdCodec::payloadBytes(const vessa::Value& value) {
  using Kind = vessa::Value::Kind;
  size_t total = 0;
  switch (value.kind()) {
    case Kind::Text:
      return value.asText().size();
    case Kind::Bytes:
      return value.getIf<vessa::Bytes>()->size();
    case Kind::TextList:
      for (const auto& text : *value.getIf<vessa::TextList>()) total += text.size();
      return total;
    case Kind::List:
      for (const auto& item : value.asList()) total += payloadBytes(item);
      return total;
    case Kind::Map:
      for (const auto& [key, item] : value.asMap()) total += payloadBytes(key) + payloadBytes(item);
      return total;
    default:
      return 0;
  }
}

std::vector<uint8_t> IsoCmdCodec::encodeFrame(const vessa::Map& map, size_t maxBodyBytes) {
  // A reply carrying a whole file can be far beyond the limit: it is refused before a second
  // copy of it is built.
  size_t payload = 0;
  for (const auto& [key, value] : map) payload += payloadBytes(key) + payloadBytes(value);
  if (payload > maxBodyBytes) throw std::length_error("worker message too large");
  vessa::BinaryWriterImpl w(registry());
  w.writeUint32(0);  // the length, set below
  w.writeByte(vessa::kTypeMap);
  w.writeMap(map);
  auto bytes = w.toBytes();
  const size_t body = bytes.size() - kPrefixBytes;
  // The first check counts only texts and bytes; type marks, lengths and numbers can still push
  // the body over the limit.
  if (body > maxBodyBytes) throw std::length_error("worker message too large");
  std::vector<uint8_t> frame(bytes.begin(), bytes.end());
  // Lowest byte first: a body of 300 bytes (0x12C) gives 2C 01 00 00.
  for (size_t i = 0; i < kPrefixBytes; ++i) frame[i] = static_cast<uint8_t>(body >> (8 * i));
  return frame;
}

size_t IsoCmdCodec::frameLength(std::span<const uint8_t, kPrefixBytes> prefix) {
  size_t n = 0;
  // Widened before the shift, because 0x80 moved up by 24 bits does not fit a 32-bit int.
  for (size_t i = 0; i < kPrefixBytes; ++i) n |= static_cast<size_t>(prefix[i]) << (8 * i);
  return n;
}

std::optional<vessa::Value> IsoCmdCodec::decodeBody(std::span<const uint8_t> body) {
  try {
    vessa::BinaryReaderImpl r(body, registry());
    vessa::Value v = r.read();
    if (r.availableBytes() != 0) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

std::string IsoCmdCodec::describe(const vessa::Value& message) {
  const auto* map = message.getIf<vessa::Map>();
  if (!map) return message.typeName();
  std::string out = "{";
  for (const auto& [key, value] : *map) {
    if (out.size() > 1) out += ", ";
    // Keys are names in every message of the protocol; other keys show as their kind.
    out += (key.isText() ? key.asText() : key.typeName()) + ": " + value.typeName();
  }
  return out + "}";
}
