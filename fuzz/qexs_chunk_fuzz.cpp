// Arbitrary bytes through the PNG package-chunk walk: no crash, no read outside the buffer, and
// a found package is a blob's worth of bytes lying inside the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/share/qexs_chunk.h"
#include "core/share/relay_pkg_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> png(data, size);
  const auto blob = extractQexsChunk(png);
  if (!blob) return 0;
  if (blob->size() < RelayPkgBlob::kMinLength || blob->size() + 20 > size) std::abort();
  if (std::search(png.begin(), png.end(), blob->begin(), blob->end()) == png.end()) std::abort();
  return 0;
}
