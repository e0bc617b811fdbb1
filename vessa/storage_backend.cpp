#include "vessa/storage_backend.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "vessa/binary_io.h"
#include "vessa/buffered_file.h"
#include "vessa/errors.h"
#include "vessa/frame_io_helper.h"
#include "vessa/logger.h"

namespace vessa {

namespace {

// The buffer of a batch already written, kept for the next one of this thread's boxes (the
// boxes of a root live on its thread): large batches are encoded into memory that is already
// there instead of fresh pages each time. At most kSpareBatchBytes.
constexpr size_t kSpareBatchBytes = size_t{1} << 20;
thread_local std::vector<uint8_t> backendSpareBatch;

const char kCorruptedValue[] = "Could not read value from box. Maybe your box is corrupted.";
const char kUnexpectedEof[] = "Could not compact box: Unexpected EOF.";

// "<name>" of "<dir>/<name>.vessa".
std::string boxNameOf(const std::string& dataPath) {
  size_t slash = dataPath.find_last_of('/');
  std::string file = slash == std::string::npos ? dataPath : dataPath.substr(slash + 1);
  const std::string ext = ".vessa";
  if (file.size() > ext.size() && file.ends_with(ext)) file.resize(file.size() - ext.size());
  return file;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string StorageBackendVm::compactionPathFor(const std::string& dataPath) {
  const std::string ext = ".vessa";
  if (dataPath.size() >= ext.size() && dataPath.ends_with(ext)) return dataPath + "c";
  return dataPath + ".vessac";
}

StorageBackendVm::StorageBackendVm(FileAccess& files, std::string dataPath,
                                   std::unique_ptr<LockFile> lock)
    : files_(files),
      dataPath_(std::move(dataPath)),
      compactionPath_(compactionPathFor(dataPath_)),
      lock_(std::move(lock)),
      codec_(boxNameOf(dataPath_), nullptr) {}

void StorageBackend::useFrameCipher(FrameCipherPtr, const std::string&) {
  throw VessaError("This storage backend cannot seal frames.");
}

void StorageBackendVm::useFrameCipher(FrameCipherPtr cipher, const std::string& boxName) {
  if (registry_) throw VessaError("The frame cipher must be set before the box is loaded.");
  if (!cipher) throw VessaError("A sealed box needs a frame cipher.");
  codec_ = SealedFrameCodec(boxName, std::move(cipher));
}

StorageBackendVm::~StorageBackendVm() {
  try {
    close();
  } catch (...) {
    // Handles and lock are gone either way.
  }
}

void StorageBackendVm::open() {
  readRaf_ = files_.open(dataPath_, FileMode::readWrite);
  writeRaf_ = files_.open(dataPath_, FileMode::append);
  appendOffset_ = writeRaf_->length();
  tailDirty_ = false;
}

void StorageBackendVm::checkNotClosed() const {
  if (closed_) throw VessaError("The storage backend of \"" + dataPath_ + "\" is closed.");
  if (!readRaf_ || !writeRaf_)
    throw VessaError("The storage backend of \"" + dataPath_ + "\" has no open file.");
}

void StorageBackendVm::initialize(const TypeRegistry& registry, Keystore& keystore, bool lazy) {
  checkNotClosed();
  if (registry_) throw VessaError("The storage backend has already been initialized.");
  registry_ = &registry;
  SealedFrameCodec::Tally tally;
  int64_t recovery =
      lazy ? FrameIoHelper::keysFromFile(files_, dataPath_, keystore, &codec_, &tally)
           : FrameIoHelper::framesFromFile(files_, dataPath_, keystore, registry, &codec_, &tally);
  keystore.finishLoading();
  if (recovery != -1) {
    Logger::log("Recovering corrupted box.");
    writeRaf_->truncate(recovery);
    appendOffset_ = recovery;
  }
  // At open, not at the next compaction: a small box may never compact, and its plaintext
  // would stay on disk.
  if (codec_.seals() && tally.plainFrames > 0) sealPlainFrames(keystore);
}

void StorageBackendVm::sealPlainFrames(Keystore& keystore) {
  Logger::log("Sealing box \"" + codec_.boxName() + "\".");
  keystore.moveFrames([this](const std::vector<FramePtr>& frames) { compact(frames); });
  keystore.resetDeletedEntries();
}

Value StorageBackendVm::readValue(const Frame& frame) {
  checkNotClosed();
  if (!registry_) throw VessaError("The storage backend has not been initialized.");
  if (frame.offset < 0 || !frame.length || *frame.length < 8) throw VessaError(kCorruptedValue);
  std::vector<uint8_t> bytes(static_cast<size_t>(*frame.length));
  readRaf_->setPosition(frame.offset);
  if (readRaf_->read(bytes) < bytes.size()) throw VessaError(kCorruptedValue);
  // A sealed frame that fails authentication is as damaged as one that fails its CRC.
  SealedFrameCodec::Decoded decoded = codec_.decode(bytes, false, frame.offset, *registry_);
  if (!decoded.frame) throw VessaError(kCorruptedValue);
  return std::move(decoded.frame->value);
}

void StorageBackendVm::cutTail() {
  writeRaf_->truncate(appendOffset_);
  tailDirty_ = false;
}

StorageBackend::EncodedBatch StorageBackendVm::encodeFrames(
    const std::vector<FramePtr>& frames) const {
  checkNotClosed();
  if (!registry_) throw VessaError("The storage backend has not been initialized.");
  EncodedBatch batch;
  batch.lengths.reserve(frames.size());
  if (!codec_.seals()) batch.values.reserve(frames.size());
  BinaryWriterImpl writer(*registry_);
  if (backendSpareBatch.capacity() > writer.capacity()) writer.reuse(std::move(backendSpareBatch));
  for (const auto& f : frames) {
    // A key the file cannot hold would come back as another key: refuse the whole batch.
    f->key.checkStorable();
    if (codec_.seals()) {
      std::vector<uint8_t> sealed = codec_.encodeSealed(*f, *registry_);
      writer.writeByteList(sealed, false);
      batch.lengths.push_back(static_cast<int64_t>(sealed.size()));
    } else {
      const size_t start = writer.size();
      const int64_t length = writer.writeFrame(*f);
      batch.lengths.push_back(length);
      auto [at, size] = plainFrameValueAt(f->key, static_cast<size_t>(length));
      batch.values.emplace_back(start + at, f->deleted ? 0 : size);
    }
  }
  batch.bytes = writer.takeBytes();
  return batch;
}

void StorageBackendVm::writeEncoded(const std::vector<FramePtr>& frames, EncodedBatch batch) {
  checkNotClosed();
  if (batch.lengths.size() != frames.size())
    throw VessaError("An encoded batch does not match its frames.");
  if (frames.empty()) return;
  for (size_t i = 0; i < frames.size(); ++i) frames[i]->length = batch.lengths[i];
  if (tailDirty_) cutTail();
  // Until the last byte is written, the batch's first frame fails its CRC and a later open
  // drops the whole batch with it.
  const bool several = frames.size() > 1;
  const auto commitAt = static_cast<size_t>(batch.lengths.front() - 1);
  const uint8_t commitByte = batch.bytes[commitAt];
  if (several) batch.bytes[commitAt] = static_cast<uint8_t>(~commitByte);
  try {
    writeRaf_->writeAll(batch.bytes);
    if (several)
      readRaf_->writeAllAt(appendOffset_ + static_cast<int64_t>(commitAt), {&commitByte, 1});
  } catch (...) {
    // Part of the batch may have reached the file; a later append behind it would be lost at
    // the next open, and a whole frame of it would come back. Cut it off now, or before the
    // next write if that fails too.
    tailDirty_ = true;
    try {
      cutTail();
    } catch (...) {
    }
    throw;
  }
  for (const auto& f : frames) {
    f->offset = appendOffset_;
    appendOffset_ += *f->length;
  }
  if (batch.bytes.capacity() <= kSpareBatchBytes &&
      batch.bytes.capacity() > backendSpareBatch.capacity())
    backendSpareBatch = std::move(batch.bytes);
}

std::vector<int64_t> StorageBackendVm::compactInto(const std::vector<FramePtr>& sorted) {
  std::vector<int64_t> lengths;
  std::unique_ptr<RandomAccessFile> out = files_.open(compactionPath_, FileMode::writeTruncate);
  try {
    readRaf_->setPosition(0);
    BufferedFileReader reader(*readRaf_, kChunkSize);
    BufferedFileWriter writer(*out, kChunkSize);
    for (const auto& f : sorted) {
      if (f->offset == -1) continue;
      int64_t gap = f->offset - reader.filePosition();
      if (gap < 0 || !f->length) throw VessaError("Could not compact box: frames overlap.");
      if (gap > 0 && !reader.advance(gap)) throw VessaError(kUnexpectedEof);
      auto length = static_cast<size_t>(*f->length);
      if (reader.remaining() < length && reader.loadBytes(length) < length)
        throw VessaError(kUnexpectedEof);
      std::span<const uint8_t> bytes = reader.view().first(length);
      if (codec_.seals() && !SealedFrameCodec::isSealed(bytes)) {
        std::vector<uint8_t> sealed = codec_.reseal(bytes);
        writer.write(sealed);
        lengths.push_back(static_cast<int64_t>(sealed.size()));
      } else {
        writer.write(bytes);
        lengths.push_back(static_cast<int64_t>(length));
      }
      reader.skip(length);
    }
    writer.flush();
    // The new log must be on the device before it replaces the old one.
    out->sync();
  } catch (...) {
    out->close();
    throw;
  }
  out->close();
  return lengths;
}

void StorageBackendVm::compact(const std::vector<FramePtr>& frames) {
  checkNotClosed();
  if (compactionPending_) return;
  compactionPending_ = true;

  std::vector<FramePtr> sorted = frames;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FramePtr& a, const FramePtr& b) { return a->offset < b->offset; });
  // A failure here leaves the compaction file behind (deleted at the next open) and the
  // compaction pending, so this backend does not try again.
  std::vector<int64_t> lengths = compactInto(sorted);

