// Seed inputs: small valid files made by the engine itself, with the control
// bytes each runner reads first, and expressions of the key grammar.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runners/fuzz_inputs.h"
#include "runners/scratch_files.h"

namespace tarvex::fuzz {
namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixed table at `path` holding `records` records; handle out (open).
int32_t table_with_records(const std::string& path, bool with_memo, uint32_t records,
                           int32_t* handle) {
  // Removing the file first makes ensure_fixed_table create a new table instead of returning 0 for
  // the old one.
  remove_file(path);
  if (int32_t status = ensure_fixed_table(path, with_memo)) return status;
  if (int32_t status = open_data(path, handle)) return status;
  for (uint32_t n = 0; n < records; ++n) {
    std::string record = fixed_record(n);
    AccessPack add{};
    add.func = ADD_RECORD_XB;
    add.handle = *handle;
    // Each record string lives until its ADD_RECORD_XB call returns, which is as long as the
    // engine needs the buffer.
    add.record_buffer = record.data();
    if (int32_t status = CallGate(&add)) return status;
  }
  return 0;
}

std::vector<std::string> dbf_seeds(const std::string& dir) {
  std::vector<std::string> seeds;
  const std::string path = dir + "/seed.dbf";
  // Three tables come out of this loop: an empty one, one with three records and a memo file
  // (records == 3 selects with_memo), and one with forty records and no memo file.
  for (uint32_t records : {0u, 3u, 40u}) {
    int32_t handle = 0;
    // Bytes are taken only after a clean close, because the engine keeps the header in memory
    // until the file is closed.
    if (table_with_records(path, records == 3, records, &handle) == 0 && close_data(handle) == 0) {
      seeds.push_back(file_bytes(path));
    }
    // The memo file is removed after each round so that the next table starts without one;
    // removing a file that does not exist changes nothing.
    remove_file(dir + "/seed.dbt");
  }
  remove_file(path);
  return seeds;
}

struct IndexSeed {
  const char* expression;
  uint32_t flags;
  uint32_t node_size;
  uint32_t keys;
};

std::vector<std::string> ix3_seeds(const std::string& dir) {
  // Each row gives the expression, the key flags, the node size, and how many of the first fixed
  // records get keys; the first row makes an index with no keys.
  const IndexSeed kSeeds[] = {{"NAME", 1, 512, 0},
                              {"NAME", 1, 512, 3},
                              {"UPPER(NAME)+CITY", 2 | TX_KEY_DUPLICATES, 512, 90},
                              {"SUBSTR(NAME,1,3)+CODE", 1 | TX_KEY_DUPLICATES, 1024, 60},
                              {"CODE", 5, 512, 30}};
  std::vector<std::string> seeds;
  const std::string table = dir + "/seed.dbf", index = dir + "/seed.ix3";
  int32_t data = 0;
  // The table gets 90 records, which covers the largest key count in kSeeds.
  if (table_with_records(table, false, 90, &data) != 0) return seeds;
  for (const IndexSeed& seed : kSeeds) {
    remove_file(index);
    CreateIndexPack create{};
    create.func = CREATE_INDEX_XB;
    create.name = index.c_str();
    create.expression = seed.expression;
    create.data_handle = data;
    create.key_flags = seed.flags;
    create.node_size = seed.node_size;
    int32_t handle = 0;
    // When a seed's creation or open fails, only that seed is skipped.
    if (CallGate(&create) != 0 || open_index(index, data, &handle) != 0) continue;
    for (uint32_t n = 0; n < seed.keys; ++n) {
      std::string record = fixed_record(n);
      // The zeroed 64-byte buffer receives the key the engine builds from the record.
      uint8_t key[64] = {};
      AccessPack insert{};
      insert.func = INSERT_XB;
      insert.handle = handle;
      insert.record = -int32_t(n + 1);
      insert.record_buffer = record.data();
      insert.key_buffer = key;
      (void)CallGate(&insert);  // keys that exist already are left out
    }
    if (close_index(handle) != 0) continue;
    const std::string bytes = file_bytes(index);
    seeds.push_back(std::string(1, '\x01') + bytes);  // bound to the fixed table
    seeds.push_back(std::string(1, '\x0E') + bytes);  // alone, eight changes
  }
  (void)close_data(data);
  remove_file(table);
  // Indexes without a data file, large enough for three levels, one with
  // a free list after deletes: runs of stores and deletes split, merge and
  // reuse nodes from the start.
  for (const uint32_t deleted : {0u, 3u}) {
    remove_file(index);
    CreateIndexPack create{};
    create.func = CREATE_INDEX_XB;
    create.name = index.c_str();
    create.expression = "";
    create.data_handle = -1;
    // No expression and a data handle of -1 make an index whose 24-byte keys are stored as given,
    // not built from records.
    create.key_flags = 1 | 24u << TX_KEY_LENGTH_SHIFT;
    create.node_size = 512;
    int32_t handle = 0;
    if (CallGate(&create) != 0 || open_index(index, -1, &handle) != 0) continue;
    uint8_t key[64] = {};
    AccessPack pack{};
    pack.handle = handle;
    pack.key_buffer = key;
    for (uint32_t n = 0; n < 900; ++n) {
      // For n = 1 the key is "H07919 key 1"; the trailing n makes each of the 900 keys distinct.
      std::snprintf(reinterpret_cast<char*>(key), sizeof key, "%c%05u key %u", 'A' + n * 7 % 26,
                    n * 7919 % 100000, n);
      pack.func = STORE_KEY_XB;
      pack.record = int32_t(n + 1);
      (void)CallGate(&pack);
    }
    // With deleted = 0 this loop does not run. With 3 it deletes keys n = 0, 3, …, 897, which is
    // 300 keys, each rebuilt exactly as it was stored.
    for (uint32_t n = 0; deleted != 0 && n < 900; n += deleted) {
      std::snprintf(reinterpret_cast<char*>(key), sizeof key, "%c%05u key %u", 'A' + n * 7 % 26,
                    n * 7919 % 100000, n);
      pack.func = DELETE_KEY_XB;
      (void)CallGate(&pack);
    }
    if (close_index(handle) != 0) continue;
    seeds.push_back(std::string(1, '\xFE') + file_bytes(index));  // 8 keys, 16 rounds
  }
  remove_file(index);
  return seeds;
}

std::vector<std::string> dbt_seeds(const std::string& dir) {
  std::vector<std::string> seeds;
  const std::string table = dir + "/seed.dbf";
  int32_t data = 0;
  // A memo table with no records, kept open so that memos can be added to it.
  if (table_with_records(table, true, 0, &data) != 0) return seeds;
  std::vector<uint32_t> numbers;
  // Four memos of different lengths, each filled with 'm'.
  for (uint32_t length : {10u, 600u, 1500u, 40u}) {
    std::string text(length, 'm');
    MemoPack add{};
    add.func = ADD_MEMO_XB;
    add.handle = data;
    add.buffer = text.data();
    add.count = length;
    // A number is kept only for a memo that was added, so numbers[1] is the second memo that went
    // in.
    if (CallGate(&add) == 0) numbers.push_back(add.memo);
  }
  (void)close_data(data);
  // The memo file is read after the close, once the engine has written it out.
  seeds.push_back(std::string(1, '\x20') + file_bytes(dir + "/seed.dbt"));
  // The second seed needs more than two memos, so the memo deleted at index 1 has a memo kept on
  // each side of it.
  if (open_data(table, &data) == 0 && numbers.size() > 2) {
    MemoPack remove{};
    remove.func = DELETE_MEMO_XB;
    remove.handle = data;
    remove.memo = numbers[1];
    (void)CallGate(&remove);  // a free run in the chain
    (void)close_data(data);
    seeds.push_back(std::string(1, '\xC0') + file_bytes(dir + "/seed.dbt"));
  }
  remove_file(table);
  remove_file(dir + "/seed.dbt");
  return seeds;
}

std::vector<std::string> expression_seeds() {
  struct Expression {
    char control;  // sort id choice and node size, as the runner reads it
    const char* text;
  };
  const Expression kExpressions[] = {{0, "NAME"},
                                     {1, "UPPER(NAME)+CITY"},
                                     {0, "SUBSTR(NAME,1,4)+SUBSTR(CITY,2,3)"},
                                     {6, "(NAME+CODE)+UPPER(SUBSTR(CITY,1,2))"},
                                     {2, "CODE"},
                                     {0x44, "WHEN+AMOUNT"},
                                     {0, "name + city"}};
  std::vector<std::string> seeds;
  // The control byte is put in front of the text; a control of 0 gives a leading NUL byte, which
  // std::string(1, e.control) keeps.
  for (const Expression& e : kExpressions) seeds.push_back(std::string(1, e.control) + e.text);
  return seeds;
}

}  // namespace

const std::vector<Target>& targets() {
  // These names are the same strings that seed_inputs dispatches on.
  static const std::vector<Target> kTargets = {{"dbf", run_dbf_input},
                                               {"ix3", run_ix3_input},
                                               {"dbt", run_dbt_input},
                                               {"expression", run_expression_input}};
  return kTargets;
}

std::vector<std::string> seed_inputs(const std::string& target, const std::string& dir) {
  if (target == "dbf") return dbf_seeds(dir);
  if (target == "ix3") return ix3_seeds(dir);
  if (target == "dbt") return dbt_seeds(dir);
  if (target == "expression") return expression_seeds();
  // A target name not listed gives no seeds.
  return {};
}

int32_t install_no_op_commit() {
  SysvarPack pack{};
  pack.func = SET_VECTORS_XB;
  pack.item = TX_VEC_COMMIT;
  // The captureless lambda becomes a plain function pointer through static_cast. It returns 0 for
  // every call, so commits through the vector do nothing and report success.
  pack.value = reinterpret_cast<intptr_t>(static_cast<TxCommitFn>([](int32_t) { return 0; }));
  return CallGate(&pack);
}

}  // namespace tarvex::fuzz
