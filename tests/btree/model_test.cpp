// The B-tree against an ordered model under long random sequences of stores,
// deletes, searches and walks in both directions, over node sizes, key
// lengths, sort ids, the duplicates flag and the no-merge flag. The checker
// runs every few hundred operations, at the end, and after a reopen.
//
// The seed is printed; TARVEX_SEED=<n> replays one.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>

#include "btree_fixture.h"
#include "index/btree.h"
#include "index/ix3_format.h"

namespace tarvex::test {
namespace {

// Sort id under which SetUp registers caller_compare through set_sysvar; Order::compare reaches it
// only through its default branch.
constexpr uint32_t kCallerSort = 12;

// One parameter set; operations is the length of the first random run, and a fifth of it runs
// again after the reopen.
struct ModelConfig {
  const char* name;
  uint32_t node_size;
  uint32_t key_length;
  uint32_t sort_id;
  bool duplicates;
  bool no_merge;
  int operations;
};

// The caller-supplied order of these tests: key data descending, the
// enumerator (with duplicates) ascending. It also checks the arguments the
// engine hands it.
bool g_caller_duplicates = false;
// Length the engine must pass to caller_compare; a call with another length or with handle 0 adds
// to g_caller_bad_calls, which the test requires to end at zero.
uint32_t g_caller_length = 0;
int g_caller_bad_calls = 0;
// Answer to a call with two null pointers. SetUp zeroes it and, with duplicates, sets the last two
// bytes to 0xFF: under descending data and ascending enumerators, zero data with enumerator 0xFFFF
// is the highest key.
uint8_t g_caller_high[64];

// Data compares as memcmp(b, a), so it is descending: with a = "b" and b = "a" the result is
// negative, and "b" sorts first. The raw memcmp value is returned, not a sign.
intptr_t caller_compare(const void* a, const void* b, uint32_t length, int32_t handle) {
  if (handle == 0 || length != g_caller_length) ++g_caller_bad_calls;
  if (a == nullptr && b == nullptr) return reinterpret_cast<intptr_t>(g_caller_high);
  // With duplicates, the last two bytes are the enumerator and are left out of the data
  // comparison.
  const uint32_t data = g_caller_duplicates ? length - 2 : length;
  const int order = std::memcmp(b, a, data);
  if (order != 0 || !g_caller_duplicates) return order;
  return std::memcmp(static_cast<const uint8_t*>(a) + data, static_cast<const uint8_t*>(b) + data,
                     2);
}

// The model's own statement of each order.
struct Order {
  // These three are copied from the config in SetUp, and table from the open index's collate
  // table, before any key reaches the model.
  uint32_t sort_id;
  uint32_t length;
  bool duplicates;
  uint8_t table[256];

