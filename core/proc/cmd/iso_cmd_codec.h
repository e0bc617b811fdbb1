// How worker messages cross the port: each message's map form, encoded with the record
// store's value codec, behind a 4-byte little-endian length. The receiver decodes its own
// copy; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/proc/cmd/iso_cmd.h"
#include "vessa/value.h"

// Why a received message is not a command. The text names kinds and keys, never values.
struct IsoRefusal {
  enum class Reason {
    notAMap,       // the message is no map
    actionMap,     // a map with the key "action": ignored without a word
    unknownClass,  // no "isoCmd" key, or a class name the protocol does not have
    malformed,     // a known class that cannot be read from the map
  };
  Reason reason;
  std::string text;
};

using IsoDecoded = std::variant<std::unique_ptr<IsoCmd>, IsoRefusal>;

class IsoCmdCodec {
 public:
  static constexpr size_t kPrefixBytes = 4;
  // Larger frames are refused on both ends: a decrypted attachment file is the largest
  // message the protocol carries.
  static constexpr size_t kMaxFrameBytes = 1024u * 1024u * 1024u;

  // The message that a received value holds, or why it holds none. Never throws, whatever
  // the value.
  static IsoDecoded decode(const vessa::Value& message);

  // One whole frame: the length prefix and the encoded map. Throws std::length_error for a
  // map whose encoding exceeds `maxBodyBytes` (a map whose bytes and texts alone exceed it is
  // refused before anything is encoded), and the codec's error for a value it cannot write.
  static std::vector<uint8_t> encodeFrame(const vessa::Map& map,
                                          size_t maxBodyBytes = kMaxFrameBytes);
  // The bytes and texts a value holds, nested ones included: a floor under its encoded size
  // that is known without encoding it.
  static size_t payloadBytes(const vessa::Value& value);
  // The length announced by a frame's prefix (4 bytes).
  static size_t frameLength(std::span<const uint8_t, kPrefixBytes> prefix);
  // The value of one frame body (the bytes after the prefix); none when the bytes are not
  // exactly one value.
  static std::optional<vessa::Value> decodeBody(std::span<const uint8_t> body);

  // The keys of a map with the kinds of their values ("{isoCmd: String, id: int}"), or the
  // kind of another value: what a log line may show of a message it cannot use.
  static std::string describe(const vessa::Value& message);
};
