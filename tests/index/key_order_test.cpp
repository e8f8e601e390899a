// Key ordering: the built-in orders of sort ids 1 to 6, their high keys, and
// caller routines in system variables 10 to 19 with the public call form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/engine_control.h"
#include "index/btree.h"
#include "index/builtin_routines.h"
#include "index/index_test_util.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

class KeyOrderTest : public EngineTest {
 protected:
  // Creates and opens a key-only index; returns its block.
  IndexControlBlock* index_with(uint32_t flags, const uint8_t* table = nullptr) {
    const std::string name = path("i" + std::to_string(count_++) + ".ix3");
    auto pack = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
    pack.name = name.c_str();
    pack.data_handle = -1;
    pack.key_flags = flags;
    pack.collate_table = table;
    pack.node_size = 512;
    EXPECT_EQ(0, call(pack));
    int32_t handle = 0;
    EXPECT_EQ(0, open_index(name, &handle));
    return index_block(handle);
  }

  static int order(const IndexControlBlock* icb, const std::string& a, const std::string& b) {
    return compare_keys(icb, reinterpret_cast<const uint8_t*>(a.data()),
                        reinterpret_cast<const uint8_t*>(b.data()));
  }

  static std::string high(const IndexControlBlock* icb) {
    const uint8_t* key = nullptr;
    int32_t status = -1;
    high_key(icb, &key, &status);
    EXPECT_EQ(0, status);
    return key == nullptr ? "" : std::string(reinterpret_cast<const char*>(key), key_length(icb));
  }

  int count_ = 0;
};

constexpr uint32_t kDup = TX_KEY_DUPLICATES;
uint32_t flags(uint32_t sort, uint32_t length, uint32_t extra = 0) {
  return sort | length << 8 | extra;
}

TEST_F(KeyOrderTest, BuiltInOrders) {
  struct Case {
    uint32_t flags;
    std::string lower;  // orders strictly before `upper`
    std::string upper;
  } cases[] = {
      {flags(1, 5), "SMITH", "smith"},  // lower-case letters have larger codes
      {flags(1, 2), std::string("\x00\xFF", 2), std::string("\x01\x00", 2)},
      {flags(2, 5), "smith", "smitz"},
      {flags(3, 2), std::string("\x00\x80", 2), std::string("\xFF\x7F", 2)},  // -32768 < 32767
      {flags(4, 2), std::string("\xFF\x7F", 2), std::string("\x00\x80", 2)},  // 32767 < 32768
      {flags(3, 2), std::string("\xFF\xFF", 2), std::string("\x00\x00", 2)},  // -1 < 0
      {flags(5, 4), std::string("\x00\x00\x00\x80", 4), std::string("\xFF\xFF\xFF\x7F", 4)},
      {flags(6, 4), std::string("\xFF\xFF\xFF\x7F", 4), std::string("\x00\x00\x00\x80", 4)},
      {flags(6, 4), std::string("\xFF\x00\x00\x00", 4), std::string("\x00\x01\x00\x00", 4)},
      // The enumerator (big-endian) decides between equal data.
      {flags(1, 4, kDup), std::string("ab\x00\x01", 4), std::string("ab\x90\x00", 4)},
      {flags(2, 4, kDup), std::string("AB\x00\x01", 4), std::string("ab\x90\x00", 4)},
      {flags(3, 4, kDup), std::string("\x05\x00\x00\x01", 4), std::string("\x05\x00\x90\x00", 4)},
      {flags(6, 6, kDup), std::string("\x05\0\0\0\x00\xFF", 6),
       std::string("\x05\0\0\0\x01\x00", 6)},
      // Integer data first: the enumerator only breaks ties.
      {flags(5, 6, kDup), std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6),
       std::string("\0\0\0\0\0\0", 6)},
  };
  for (const Case& c : cases) {
    const IndexControlBlock* icb = index_with(c.flags);
    EXPECT_EQ(-1, order(icb, c.lower, c.upper)) << std::hex << c.flags;
    EXPECT_EQ(1, order(icb, c.upper, c.lower)) << std::hex << c.flags;
    EXPECT_EQ(0, order(icb, c.lower, c.lower)) << std::hex << c.flags;
  }
}

TEST_F(KeyOrderTest, CollationIgnoresCaseAndIntegersIgnoreTheRest) {
  EXPECT_EQ(0, order(index_with(flags(2, 5)), "smith", "SMITH"));
  EXPECT_EQ(0, order(index_with(flags(2, 4, kDup)), std::string("Ab\x00\x07", 4),
                     std::string("aB\x00\x07", 4)));
  // Without the duplicates flag only the integer is compared.
  EXPECT_EQ(0, order(index_with(flags(3, 4)), std::string("\x01\x00zz", 4),
                     std::string("\x01\x00yy", 4)));
  EXPECT_EQ(0, order(index_with(flags(5, 6)), std::string("\x01\0\0\0zz", 6),
                     std::string("\x01\0\0\0yy", 6)));
}