  static int sign(int64_t v) { return (v > 0) - (v < 0); }
  // Reads the two enumerator bytes as a big-endian unsigned value, so 0x00 0x03 sorts after 0x00
  // 0x01.
  static int enumerators(const uint8_t* a, const uint8_t* b) {
    return sign(int64_t(ix3::load_u16be(a)) - ix3::load_u16be(b));
  }
  int compare(const std::string& x, const std::string& y) const {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(x.data());
    const uint8_t* b = reinterpret_cast<const uint8_t*>(y.data());
    // Sort 1 compares all bytes, enumerator included. Sort 2 compares data through table, then the
    // enumerator. Sorts 3 and 5 compare the first 2 or 4 bytes as a signed little-endian number,
    // so with no duplicates keys equal in that number but differing in later bytes compare equal.
    switch (sort_id) {
      case 1:
        return sign(std::memcmp(a, b, length));
      case 2: {
        const uint32_t data = duplicates ? length - 2 : length;
        for (uint32_t i = 0; i < data; ++i) {
          if (table[a[i]] != table[b[i]]) return sign(int(table[a[i]]) - table[b[i]]);
        }
        return duplicates ? enumerators(a + data, b + data) : 0;
      }
      case 3:
      case 5: {
        const uint32_t width = sort_id == 3 ? 2 : 4;
        // Example for sort 3: bytes 0xFF 0xFF load as -1 and sort before 0x01 0x00, which loads as
        // 1.
        const int64_t va = width == 2 ? int16_t(ix3::load_u16le(a)) : int32_t(ix3::load_u32le(a));
        const int64_t vb = width == 2 ? int16_t(ix3::load_u16le(b)) : int32_t(ix3::load_u32le(b));
        if (va != vb || !duplicates) return sign(va - vb);
        return enumerators(a + width, b + width);
      }
      default:
        // Handle 1 is passed because a zero handle counts as a bad call; the length equals
        // g_caller_length.
        return sign(caller_compare(a, b, length, 1));
    }
  }
};

// Lets gtest print a parameter by its name.
void PrintTo(const ModelConfig& config, std::ostream* out) { *out << config.name; }

// Map comparator over Order, so the map treats as one key any keys the index's order calls equal,
// such as collated case variants.
struct Less {
  const Order* order;
  bool operator()(const std::string& a, const std::string& b) const {
    return order->compare(a, b) < 0;
  }
};

// Where the model's cursor stands: nowhere (before the first key), on a key,
// or in the gap before the first key not below `key` (no key: after the end).
struct ModelCursor {
  // kGap with no key means after the last key.
  enum Kind { kNone, kOn, kGap } kind = kNone;
  std::optional<std::string> key;
};

class ModelTest : public BtreeTest, public ::testing::WithParamInterface<ModelConfig> {
 protected:
  using Model = std::map<std::string, int32_t, Less>;

  void SetUp() override {
    BtreeTest::SetUp();
    const ModelConfig& config = GetParam();
    const char* env = std::getenv("TARVEX_SEED");
    // The seed comes from TARVEX_SEED when set and is printed either way, so a failing run can be
    // replayed.
    seed_ = env != nullptr ? uint32_t(std::strtoul(env, nullptr, 10)) : std::random_device{}();
    std::printf("[ seed     ] %s: TARVEX_SEED=%u\n", config.name, seed_);
    random_.seed(seed_);
    // The caller-order globals are reset before the index is opened, so any comparison the engine
    // makes already sees this config's length, duplicates flag and high key.
    if (config.sort_id == kCallerSort) {
      g_caller_duplicates = config.duplicates;
      g_caller_length = config.key_length;
      g_caller_bad_calls = 0;
      std::memset(g_caller_high, 0, sizeof g_caller_high);
      if (config.duplicates) std::memset(g_caller_high + config.key_length - 2, 0xFF, 2);
      ASSERT_EQ(0, set_sysvar(kCallerSort, reinterpret_cast<intptr_t>(&caller_compare)));
    }
    open_new(IndexShape{config.node_size, config.key_length, config.sort_id, config.duplicates});
    order_.sort_id = config.sort_id;
    order_.length = config.key_length;
    order_.duplicates = config.duplicates;
    // Sort 2 in the model must collate exactly as the index does, so the model uses the index's
    // own table.
    std::memcpy(order_.table, collate_table(icb()), 256);
    make_pool();
    // The flag lives in the open index's header state, so the test sets it again after the reopen.
    set_no_merge();
  }

  void set_no_merge() {
    // Has an effect only for configs with no_merge.
    if (GetParam().no_merge) icb()->head.state_flags |= kStateNoMerge;
  }

  uint32_t data_length() const {
    return GetParam().duplicates ? GetParam().key_length - 2 : GetParam().key_length;
  }

