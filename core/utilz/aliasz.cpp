/*
 * Builds random display names by drawing one word from each of two or three fixed lists and
 * joining them with blanks. Each call makes its own generator, seeded by the system, so calls
 * share no generator state and need no lock. The helper draw turns a list's size into an index,
 * and the generate methods put the words in order.
 */
#include "core/utilz/aliasz.h"

#include <random>

namespace {

// A general-purpose generator seeded by the system; aliases need no cryptographic quality.
std::mt19937 freshGenerator() {
  std::random_device device;
  // Four device values are mixed to fill the generator's large state; a single one would allow far
  // fewer starting points.
  std::seed_seq seed{device(), device(), device(), device()};
  return std::mt19937(seed);
}

// count must be at least 1, since 0 - 1 wraps to the largest size_t. Both ends are included: 39
// words give indexes 0 to 38.
size_t draw(std::mt19937& g, size_t count) {
  return std::uniform_int_distribution<size_t>(0, count - 1)(g);
}

}  // namespace

// The size is part of the type: with one word too few, the last element would be an empty text.
const std::array<std::string_view, 39> Aliasz::colors39List{
    "Mint",   "Coral",   "Lavender",  "Sage",     "Peach",   "Teal",     "Mauve",   "Amber",
    "Indigo", "Rose",    "Turquoise", "Olive",    "Plum",    "Aqua",     "Slate",   "Crimson",
    "Cobalt", "Fuchsia", "Emerald",   "Cerulean", "Magenta", "Cyan",     "Violet",  "Maroon",
    "Navy",   "Lime",    "Gold",      "Silver",   "Bronze",  "Copper",   "Ivory",   "Jade",
    "Onyx",   "Ruby",    "Topaz",     "Pearl",    "Garnet",  "Sapphire", "Amethyst"};

const std::array<std::string_view, 37> Aliasz::animals37List{
    "Fox",      "Wolf",     "Bear",    "Eagle",   "Shark",   "Tiger",   "Owl",     "Raven",
    "Lynx",     "Falcon",   "Otter",   "Panther", "Hawk",    "Coyote",  "Badger",  "Wolverine",
    "Cougar",   "Jaguar",   "Viper",   "Dragon",  "Phoenix", "Griffin", "Leopard", "Cheetah",
    "Dolphin",  "Stallion", "Mustang", "Bison",   "Ram",     "Gazelle", "Cobra",   "Puma",
    "Maverick", "Raptor",   "Saber",   "Talon",   "Valkyrie"};

const std::array<std::string_view, 36> Aliasz::adjectives36List{
    "Swift",     "Brave",    "Clever",    "Wild",     "Mystic",   "Bold",     "Silent",  "Fierce",
    "Quick",     "Shy",      "Noble",     "Playful",  "Wise",     "Stealthy", "Loyal",   "Majestic",
    "Gentle",    "Vibrant",  "Radiant",   "Daring",   "Fearless", "Mighty",   "Bright",  "Sly",
    "Graceful",  "Curious",  "Energetic", "Charming", "Witty",    "Valiant",  "Gallant", "Dashing",
    "Brilliant", "Luminous", "Resolute",  "Tenacious"};

std::string Aliasz::generateAlias2() {
  auto g = freshGenerator();
  size_t i = draw(g, colors39List.size());
  size_t j = draw(g, animals37List.size());
  return std::string(colors39List[i]) + " " + std::string(animals37List[j]);
}

std::string Aliasz::generateAlias3() {
  auto g = freshGenerator();
  size_t c = draw(g, colors39List.size());  // the colour is drawn first
  size_t a = draw(g, adjectives36List.size());
  size_t n = draw(g, animals37List.size());
  // The reading order differs from the drawing order: c = 1, a = 0, n = 2 gives "Swift Coral
  // Bear".
  return std::string(adjectives36List[a]) + " " + std::string(colors39List[c]) + " " +
         std::string(animals37List[n]);
}
