// The status order is part of the protocol with the UI: positions and names must not move.
#include "core/bloc/relay_connection_status.h"

#include <gtest/gtest.h>

TEST(RelayConnectionStatus, PositionsAndNamesAreFixed) {
  const char* expected[] = {"disconnected",  "reserved",      "connecting",
                            "reconnecting",  "connected",     "disconnecting",
                            "error_connect", "fatal_error_auth", "fatal_error_no_channels",
                            "not_active",    "unknown"};
  for (int i = 0; i < 11; ++i) {
    auto status = relayConnectionStatusFromIndex(i);
    ASSERT_TRUE(status.has_value()) << i;
    EXPECT_EQ(static_cast<int>(*status), i);
    EXPECT_EQ(relayConnectionStatusName(*status).toStdString(), expected[i]);
  }
  EXPECT_FALSE(relayConnectionStatusFromIndex(-1).has_value());
  EXPECT_FALSE(relayConnectionStatusFromIndex(11).has_value());
}
