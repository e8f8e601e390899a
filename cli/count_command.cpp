// tarvex count: how many records the selection options of dump choose.
#include <cstdio>
#include <string>

#include "commands.h"
#include "lock_wait.h"
#include "report.h"
#include "selection.h"
#include "session.h"

namespace tarvex_cli {

// Selection options are read before the table is opened, so a malformed option is reported without
// touching the file; every nonzero code from reading, waiting, opening or binding is returned
// unchanged.
int run_count(const CommandLine& line) {
  const std::string& file = line.operands[0];
  Selection selection;
  if (int result = read_selection_options(line, "count", DeletedRecords::kExclude, &selection)) {
    return result;
  }
  Session session;
  if (int result = read_wait_option(line, "count", &session.wait_seconds)) return result;
  if (int result = session.open(file, line.value("--index"), kReadMode, true)) return result;
  if (int result = bind_selection(line, session, &selection)) return result;
  // A 64-bit counter printed through unsigned long long keeps %llu matching the argument on every
  // platform; the callback returns true to keep the walk going.
  uint64_t count = 0;
  if (int result = for_each_selected(session, selection, [&](uint32_t, const std::string&) {
        ++count;
        return true;
      })) {
    return result;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(count));
  return kExitOk;
}

}  // namespace tarvex_cli
