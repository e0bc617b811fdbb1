/*
 * Keeps a window from begin_ to end_ over either its own storage or a caller's borrowed bytes.
 * Growing takes spare room and shrinking only moves an edge, so no bytes are copied while the room
 * lasts. Before a write, a borrowed window moves to own storage that starts at 0 without spare
 * room. Pointers taken earlier may be stale after that or after a grow.
 */
#include "core/zaq/zaq_layer_buffer.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

ZaqLayerBuffer::ZaqLayerBuffer(const uint8_t* data, size_t size, size_t front, size_t back)
    : begin_(front), end_(front + size) {
  // Built piece by piece so that the message's bytes are written once, not zeroed first.
  storage_.reserve(front + size + back);
  storage_.resize(front);
  storage_.insert(storage_.end(), data, data + size);
  storage_.resize(front + size + back);
}

// storage_ is declared before end_ and so initialized first, which lets end_ read the size of the
// bytes already moved in.
ZaqLayerBuffer::ZaqLayerBuffer(Bytes&& bytes)
    : storage_(std::move(bytes)), begin_(0), end_(storage_.size()) {}

ZaqLayerBuffer::ZaqLayerBuffer(Bytes&& bytes, size_t front, size_t back) {
  const size_t size = bytes.size();
  if (bytes.capacity() - size < front + back) {
    *this = ZaqLayerBuffer(bytes.data(), size, front, back);
    return;
  }
  storage_ = std::move(bytes);
  storage_.resize(front + size + back);
  // The old and new places overlap when front is smaller than size, so this must be memmove.
  std::memmove(storage_.data() + front, storage_.data(), size);
  begin_ = front;
  end_ = front + size;
}

ZaqLayerBuffer ZaqLayerBuffer::borrowing(const uint8_t* data, size_t size) {
  ZaqLayerBuffer buffer;
  buffer.borrowed_ = data;
  buffer.end_ = size;
  return buffer;
}

uint8_t* ZaqLayerBuffer::data() {
  if (borrowed_) own();
  return storage_.data() + begin_;
}

void ZaqLayerBuffer::own() {
  // Worked out before borrowed_ and begin_ are reset, as both still describe the caller's bytes.
  const uint8_t* from = borrowed_ + begin_;
  const size_t n = size();
  borrowed_ = nullptr;
  storage_.assign(from, from + n);
  begin_ = 0;
  end_ = n;
}

uint8_t* ZaqLayerBuffer::replaceBorrowed(size_t size) {
  borrowed_ = nullptr;
  storage_.clear();
  storage_.reserve(std::max<size_t>(size, 1));  // never a null pointer, even for no bytes
  storage_.resize(size);
  begin_ = 0;
  end_ = size;
  return storage_.data();
}

uint8_t* ZaqLayerBuffer::growFront(size_t n) {
  if (borrowed_) own();
  if (n > begin_) {
    // Out of room: a new storage with the missing room in front, as much behind as before.
    Bytes wider(n + size() + (storage_.size() - end_));
    std::copy(storage_.begin() + static_cast<std::ptrdiff_t>(begin_),
              storage_.begin() + static_cast<std::ptrdiff_t>(end_),
              wider.begin() + static_cast<std::ptrdiff_t>(n));
    // end_ is set first because size() still needs the old begin_. With n 28, begin_ 12, size 100
    // and 16 bytes behind, storage becomes 144 and the view 28 to 128, then 0 to 128 after the
    // step below.
    end_ = n + size();
    begin_ = n;
    storage_.swap(wider);
  }
  begin_ -= n;
  return data();
}

uint8_t* ZaqLayerBuffer::growBack(size_t n) {
  if (borrowed_) own();
  if (end_ + n > storage_.size()) storage_.resize(end_ + n);
  end_ += n;
  // Computed after the resize, which may have moved the storage.
  return storage_.data() + end_ - n;
}

void ZaqLayerBuffer::shrinkFront(size_t n) {
  // Without this check begin_ could pass end_, and the unsigned size() would wrap to a huge
  // number.
  if (n > size()) throw std::out_of_range("Layer buffer shrunk beyond its size");
  begin_ += n;
}

void ZaqLayerBuffer::shrinkBack(size_t n) {
  if (n > size()) throw std::out_of_range("Layer buffer shrunk beyond its size");
  end_ -= n;
}

void ZaqLayerBuffer::wipe() {
  if (borrowed_ || size() == 0) return;  // the caller's bytes stay as they are
  sodium_memzero(data(), size());
}

vessa::Bytes ZaqLayerBuffer::take() && {
  if (borrowed_) return Bytes(borrowed_ + begin_, borrowed_ + end_);
  if (begin_ > 0 && size() > 0) std::memmove(storage_.data(), storage_.data() + begin_, size());
  // Runs before the indexes are cleared, since size() depends on them.
  storage_.resize(size());
  begin_ = end_ = 0;
  return std::move(storage_);
}
