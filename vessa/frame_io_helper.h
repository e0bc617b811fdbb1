// Loading a box's log into its keystore at open.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "vessa/file_access.h"
#include "vessa/keystore.h"
#include "vessa/type_registry.h"

namespace vessa {

class FrameIoHelper {
 public:
  // Each loader inserts the frames it decodes into `keystore` without events and answers the
  // offset of the first frame that is damaged or cut (where the file must be cut), or -1 when
  // the data ended cleanly. A frame that passes its CRC but does not decode throws. A file
  // that reads shorter than its length throws FileSystemError: a failed read must never make
  // the caller cut valid frames off.

  // Whole frames, from bytes in memory.
  static int64_t framesFromBytes(std::span<const uint8_t> bytes, Keystore& keystore,
                                 const TypeRegistry& registry);
  // Whole frames: reads the whole file with one read.
  static int64_t framesFromFile(FileAccess& files, const std::string& path, Keystore& keystore,
                                const TypeRegistry& registry);
  // Keys, lengths and offsets only, streaming the file in chunks; no value is decoded.
  static int64_t keysFromFile(FileAccess& files, const std::string& path, Keystore& keystore);
};

}  // namespace vessa
