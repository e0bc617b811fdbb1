// The file side of one open box: the data file "<name>.vessa" (an append-only log of
// frames), the compaction file "<name>.vessac" and the lock file "<name>.lock".
//
// Guarantees:
// - The box's lock is held from BackendManager::open until `close` or `deleteFromDisk`; no
//   other handle, in this process or another, can open the box meanwhile.
// - A batch of frames is one write. When it fails the file is cut back to where the batch
//   began, so the file always holds whole batches that were acknowledged, and nothing else
//   that a later open would load.
// - A batch of several frames goes to the file with the last CRC byte of its first frame
//   inverted; a second write of that one byte puts it right once the whole batch is there.
//   A process killed before that (the kernel may have cut the big write short) leaves a
//   first frame that fails its CRC, and the next open cuts the batch off whole. The frame
//   format is unchanged: a reader sees either a damaged tail or complete frames.
// - A frame whose write returned is in the file (the page cache survives a killed process);
//   appends are not synced to the device, so a power loss can drop the newest batches, and
//   as pages reach the device in no set order, it can also leave the first frames of the
//   newest batch without the rest. A damaged or cut tail is cut off at the next open
//   ("Recovering corrupted box.") and every complete frame before it is kept.
// - Compaction writes the live frames to the compaction file, syncs it, renames it over the
//   data file and syncs the directory: a crash leaves either the old or the new log.
//
// Ordering: every operation is a plain synchronous call on the owning thread. The orders a
// box relies on hold because calls complete in the order they are made: reads run one after
// another, appends run one after another in issue order (so transactions commit or cancel
// oldest first), and compaction, clearing, closing and deletion run alone, after everything
// issued before them and before everything issued after them. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vessa/file_access.h"
#include "vessa/frame.h"
#include "vessa/frame_cipher.h"
#include "vessa/keystore.h"
#include "vessa/lock_file.h"
#include "vessa/sealed_frame_codec.h"
#include "vessa/type_registry.h"
#include "vessa/value.h"

namespace vessa {

class StorageBackend {
 public:
  virtual ~StorageBackend() = default;

  // The data file's path.
  virtual const std::string& path() const = 0;
  virtual bool compactionSupported() const = 0;

  // Loads the log into `keystore` without events: whole frames, or for a lazy box only keys,
  // lengths and offsets. Cuts a damaged tail off. Called once; `registry` must outlive the
  // backend.
  virtual void initialize(const TypeRegistry& registry, Keystore& keystore, bool lazy) = 0;
  // The value of a (lazy) frame, read and decoded from the file at its offset and length.
  // VessaError "Could not read value from box. Maybe your box is corrupted." when the bytes
  // there are not a whole frame.
  virtual Value readValue(const Frame& frame) = 0;
  // The frames of one batch as the file will hold them, with each frame's length.
  struct EncodedBatch {
    std::vector<uint8_t> bytes;
    std::vector<int64_t> lengths;
    // Per frame, where the encoding of its value lies in `bytes` (offset, size), for a keeper
    // of values that would otherwise encode them again; empty where frames are sealed.
    std::vector<std::pair<size_t, size_t>> values;
  };
  // Encodes the frames without touching the file or the frames. Every frame that the reader
  // could not take back (a key or value out of its limits) is refused here, with VessaError
  // or RangeError, so a caller can check a batch before it changes anything.
  virtual EncodedBatch encodeFrames(const std::vector<FramePtr>& frames) const = 0;
  // Appends an encoded batch and sets each frame's length and offset. On failure nothing of
  // the batch stays in the file, no frame gets an offset, and the error passes on.
  virtual void writeEncoded(const std::vector<FramePtr>& frames, EncodedBatch batch) = 0;
  void writeFrames(const std::vector<FramePtr>& frames) {
    writeEncoded(frames, encodeFrames(frames));
  }
  // Rewrites the log with the given live frames (frames at offset -1 are skipped), kept in
  // their file order, and updates their offsets. Does nothing while a compaction is pending.
  virtual void compact(const std::vector<FramePtr>& frames) = 0;
  // Empties the data file; the next batch lands at offset 0.
  virtual void clear() = 0;
  // Closes the files and releases the lock (deleting the lock file). Idempotent.
  virtual void close() = 0;
  // Deletes the compaction file, the data file and the lock file, then releases the lock.
  virtual void deleteFromDisk() = 0;

  // Seals every frame written from now on with `cipher`, bound to `boxName`, and reads sealed
  // frames. Called before `initialize`, which then rewrites a log that still holds plain
  // frames sealed. A backend that cannot seal refuses with VessaError.
  virtual void useFrameCipher(FrameCipherPtr cipher, const std::string& boxName);
  // The cipher the frames are sealed with, or null for a plain box.
  virtual const FrameCipher* frameCipher() const { return nullptr; }
};

class StorageBackendVm : public StorageBackend {
 public:
  static constexpr size_t kChunkSize = 64000;

  // Made by BackendManager::open with the box's lock already held.
  StorageBackendVm(FileAccess& files, std::string dataPath, std::unique_ptr<LockFile> lock);
  ~StorageBackendVm() override;

  // Opens the read and append handles; `appendOffset` becomes the file length.
  void open();

  const std::string& path() const override { return dataPath_; }
  bool compactionSupported() const override { return true; }
  void initialize(const TypeRegistry& registry, Keystore& keystore, bool lazy) override;
  Value readValue(const Frame& frame) override;
  EncodedBatch encodeFrames(const std::vector<FramePtr>& frames) const override;
  void writeEncoded(const std::vector<FramePtr>& frames, EncodedBatch batch) override;
  void compact(const std::vector<FramePtr>& frames) override;
  void clear() override;
  void close() override;
  void deleteFromDisk() override;
  void useFrameCipher(FrameCipherPtr cipher, const std::string& boxName) override;
  const FrameCipher* frameCipher() const override { return codec_.cipher(); }

  // Deletes a box's compaction file and data file while holding its lock (taken here unless
  // held already), then deletes the lock file and releases the lock.
  static void deleteBoxFiles(FileAccess& files, const std::string& dataPath, LockFile& lock);
  // "<dir>/<name>.vessac" for "<dir>/<name>.vessa".
  static std::string compactionPathFor(const std::string& dataPath);

  const std::string& compactionPath() const { return compactionPath_; }
  const std::string& lockPath() const { return lock_->path(); }
  int64_t appendOffset() const { return appendOffset_; }
  bool compactionPending() const { return compactionPending_; }
  bool isClosed() const { return closed_; }

 private:
  void checkNotClosed() const;
  void closeHandles();
  // Cuts the data file back to `appendOffset_` after a failed write.
  void cutTail();
  // Writes the frames to the compaction file, sealing plain ones when the box is sealed;
  // answers each frame's new length.
  std::vector<int64_t> compactInto(const std::vector<FramePtr>& sorted);
  // Rewrites a log that still holds plain frames sealed, so no plaintext stays on disk.
  void sealPlainFrames(Keystore& keystore);

  FileAccess& files_;
  std::string dataPath_;
  std::string compactionPath_;
  std::unique_ptr<LockFile> lock_;
  std::unique_ptr<RandomAccessFile> readRaf_;  // reads, and the one-byte write ending a batch
  std::unique_ptr<RandomAccessFile> writeRaf_;  // appends
  const TypeRegistry* registry_ = nullptr;
  SealedFrameCodec codec_;
  int64_t appendOffset_ = 0;
  bool tailDirty_ = false;  // a failed write left bytes past appendOffset_ that are not cut yet
  bool compactionPending_ = false;
  bool closed_ = false;
};

}  // namespace vessa
