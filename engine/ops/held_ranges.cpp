/*
 * Finds which bytes of a range change lock mode between two lock states and hands only those to
 * the lock service. The range is cut at every held range's edges, so no piece has an edge inside
 * it. mode_at reads each piece's mode at its first byte, and neighbouring pieces with the same
 * change are merged into stretches. When the service refuses a stretch, the earlier stretches are
 * undone in reverse order.
 */
#include "ops/held_ranges.h"

#include <algorithm>

#include "platform/services.h"

namespace tarvex {
namespace {

// Every held range, the one added and the whole file give two bounds each.
constexpr uint32_t kMaxBounds = 2 * (kMaxHeldRanges + 2);

// The strongest of the whole-file mode and of every range covering the byte; std::max works
// because none < shared < exclusive numerically.
uint8_t mode_at(const HeldRanges& ranges, const LockState& state, uint64_t byte) {
  uint8_t mode = state.whole;
  auto covers = [byte](const HeldRange& r) {
    return byte >= r.offset && byte < uint64_t(r.offset) + r.length;
  };
  for (uint32_t i = 0; i < ranges.count; ++i) {
    if (int(i) != state.left_out && covers(ranges.entries[i])) {
      mode = std::max(mode, ranges.entries[i].mode);
    }
  }
  if (state.added != nullptr && covers(*state.added)) mode = std::max(mode, state.added->mode);
  return mode;
}

// A run of bytes [begin, end) that all move from mode `from` to mode `to`.
struct Stretch {
  uint64_t begin;
  uint64_t end;
  uint8_t from;
  uint8_t to;
};

}  // namespace

uint32_t lock_service_mode(uint8_t from, uint8_t to) {
  if (to == kLockNone) return TX_LOCK_UNLOCK;
  // For example, shared to exclusive gives the relock bit alone, and none to shared gives the
  // shared bit alone.
  return (to == kLockShared ? TX_LOCK_SHARED : 0u) | (from != kLockNone ? TX_LOCK_RELOCK : 0u);
}

int32_t change_locks(int32_t handle, const HeldRanges& ranges, const LockState& from,
                     const LockState& to, uint32_t offset, uint64_t length) {
  const uint64_t begin = offset;
  const uint64_t end = begin + length;
  uint64_t bounds[kMaxBounds];
  uint32_t count = 0;
  bounds[count++] = begin;
  bounds[count++] = end;
  auto add_bounds = [&](const HeldRange& r) {
    for (uint64_t b : {uint64_t(r.offset), uint64_t(r.offset) + r.length}) {
      if (b > begin && b < end) bounds[count++] = b;
    }
  };
  for (uint32_t i = 0; i < ranges.count; ++i) add_bounds(ranges.entries[i]);
  for (const LockState* state : {&from, &to}) {
    if (state->added != nullptr) add_bounds(*state->added);
  }
  // Sorting and dropping duplicate bounds leaves pieces with no range edge inside, so the mode of
  // one byte holds for the whole piece.
  std::sort(bounds, bounds + count);
  count = uint32_t(std::unique(bounds, bounds + count) - bounds);

  // Neighbouring pieces with the same change become one stretch, one call.
  Stretch stretches[kMaxBounds];
  uint32_t stretch_count = 0;
  for (uint32_t i = 0; i + 1 < count; ++i) {
    const uint8_t a = mode_at(ranges, from, bounds[i]);
    const uint8_t b = mode_at(ranges, to, bounds[i]);
    if (a == b) continue;
    // Example: range [10,20) shared, whole file none to exclusive over [0,100). The pieces [0,10),
    // [10,20) and [20,100) make three stretches, because the middle one starts from shared.
    Stretch& last = stretches[stretch_count == 0 ? 0 : stretch_count - 1];
    if (stretch_count > 0 && last.end == bounds[i] && last.from == a && last.to == b) {
      last.end = bounds[i + 1];
    } else {
      stretches[stretch_count++] = {bounds[i], bounds[i + 1], a, b};
    }
  }

  for (uint32_t i = 0; i < stretch_count; ++i) {
    const Stretch& s = stretches[i];
    const int32_t status = os::lock(handle, lock_service_mode(s.from, s.to), uint32_t(s.begin),
                                    uint32_t(s.end - s.begin));
    if (status == 0) continue;
    // The refusal wins; the stretches already changed go back as they were.
    while (i-- > 0) {
      const Stretch& back = stretches[i];
      (void)os::lock(handle, lock_service_mode(back.to, back.from), uint32_t(back.begin),
                     uint32_t(back.end - back.begin));
    }
    return status;
  }
  return 0;
}

}  // namespace tarvex