  // Key data to draw from: few enough that stores meet stored keys and
  // deletions find them, many enough for trees of several levels.
  void make_pool() {
    const ModelConfig& c = GetParam();
    const uint32_t data = data_length();
    // One-byte data uses all 256 byte values once each. Longer data draws 2500 keys, and equal
    // draws are possible.
    const size_t size = data == 1 ? 256 : 2500;
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> letter(0, 5);
    std::uniform_int_distribution<int> number(-3000, 3000);
    for (size_t i = 0; i < size; ++i) {
      std::string k(data, '\0');
      if (data == 1) {
        k[0] = char(i);
      } else if (c.sort_id == 3 || c.sort_id == 5) {
        // The value in -3000..3000 fits in 16 bits. Example: v = -2 puts 0xFE 0xFF in the first
        // two bytes, and for sort 5 also 0xFF 0xFF in the next two; the later bytes stay random.
        const int32_t v = number(random_);
        for (uint32_t b = 0; b < data; ++b) k[b] = char(byte(random_));
        k[0] = char(v);
        k[1] = char(v >> 8);
        if (c.sort_id == 5) {
          k[2] = char(v >> 16);
          k[3] = char(v >> 24);
        }
      } else {
        // Short runs of a few letters in both cases, so that collation meets
        // equal keys of different bytes; the rest of a long key varies little.
        const uint32_t varied = std::min<uint32_t>(data, 6);
        for (uint32_t b = 0; b < data; ++b) {
          k[b] = b < varied ? char("aAbBcC"[letter(random_)]) : char('x' + (b % 3));
        }
        // Every third key outside sort 2 gets a random first byte, spreading keys over the whole
        // byte range.
        if (c.sort_id != 2 && i % 3 == 0) k[0] = char(byte(random_));
      }
      pool_.push_back(k);
    }
  }

  std::string random_data() {
    return pool_[std::uniform_int_distribution<size_t>(0, pool_.size() - 1)(random_)];
  }
  // A full key: data plus, with duplicates, a small enumerator.
  std::string random_key() {
    std::string k = random_data();
    if (GetParam().duplicates) {
      // Enumerators 0..3 are written big-endian as a zero byte then e, matching
      // Order::enumerators.
      const int e = std::uniform_int_distribution<int>(0, 3)(random_);
      k += char(0);
      k += char(e);
    }
    return k;
  }
  // Records start at 1, so a record of 0 can only mean there is no current key.
  int32_t random_record() { return std::uniform_int_distribution<int32_t>(1, 1 << 30)(random_); }

  // The key CURRENT_KEY_XB answers with when there is no current key.
  std::string zeros() const { return std::string(GetParam().key_length, '\0'); }

  // ---- operations, each checked against the model ----

  void do_store() {
    const std::string k = random_key();
    const int32_t record = random_record();
    auto found = model_->find(k);
    const int32_t status = store(k, record);
    // An existing key is refused, and the cursor stands on the stored key, which under collation
    // may differ in bytes from k; current_ is left unchanged.
    if (found != model_->end()) {
      ASSERT_EQ(TX_KEY_EXISTS, status);
      cursor_ = {ModelCursor::kOn, found->first};
      return;
    }
    ASSERT_EQ(0, status);
    model_->emplace(k, record);
    cursor_ = {ModelCursor::kOn, k};
    current_ = {k, record};
  }

  // The duplicate enumeration: data with enumerator 0.
  void do_store_enumerated() {
    // The engine rewrites the last two bytes of k with the enumerator it chooses.
    std::string k = random_data() + std::string(2, '\0');
    const int32_t record = random_record();
    std::string expected = k;
    int32_t expected_status = 0;
    // Only when data with enumerator 0 is stored does the engine pick a higher one. Entries with
    // this data lie between k and top, so the entry before lower_bound(top) holds the highest
    // stored enumerator. Example: stored 0, 1 and 3 give expected 4; a stored 0xFFFF gives
    // TX_ENUMERATOR_EXHAUSTED.
    if (model_->count(k) != 0) {
      std::string top = k;
      top[top.size() - 2] = char(0xFF);
      top[top.size() - 1] = char(0xFF);
      auto above = model_->lower_bound(top);
      if (above != model_->end() && order_.compare(above->first, top) == 0) {
        expected_status = TX_ENUMERATOR_EXHAUSTED;
      } else {
        const std::string& highest = std::prev(above)->first;
        const uint16_t next = uint16_t(
            ix3::load_u16be(reinterpret_cast<const uint8_t*>(highest.data()) + k.size() - 2) + 1);
        expected[k.size() - 2] = char(next >> 8);
        expected[k.size() - 1] = char(next);
      }
    }
    const int32_t status =
        store_key_enumerated(icb(), reinterpret_cast<uint8_t*>(k.data()), uint32_t(record));
    ASSERT_EQ(expected_status, status);
    if (status != 0) return;
    ASSERT_EQ(expected, k);
    // The chosen key must be new to the model.
    ASSERT_TRUE(model_->emplace(k, record).second);
    cursor_ = {ModelCursor::kOn, k};
    current_ = {k, record};
  }

