// tarvex pack: removes the deleted records of a table with PACK_RECORDS_XB,
// under an exclusive lock, with a progress bar on a terminal.
#include <cstdio>
#include <string>

#include "commands.h"
#include "engine_files.h"
#include "lock_wait.h"
#include "output.h"
#include "progress_bar.h"
#include "report.h"
#include "session.h"

namespace tarvex_cli {
namespace {

// Counts the deleted records under a shared lock, opening the table only
// for reading, so that a table with nothing to remove is left as it is
// (its header date and end mark included).
int count_deleted(const std::string& file, double wait_seconds, uint32_t* deleted) {
  Session session;
  session.wait_seconds = wait_seconds;
  if (int result = session.open(file, "", kReadMode, true)) return result;
  std::string record;
  *deleted = 0;
  for (uint32_t number = 1; number <= session.table.record_count(); ++number) {
    if (int32_t status = session.table.read(number, &record)) {
      return fail(file, "record " + std::to_string(number) + " cannot be read", status);
    }
    if (!record.empty() && record[0] == '*') ++*deleted;
  }
  return kExitOk;
}

}  // namespace

int run_pack(const CommandLine& line) {
  const std::string& file = line.operands[0];
  double wait_seconds = 0;
  if (int result = read_wait_option(line, "pack", &wait_seconds)) return result;
  uint32_t deleted = 0;
  if (int result = count_deleted(file, wait_seconds, &deleted)) return result;
  if (deleted == 0) {
    std::printf("%s: nothing to pack: no record is deleted; the file was not changed\n",
                shown_name(file).c_str());
    return kExitOk;
  }
  Session session;
  session.wait_seconds = wait_seconds;
  if (int result = session.open(file, "", kWriteMode, false)) return result;
  DataTable& table = session.table;
  const uint32_t before = table.record_count();
  {
    ProgressBar bar("pack " + shown_name(file));
    HandlePack pack{};
    pack.func = PACK_RECORDS_XB;
    pack.handle = table.handle();
    if (int32_t status = CallGate(&pack)) return fail(file, "the pack failed", status);
  }
  if (int32_t status = session.lock.unlock())
    return fail(file, "releasing the lock failed", status);
  if (int32_t status = table.refresh()) return fail(file, "cannot read the header", status);
  const uint32_t after = table.record_count();
  if (int32_t status = table.close()) return fail(file, "closing the table failed", status);
  std::printf("%s: %u of %s kept, %s removed\n", shown_name(file).c_str(), after,
              counted(before, "record").c_str(), counted(before - after, "deleted record").c_str());
  if (after != before) {
    std::printf(
        "Record numbers have changed: rebuild every index of this table with\n"
        "  tarvex reindex FILE.ix3 --data %s\n",
        shown_name(file).c_str());
  }
  return kExitOk;
}

}  // namespace tarvex_cli
