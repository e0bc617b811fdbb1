// Loading a box's log into its keystore at open.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "vessa/file_access.h"
#include "vessa/keystore.h"
#include "vessa/sealed_frame_codec.h"
#include "vessa/type_registry.h"

namespace vessa {

class FrameIoHelper {
 public:
  // Each loader inserts the frames it decodes into `keystore` without events and answers the
  // offset of the first frame that is damaged or cut (where the file must be cut), or -1 when
  // the data ended cleanly. A frame that passes its CRC but does not decode throws. A file
  // that reads shorter than its length throws FileSystemError: a failed read must never make
  // the caller cut valid frames off.

  //
  // With a codec, sealed frames are read too (the key scan opens each one to learn its key)
  // and `tally` counts what was met. A sealed frame that fails authentication counts as
  // damaged, unless no sealed frame of the file authenticates: then the key is wrong and
  // StoreKeyError is thrown before anything changed. Without a codec, or with one that has no
  // cipher, a sealed frame throws StoreKeyError (missing).

  // Whole frames, from bytes in memory.
  static int64_t framesFromBytes(std::span<const uint8_t> bytes, Keystore& keystore,
                                 const TypeRegistry& registry,
                                 const SealedFrameCodec* codec = nullptr,
                                 SealedFrameCodec::Tally* tally = nullptr);
  // Whole frames: reads the whole file with one read.
  static int64_t framesFromFile(FileAccess& files, const std::string& path, Keystore& keystore,
                                const TypeRegistry& registry,
                                const SealedFrameCodec* codec = nullptr,
                                SealedFrameCodec::Tally* tally = nullptr);
  // Keys, lengths and offsets only, streaming the file in chunks; no value is decoded.
  static int64_t keysFromFile(FileAccess& files, const std::string& path, Keystore& keystore,
                              const SealedFrameCodec* codec = nullptr,
                              SealedFrameCodec::Tally* tally = nullptr);
};

}  // namespace vessa