  void do_delete(bool present) {
    std::string k = random_key();
    // A present delete picks a stored key uniformly; otherwise a random key, which may be absent.
    if (present && !model_->empty()) {
      auto it = model_->begin();
      std::advance(it, std::uniform_int_distribution<size_t>(0, model_->size() - 1)(random_));
      k = it->first;
    }
    const bool stored = model_->count(k) != 0;
    const int32_t status = remove(k);
    // On an empty index the answer is TX_INDEX_EMPTY, whether or not the key was drawn from the
    // model.
    if (model_->empty()) {
      ASSERT_EQ(TX_INDEX_EMPTY, status);
      return;
    }
    if (!stored) {
      ASSERT_EQ(TX_KEY_NOT_FOUND, status);
      cursor_ = {ModelCursor::kGap, k};
      return;
    }
    ASSERT_EQ(0, status);
    auto it = model_->find(k);
    auto after = std::next(it);
    // The follower is copied before erase, because erasing invalidates the iterators.
    const std::optional<std::pair<std::string, int32_t>> follower =
        after == model_->end() ? std::nullopt : std::optional(*after);
    model_->erase(it);
    if (model_->empty()) {
      cursor_ = {};
      current_ = {zeros(), 0};
    } else {
      cursor_ = {ModelCursor::kGap, k};
      // The current key is the key after it when that one shares its node.
      KeyResult current = key_code(CURRENT_KEY_XB);
      // A zero key with record 0 means the engine kept no current key; otherwise it must be the
      // deleted key's follower.
      if (current.key == zeros() && current.record == 0) {
        current_ = {zeros(), 0};
      } else {
        ASSERT_TRUE(follower.has_value());
        ASSERT_EQ(follower->first, current.key);
        ASSERT_EQ(follower->second, current.record);
        current_ = *follower;
      }
    }
  }

  void do_equal() {
    const std::string k = random_key();
    KeyResult r = key_code(EQUAL_KEY_XB, k);
    if (model_->empty()) return expect_empty(r);
    auto it = model_->find(k);
    // A miss leaves the cursor in the gap before k and does not change current_.
    if (it == model_->end()) {
      ASSERT_EQ(TX_KEY_NOT_FOUND, r.status);
      cursor_ = {ModelCursor::kGap, k};
      return;
    }
    ASSERT_EQ(0, r.status);
    ASSERT_EQ(it->second, r.record);
    cursor_ = {ModelCursor::kOn, it->first};
    current_ = *it;
  }

  void expect_empty(const KeyResult& r) {
    ASSERT_EQ(TX_INDEX_EMPTY, r.status);
    cursor_ = {};
    current_ = {zeros(), 0};
  }

  void expect_on(const KeyResult& r, Model::const_iterator it) {
    ASSERT_EQ(0, r.status);
    ASSERT_EQ(it->first, r.key);
    ASSERT_EQ(it->second, r.record);
    cursor_ = {ModelCursor::kOn, it->first};
    current_ = *it;
  }

