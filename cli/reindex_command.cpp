// tarvex reindex: rebuilds an index from its table with REINDEX_XB, under
// exclusive locks, with a progress bar on a terminal.
#include <cstdio>
#include <string>

#include "commands.h"
#include "engine_files.h"
#include "key_fit.h"
#include "lock_wait.h"
#include "output.h"
#include "progress_bar.h"
#include "report.h"
#include "session.h"

namespace tarvex_cli {

// The index operand is rebuilt from the table named by --data, and both are opened for writing
// through one Session.
int run_reindex(const CommandLine& line) {
  const std::string& file = line.operands[0];
  const std::string data_file = line.value("--data");
  Session session;
  // The wait is stored in the session before open, so the locking done during open can use it.
  if (int result = read_wait_option(line, "reindex", &session.wait_seconds)) return result;
  if (int result = session.open(data_file, file, kWriteMode, false)) return result;
  DataTable& table = session.table;
  IndexFile& index = session.index;
  // A non-empty misfit describes why the index does not appear to belong to this table. --force
  // rebuilds it all the same.
  const std::string misfit = key_misfit(index, table);
  if (!misfit.empty() && !line.has("--force")) {
    return fail(file, misfit +
                          "; nothing was changed (name the table it was made for with "
                          "--data, or add --force to rebuild it from this table all the same)");
  }
  {
    // The bar's scope ends before unlocking, so the previous callback is back and the bar's line
    // is cleared before the summary prints.
    ProgressBar bar("reindex " + shown_name(file));
    AccessPack pack{};
    pack.func = REINDEX_XB;
    pack.handle = index.handle();
    if (CallGate(&pack) != 0) {
      // An unknown name most likely comes from a key expression naming a field this table lacks,
      // so the message names the data file.
      if (pack.status == TX_UNKNOWN_NAME) {
        return fail(file,
                    "the rebuild failed: the key expression names a field that " + data_file +
                        " does not have",
                    pack.status);
      }
      return fail(file, "the rebuild failed", pack.status);
    }
  }
  if (int32_t status = session.lock.unlock())
    return fail(file, "releasing the locks failed", status);
  // Both headers are re-read after unlocking, so the key and record counts reflect the rebuild.
  if (int32_t status = index.refresh()) return fail(file, "cannot read the header", status);
  if (int32_t status = table.refresh()) return fail(data_file, "cannot read the header", status);
  const uint32_t keys = index.stat().key_count;
  const uint32_t records = table.record_count();
  if (int32_t status = index.close()) return fail(file, "closing the index failed", status);
  if (int32_t status = table.close()) return fail(data_file, "closing the table failed", status);
  std::printf("%s: rebuilt from %s: %s from %s\n", shown_name(file).c_str(),
              shown_name(data_file).c_str(), counted(keys, "key").c_str(),
              counted(records, "record").c_str());
  return kExitOk;
}

}  // namespace tarvex_cli
