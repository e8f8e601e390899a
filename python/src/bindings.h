// The objects the extension module hands to the Python layer (tarvex/):
// a table with its value codec, an index bound to it, and the walk over an
// index. Engine statuses leave as StatusError and value problems as
// FieldError; module.cpp turns both into tarvex.errors exceptions.
#pragma once

#include <pybind11/pybind11.h>
// Every file that converts a std::vector must see the same converter: one
// without stl.h makes another, and the optimized link keeps either one.
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_file.h"
#include "index_file.h"
#include "record_codec.h"

namespace tarvex_py {

class PyIndex;
class PyTable;

// One record written through INSERT_XB or UPDATE_XB: its table, the
// indexes it goes through (a pack each) and its values (a mapping).
struct WriteRow {
  PyTable* table = nullptr;
  std::vector<PyIndex*> indexes;
  uint32_t recno = 0;  // updates
  pybind11::object values;
  std::string image;
  std::vector<PendingMemo> memos;
  std::vector<uint32_t> added_memos;
};

class PyTable {
 public:
  PyTable(const std::string& path, bool writable, const std::string& encoding,
          bool decimal_as_float);
  static void create(const std::string& path, const std::vector<FieldSpec>& fields,
                     uint32_t version);

  void close() { file_->close(); }
  bool closed() const { return file_->closed(); }
  const std::shared_ptr<DataFile>& file() const { return file_; }
  RecordCodec& codec() { return codec_; }
  pybind11::list fields() const;
  uint32_t count() const { return file_->count(); }

  // The layout records share (record_type.h); set by the Python layer.
  void set_layout(pybind11::tuple layout) { layout_ = std::move(layout); }

  pybind11::object read(uint32_t recno);
  pybind11::list read_many(uint32_t first, uint32_t n);
  // A record from its raw image; memos are read (engine lock held by caller
  // or not: the memo reads take it).
  pybind11::object record_of(std::string_view image, uint32_t recno);

  // A record image with `values` (a mapping) stored over `base` (blank when
  // empty); memo values are left in *memos.
  std::string image(pybind11::handle values, std::string base, std::vector<PendingMemo>* memos);

  uint32_t append(pybind11::handle values, const std::vector<PyIndex*>& indexes);
  // Appends the mappings `records` yields, in runs of one INSERT_XB call
  // each (as many rows as 256 packs take), adding the record numbers to
  // `added` as runs go in. On an error the rows before the one at fault
  // are in (`added` lists them) and that row and the rest are not.
  void append_many(pybind11::handle records, const std::vector<PyIndex*>& indexes,
                   pybind11::list added);
  void update(uint32_t recno, pybind11::handle values, const std::vector<PyIndex*>& indexes);
  void set_deleted(uint32_t recno, bool deleted);
  void pack(pybind11::object progress, const std::vector<PyIndex*>& indexes);

  // 0, or the status of the conflict (the lock was not taken).
  int32_t try_lock(bool shared, uint32_t first, uint32_t count);
  void unlock(uint32_t first, uint32_t count);
  // The whole table with `indexes` (LOCK_XB over them), so that writes
  // inside the lock leave the index headers in memory too.
  int32_t try_lock_with(bool shared, const std::vector<PyIndex*>& indexes);
  void unlock_with(bool shared, const std::vector<PyIndex*>& indexes);

  // Memos named in an image get their blocks; the numbers go into *image.
  void add_memos(const std::vector<PendingMemo>& memos, std::string* image,
                 std::vector<uint32_t>* added);
  void free_memos(const std::vector<uint32_t>& blocks);
  // The memo blocks an image names (to free the ones an update replaced).
  std::vector<uint32_t> memo_blocks(const std::string& image);

  // What is wrong with the records: values that are not of their field's
  // type, memos that cannot be read. At most `limit` messages.
  std::vector<std::string> problems(size_t limit);

