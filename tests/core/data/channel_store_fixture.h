// A record store root over a fresh temporary directory for the per-channel stores, the store
// key that seals their boxes, and a stand-in for the UI message wrapper those stores fill in.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/data/records/msg_data.h"
#include "core/data/records/msg_data_attachments.h"
#include "core/data/records/msg_data_reactions.h"
#include "core/store_key/store_key.h"
#include "tests/core/qlog_capture.h"
#include "vessa/vessa_impl.h"

namespace vornel_test {

// The parts of the UI message wrapper that the stores touch.
struct UiMessage {
  MsgData msgData;
  std::optional<ReactionMap> reactions;
  std::shared_ptr<MsgDataAttachments> attachments;
};

inline UiMessage uiMessageAt(int64_t micros) {
  return {MsgData("hi", MsgType::dummy, "u1", MsgDataOptions{.timestamp = vessa::DateTime{micros}}),
          std::nullopt, nullptr};
}

class ChannelStoreTest : public ::testing::Test {
 protected:
  ChannelStoreTest() {
    char tmpl[] = "/tmp/vornel-chanstore-XXXXXX";
    dir = ::mkdtemp(tmpl);
    root = freshRoot();
  }
  ~ChannelStoreTest() override {
    root.reset();
    std::filesystem::remove_all(dir);
  }

  std::unique_ptr<vessa::VessaImpl> freshRoot() {
    auto r = std::make_unique<vessa::VessaImpl>();
    r->init(dir);
    registerMsgDataReactionsAdapter(*r);
    registerAttachmentMetaAdapter(*r);
    registerMsgDataAttachmentsAdapter(*r);
    return r;
  }

  bool boxFileExists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::path(dir) / (name + ".vessa"));
  }

  bool logged(const std::string& line) const {
    for (const auto& l : capture.lines())
      if (l.find(line) != std::string::npos) return true;
    return false;
  }

  QlogCapture capture;
  std::string dir;
  std::unique_ptr<vessa::VessaImpl> root;
  vessa::FrameCipherPtr cipher = StoreKey::random().frameCipher();
};

}  // namespace vornel_test
