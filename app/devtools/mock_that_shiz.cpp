/*
 * Builds mock chat messages from random picks out of fixed word, name and emoji lists. A generator
 * picks the content first, drawing its numbers from one process-wide source, and then has
 * `MockThatShizAbstract::message` wrap it as a sent message of the given member. Since the
 * generators share that source, replacing it through `setRandom` steers them all, and a scripted
 * source must supply its numbers in the exact order of the draws.
 */
#include "app/devtools/mock_that_shiz.h"

#include "core/bloc/somebody_state_ui.h"

namespace {

// Returned by reference so that `setRandom` can swap the source in place. Created at the first
// use.
std::shared_ptr<MockRandomSource>& mtsSource() {
  static std::shared_ptr<MockRandomSource> source = std::make_shared<MockMt19937Source>();
  return source;
}

template <size_t N>
const char* mtsPick(const std::array<const char*, N>& list) {
  // `draw` includes both ends, hence N - 1: the 19 names are drawn with 0..18.
  return list[static_cast<size_t>(MockThatShizAbstract::random().draw(0, int(N) - 1))];
}

}  // namespace

MockMt19937Source::MockMt19937Source() : engine_(std::random_device{}()) {}

int MockMt19937Source::draw(int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(engine_);
}

MockRandomSource& MockThatShizAbstract::random() { return *mtsSource(); }

void MockThatShizAbstract::setRandom(std::shared_ptr<MockRandomSource> source) {
  // Falling back to a new default keeps the pointer non-null, which `random()` relies on. Don't
  // keep a reference from `random()` across this call, as the old source may be gone.
  mtsSource() = source ? std::move(source) : std::make_shared<MockMt19937Source>();
}

MsgDataUIPtr MockThatShizAbstract::message(const std::string& content, MsgType type,
                                           const std::shared_ptr<SomebodyStateUI>& member,
                                           const vessa::DateTime& now) {
  MsgDataOptions options;
  options.timestamp = now;
  auto message = std::make_shared<MsgDataUI>(
      MsgData(content, type, member ? member->uuid : std::string(), std::move(options)), true,
      false);
  message->isSent = true;
  message->sender = member;
  return message;
}

const std::array<const char*, 19> UserMock::usersStr = {
    "Alice", "Bob",  "Charlie", "Diana",  "Edward", "Frank", "Grace", "Henry", "Isabel", "Jack",
    "Kate",  "Luke", "Megan",   "Nathan", "Olivia", "Peter", "Quinn", "Steve", "Tina"};

const std::array<const char*, 20> MsgTextMock::fillers = {
    "yo",     "hey", "sir",  "dude", "man",   "bro",  "mate", "folks", "guys",   "ladies",
    "friend", "bud", "chum", "pal",  "matey", "chap", "gal",  "miss",  "mister", "boss"};

const std::array<const char*, 20> MsgTextMock::adjectives = {
    "happy",   "sad",       "tired",  "excited", "calm",  "angry",    "bored",
    "curious", "energetic", "lazy",   "scared",  "brave", "confused", "clear",
    "loud",    "quiet",     "bright", "dark",    "soft",  "hard"};

const std::array<const char*, 20> MsgTextMock::nouns = {
    "dog",   "cat",  "book", "car",   "house", "tree",     "flower",  "computer", "phone", "table",
    "chair", "ball", "game", "movie", "song",  "painting", "bicycle", "shoe",     "shirt", "cake"};

const std::array<const char*, 20> MsgTextMock::verbs = {
    "is",    "are",  "was",   "were", "has",     "have",   "had",     "will be", "seems",  "seem",
    "looks", "look", "feels", "feel", "appears", "appear", "becomes", "become",  "smells", "smell"};

// "💯" stands eleven times and "🚀" twice; the ones written with "\uFE0F" end in that selector.
// clang-format off
const std::array<const char*, 80> MsgEmojiMock::emojis = {
    "😀", "😂", "🥰", "😎", "🤩", "😴", "🥳", "🤔", "🤗", "🦄",
    "🐶", "🐱", "🦁", "🐼", "🌈", "⭐", "🎉", "🎨", "🎸", "🚀",
    "💯", "💯", "💯", "💯", "💯", "💯", "💯", "💯", "💯", "💯",
    "🍕", "🍔", "🍣", "🍩", "☕", "🍺", "🌍", "🌞", "🌜", "🔥",
    "💧", "🌪\uFE0F", "🌻", "🌲", "🌳", "💡", "📱", "💻", "🖥\uFE0F", "💯",
    "⚽", "🏀", "🏆", "🎯", "🎲", "🎮", "📚", "🎵", "🎤", "🎧",
    "🚗", "✈\uFE0F", "🚀", "🏝\uFE0F", "🏔\uFE0F", "🏕\uFE0F", "🛤\uFE0F", "🌋", "🏜\uFE0F", "🏖\uFE0F",
    "🧩", "🎭", "🎬", "📸", "📺", "📡", "💎", "🔑", "🛡\uFE0F", "⚔\uFE0F"};
// clang-format on

MsgDataUIPtr MsgTextMock::genMsgData(const std::shared_ptr<SomebodyStateUI>& member,
                                     const vessa::DateTime& now) {
  return MockThatShizAbstract::message(genFakeMsgRandSmall(), MsgType::text, member, now);
}

std::string MsgTextMock::genFakeMsgRandSmall() {
  // The odds are uneven: 0 and 2 give a small text (2 in 10), the odd numbers from 3 on a medium
  // one (4 in 10), and 1, 4, 6 and 8 a large one (4 in 10).
  switch (MockThatShizAbstract::random().draw(0, 9)) {
    case 0:
    case 2:
      return genFakeMsgSmall();
    case 3:
    case 5:
    case 7:
    case 9:
      return genFakeMsgMedium();
    default:
      return genFakeMsgLarge();
  }
}

std::string MsgTextMock::genFakeMsgSmall() {
  // The draws go in this order: name, verb, noun, adjective, filler.
  const std::string name = mtsPick(UserMock::usersStr);
  // Separate statements fix the draw order, which C++ leaves open among the operands of one `+`
  // chain. Five draws of 0 give "yo, Alice's dog is happy."
  const std::string verb = mtsPick(verbs);
  const std::string noun = mtsPick(nouns);
  const std::string adjective = mtsPick(adjectives);
  const std::string filler = mtsPick(fillers);
  return filler + ", " + name + "'s " + noun + " " + verb + " " + adjective + ".";
}

std::string MsgTextMock::genFakeMsg(int count) {
  std::string text;
  // The bound is inclusive: 4 gives five sentences and 25 draws. A negative count gives an empty
  // text.
  for (int i = 0; i <= count; ++i) text += genFakeMsgSmall() + "  ";
  return text;
}

MsgDataUIPtr MsgEmojiMock::genMsgData(const std::shared_ptr<SomebodyStateUI>& member,
                                      const vessa::DateTime& now) {
  return MockThatShizAbstract::message(mtsPick(emojis), MsgType::emoji_large, member, now);
}
