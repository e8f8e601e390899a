// tarvex check: is an index sound, and does it match its table? First the
// engine's index checker (TarvexCheckIndex) looks at the tree; only a sound
// tree is walked, so a damaged one cannot send the walk round in circles.
// Then every key is paired with the key built from its record.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "engine_files.h"
#include "key_fit.h"
#include "lock_wait.h"
#include "output.h"
#include "record_format.h"
#include "report.h"
#include "session.h"

namespace tarvex_cli {
namespace {

// At most this many faults are kept and listed; any further ones only raise the count. The check
// help text promises the same first 20.
constexpr size_t kFaultsShown = 20;
// Size of the buffer TarvexCheckIndex writes its text report into; the size is passed along with
// it.
constexpr size_t kReportSize = 256;

// The faults found: the first kFaultsShown are listed (printed as found,
// unless the report is JSON), the rest only counted.
class Findings {
 public:
  // `print` is true only for text output (check passes json == nullptr), so JSON runs collect
  // faults without printing them.
  explicit Findings(bool print) : print_(print) {}
  // The count rises on every call but is compared by its old value. Calls 1 to 20 see 0 to 19 and
  // are listed; the 21st sees 20 and is only counted.
  void add(const std::string& what) {
    if (count_++ >= kFaultsShown) return;
    listed_.push_back(what);
    if (print_) std::printf("  fault: %s\n", what.c_str());
  }
  // Every fault added, listed or not; check fails when it is nonzero.
  size_t count() const { return count_; }
  const std::vector<std::string>& listed() const { return listed_; }
  // The faults not listed, on a line of their own below the list.
  void print_overflow() const {
    // Only for text output and only past the limit: with 23 faults the line reports 3 more.
    if (print_ && count_ > kFaultsShown) {
      std::printf("  fault: ... and %s, not listed\n",
                  counted(count_ - kFaultsShown, "more fault").c_str());
    }
  }

