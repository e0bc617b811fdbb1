// Arbitrary bytes as the body of one frame on the worker port, through the value decoder and
// the protocol's decode, as the worker reads what its peer sends. Any input ends in a command
// or a refusal, never a crash or an exception. An accepted message is of the class its map
// names, and passes on unchanged: its map form encodes to the same bytes once more after a
// second decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "core/proc/cmd/iso_cmd_codec.h"

namespace {

std::vector<uint8_t> frameOf(const IsoCmd& cmd) { return IsoCmdCodec::encodeFrame(cmd.toMap()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = IsoCmdCodec::decodeBody(std::span<const std::uint8_t>(data, size));
  if (!body) return 0;
  (void)IsoCmdCodec::describe(*body);

  IsoDecoded decoded = IsoCmdCodec::decode(*body);
  auto* cmd = std::get_if<std::unique_ptr<IsoCmd>>(&decoded);
  if (!cmd) return 0;
  if (!*cmd) std::abort();
  // Only a map that names the class under "isoCmd" becomes that class.
  const vessa::Value* name = body->asMap().find(vessa::Value(IsoCmd::kClassKey));
  if (!name || !name->isText() || name->asText() != (*cmd)->className()) std::abort();

  // Bytes, not values, are compared: a real number may be NaN, which equals nothing.
  const std::vector<uint8_t> frame = frameOf(**cmd);
  const auto again = IsoCmdCodec::decodeBody(std::span(frame).subspan(IsoCmdCodec::kPrefixBytes));
  if (!again) std::abort();
  IsoDecoded second = IsoCmdCodec::decode(*again);
  auto* rebuilt = std::get_if<std::unique_ptr<IsoCmd>>(&second);
  if (!rebuilt || (*rebuilt)->type() != (*cmd)->type() || (*rebuilt)->id != (*cmd)->id)
    std::abort();
  if (frameOf(**rebuilt) != frame) std::abort();
  return 0;
}
