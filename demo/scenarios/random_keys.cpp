/*
 * Seeds the C runtime generator with 1 or the clock, and keeps each draw below kRandomLimit.
 */
#include "scenarios/random_keys.h"

#include <cstdlib>
#include <ctime>

namespace tq9wdemo {

void SeedRandomKeys(bool repeat_sequence) {
  std::srand(repeat_sequence ? 1u : static_cast<unsigned>(std::time(nullptr)));
}

int NextRandom() { return std::rand() % kRandomLimit; }

}  // namespace tq9wdemo
