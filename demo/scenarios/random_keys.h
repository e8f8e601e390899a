// The pseudo-random numbers behind the keys of entries 2, 3 and 4: results
// 0 to 32767 from the C runtime's generator, seeded with 1 so that a run
// repeats the keys of the one before, or with the time for new keys.
#ifndef TQ9WDEMO_SCENARIOS_RANDOM_KEYS_H
#define TQ9WDEMO_SCENARIOS_RANDOM_KEYS_H

namespace tq9wdemo {

constexpr int kRandomLimit = 32768;  // results are 0 to kRandomLimit - 1

void SeedRandomKeys(bool repeat_sequence);
int NextRandom();

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_RANDOM_KEYS_H