  closeHandles();
  std::exception_ptr error;
  bool renamed = false;
  try {
    files_.rename(compactionPath_, dataPath_);
    renamed = true;
  } catch (...) {
    error = std::current_exception();
    try {
      files_.deleteIfExists(compactionPath_);
    } catch (...) {
    }
  }
  if (renamed) {
    int64_t offset = 0;
    size_t i = 0;
    for (const auto& f : sorted) {
      if (f->offset == -1) continue;
      f->offset = offset;
      f->length = lengths[i++];
      offset += *f->length;
    }
    try {
      files_.syncDirectory(directoryOf(dataPath_));
    } catch (...) {
      error = std::current_exception();
    }
  }
  open();
  compactionPending_ = false;
  if (error) std::rethrow_exception(error);
}

void StorageBackendVm::clear() {
  checkNotClosed();
  writeRaf_->truncate(0);
  appendOffset_ = 0;
  tailDirty_ = false;
}

void StorageBackendVm::closeHandles() {
  if (readRaf_) readRaf_->close();
  if (writeRaf_) writeRaf_->close();
  readRaf_.reset();
  writeRaf_.reset();
}

void StorageBackendVm::close() {
  if (closed_) return;
  closed_ = true;
  closeHandles();
  lock_->release();
}

void StorageBackendVm::deleteFromDisk() {
  if (!closed_) {
    closed_ = true;
    closeHandles();
  }
  deleteBoxFiles(files_, dataPath_, *lock_);
}

void StorageBackendVm::deleteBoxFiles(FileAccess& files, const std::string& dataPath,
                                      LockFile& lock) {
  lock.acquire();
  std::exception_ptr error;
  try {
    // The compaction file first: left alone, it would bring the box back at the next open.
    files.deleteIfExists(compactionPathFor(dataPath));
    files.deleteIfExists(dataPath);
  } catch (...) {
    error = std::current_exception();
  }
  lock.release();
  if (error) std::rethrow_exception(error);
}

}  // namespace vessa
