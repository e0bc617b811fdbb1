// The PNG carrier of a connection package: the blob is the whole data of the first ancillary
// chunk of type "qEXs". Only that chunk is read; the image itself is irrelevant. Every length
// is checked against the bytes left, so any input is safe to walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The blob of the first "qEXs" chunk before "IEND", or none: no PNG signature, a chunk that
// runs past the end, a wrong CRC, or fewer data bytes than a blob has.
std::optional<std::vector<uint8_t>> extractQexsChunk(std::span<const uint8_t> png);

// PNG's CRC-32 (reflected 0xEDB88320, initial all ones, final complement).
uint32_t crc32(std::span<const uint8_t> bytes);
// Four bytes at `position`, big-endian; the caller checks that they are there.
uint32_t readUint32BigEndian(std::span<const uint8_t> bytes, size_t position);
