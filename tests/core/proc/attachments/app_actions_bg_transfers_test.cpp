#include "core/proc/attachments/app_actions_bg_transfers.h"

#include <gtest/gtest.h>

namespace {

TEST(AppActionsBGTransfers, TokensAreSharedUntilClearedAndNeverReset) {
  AppActionsBGTransfers transfers;
  AttachmentTransferCancelToken upload = transfers.getCancelToken("c_1");
  transfers.getCancelToken("c_1").cancel();
  EXPECT_TRUE(upload.isCancelled());  // the registered token is the upload's

  // A retry replaces the token: the old holder stays cancelled, the new one starts clear.
  transfers.clearCancelToken("c_1");
  AttachmentTransferCancelToken retry = transfers.getCancelToken("c_1");
  EXPECT_FALSE(retry.isCancelled());
  EXPECT_TRUE(upload.isCancelled());

  transfers.trackTransferRelay("c_1", 5);
  transfers.trackTransferRelay("c_1", 6);
  transfers.trackTransferRelay("c_2", 7);
  EXPECT_EQ(transfers.trackedRelayDbid("c_1"), 6);
  transfers.clearTransferState("c_1");
  EXPECT_EQ(transfers.trackedRelayDbid("c_1"), std::nullopt);
  EXPECT_EQ(transfers.trackedRelayDbid("c_2"), 7);
  EXPECT_FALSE(transfers.getCancelToken("c_1").isCancelled());
  EXPECT_FALSE(retry.isCancelled());  // clearing cancels nothing
}

TEST(AppActionsBGTransfers, KeyIsTheLastPartOfTheTransferId) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"5b0c2f4e-8d1a_1718000000123", 1718000000123},
      {"a_b_c_42", 42},
      {"_7", 7},
      {"uuid_-3", -3},
      {"1718000000123", std::nullopt},
      {"uuid_", std::nullopt},
      {"uuid_12x", std::nullopt},
      {"uuid_ 12", std::nullopt},
      {"uuid_99999999999999999999", std::nullopt},
  };
  for (const auto& [id, key] : cases)
    EXPECT_EQ(AppActionsBGTransfers::attachmentKeyFromTransferId(id), key) << id;
}

TEST(AppActionsBGTransfers, ChunksAreConsecutiveCopiesWithTheRestLast) {
  constexpr size_t k = AppActionsBGTransfers::kChunkBytes;
  EXPECT_EQ(k, 3u * 1024 * 1024 + 512 * 1024);
  const auto none = AppActionsBGTransfers::chunkUploadBytes({});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].empty());

  for (size_t total : {size_t{1}, k, k + 1, 2 * k + 17}) {
    SCOPED_TRACE(total);
    vessa::Bytes bytes(total);
    for (size_t i = 0; i < total; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / k);
    const auto chunks = AppActionsBGTransfers::chunkUploadBytes(bytes);
    ASSERT_EQ(chunks.size(), (total + k - 1) / k);
    vessa::Bytes joined;
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].size(), i + 1 < chunks.size() ? k : total - k * i);
      joined.insert(joined.end(), chunks[i].begin(), chunks[i].end());
    }
    EXPECT_EQ(joined, bytes);
  }
}

}  // namespace
