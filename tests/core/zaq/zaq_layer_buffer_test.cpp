// The layer buffer: the view keeps its bytes while it widens past its room and narrows, and
// hands them over as a vector of their own.
#include "core/zaq/zaq_layer_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

using Bytes = vessa::Bytes;

TEST(ZaqLayerBuffer, GrowsPastItsRoomAndShrinksKeepingTheBytes) {
  const Bytes message = {1, 2, 3, 4, 5};
  ZaqLayerBuffer buffer(message.data(), message.size(), 2, 1);
  std::memset(buffer.growFront(2), 0xA0, 2);  // within the room
  std::memset(buffer.growFront(3), 0xB0, 3);  // beyond it: storage moves
  std::memset(buffer.growBack(4), 0xC0, 4);   // beyond the room behind
  EXPECT_EQ(Bytes(buffer.data(), buffer.data() + buffer.size()),
            (Bytes{0xB0, 0xB0, 0xB0, 0xA0, 0xA0, 1, 2, 3, 4, 5, 0xC0, 0xC0, 0xC0, 0xC0}));
  buffer.shrinkFront(5);
  buffer.shrinkBack(4);
  EXPECT_THROW(buffer.shrinkBack(6), std::out_of_range);
  EXPECT_EQ(std::move(buffer).take(), message);

  ZaqLayerBuffer whole(Bytes{7, 8, 9});
  whole.growBack(1)[0] = 10;
  whole.shrinkFront(1);
  EXPECT_EQ(std::move(whole).take(), (Bytes{8, 9, 10}));

  ZaqLayerBuffer empty(nullptr, 0, 0, 0);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_TRUE(std::move(empty).take().empty());
}

}  // namespace
