// Mock chat traffic for the developer tools: one random source shared by every generator, the
// word, name and emoji lists, and the generators of mock texts and mock messages.
//
//   MockThatShizAbstract::setRandom(std::make_shared<MyScriptedSource>());   // tests
//   MsgDataUIPtr m = MsgTextMock::genMsgData(channel->me, AppActionsUI::localNow());
//
// Everything runs on the UI thread.
#pragma once

#include <array>
#include <memory>
#include <random>
#include <string>

#include "core/bloc/channel_state_ui.h"

class SomebodyStateUI;

// Where the mock generators draw their numbers. `draw(lo, hi)` is a whole number drawn uniformly
// from lo to hi, both included.
class MockRandomSource {
 public:
  virtual ~MockRandomSource() = default;
  virtual int draw(int lo, int hi) = 0;
};

// The default source: a Mersenne twister, seeded from the system unless a seed is given.
class MockMt19937Source final : public MockRandomSource {
 public:
  MockMt19937Source();
  explicit MockMt19937Source(std::mt19937::result_type seed) : engine_(seed) {}
  int draw(int lo, int hi) override;

 private:
  std::mt19937 engine_;
};

class MockThatShizAbstract {
 public:
  // The one source of every draw.
  static MockRandomSource& random();
  // Replaces the source (none: a fresh default one).
  static void setRandom(std::shared_ptr<MockRandomSource> source);

  // A mock message from `member`: its uuid as the writer, `now` as the time stamp, and the `me`
  // and sent flags set.
  static MsgDataUIPtr message(const std::string& content, MsgType type,
                              const std::shared_ptr<SomebodyStateUI>& member,
                              const vessa::DateTime& now);
};

class UserMock {
 public:
  static const std::array<const char*, 19> usersStr;
};

class MsgTextMock {
 public:
  static const std::array<const char*, 20> fillers;
  static const std::array<const char*, 20> adjectives;
  static const std::array<const char*, 20> nouns;
  static const std::array<const char*, 20> verbs;

  static MsgDataUIPtr genMsgData(const std::shared_ptr<SomebodyStateUI>& member,
                                 const vessa::DateTime& now);
  // A small, medium or large text, by one draw of 0..9.
  static std::string genFakeMsgRandSmall();
  // "<filler>, <name>'s <noun> <verb> <adjective>."
  static std::string genFakeMsgSmall();
  // count + 1 small texts, each followed by two spaces.
  static std::string genFakeMsg(int count);
  static std::string genFakeMsgMedium() { return genFakeMsg(4); }
  static std::string genFakeMsgLarge() { return genFakeMsg(8); }
};

class MsgEmojiMock {
 public:
  static const std::array<const char*, 80> emojis;

  static MsgDataUIPtr genMsgData(const std::shared_ptr<SomebodyStateUI>& member,
                                 const vessa::DateTime& now);
};
