// All-or-nothing writes over several tables: one INSERT_XB or UPDATE_XB
// call whose list has a pack per index of each row. The engine undoes the
// whole list when any pack fails, so the commit is exactly one call: a list
// longer than the engine's 256 packs is refused (8309) before anything is
// written, since two calls could not be undone together after a crash.
//
// Memos are written before the call (the records must name their blocks)
// and freed again when it fails; a crash in between leaves only unnamed
// blocks, which recovery takes back.
#include <algorithm>
#include <cstring>

#include "bindings.h"
#include "engine_calls.h"
#include "write_locks.h"

namespace py = pybind11;

namespace tarvex_py {
namespace {

constexpr int32_t kUsePreviousRecord = INT32_MIN;  // 0x80000000

using Row = WriteRow;

std::vector<Row> rows_of(const std::vector<py::tuple>& tuples, bool updates) {
  std::vector<Row> rows;
  size_t packs = 0;
  for (const py::tuple& tuple : tuples) {
    Row row;
    row.table = tuple[0].cast<PyTable*>();
    row.indexes = tuple[1].cast<std::vector<PyIndex*>>();
    if (updates) row.recno = tuple[2].cast<uint32_t>();
    row.values = tuple[updates ? 3 : 2];
    if (row.indexes.empty()) {
      throw py::value_error("a row of a transaction is written through the indexes of its table");
    }
    for (PyIndex* index : row.indexes) {
      if (&index->table() != row.table) {
        throw py::value_error("index " + index->file().path() + " does not belong to table " +
                              row.table->file()->path());
      }
    }
    packs += row.indexes.size();
    rows.push_back(std::move(row));
  }
  if (packs > kMaxPacks) {
    fail(TX_TOO_MANY_PACKS, "a transaction of " + std::to_string(packs) +
                                " packs (a pack per index of each row); the engine commits at "
                                "most 256 in one all-or-nothing call");
  }
  return rows;
}

std::vector<IndexFile*> index_files(const std::vector<Row>& rows) {
  std::vector<IndexFile*> files;
  for (const Row& row : rows) {
    for (PyIndex* index : row.indexes) {
      if (std::find(files.begin(), files.end(), &index->file()) == files.end()) {
        files.push_back(&index->file());
      }
    }
  }
  return files;
}

void free_added_memos(std::vector<Row>& rows) {
  for (Row& row : rows) row.table->free_memos(row.added_memos);
}

// Encodes every row's values over its image (blank for an insert, the old
// record for an update); *failed_row is the row whose values do not go in.
// Needs the interpreter lock: the values are Python objects.
void encode(std::vector<Row>& rows, size_t* failed_row) {
  for (size_t r = 0; r < rows.size(); ++r) {
    *failed_row = r;
    std::string base = rows[r].image;
    rows[r].image = rows[r].table->image(rows[r].values, std::move(base), &rows[r].memos);
  }
  *failed_row = kNoRow;
}

// Writes the rows' memos and puts their numbers into the images. Runs under
// the engine lock; takes the interpreter lock only for rows with memos.
void write_memos(std::vector<Row>& rows) {
  try {
    for (Row& row : rows) {
      if (row.memos.empty()) continue;
      py::gil_scoped_acquire gil;
      row.table->add_memos(row.memos, &row.image, &row.added_memos);
    }
  } catch (...) {
    free_added_memos(rows);
    throw;
  }
}

// The pack list: a pack per index of each row, chained in order.
std::vector<AccessPack> packs_of(std::vector<Row>& rows, int32_t func, std::vector<uint8_t>* keys) {
  size_t count = 0;
  for (const Row& row : rows) count += row.indexes.size();
  std::vector<AccessPack> packs(count);
  keys->assign(count * kKeyBufferSize, 0);
  size_t k = 0;
  for (Row& row : rows) {
    for (size_t i = 0; i < row.indexes.size(); ++i, ++k) {
      AccessPack& pack = packs[k];
      pack.handle = row.indexes[i]->file().handle();
      if (func == INSERT_XB) {
        pack.record = i == 0 ? 0 : kUsePreviousRecord;
      } else {
        pack.record = static_cast<int32_t>(row.recno);
      }
      pack.record_buffer = row.image.data();
      pack.key_buffer = keys->data() + k * kKeyBufferSize;
      pack.next = k + 1 < count ? &packs[k + 1] : nullptr;
    }
  }
  packs[0].func = func;
  return packs;
}

// The row (0-based) pack k (1-based; negative for its table) of the list
// belongs to, and the file it failed on.
size_t row_of_pack(const std::vector<Row>& rows, int32_t result, std::string* file) {
  size_t k = static_cast<size_t>(result < 0 ? -result : result);
  for (size_t r = 0; r < rows.size(); ++r) {
    if (k <= rows[r].indexes.size()) {
      *file = result < 0 ? "table " + rows[r].table->file()->path()
                         : "index " + rows[r].indexes[k - 1]->file().path();
      return r;
    }
    k -= rows[r].indexes.size();
  }
  return kNoRow;
}

void forget_cursors(const std::vector<IndexFile*>& files) {
  for (IndexFile* file : files) file->forget_cursor();
}

}  // namespace

std::string insert_context(size_t row, const std::string& file) {
  if (row == kNoRow) return "inserting the transaction; nothing was written";
  return "inserting row " + std::to_string(row + 1) + " of the transaction (" + file +
         "); nothing was written";
}

std::vector<uint32_t> insert_rows(std::vector<Row>& rows, size_t* failed_row,
                                  std::string* failed_file) {
  *failed_row = kNoRow;
  if (rows.empty()) return {};
  // New records need nothing from the files to be encoded, so the values
  // are encoded before the interpreter lock goes.
  encode(rows, failed_row);
  EngineScope scope;
  const std::vector<IndexFile*> files = index_files(rows);
  WriteLocks locks(files);
  write_memos(rows);
  std::vector<uint8_t> keys;
  std::vector<AccessPack> packs = packs_of(rows, INSERT_XB, &keys);
  const int32_t result = CallGate(packs.data());
  forget_cursors(files);
  if (result != 0) {
    free_added_memos(rows);
    const size_t k = static_cast<size_t>(result < 0 ? -result : result);
    *failed_row = row_of_pack(rows, result, failed_file);
    fail(packs[std::min(k, packs.size()) - 1].status, "");
  }
  std::vector<uint32_t> recnos;
  size_t k = 0;
  for (const Row& row : rows) {
    recnos.push_back(static_cast<uint32_t>(packs[k].record));
    k += row.indexes.size();
  }
  locks.release();
  return recnos;
}

std::vector<uint32_t> commit_inserts(const std::vector<py::tuple>& tuples) {
  std::vector<Row> rows = rows_of(tuples, false);
  size_t failed_row = kNoRow;
  std::string failed_file;
  try {
    return insert_rows(rows, &failed_row, &failed_file);
  } catch (StatusError& error) {
    if (error.context.empty()) error.context = insert_context(failed_row, failed_file);
    throw;
  }
}

void commit_updates(const std::vector<py::tuple>& tuples) {
  std::vector<Row> rows = rows_of(tuples, true);
  if (rows.empty()) return;
  EngineScope scope;
  const std::vector<IndexFile*> files = index_files(rows);
  WriteLocks locks(files);
  // The old images are read under the locks, so no other process changes
  // them between the read and the write.
  for (Row& row : rows) row.table->file()->read_record(row.recno, &row.image);
  std::vector<std::vector<uint32_t>> old_memos;
  {
    py::gil_scoped_acquire gil;
    for (Row& row : rows) old_memos.push_back(row.table->memo_blocks(row.image));
  }
  size_t failed_row = kNoRow;
  {
    py::gil_scoped_acquire gil;
    encode(rows, &failed_row);
  }
  write_memos(rows);
  std::vector<uint8_t> keys;
  std::vector<AccessPack> packs = packs_of(rows, UPDATE_XB, &keys);
  const int32_t result = CallGate(packs.data());
  forget_cursors(files);
  if (result != 0) {
    free_added_memos(rows);
    const size_t k = static_cast<size_t>(result < 0 ? -result : result);
    std::string file;
    failed_row = row_of_pack(rows, result, &file);
    fail(packs[std::min(k, packs.size()) - 1].status,
         failed_row == kNoRow ? "updating the transaction; nothing was written"
                              : "updating row " + std::to_string(failed_row + 1) +
                                    " of the transaction (" + file + "); nothing was written");
  }
  // Memos the new images no longer name are freed.
  for (size_t r = 0; r < rows.size(); ++r) {
    std::vector<uint32_t> kept;
    {
      py::gil_scoped_acquire gil;
      kept = rows[r].table->memo_blocks(rows[r].image);
    }
    std::vector<uint32_t> unused;
    for (uint32_t block : old_memos[r]) {
      if (std::find(kept.begin(), kept.end(), block) == kept.end()) unused.push_back(block);
    }
    rows[r].table->free_memos(unused);
  }
  locks.release();
}

}  // namespace tarvex_py