  void do_step(bool forward) {
    KeyResult r = key_code(forward ? NEXT_KEY_XB : PREV_KEY_XB);
    if (model_->empty()) return expect_empty(r);
    Model::const_iterator it;
    // Example with keys 10, 20, 30: a gap at 25 gives lower_bound 30, so NEXT answers 30 and PREV
    // answers prev, 20. On 20, NEXT takes upper_bound, 30, and PREV takes the entry before
    // lower_bound, 10.
    switch (cursor_.kind) {
      case ModelCursor::kNone:
        it = forward ? model_->begin() : model_->end();
        break;
      case ModelCursor::kOn:
        it = forward ? model_->upper_bound(*cursor_.key) : model_->lower_bound(*cursor_.key);
        break;
      case ModelCursor::kGap:
        it = cursor_.key ? model_->lower_bound(*cursor_.key) : model_->end();
        break;
    }
    if (forward) {
      if (it == model_->end()) {
        ASSERT_EQ(TX_END_OF_INDEX, r.status);
        // A keyless gap makes a following PREV answer the last key, as prev(end()).
        cursor_ = {ModelCursor::kGap, std::nullopt};
        return;
      }
      return expect_on(r, it);
    }
    const bool at_top = cursor_.kind == ModelCursor::kNone || it == model_->begin();
    if (at_top) {
      ASSERT_EQ(TX_TOP_OF_INDEX, r.status);
      // From kNone a following NEXT answers the first key; current_ stays as it was after the top
      // or end status.
      cursor_ = {};
      return;
    }
    expect_on(r, std::prev(it));
  }

  void do_first_or_last(bool first) {
    KeyResult r = key_code(first ? FIRST_KEY_XB : LAST_KEY_XB);
    if (model_->empty()) return expect_empty(r);
    expect_on(r, first ? model_->begin() : std::prev(model_->end()));
  }

  void do_current() {
    KeyResult r = key_code(CURRENT_KEY_XB);
    // CURRENT_KEY_XB answers 0 even when there is no current key, giving zeros and record 0.
    ASSERT_EQ(0, r.status);
    ASSERT_EQ(current_.first, r.key);
    ASSERT_EQ(current_.second, r.record);
  }

  // Both full walks agree with the model.
  void full_walks() {
    std::vector<std::string> forward, backward;
    for (KeyResult r = key_code(FIRST_KEY_XB); r.status == 0; r = key_code(NEXT_KEY_XB)) {
      forward.push_back(r.key);
      // This bound stops a walk that never ends.
      ASSERT_LE(forward.size(), model_->size());
    }
    for (KeyResult r = key_code(LAST_KEY_XB); r.status == 0; r = key_code(PREV_KEY_XB)) {
      backward.push_back(r.key);
      ASSERT_LE(backward.size(), model_->size());
    }
    std::vector<std::string> expected;
    for (const auto& [k, record] : *model_) expected.push_back(k);
    ASSERT_EQ(expected, forward);
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(expected, backward);
    cursor_ = {};  // the backward walk ends at the top
    current_ = {zeros(), 0};
    // The last key the backward walk returned is the first key, and it stays current after the top
    // status.
    if (!model_->empty()) current_ = *model_->begin();
  }

