/*
 * Runs the shared atomic-rows scenario with insert-only settings and its own file pair; static
 * settings keep the reference the run holds valid.
 */
#include "scenarios/atomic_insert.h"

#include "scenarios/atomic_rows.h"

namespace tq9wdemo {

int32_t RunAtomicInsert(Console& console) {
  static const AtomicRowsSettings kSettings = {
      .heading = "INSERT_XB, an all-or-nothing transaction insert into up to\n",
      .data_file = "./$tq_ins.dbf",
      .index_file = "./$tq_ins.ix3",
      .update = false,
  };
  return RunAtomicRows(console, kSettings);
}

}  // namespace tq9wdemo