 private:
  // The field a name given by the caller means; throws FieldError.
  size_t field_named(pybind11::handle name);
  void store_value(pybind11::handle name, pybind11::handle value, std::string* image,
                   std::vector<PendingMemo>* memos);
  // One INSERT_XB run of append_many; on a failure the rows before the one
  // at fault go in again as a shorter run (append_prefix).
  void append_run(std::vector<WriteRow> rows, pybind11::list& added);
  void append_prefix(std::vector<WriteRow>& rows, size_t count, pybind11::list& added);

  std::shared_ptr<DataFile> file_;
  RecordCodec codec_;
  pybind11::tuple layout_;
  pybind11::dict field_positions_;  // names as given -> field index
};

class PyIndex {
 public:
  PyIndex(PyTable& table, const std::string& path, bool writable);
  static void create(PyTable& table, const std::string& path, const std::string& expression,
                     bool unique, uint32_t sort_id, uint32_t node_size);

  void close() { file_->close(); }
  bool closed() const { return file_->closed(); }
  IndexFile& file() { return *file_; }
  PyTable& table() { return table_; }
  std::string expression() const;
  uint32_t count() const;
  int32_t needs_rebuild() const { return file_->needs_rebuild(); }

  // The key the index builds from `value`: one value for an expression over
  // one field, else a tuple with a value per field in the order they first
  // appear in the expression.
  std::string key_of(pybind11::handle value);
  // The first record whose key data equals that of `value`; None when none.
  pybind11::object get(pybind11::handle value);

  void reindex(pybind11::object progress);
  std::string check();
  // check(), then every key paired with the key built from its record:
  // what does not match, at most `limit` messages; none when sound.
  std::vector<std::string> verify(size_t limit);
  int32_t try_lock(bool shared);
  void unlock();

 private:
  std::vector<size_t> key_fields();

  PyTable& table_;
  pybind11::object table_ref_;  // keeps the table alive as long as the index
  std::unique_ptr<IndexFile> file_;
  std::vector<size_t> key_fields_;
  bool key_fields_known_ = false;
};

// Records in key order from `lo` to `hi` (key bytes, data part compared; an
// empty optional is open), forwards or backwards. Each step seeks its place
// again when another walk or a write moved the index's cursor meanwhile.
class KeyWalk {
 public:
  KeyWalk(PyIndex& index, pybind11::object index_ref, std::optional<std::string> lo,
          std::optional<std::string> hi, bool reverse);
  pybind11::object next();

 private:
  // The next (key, record) into key_ / recno; false at the end.
  bool advance();

  PyIndex& index_;
  pybind11::object index_ref_;
  std::optional<std::string> lo_, hi_;
  bool reverse_ = false;
  bool started_ = false;
  bool done_ = false;
  std::string key_;
  int32_t recno_ = 0;
};

// Packs one INSERT_XB or UPDATE_XB call takes at most.
constexpr size_t kMaxPacks = 256;

// Rows past no row at fault (a lock failed, say).
constexpr size_t kNoRow = static_cast<size_t>(-1);

// INSERT_XB over `rows`, all or nothing (at most 256 packs); the new record
// numbers in order. Throws StatusError or FieldError, having set
// *failed_row to the row at fault (kNoRow when none is) and *failed_file to
// the file whose pack failed; the StatusError's context is left to the
// caller then.
std::vector<uint32_t> insert_rows(std::vector<WriteRow>& rows, size_t* failed_row,
                                  std::string* failed_file);
// What a failed pack of an insert says: "inserting row 2 of the
// transaction (index t.ix3); nothing was written".
std::string insert_context(size_t row, const std::string& file);

// INSERT_XB over `rows` (table, indexes, values), all or nothing; the new
// record numbers in order. UPDATE_XB likewise over (table, indexes, recno,
// values). Both lock the indexes and their tables exclusively for the call.
std::vector<uint32_t> commit_inserts(const std::vector<pybind11::tuple>& rows);
void commit_updates(const std::vector<pybind11::tuple>& rows);

}  // namespace tarvex_py
