// PyTable's appends: one record, or many in runs. With indexes open a run
// is one INSERT_XB call of up to 256 packs, all or nothing, which costs the
// engine one write-ahead flush instead of one per record. A run that fails
// at a row is undone whole by the engine; the rows before that row are then
// appended again as a shorter run, so that the caller learns exactly which
// rows are in: those before the one at fault.
#include <algorithm>
#include <exception>

#include "bindings.h"
#include "engine_calls.h"
#include "write_locks.h"

namespace py = pybind11;

namespace tarvex_py {
namespace {

void check_indexes(PyTable& table, const std::vector<PyIndex*>& indexes) {
  for (PyIndex* index : indexes) {
    if (&index->table() != &table) {
      throw py::value_error("index " + index->file().path() + " does not belong to table " +
                            table.file()->path());
    }
  }
}

std::vector<WriteRow> rows_of(PyTable& table, const std::vector<PyIndex*>& indexes,
                              const std::vector<py::object>& records) {
  std::vector<WriteRow> rows(records.size());
  for (size_t r = 0; r < records.size(); ++r) {
    rows[r].table = &table;
    rows[r].indexes = indexes;
    rows[r].values = records[r];
  }
  return rows;
}

// What a failure says: of row `row` of a run (kNoRow: of no row in
// particular) that followed `before` rows already in.
std::string append_context(size_t before, size_t row, const std::string& file) {
  if (row == kNoRow) {
    return "appending the rows given: the first " + std::to_string(before) + " are in";
  }
  return "appending row " + std::to_string(before + row + 1) + " of the rows given (" + file +
         "); the " + std::to_string(before + row) + " before it are in, it and those after it " +
         "are not";
}

}  // namespace

uint32_t PyTable::append(py::handle values, const std::vector<PyIndex*>& indexes) {
  if (!indexes.empty()) {
    check_indexes(*this, indexes);
    std::vector<WriteRow> rows =
        rows_of(*this, indexes, {py::reinterpret_borrow<py::object>(values)});
    size_t failed_row = kNoRow;
    std::string failed_file;
    try {
      return insert_rows(rows, &failed_row, &failed_file)[0];
    } catch (StatusError& error) {
      if (error.context.empty()) error.context = insert_context(failed_row, failed_file);
      throw;
    }
  }
  std::vector<PendingMemo> memos;
  std::string record = image(values, {}, &memos);
  uint32_t recno = 0;
  std::vector<uint32_t> added;
  EngineScope scope;
  WriteLocks locks(*file_, {});
  try {
    py::gil_scoped_acquire gil;  // the codec writes the memo numbers
    add_memos(memos, &record, &added);
  } catch (...) {
    free_memos(added);
    throw;
  }
  try {
    recno = file_->add_record(record);
  } catch (...) {
    free_memos(added);
    throw;
  }
  locks.release();
  return recno;
}

void PyTable::append_prefix(std::vector<WriteRow>& rows, size_t count, py::list& added) {
  if (count == 0) return;
  std::vector<WriteRow> prefix(count);
  for (size_t r = 0; r < count; ++r) {
    prefix[r].table = rows[r].table;
    prefix[r].indexes = rows[r].indexes;
    prefix[r].values = rows[r].values;
  }
  size_t failed_row = kNoRow;
  std::string failed_file;
  std::vector<uint32_t> recnos;
  try {
    recnos = insert_rows(prefix, &failed_row, &failed_file);
  } catch (StatusError& error) {
    // The rows given before this run are in (`added`); the error says so.
    if (error.context.empty())
      error.context = append_context(py::len(added), failed_row, failed_file);
    throw;
  }
  for (uint32_t recno : recnos) added.append(recno);
}

void PyTable::append_many(py::handle records, const std::vector<PyIndex*>& indexes,
                          py::list added) {
  check_indexes(*this, indexes);
  py::iterator next = py::iter(records);
  if (indexes.empty()) {
    // Without an index each record is its own engine call.
    for (; next != py::iterator::sentinel(); ++next) {
      try {
        added.append(append(*next, indexes));
      } catch (FieldError& error) {
        const size_t before = py::len(added);
        error.message += " (row " + std::to_string(before + 1) + " of the rows given; the " +
                         std::to_string(before) +
                         " before it are in, it and those after it are not)";
        throw;
      }
    }
    return;
  }
  const size_t per_run = std::max<size_t>(1, kMaxPacks / indexes.size());
  std::vector<py::object> run;
  while (true) {
    run.clear();
    std::exception_ptr stopped;
    try {
      for (; run.size() < per_run && next != py::iterator::sentinel(); ++next) {
        run.push_back(py::reinterpret_borrow<py::object>(*next));
      }
    } catch (const py::error_already_set&) {
      stopped = std::current_exception();  // raised once the rows it gave are in
    }
    if (!run.empty()) append_run(rows_of(*this, indexes, run), added);
    if (stopped) std::rethrow_exception(stopped);
    if (run.size() < per_run) return;
  }
}

void PyTable::append_run(std::vector<WriteRow> rows, py::list& added) {
  size_t failed_row = kNoRow;
  std::string failed_file;
  std::vector<uint32_t> recnos;
  try {
    recnos = insert_rows(rows, &failed_row, &failed_file);
  } catch (StatusError& error) {
    const size_t before = py::len(added);
    if (failed_row != kNoRow) append_prefix(rows, failed_row, added);
    if (failed_row != kNoRow || error.context.empty()) {
      error.context = append_context(before, failed_row, failed_file);
    }
    throw;
  } catch (FieldError& error) {
    if (failed_row == kNoRow) throw;
    const size_t before = py::len(added);
    append_prefix(rows, failed_row, added);
    error.message += " (row " + std::to_string(before + failed_row + 1) +
                     " of the rows given; the " + std::to_string(before + failed_row) +
                     " before it are in, it and those after it are not)";
    throw;
  }
  for (uint32_t recno : recnos) added.append(recno);
}

}  // namespace tarvex_py
