// The bytes of one message while its cipher layers run, with spare room before and after them.
//
// A layer works on the bytes where they lie: encryption writes its nonce into the room in front
// and its tag into the room behind, decryption narrows the view to the layer's payload. With
// the room of every layer set aside at the start, a whole chain runs in one buffer without a
// copy per layer, which for large messages costs as much as a fast cipher itself.
//
// A buffer may also start as a view of the caller's bytes (decryption): they are copied only
// when a layer writes, and a layer that can write its output elsewhere reads them directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vessa/value.h"

class ZaqLayerBuffer {
 public:
  using Bytes = vessa::Bytes;

  ZaqLayerBuffer() = default;
  // A copy of `size` bytes at `data`, with `front` spare bytes before them and `back` after.
  ZaqLayerBuffer(const uint8_t* data, size_t size, size_t front, size_t back);
  // `bytes` as they are, without room.
  explicit ZaqLayerBuffer(Bytes&& bytes);
  // `bytes` with `front` spare bytes before them and `back` after, in their own storage when
  // its capacity holds the room (the bytes move up in place), else in a copy.
  ZaqLayerBuffer(Bytes&& bytes, size_t front, size_t back);
  // A view of `size` bytes at `data`, which must outlive the buffer and are never written.
  static ZaqLayerBuffer borrowing(const uint8_t* data, size_t size);

  // Writing copies borrowed bytes first; reading does not.
  uint8_t* data();
  const uint8_t* data() const { return base() + begin_; }
  size_t size() const { return end_ - begin_; }
  bool isBorrowed() const { return borrowed_ != nullptr; }
  // Ends a borrowed view: fresh storage of `size` bytes becomes the view, for a layer that read
  // the borrowed bytes and writes every byte of its output here.
  uint8_t* replaceBorrowed(size_t size);

  // Widens the view by `n` bytes in front / behind and answers where the new bytes start.
  // Storage moves only when the room is used up, so pointers into the view may change.
  uint8_t* growFront(size_t n);
  uint8_t* growBack(size_t n);
  // Narrows the view by `n` bytes (at most its size) in front / behind.
  void shrinkFront(size_t n);
  void shrinkBack(size_t n);
  // Overwrites the view with zeros (what a failed layer leaves must not be read).
  void wipe();

  // The view as a vector of its own; no copy when the view starts at the storage's start.
  Bytes take() &&;

 private:
  const uint8_t* base() const { return borrowed_ ? borrowed_ : storage_.data(); }
  // Copies a borrowed view into storage of its own.
  void own();

  Bytes storage_;
  const uint8_t* borrowed_ = nullptr;
  size_t begin_ = 0;
  size_t end_ = 0;
};