TEST_F(KeyOrderTest, HighKeysOfTheBuiltInOrders) {
  const std::string ones(64, '\xFF');
  EXPECT_EQ(ones.substr(0, 8), high(index_with(flags(1, 8))));
  EXPECT_EQ(ones.substr(0, 2), high(index_with(flags(4, 2))));
  EXPECT_EQ(ones.substr(0, 6), high(index_with(flags(6, 6, kDup))));
  EXPECT_EQ(std::string("\xFF\x7F\xFF\xFF", 4), high(index_with(flags(3, 4, kDup))));
  EXPECT_EQ(std::string("\xFF\xFF\xFF\x7F\xFF\xFF", 6), high(index_with(flags(5, 6, kDup))));
  EXPECT_EQ(ones.substr(0, 5), high(index_with(flags(2, 5))));  // 437's map keeps 0xFF

  // A table whose 0xFF weighs less: the highest-weighing character (the
  // highest code among equals) fills the data, then the largest enumerator.
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i / 2);
  table[0x41] = 0xF0;
  table[0x42] = 0xF0;
  EXPECT_EQ("BBBB\xFF\xFF", high(index_with(flags(2, 6, kDup), table)));
  const IndexControlBlock* plain = index_with(flags(2, 5), table);
  EXPECT_EQ("BBBBB", high(plain));
  EXPECT_EQ(-1, order(plain, "zzzzz", high(plain)));
  EXPECT_EQ(0, order(plain, "ABABA", high(plain)));  // equal weights: the same key
}

TEST_F(KeyOrderTest, EveryKeyOrdersBeforeTheHighKey) {
  for (uint32_t sort = 1; sort <= 6; ++sort) {
    const IndexControlBlock* icb = index_with(flags(sort, 6, kDup));
    const std::string top = high(icb);
    for (const std::string& key :
         {std::string(6, '\0'), std::string("\xFF\x7F\xFF\x7F\xFF\xFE", 6),
          std::string("\xFF\xFF\xFF\x7F\xFF\xFE", 6), std::string("zzzz\xFF\xFE", 6)}) {
      EXPECT_EQ(-1, order(icb, key, top)) << "sort " << sort;
    }
  }
}

TEST_F(KeyOrderTest, ShortKeysNeverReadPastTheirLength) {
  // A key-only index may declare fewer bytes than its integer: bytes decide.
  const IndexControlBlock* icb = index_with(flags(5, 1));
  EXPECT_EQ(-1, order(icb, "\x01", "\x02"));
  EXPECT_EQ(0, builtin_compare(5, icb, reinterpret_cast<const uint8_t*>("a"),
                               reinterpret_cast<const uint8_t*>("b"), 0));
}

// The byte order answers the difference of the first differing bytes (the
// public routine hands it to callers), at every length and every position,
// the words it compares several bytes at a time included; a descent's own
// comparison gives its sign.
TEST_F(KeyOrderTest, ByteOrderAnswersTheFirstDifferenceAtEveryPosition) {
  for (uint32_t length = 1; length <= 64; ++length) {
    for (uint32_t at = 0; at < length; ++at) {
      std::string a(length, '\x80'), b(length, '\x80');
      a[at] = '\x10';
      b[at] = '\xF0';
      if (at + 1 < length) a[length - 1] = '\xFF';  // a later difference must not count
      const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
      const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
      ASSERT_EQ(0x10 - 0xF0, builtin_compare(1, nullptr, pa, pb, length)) << length << " " << at;
      ASSERT_EQ(0xF0 - 0x10, builtin_compare(1, nullptr, pb, pa, length)) << length << " " << at;
      // The descent's own comparison (words of 8, 4, 2 and 1 bytes) agrees.
      ASSERT_EQ(-1, key_byte_order(pa, pb, length)) << length << " " << at;
      ASSERT_EQ(1, key_byte_order(pb, pa, length)) << length << " " << at;
    }
    const std::string same(length, 'k');
    const auto* p = reinterpret_cast<const uint8_t*>(same.data());
    ASSERT_EQ(0, builtin_compare(1, nullptr, p, p, length)) << length;
    ASSERT_EQ(0, key_byte_order(p, p, length)) << length;
  }
}

