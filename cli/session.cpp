#include "session.h"

#include "report.h"

namespace tarvex_cli {

int Session::open(const std::string& data_file, const std::string& index_file, uint32_t mode,
                  bool shared) {
  const std::string& first = index_file.empty() ? data_file : index_file;
  if (int32_t status = engine.start()) return fail(first, "cannot start the engine", status);
  if (int32_t status = table.open(data_file, mode)) {
    return fail(data_file, "cannot open the data file", status);
  }
  const char* purpose = shared ? " for reading" : "";
  if (index_file.empty()) {
    if (int32_t status = lock.lock_data(table.handle(), shared)) {
      return fail(data_file, std::string("cannot lock the table") + purpose, status);
    }
  } else {
    if (int32_t status = index.open(index_file, mode, table.handle())) {
      return fail(index_file, "cannot open the index file", status);
    }
    if (int32_t status = lock.lock_index(index.handle(), shared)) {
      return fail(index_file, std::string("cannot lock the index and its table") + purpose, status);
    }
    if (int32_t status = index.refresh()) return fail(index_file, "cannot read the header", status);
  }
  if (int32_t status = table.refresh()) return fail(data_file, "cannot read the header", status);
  return kExitOk;
}

}  // namespace tarvex_cli
