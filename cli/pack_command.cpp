// tarvex pack: removes the deleted records of a table with PACK_RECORDS_XB,
// under an exclusive lock, with a progress bar on a terminal.
#include <cstdio>
#include <string>

#include "commands.h"
#include "engine_files.h"
#include "output.h"
#include "progress_bar.h"
#include "report.h"
#include "session.h"

namespace tarvex_cli {

int run_pack(const CommandLine& line) {
  const std::string& file = line.operands[0];
  Session session;
  if (int result = session.open(file, "", kWriteMode, false)) return result;
  DataTable& table = session.table;
  const uint32_t before = table.record_count();
  if (before == 0) {
    std::printf("%s: nothing to pack: the table has no records\n", shown_name(file).c_str());
    return kExitOk;
  }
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
