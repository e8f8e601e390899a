// Whether an index has seen the last renumbering of its table's records: the
// table generation in its header against the data file's pack generation
// (ix3_format.h, dbf_format.h). A PACK_RECORDS_XB or ZAP_DATA_XB, in this
// process or another, finished normally or by the next open, moves the
// table on; the index follows only when it is rebuilt, zapped or created.
#include "data/data_file.h"
#include "index/index_file.h"

namespace tarvex {
namespace {

// The open data file the index is bound to, or null.
DataControlBlock* bound_table(const IndexControlBlock* icb) {
  DataControlBlock* dcb = nullptr;
  if (data_handle(icb) == -1 || find_data_file(data_handle(icb), &dcb) != 0) return nullptr;
  return dcb;
}

}  // namespace

int32_t index_behind_table(const IndexControlBlock* icb) {
  // Without its table open the index has nothing to be behind.
  const DataControlBlock* dcb = bound_table(icb);
  if (dcb == nullptr) return 0;
  return table_generation(icb) == pack_generation(dcb) ? 0 : TX_INDEX_STALE;
}

void adopt_table_generation(IndexControlBlock* icb) {
  if (const DataControlBlock* dcb = bound_table(icb)) {
    set_header_u32(icb, ix3::kOffTableGeneration, pack_generation(dcb));
  }
}

}  // namespace tarvex