  void run_operations(int count) {
    std::uniform_int_distribution<int> pick(0, 99);
    for (int i = 0; i < count; ++i) {
      // Phases of growth and shrinkage, so that splits and merges both happen
      // at every size.
      const bool growing = (i / 3000) % 2 == 0;
      const int p = pick(random_);
      const int store_share = growing ? 45 : 20;
      if (p < store_share) {
        // With duplicates, even p values use the enumerated store.
        if (GetParam().duplicates && p % 2 == 0) {
          ASSERT_NO_FATAL_FAILURE(do_store_enumerated());
        } else {
          ASSERT_NO_FATAL_FAILURE(do_store());
        }
      } else if (p < store_share + 25) {
        ASSERT_NO_FATAL_FAILURE(do_delete(p % 5 != 0));
      } else if (p < 80) {
        ASSERT_NO_FATAL_FAILURE(do_equal());
      } else if (p < 97) {
        const int steps = std::uniform_int_distribution<int>(1, 40)(random_);
        for (int s = 0; s < steps; ++s) ASSERT_NO_FATAL_FAILURE(do_step(pick(random_) < 50));
      } else if (p < 99) {
        ASSERT_NO_FATAL_FAILURE(do_first_or_last(p == 97));
      } else {
        ASSERT_NO_FATAL_FAILURE(do_current());
      }
      // Every 300th operation runs the checker and compares the engine's key count with the model
      // size.
      if (i % 300 == 299) {
        ASSERT_EQ("", check()) << "after operation " << i;
        ASSERT_EQ(model_->size(), key_count(icb()));
      }
    }
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
  Order order_{};
  std::vector<std::string> pool_;
  // The comparator holds a pointer to order_, which SetUp fills in later; compare reads it at each
  // call, so order_ must outlive the model.
  std::unique_ptr<Model> model_ = std::make_unique<Model>(Less{&order_});
  ModelCursor cursor_;
  // The key and record CURRENT_KEY_XB is expected to answer.
  std::pair<std::string, int32_t> current_;
};

TEST_P(ModelTest, AgreesWithTheModel) {
  // A new index has no current key.
  current_ = {zeros(), 0};
  ASSERT_NO_FATAL_FAILURE(run_operations(GetParam().operations));
  ASSERT_EQ("", check());
  ASSERT_NO_FATAL_FAILURE(full_walks());

  close_index();
  reopen();
  set_no_merge();
  // A freshly opened index has no position, which the model's kNone matches.
  cursor_ = {};
  ASSERT_EQ("", check());
  ASSERT_EQ(model_->size(), key_count(icb()));
  ASSERT_NO_FATAL_FAILURE(full_walks());
  ASSERT_NO_FATAL_FAILURE(run_operations(GetParam().operations / 5));

  // Empty it in random order: the root goes back to 0 and every node that
  // ever held keys is on the free list.
  std::vector<std::string> keys;
  for (const auto& [k, record] : *model_) keys.push_back(k);
  // Shuffling with the seeded generator keeps the deletion order replayable.
  std::shuffle(keys.begin(), keys.end(), random_);
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(0, remove(keys[i]));
    if (i % 250 == 0) {
      ASSERT_EQ("", check());
    }
  }
  model_->clear();
  EXPECT_EQ(0u, root_node(icb()));
  // Every node numbered below next_node must be back on the free list.
  EXPECT_EQ(next_node(icb()) - 1, free_list().size());
  EXPECT_EQ("", check());
  EXPECT_EQ(0, g_caller_bad_calls);
}

// Every node size, key length and sort id appears with several partners,
// with and without duplicates and the no-merge flag.
const ModelConfig kConfigs[] = {
    {"bytes_512_8", 512, 8, 1, false, false, 24000},
    {"bytes_512_64_nomerge", 512, 64, 1, false, true, 10000},
    {"bytes_1024_1", 1024, 1, 1, false, false, 12000},
    {"bytes_2048_8_dup", 2048, 8, 1, true, false, 20000},
    {"bytes_1024_8_dup_nomerge", 1024, 8, 1, true, true, 20000},
    {"collate_512_8_dup_nomerge", 512, 8, 2, true, true, 20000},
    {"collate_1024_64", 1024, 64, 2, false, false, 14000},
    {"collate_2048_1_nomerge", 2048, 1, 2, false, true, 10000},
    {"collate_512_64_dup", 512, 64, 2, true, false, 10000},
    {"signed16_512_4_dup", 512, 4, 3, true, false, 20000},
    {"signed16_1024_8_nomerge", 1024, 8, 3, false, true, 20000},
    {"signed32_512_6_dup_nomerge", 512, 6, 5, true, true, 20000},
    {"signed32_2048_64", 2048, 64, 5, false, false, 14000},
    {"caller_512_8_dup", 512, 8, kCallerSort, true, false, 20000},
    {"caller_1024_64_nomerge", 1024, 64, kCallerSort, false, true, 14000},
    {"caller_2048_1", 2048, 1, kCallerSort, false, false, 10000},
};

INSTANTIATE_TEST_SUITE_P(Configurations, ModelTest, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<ModelConfig>& info) {
                           // Each instance is named after its config.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarvex::test