 private:
  bool print_;
  size_t count_ = 0;
  std::vector<std::string> listed_;
};

// Filled at the end of compare_with_table. records is the table's record count, and active plus
// deleted equals it, as each record is counted once by its first byte.
struct TableCounts {
  uint32_t records = 0;
  uint32_t active = 0;
  uint32_t deleted = 0;
};

// Every key of the index with its record number, in key order.
int32_t collect_keys(const IndexFile& index, std::vector<std::pair<uint32_t, std::string>>* keys) {
  // Only the first compared_length() bytes of each key are kept.
  uint8_t key[kKeyBufferSize];
  AccessPack pack{};
  pack.func = FIRST_KEY_XB;
  pack.handle = index.handle();
  pack.key_buffer = key;
  // The same pack is reused: the first call is FIRST_KEY_XB, and after each key the func becomes
  // NEXT_KEY_XB so the engine goes on from there. An empty index or the end of the keys ends the
  // walk with 0. Any other status stops it and is returned, with the keys gathered so far left in
  // the vector.
  for (int32_t status = CallGate(&pack);; status = CallGate(&pack)) {
    if (status == TX_END_OF_INDEX || status == TX_INDEX_EMPTY) return 0;
    if (status != 0) return status;
    // The key is kept at its full compared length, so it may hold zero bytes. build_key cuts its
    // keys to the same length, so the two compare byte for byte.
    keys->emplace_back(static_cast<uint32_t>(pack.record),
                       std::string(reinterpret_cast<char*>(key), index.compared_length()));
    pack.func = NEXT_KEY_XB;
  }
}

// The key the index builds from `record`, enumerator left out.
int32_t build_key(const IndexFile& index, std::string& record, std::string* key) {
  // Zeroed, so bytes the engine leaves unwritten up to compared_length() are zero rather than
  // leftover stack bytes.
  uint8_t bytes[kKeyBufferSize] = {};
  AccessPack pack{};
  pack.func = BUILD_KEY_XB;
  pack.handle = index.handle();
  // The record buffer is the string's own storage, which is why the record is taken by non-const
  // reference.
  pack.record_buffer = record.data();
  pack.key_buffer = bytes;
  const int32_t status = CallGate(&pack);
  if (status != 0 && status != TX_RECORD_SKIPPED) return status;  // skipped: built all the same
  key->assign(reinterpret_cast<char*>(bytes), index.compared_length());
  return 0;
}

// Pairs the keys (sorted by record number) with the records.
int compare_with_table(const DataTable& table, const IndexFile& index,
                       std::vector<std::pair<uint32_t, std::string>>& keys, Findings* findings,
                       TableCounts* counts) {
  // Sorting by record number lets the loop below walk keys and records together with one cursor.
  // The stable sort keeps the keys of one record in index order: keys of records 5, 2, 5 become 2,
  // 5, 5.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string record, built;
  size_t next = 0;
  uint32_t active = 0, deleted = 0;
  for (const auto& [number, key] : keys) {
    // Keys outside 1..record_count are reported here, once each. Those naming record 0 sort first
    // and are skipped below; those past the end sort last and the walk never reaches them.
    if (number == 0 || number > table.record_count()) {
      findings->add("key " + describe_key(key) + " points at record " + std::to_string(number) +
                    ", but the table has " + std::to_string(table.record_count()) + " records");
    }
  }
  while (next < keys.size() && keys[next].first == 0) ++next;
  // Record numbers start at 1. Every record is read, deleted ones included, so that keys pointing
  // at them can be judged.
  for (uint32_t number = 1; number <= table.record_count(); ++number) {
    // A read or key-build failure ends the comparison at once through fail(), and counts is then
    // not filled in.
    if (int32_t status = table.read(number, &record)) {
      return fail(table.file(), "record " + std::to_string(number) + " cannot be read", status);
    }
    // A '*' in the first byte is the deleted mark; the record still has its key built.
    const bool is_deleted = record[0] == '*';
    (is_deleted ? deleted : active)++;
    if (int32_t status = build_key(index, record, &built)) {
      return fail(index.file(), "cannot build the key of record " + std::to_string(number), status);
    }
    // found counts the keys naming this record, and matching counts those equal to the key built
    // from it.
    size_t found = 0, matching = 0;
    // With the keys sorted by record number, all keys of this record lie together from `next` on.
    // The cursor moves past them and never goes back.
    for (; next < keys.size() && keys[next].first == number; ++next) {
      ++found;
      if (keys[next].second == built) {
        ++matching;
      } else {
        findings->add("key " + describe_key(keys[next].second) + " points at record " +
                      std::to_string(number) + ", whose key is " + describe_key(built));
      }
    }
    // An active record needs at least one matching key; a deleted one may have none. An active
    // record whose only key differs gets two faults: the mismatch above and this one.
    if (matching == 0 && !is_deleted) {
      findings->add("record " + std::to_string(number) + " has no key (its key is " +
                    describe_key(built) + ")");
    }
    // More than one key is a fault even when all match. Two keys both equal to the built key give
    // one "has 2 keys" fault.
    if (found > 1) {
      findings->add("record " + std::to_string(number) + " has " + std::to_string(found) + " keys");
    }
  }
  *counts = {table.record_count(), active, deleted};
  // Faults do not change the result, which is nonzero only when a record could not be read or its
  // key built; the caller judges the findings.
  return kExitOk;
}

// The index checker over `index`; kExitOk when the tree is sound. What it
// finds is printed, or kept in `json`. `data_file` (may be empty) goes into
// the repair an index left by a dead writer needs.
int check_structure(const std::string& file, const std::string& data_file, const IndexFile& index,
                    JsonObject* json) {
  // An index left by a dead writer is refused before the checker runs, and the message names the
  // tarvex recover command. With no table given, that command shows TABLE.dbf.
  if (index.not_closed_cleanly()) {
    if (json != nullptr) {
      json->text("structure", "not closed cleanly");
    } else {
      std::printf("  structure: not closed cleanly: its writer stopped part-way\n");
    }
    const std::string table = data_file.empty() ? "TABLE.dbf" : data_file;
    return fail(file,
                "the index was not closed cleanly and is not used until it is rebuilt: "
                "tarvex recover " +
                    table + " " + file,
                TX_INDEX_NOT_CLOSED_CLEANLY);
  }
  char report[kReportSize];
  // The checker's status picks the branch below: stale, damaged, any other failure, or 0 for a
  // sound tree.
  const int32_t structure = TarvexCheckIndex(index.handle(), report, sizeof report);
  // The table was packed after the index was built, so the keys' record numbers are out of date.
  // The message names tarvex reindex with the table.
  if (structure == TX_INDEX_STALE) {
    if (json != nullptr) {
      json->text("structure", "older than the table");
    } else {
      std::printf("  structure: older than the table: %s was packed after it was built\n",
                  shown_name(data_file).c_str());
    }
    return fail(file,
                "the table was packed after the index was built, so its keys name old record "
                "numbers; it is not used until it is rebuilt: tarvex reindex " +
                    file + " --data " + data_file,
                structure);
  }
  // A damaged tree. The checker's report goes into the JSON member structure_report or onto the
  // printed line, and into the failure message.
  if (structure == TX_NOT_INDEX_FILE) {
    if (json != nullptr) {
      json->text("structure", "damaged").text("structure_report", report);
    } else {
      std::printf("  structure: damaged: %s\n", report);
    }
    return fail(file, std::string("the index is damaged: ") + report, structure);
  }
  // Any other nonzero status means the checker did not finish; its report is appended only when
  // its first byte is not zero.
  if (structure != 0) {
    return fail(file,
                std::string("the index checker could not run") +
                    (report[0] != '\0' ? std::string(": ") + report : std::string()),
                structure);
  }
  // A sound tree: the node size, and in text the key count, come from the index's stat().
  if (json != nullptr) {
    json->text("structure", "sound").number("node_size", index.stat().node_size);
  } else {
    std::printf("  structure: sound (%s, node size %u)\n",
                counted(index.stat().key_count, "key").c_str(), index.stat().node_size);
  }
  return kExitOk;
}

// Without a table: the tree alone, read without a lock.
int check_structure_only(const std::string& file, JsonObject* json) {
  // This path starts its own engine and opens only the index, with no session, so the table is not
  // locked.
  Engine engine;
  if (int32_t status = engine.start()) return fail(file, "cannot start the engine", status);
  IndexFile index;
  if (int32_t status = index.open(file, kReadMode, -1)) {
    return index_open_failure(file, nullptr, status);
  }
  if (json == nullptr) {
    std::printf("%s: checking the structure only (no table given)\n", shown_name(file).c_str());
  }
  // The empty table name makes the recover hint name TABLE.dbf.
  if (int result = check_structure(file, "", index, json)) return result;
  if (json == nullptr) {
    std::printf("  keys not compared with records: name the table with --data for that\n");
  }
  return kExitOk;
}

// The checks proper; what they find is printed, or kept in `json`.
int check(const std::string& file, const std::string& data_file, double wait_seconds,
          JsonObject* json) {
  // Without --data only the tree is checked, and no key is compared with a record.
  if (data_file.empty()) return check_structure_only(file, json);
  Session session;
  session.wait_seconds = wait_seconds;
  // The session opens the table and the index, waiting up to wait_seconds for a lock; any nonzero
  // result becomes the exit status.
  if (int result = session.open(data_file, file, kReadMode, true)) return result;
  const DataTable& table = session.table;
  const IndexFile& index = session.index;

  if (json == nullptr) {
    std::printf("%s: checking against %s\n", shown_name(file).c_str(),
                shown_name(data_file).c_str());
  }
  // An unclean table is reported but does not fail the check by itself; the structure and key
  // checks still run.
  if (raw_unclean_mark(data_file) != 0) {
    if (json != nullptr) {
      json->text("table", "not closed cleanly");
    } else {
      std::printf(
          "  table: not closed cleanly (a process writing it died, or is writing it "
          "now); tarvex recover %s repairs it\n",
          shown_name(data_file).c_str());
    }
  }
  if (int result = check_structure(file, data_file, index, json)) return result;
  // A non-empty message means the key expression or key parts do not fit this table, and the keys
  // are then not compared.
  const std::string misfit = key_misfit(index, table);
  if (!misfit.empty()) {
    return fail(file, misfit + "; name the table it was made for with --data");
  }

  std::vector<std::pair<uint32_t, std::string>> keys;
  // The whole index is read into memory before any record is read.
  if (int32_t status = collect_keys(index, &keys)) {
    return fail(file, "the walk through the keys failed", status);
  }
  // Faults are printed as they are found only for text output.
  Findings findings(json == nullptr);
  TableCounts counts;
  if (int result = compare_with_table(table, index, keys, &findings, &counts)) return result;
  if (json != nullptr) {
    json->number("keys", keys.size())
        .number("records", counts.records)
        .number("active", counts.active)
        .number("deleted", counts.deleted)
        .number("fault_count", findings.count())
        .add("faults", json_strings(findings.listed()));
  } else {
    // The overflow line comes after the faults printed during the comparison and before the
    // summary.
    findings.print_overflow();
    std::printf("  table: %s, %u active, %u deleted; index: %s\n",
                counted(counts.records, "record").c_str(), counts.active, counts.deleted,
                counted(keys.size(), "key").c_str());
  }
  // Any fault fails the check, so in JSON "sound" becomes false.
  if (findings.count() != 0) {
    return fail(file, counted(findings.count(), "fault") +
                          ": the index does not match the table; rebuild it with"
                          " tarvex reindex");
  }
  if (json == nullptr) {
    std::printf("  every active record has its key and every key its record: the index is sound\n");
  }
  return kExitOk;
}

}  // namespace

// check's operand count is 1, so parse_command_line refuses a line without an operand and
// operands[0] exists.
int run_check(const CommandLine& line) {
  const std::string& file = line.operands[0];
  // Empty when --data was not given, which selects the structure-only check.
  const std::string data_file = line.value("--data");
  double wait_seconds = 0;
  if (int result = read_wait_option(line, "check", &wait_seconds)) return result;
  if (!line.has("--json")) return check(file, data_file, wait_seconds, nullptr);
  JsonObject json;
  json.text("index", file).text("data", data_file);
  std::vector<std::string> problems;
  // While the check runs, failure messages are gathered into `problems` for the JSON member of
  // that name; gathering stops before the JSON is printed.
  keep_problems(&problems);
  const int result = check(file, data_file, wait_seconds, &json);
  keep_problems(nullptr);
  // sound is true exactly when the check returned kExitOk.
  json.boolean("sound", result == kExitOk).add("problems", json_strings(problems));
  std::printf("%s\n", json.str().c_str());
  return result;
}

}  // namespace tarvex_cli