// A caller's routine: decimal text, records its arguments.
struct Seen {
  uint32_t length = 0;
  int32_t handle = 0;
  int calls = 0;
} g_seen;
const char kCallerHigh[] = "9999\xFF\xFF";

intptr_t numeric_compare(const void* a, const void* b, uint32_t length, int32_t handle) {
  ++g_seen.calls;
  g_seen.length = length;
  g_seen.handle = handle;
  if (a == nullptr && b == nullptr) return reinterpret_cast<intptr_t>(kCallerHigh);
  const int x = std::stoi(std::string(static_cast<const char*>(a), 4));
  const int y = std::stoi(std::string(static_cast<const char*>(b), 4));
  return x < y ? -1000 : x > y ? 1000 : 0;
}

TEST_F(KeyOrderTest, CallerRoutineGetsThePublicArguments) {
  ASSERT_EQ(0, set_sysvar(12, reinterpret_cast<intptr_t>(&numeric_compare)));
  IndexControlBlock* icb = index_with(flags(12, 6, kDup));
  g_seen = {};
  EXPECT_EQ(0, compare_routine_ready(icb));
  EXPECT_EQ(-1, order(icb, std::string("  90\0\0", 6),
                      std::string("1000\0\0", 6)));  // sign only, from -1000
  EXPECT_EQ(6u, g_seen.length);
  EXPECT_EQ(icb->handle, g_seen.handle);
  EXPECT_EQ(std::string(kCallerHigh, 6), high(icb));

  // Item 12 serves sort id 12 only; an empty item is 8533 for its callers.
  IndexControlBlock* other = index_with(flags(13, 6));
  EXPECT_EQ(TX_BAD_SORT_FUNCTION, compare_routine_ready(other));
  const uint8_t* key = nullptr;
  int32_t status = 0;
  high_key(other, &key, &status);
  EXPECT_EQ(TX_BAD_SORT_FUNCTION, status);
  EXPECT_EQ(nullptr, key);
  EXPECT_EQ(TX_BAD_SORT_FUNCTION, compare_routine_ready(index_with(flags(0, 6))));
}

intptr_t always_after(const void*, const void*, uint32_t, int32_t) { return 1; }

// Compares as numeric_compare, and puts a routine of another order into its
// own system variable, as a host changing settings from a callback might.
intptr_t numeric_then_replaced(const void* a, const void* b, uint32_t length, int32_t handle) {
  intptr_t other = reinterpret_cast<intptr_t>(&always_after);
  gate::exchange_sysvar(12, &other);
  return numeric_compare(a, b, length, handle);
}

// The routine is looked up once per descent: every comparison of one search
// orders keys the same way, whatever the system variable holds meanwhile.
TEST_F(KeyOrderTest, ADescentKeepsTheRoutineItStartedWith) {
  ASSERT_EQ(0, set_sysvar(12, reinterpret_cast<intptr_t>(&numeric_compare)));
  IndexControlBlock* icb = index_with(flags(12, 4));
  for (uint32_t i = 0; i < 300; ++i) {  // several levels of 512-byte nodes
    char key[8];
    std::snprintf(key, sizeof key, "%04u", i);
    ASSERT_EQ(0, store_key(icb, reinterpret_cast<const uint8_t*>(key), i + 1));
  }
  intptr_t routine = reinterpret_cast<intptr_t>(&numeric_then_replaced);
  gate::exchange_sysvar(12, &routine);
  uint32_t record = 0;
  EXPECT_EQ(0, equal_key(icb, reinterpret_cast<const uint8_t*>("0150"), &record));
  EXPECT_EQ(151u, record);
}

TEST_F(KeyOrderTest, BuiltInRoutineServesHostsThroughTheHandle) {
  // System variables 1 to 6 hold the built-in in its public form; a host
  // calling it directly gets the order of the index the handle names.
  const intptr_t builtin = query_sysvar(2);
  ASSERT_NE(0, builtin);
  for (int item = 1; item <= 6; ++item) EXPECT_EQ(builtin, query_sysvar(item));
  const IndexControlBlock* icb = index_with(flags(2, 5));
  auto routine = reinterpret_cast<TxCompareFn>(builtin);
  EXPECT_EQ(0, routine("smith", "SMITH", 5, icb->handle));
  EXPECT_GT(routine("smith", "SMITH", 5, 0), 0);  // no index: bytes
  const uint8_t* high = reinterpret_cast<const uint8_t*>(routine(nullptr, nullptr, 5, icb->handle));
  EXPECT_EQ(std::string(5, '\xFF'), std::string(reinterpret_cast<const char*>(high), 5));
}

}  // namespace
}  // namespace tarvex::test
