// The port's frame codec: a message whose bytes and texts alone exceed the frame limit is
// refused before it is encoded.
#include "core/proc/cmd/iso_cmd_codec.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(IsoCmdCodec, AMessageWhosePayloadExceedsTheLimitIsRefusedBeforeEncoding) {
  const vessa::Map nested{
      {"isoCmd", "X"},
      {"list", vessa::List{vessa::Value(vessa::Bytes(600, 1)),
                           vessa::Value(vessa::Map{{"t", std::string(500, 'a')}})}}};
  EXPECT_EQ(IsoCmdCodec::payloadBytes(vessa::Value(nested)), 6 + 1 + 4 + 600 + 1 + 500);
  EXPECT_THROW(IsoCmdCodec::encodeFrame(nested, 1000), std::length_error);
  EXPECT_NO_THROW(IsoCmdCodec::encodeFrame(nested, 2000));
}

}  // namespace
