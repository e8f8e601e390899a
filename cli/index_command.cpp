// tarvex index: makes a new index over a table (CREATE_INDEX_XB) and fills
// it from the table's records (REINDEX_XB) under an exclusive lock (the
// table's shared: it is only read), with a progress bar on a terminal. A
// failure deletes the half-made index.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "engine_files.h"
#include "index_order.h"
#include "key_length.h"
#include "lock_wait.h"
#include "output.h"
#include "progress_bar.h"
#include "report.h"

namespace tarvex_cli {
namespace {

// This node size is passed to CREATE_INDEX_XB for every index this command makes.
constexpr uint32_t kNodeSize = 1024;
// This is the sort id used when --sort is not given.
constexpr uint32_t kDefaultSort = 1;  // bytes, as stored

void delete_file(const std::string& file) {
  FilePack pack{};
  pack.func = DELETE_FILE_XB;
  // The pack borrows file's buffer, which must outlive the call.
  pack.name = file.c_str();
  (void)CallGate(&pack);  // best effort: the failure has been reported already
}

// Sort ids 1 (bytes), 2 (the collate table) and 3 to 6 (16- and 32-bit
// integers) are the engine's own; 10 to 19 need a routine only a program
// can install.
bool read_sort_id(const std::string& text, uint32_t* sort) {
  // An empty value means --sort was not given.
  if (text.empty()) {
    *sort = kDefaultSort;
    return true;
  }
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be a number from 1 to 6: "2" passes, while "2x", "0" and "12" fail, so ids
  // 10 to 19 are never accepted here.
  if (end == text.c_str() || *end != '\0' || value < 1 || value > 6) return false;
  *sort = static_cast<uint32_t>(value);
  return true;
}

// Turns the status of a failed CREATE_INDEX_XB into advice for the user; any other status gets a
// generic hint about the key expression.
std::string create_failure(int32_t status, const DataTable& table, const std::string& expression,
                           bool unique) {
  const std::string& data_file = table.file();
  switch (status) {
    case TX_FILE_EXISTS:
      return "the file exists; rebuild it with tarvex reindex, or delete it first";
    case TX_UNKNOWN_NAME:
      return "the key expression names a field that " + data_file + " does not have (tarvex info " +
             data_file + " lists its fields)";
    case TX_BAD_KEY_LENGTH: {
      // The duplicates setting is passed on because, as info reports, duplicate keys carry an
      // extra 2-byte number. When key_too_long names no cause, the generic 64-byte message stands.
      const std::string too_long = key_too_long(table, expression, !unique);
      return too_long.empty() ? "the key is longer than an index key holds (64 bytes)" : too_long;
    }
    default:
      return "cannot make the index: check the key expression";
  }
}

// Locks the new index and its table, waiting as --wait allows, then fills the index with
// REINDEX_XB. Afterwards it releases the locks and rereads both headers, so key_count and
// record_count reflect the build.
int fill(const std::string& file, const std::string& data_file, bool unique, IndexFile* index,
         DataTable* table, double wait_seconds) {
  FileLock lock;
  if (int32_t status = lock_with_wait(
          wait_seconds, [&] { return lock.lock_index(index->handle(), false, true); })) {
    return lock_failure(file, "the index and its table", status, wait_seconds);
  }
  {
    // The inner block ends the bar's life on every path, so it is gone before the locks are
    // released or a summary is printed.
    ProgressBar bar("index " + shown_name(file));
    AccessPack pack{};
    pack.func = REINDEX_XB;
    pack.handle = index->handle();
    if (CallGate(&pack) != 0) {
      // TX_KEY_EXISTS gets its own advice only when --unique was asked for; any other failure gets
      // the generic message.
      if (pack.status == TX_KEY_EXISTS && unique) {
        return fail(file,
                    "two records of " + data_file +
                        " have the same key, which --unique forbids; nothing was made (leave "
                        "out --unique to allow equal keys)",
                    pack.status);
      }
      return fail(file, "filling the index failed; nothing was made", pack.status);
    }
  }
  // The locks are released before the headers are reread.
  if (int32_t status = lock.unlock()) return fail(file, "releasing the locks failed", status);
  if (int32_t status = index->refresh()) return fail(file, "cannot read the header", status);
  if (int32_t status = table->refresh()) return fail(data_file, "cannot read the header", status);
  return kExitOk;
}

}  // namespace

int run_index(const CommandLine& line) {
  const std::string& file = line.operands[0];
  const std::string data_file = line.value("--data");
  const std::string expression = line.value("--key");
  const bool unique = line.has("--unique");
  uint32_t sort = 0;
  // A bad --sort is a usage error, reported before the engine is started or any file is touched.
  if (!read_sort_id(line.value("--sort"), &sort)) {
    std::fprintf(stderr,
                 "tarvex index: --sort takes 1 (bytes), 2 (the collate table), 3 to 6 (16- or "
                 "32-bit integers), not '%s'\n",
                 line.value("--sort").c_str());
    return kExitUsage;
  }
  double wait_seconds = 0;
  if (int result = read_wait_option(line, "index", &wait_seconds)) return result;

  Engine engine;
  if (int32_t status = engine.start()) return fail(file, "cannot start the engine", status);
  DataTable table;
  if (int32_t status = table.open(data_file, kReadMode)) {
    return fail(data_file, "cannot open the data file", status);
  }
  CreateIndexPack create{};
  create.func = CREATE_INDEX_XB;
  create.name = file.c_str();
  create.expression = expression.c_str();
  create.data_handle = table.handle();
  // key_flags packs the sort id with two bits. For example, --sort 2 without --unique and with
  // --descending gives 2 | TX_KEY_DUPLICATES | 0x40000.
  create.key_flags =
      sort | (unique ? 0 : TX_KEY_DUPLICATES) | (line.has("--descending") ? kDescendingFlag : 0);
  create.node_size = kNodeSize;
  if (int32_t status = CallGate(&create)) {
    // A failed create returns without delete_file, so a file already there under TX_FILE_EXISTS is
    // left as it was.
    return fail(file, create_failure(status, table, expression, unique), status);
  }
  IndexFile index;
  // The result starts as failed, so a failed open of the new index still leads to its deletion
  // below.
  int result = kExitFailed;
  if (int32_t status = index.open(file, kWriteMode, table.handle())) {
    fail(file, "cannot open the new index", status);
  } else {
    result = fill(file, data_file, unique, &index, &table, wait_seconds);
  }
  // The key count is read before close, while the stat of the open index is still held.
  const uint32_t keys = index.stat().key_count;
  // A failed close changes the result only when all steps before it succeeded, so the first
  // message stands.
  if (int32_t status = index.close(); status != 0 && result == kExitOk) {
    result = fail(file, "closing the index failed", status);
  }
  if (result != kExitOk) {
    // Any failure, including a failed close alone, removes the index file just made.
    delete_file(file);
    return result;
  }
  std::printf("%s: made from %s, key %s: %s from %s\n", shown_name(file).c_str(),
              shown_name(data_file).c_str(), expression.c_str(), counted(keys, "key").c_str(),
              counted(table.record_count(), "record").c_str());
  return kExitOk;
}

}  // namespace tarvex_cli
