// A rebuilt tree takes stores, deletes and searches like any other: random
// sequences on top of a rebuilt index agree with an ordered model, walks in
// both directions return the model's keys, and the checker passes along the
// way, at the end and after a reopen. The rebuilt trees differ from grown
// ones (fill below 100, a last leaf with few entries, empty nodes left
// behind), which is what this exercises.
//
// The seed is printed; TARVEX_SEED=<n> replays one.
#include <cstdlib>
#include <map>
#include <random>

#include "reindex_fixture.h"

namespace tarvex::test {
namespace {

struct Config {
  const char* name;
  uint32_t node_size;
  intptr_t fill;
  bool duplicates;
  uint32_t records;
};

const Config kConfigs[] = {
    {"node512_fill100", 512, 100, false, 3000},
    {"node512_fill50_duplicates", 512, 50, true, 3000},
    {"node1024_fill70", 1024, 70, false, 5000},
    {"node2048_fill100_duplicates", 2048, 100, true, 5000},
};

void PrintTo(const Config& config, std::ostream* out) { *out << config.name; }

class RebuiltModelTest : public ReindexTest, public ::testing::WithParamInterface<Config> {
 protected:
  void SetUp() override {
    ReindexTest::SetUp();
    const char* env = std::getenv("TARVEX_SEED");
    seed_ = env != nullptr ? uint32_t(std::strtoul(env, nullptr, 10)) : std::random_device{}();
    std::printf("[ seed     ] %s: TARVEX_SEED=%u\n", GetParam().name, seed_);
    random_.seed(seed_);
  }

  // Key data from a small alphabet, so that stores meet keys already there.
  std::string random_data() {
    std::string data(8, 'A');
    for (char& c : data) c = char('A' + random_() % 4);
    return data;
  }
  std::string random_key() {
    std::string key = random_data();
    if (GetParam().duplicates) {
      key += char(0);
      key += char(random_() % 3);
    }
    return key;
  }

  int32_t key_call(int32_t func, std::string* key, int32_t record = 0) {
    key->resize(64, '\0');
    auto pack = make_pack<AccessPack>(func);
    pack.handle = index_handle_;
    pack.record = record;
    pack.key_buffer = key->data();
    const int32_t status = call(pack);
    key->resize(length_);
    last_record_ = pack.record;
    return status;
  }

  // The index's keys by FIRST/NEXT or LAST/PREV.
  std::vector<std::string> walk(bool forward) {
    std::vector<std::string> keys;
    std::string key;
    int32_t status = key_call(forward ? FIRST_KEY_XB : LAST_KEY_XB, &key);
    while (status == 0) {
      keys.push_back(key);
      status = key_call(forward ? NEXT_KEY_XB : PREV_KEY_XB, &key);
    }
    EXPECT_EQ(model_.empty() ? TX_INDEX_EMPTY
              : forward      ? TX_END_OF_INDEX
                             : TX_TOP_OF_INDEX,
              status);
    if (!forward) std::reverse(keys.begin(), keys.end());
    return keys;
  }

  void expect_agrees() {
    std::vector<std::string> expected;
    for (const auto& [key, record] : model_) expected.push_back(key);
    EXPECT_EQ(expected, walk(true));
    EXPECT_EQ(expected, walk(false));
    EXPECT_EQ(model_.size(), icb() != nullptr ? key_count(icb()) : 0);
    EXPECT_EQ("", check());
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
  std::map<std::string, int32_t> model_;
  int32_t last_record_ = 0;
  uint32_t length_ = 0;  // the index's key length
};

TEST_P(RebuiltModelTest, StoresAndDeletesAgreeWithTheModel) {
  const Config& config = GetParam();
  create_data(8);
  std::vector<std::string> data;
  std::map<std::string, int> used;
  for (uint32_t i = 0; i < config.records; ++i) {
    // Without duplicates every record needs a key of its own.
    std::string key;
    do key = random_data() + std::to_string(i % 7);
    while (!config.duplicates && used[key.substr(0, 8)]++ > 0);
    add(key);
  }
  create_index({"KEY", 1 | (config.duplicates ? TX_KEY_DUPLICATES : 0u), config.node_size});
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_FILL, config.fill));
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_BUFFER, 1000));
  ASSERT_EQ(0, reindex());
  ASSERT_EQ("", check());
  length_ = key_length();
  const std::vector<TreeEntry> entries = tree();
  expect_same_keys(entries, built_keys(), config.duplicates);
  for (const TreeEntry& e : entries) model_[e.key] = int32_t(e.record);
  expect_agrees();

  for (int op = 1; op <= 12000 && !HasFailure(); ++op) {
    const uint32_t choice = random_() % 100;
    std::string key = random_key();
    if (choice < 45) {
      const int32_t record = int32_t(1 + random_() % config.records);
      const bool present = model_.count(key) > 0;
      ASSERT_EQ(present ? TX_KEY_EXISTS : 0, key_call(STORE_KEY_XB, &key, record)) << op;
      if (!present) model_[key] = record;
    } else if (choice < 80) {
      // Mostly keys that are there: the first at or after a random one.
      auto it = model_.lower_bound(key);
      if (it != model_.end() && random_() % 4 != 0) key = it->first;
      const bool present = model_.count(key) > 0;
      const int32_t expected = model_.empty() ? TX_INDEX_EMPTY : present ? 0 : TX_KEY_NOT_FOUND;
      ASSERT_EQ(expected, key_call(DELETE_KEY_XB, &key)) << op;
      model_.erase(key);
    } else {
      const auto it = model_.find(key);
      const int32_t expected = model_.empty()       ? TX_INDEX_EMPTY
                               : it != model_.end() ? 0
                                                    : TX_KEY_NOT_FOUND;
      ASSERT_EQ(expected, key_call(EQUAL_KEY_XB, &key)) << op;
      if (it != model_.end()) {
        EXPECT_EQ(it->second, last_record_) << op;
      }
    }
    if (op % 1500 == 0) expect_agrees();
  }
  expect_agrees();
  close_index();
  reopen_index();
  expect_agrees();
}

INSTANTIATE_TEST_SUITE_P(Configurations, RebuiltModelTest, ::testing::ValuesIn(kConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::test
