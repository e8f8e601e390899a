/*
 * Runs the shared atomic-rows scenario with update set, adding the UPDATE_XB pass and the optional
 * reindex, on its own file pair.
 */
#include "scenarios/atomic_update.h"

#include "scenarios/atomic_rows.h"

namespace tq9wdemo {

int32_t RunAtomicUpdate(Console& console) {
  static const AtomicRowsSettings kSettings = {
      .heading = "UPDATE_XB, an all-or-nothing transaction update into up to\n",
      .data_file = "./$tq_upd.dbf",
      .index_file = "./$tq_upd.ix3",
      .update = true,
  };
  return RunAtomicRows(console, kSettings);
}

}  // namespace tq9wdemo
