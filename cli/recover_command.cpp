// tarvex recover: repairs a table (and rebuilds the indexes named) after a
// process that was writing them died. The engine does the table's repair
// when the table is opened for writing; this command says what it found and
// rebuilds the indexes.
#include <cstdio>
#include <string>

#include "commands.h"
#include "data/dbf_format.h"
#include "engine_files.h"
#include "lock_wait.h"
#include "output.h"
#include "report.h"

namespace tarvex_cli {
namespace {

// Rebuilds one index of the open table under exclusive locks.
int rebuild(const std::string& file, const DataTable& table, double wait) {
  // Binding the index to the open table's handle makes REINDEX_XB read that table's records.
  IndexFile index;
  if (int32_t status = index.open(file, kWriteMode, table.handle())) {
    return fail(file, "cannot open the index file", status);
  }
  // This state is taken before the rebuild, so the message says how the index was found, not how
  // the rebuild left it.
  const char* was = index.not_closed_cleanly() ? "was not closed cleanly"
                    : index.opened_stale()     ? "was older than the table's last pack"
                                               : "was closed cleanly";
  {
    FileLock lock;
    // lock_index is handed to lock_with_wait as a callable together with the --wait seconds. The
    // lock covers both the index and its table.
    if (int32_t status =
            lock_with_wait(wait, [&] { return lock.lock_index(index.handle(), false); })) {
      return lock_failure(file, "the index and its table", status, wait);
    }
    AccessPack pack{};
    pack.func = REINDEX_XB;
    pack.handle = index.handle();
    // The failure status is read from pack.status, not from CallGate's return.
    if (CallGate(&pack) != 0) return fail(file, "the rebuild failed", pack.status);
    if (int32_t status = lock.unlock()) return fail(file, "releasing the locks failed", status);
  }
  // Re-reading the header after the rebuild makes key_count give the rebuilt count.
  if (int32_t status = index.refresh()) return fail(file, "cannot read the header", status);
  const uint32_t keys = index.stat().key_count;
  if (int32_t status = index.close()) return fail(file, "closing the index failed", status);
  std::printf("%s: %s; rebuilt: %s\n", shown_name(file).c_str(), was, counted(keys, "key").c_str());
  return kExitOk;
}

}  // namespace

// Operand 0 is the table, and every further operand is an index to rebuild.
int run_recover(const CommandLine& line) {
  const std::string& data_file = line.operands[0];
  double wait = 0;
  if (int result = read_wait_option(line, "recover", &wait)) return result;
  Engine engine;
  if (int32_t status = engine.start()) return fail(data_file, "cannot start the engine", status);
  RawFile raw;
  std::string header;
  // The header is read raw, before any open for writing, because that open performs the repair.
  // mark and count_before therefore keep the values the interrupted writer left.
  if (int32_t status = raw.open(data_file)) return fail(data_file, "cannot open the file", status);
  if (int32_t status = raw.read(0, tarvex::dbf::kHeaderSize, &header)) {
    return fail(data_file, "cannot read the header", status);
  }
  // A file shorter than one header is refused before the engine opens it as a table.
  if (header.size() < tarvex::dbf::kHeaderSize) {
    return fail(data_file, "not a DBF table: the file is too short");
  }
  const uint8_t mark = static_cast<uint8_t>(header[tarvex::dbf::kOffUnclean]);
  const uint32_t count_before = load_u32(header, tarvex::dbf::kOffRecordCount);

  DataTable table;
  // Opening for writing is where the engine repairs the table, so count_after is the record count
  // after recovery.
  if (int32_t status = table.open(data_file, kWriteMode)) {
    return fail(data_file, "cannot open the data file", status);
  }
  const uint32_t count_after = table.record_count();
  if (mark == tarvex::dbf::kClean) {
    std::printf("%s: was closed cleanly: nothing to recover (%s)\n", shown_name(data_file).c_str(),
                counted(count_after, "record").c_str());
  } else if (raw_unclean_mark(data_file) != 0) {
    return fail(data_file,
                "another process is writing the table (its mark is live): left alone; run "
                "tarvex recover again once that process has closed it");
  } else if (mark == tarvex::dbf::kUncleanPacking) {
    std::printf("%s: was not closed cleanly: an interrupted pack was finished (%s, were %u)\n",
                shown_name(data_file).c_str(), counted(count_after, "record").c_str(),
                count_before);
  } else {
    // For example, 100 records before and 103 after print "3 rows recovered past the old count of
    // 100 (103 records now)".
    std::printf("%s: was not closed cleanly: %s recovered past the old count of %u (%s now)\n",
                shown_name(data_file).c_str(), counted(count_after - count_before, "row").c_str(),
                count_before, counted(count_after, "record").c_str());
  }
  // This line is printed for any unclean mark that was not live, and only when the table has a
  // memo file.
  if (mark != tarvex::dbf::kClean && table.has_memo_file()) {
    std::printf("%s: memo file: free space worked out again from the memos the records name\n",
                shown_name(data_file).c_str());
  }
  // The indexes are rebuilt in the order given, and the first failure stops the rest.
  for (size_t i = 1; i < line.operands.size(); ++i) {
    if (int result = rebuild(line.operands[i], table, wait)) return result;
  }
  if (int32_t status = table.close()) return fail(data_file, "closing the table failed", status);
  return kExitOk;
}

}  // namespace tarvex_cli
