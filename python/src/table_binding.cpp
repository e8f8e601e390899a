// PyTable: reading records into Python objects and writing Python values.
// Reads take the engine lock for a batch of raw records and decode them
// afterwards with the interpreter lock; writes encode first, then hold the
// engine lock (and the write locks) for the engine calls.
#include <cstring>

#include "bindings.h"
#include "engine_calls.h"
#include "record_type.h"
#include "write_locks.h"

namespace py = pybind11;

namespace tarvex_py {
namespace {

// Records read per engine-lock hold in read_many.
constexpr uint32_t kReadBatch = 512;

// The index files of `indexes`, as pointers for WriteLocks. Each one points into its PyIndex, so
// the indexes must outlive the result.
std::vector<IndexFile*> files_of(const std::vector<PyIndex*>& indexes) {
  std::vector<IndexFile*> files;
  for (PyIndex* index : indexes) files.push_back(&index->file());
  return files;
}

}  // namespace

PyTable::PyTable(const std::string& path, bool writable, const std::string& encoding,
                 bool decimal_as_float)
    : file_(std::make_shared<DataFile>(path, writable)),
      codec_(*file_, path, file_->language_driver(), encoding, decimal_as_float) {}

void PyTable::create(const std::string& path, const std::vector<FieldSpec>& fields,
                     uint32_t version) {
  DataFile::create(path, fields, version);
}

py::list PyTable::fields() const {
  py::list fields;
  for (const Field& f : file_->fields()) {
    fields.append(py::make_tuple(f.name, std::string(1, f.type), f.width, f.decimals));
  }
  return fields;
}

// Builds one record object from a raw image. A '*' in byte 0 marks the record deleted. Each field
// is decoded in order into the record's slots, and a memo field's block is read under the engine
// lock and decoded in its place. Each slot takes over its value's reference, so if a later field
// throws, releasing the half-filled record drops the values already set.
py::object PyTable::record_of(std::string_view image, uint32_t recno) {
  const size_t n = file_->fields().size();
  py::object record = py::reinterpret_steal<py::object>(
      new_record(layout_.ptr(), static_cast<Py_ssize_t>(n), static_cast<long>(recno),
                 !image.empty() && image[0] == '*'));
  if (!record) throw py::error_already_set();
  PyObject** values = record_values(record.ptr());
  bool collected = false;
  for (size_t i = 0; i < n; ++i) {
    uint32_t memo = 0;
    py::object value;
    try {
      value = codec_.decode(i, image, &memo);
    } catch (FieldError& error) {
      // E.g. a field error in record 12 ends with " (record 12)", so the message names both the
      // field and the record.
      error.message += " (record " + std::to_string(recno) + ")";
      throw;
    }
    if (memo != 0) {
      std::string bytes;
      {
        EngineScope scope;
        bytes = file_->read_memo(memo);
      }
      value = codec_.decode_memo(i, bytes);
    }
    if (!value) throw py::error_already_set();
    // Only a value of a collected type can make the record need the collector, so seal_record is
    // called only then.
    collected |= PyType_IS_GC(Py_TYPE(value.ptr()));
    values[i] = value.release().ptr();
  }
  if (collected) seal_record(record.ptr());
  return record;
}

py::object PyTable::read(uint32_t recno) {
  std::string image;
  {
    EngineScope scope;
    file_->read_record(recno, &image);
  }
  return record_of(image, recno);
}

// Reads n records from `first` in batches of kReadBatch. The engine lock is held only while a
// batch's images are copied, and decoding follows once it is left. E.g. n of 1200 reads 512, 512
// and 176 records, each landing in its slot of a list made at full size up front.
py::list PyTable::read_many(uint32_t first, uint32_t n) {
  py::list records(n);
  std::string images;
  const uint32_t length = file_->record_length();
  for (uint32_t done = 0; done < n;) {
    const uint32_t batch = std::min(kReadBatch, n - done);
    {
      EngineScope scope;
      file_->read_records(first + done, batch, &images);
    }
    const std::string_view all(images);
    for (uint32_t i = 0; i < batch; ++i) {
      py::object record =
          record_of(all.substr(static_cast<size_t>(i) * length, length), first + done + i);
      PyList_SET_ITEM(records.ptr(), done + i, record.release().ptr());
    }
    done += batch;
  }
  return records;
}

// Maps a field name to its index, remembering each str that matched in field_positions_. A name
// that matches no field, or a str without UTF-8, throws FieldError and is not remembered.
size_t PyTable::field_named(py::handle name) {
  // Names are looked up by the str given: keyword names are the same
  // objects call after call, their hashes kept.
  if (PyObject* known = PyDict_GetItemWithError(field_positions_.ptr(), name.ptr())) {
    return PyLong_AsSize_t(known);
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  std::string text;
  const int index = utf8_of(name, &text) ? codec_.find_field(text) : -1;
  if (index < 0)
    throw FieldError{"no field " + py::repr(name).cast<std::string>() + " in the table"};
  field_positions_[name] = index;
  return static_cast<size_t>(index);
}

void PyTable::store_value(py::handle name, py::handle value, std::string* image,
                          std::vector<PendingMemo>* memos) {
  if (!PyUnicode_Check(name.ptr())) {
    throw FieldError{"a field name is a str, not " + std::string(Py_TYPE(name.ptr())->tp_name)};
  }
  codec_.encode(field_named(name), value, image, memos);
}

// Encodes a mapping of field names to values over `base`, or over a blank record of spaces when
// `base` is empty, so fields not named keep base's bytes. A dict of exactly that type is walked
// with PyDict_Next; any other mapping goes through its items().
std::string PyTable::image(py::handle values, std::string base, std::vector<PendingMemo>* memos) {
  if (base.empty()) base.assign(file_->record_length(), ' ');
  if (PyDict_CheckExact(values.ptr())) {
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(values.ptr(), &position, &name, &value)) {
      // Held: encoding may run Python code that changes the dict.
      const py::object held_name = py::reinterpret_borrow<py::object>(name);
      const py::object held_value = py::reinterpret_borrow<py::object>(value);
      store_value(held_name, held_value, &base, memos);
    }
    return base;
  }
  // A str passes PyMapping_Check, since it supports indexing, so it is turned away explicitly.
  if (!PyMapping_Check(values.ptr()) || PyUnicode_Check(values.ptr())) {
    throw FieldError{std::string("a record is a mapping of field names to values, not ") +
                     Py_TYPE(values.ptr())->tp_name};
  }
  const py::object items = py::reinterpret_borrow<py::object>(values).attr("items")();
  for (py::handle item : items) {
    store_value(item[py::int_(0)], item[py::int_(1)], &base, memos);
  }
  return base;
}

// Each block goes into `added` before it is put into the image, so the caller can free every block
// already written if a later step throws.
void PyTable::add_memos(const std::vector<PendingMemo>& memos, std::string* image,
                        std::vector<uint32_t>* added) {
  for (const PendingMemo& memo : memos) {
    const uint32_t block = file_->add_memo(memo.bytes);
    added->push_back(block);
    codec_.set_memo_block(memo.field, block, image);
  }
}

void PyTable::free_memos(const std::vector<uint32_t>& blocks) {
  // Freeing is tidying: a block left behind is found again by recovery.
  for (uint32_t block : blocks) {
    try {
      file_->delete_memo(block);
    } catch (const StatusError&) {
    }
  }
}

// The nonzero memo block numbers that an image's memo fields refer to, in field order.
std::vector<uint32_t> PyTable::memo_blocks(const std::string& image) {
  std::vector<uint32_t> blocks;
  for (size_t i = 0; i < file_->fields().size(); ++i) {
    if (!codec_.is_memo(i)) continue;
    uint32_t block = 0;
    try {
      (void)codec_.decode(i, image, &block);
    } catch (const FieldError&) {
      continue;  // a damaged reference names no block to free
    }
    if (block != 0) blocks.push_back(block);
  }
  return blocks;
}

// With indexes, the update goes through commit_updates as a single row (table, indexes, recno,
// values). Otherwise the new image is encoded over the old one while no engine lock is held, and
// the memo blocks the old image named are noted for freeing afterwards.
void PyTable::update(uint32_t recno, py::handle values, const std::vector<PyIndex*>& indexes) {
  if (!indexes.empty()) {
    py::list indexes_list;
    for (PyIndex* index : indexes) indexes_list.append(py::cast(index));
    std::vector<py::tuple> rows{py::make_tuple(py::cast(this), indexes_list, recno, values)};
    commit_updates(rows);
    return;
  }
  std::string old_image;
  {
    EngineScope scope;
    file_->read_record(recno, &old_image);
  }
  std::vector<PendingMemo> memos;
  std::string record = image(values, old_image, &memos);
  std::vector<uint32_t> replaced = memo_blocks(old_image);
  std::vector<uint32_t> added;
  // From here the engine lock and write locks are held. The codec needs the interpreter lock, so
  // it is taken back just for the memo and decode steps. If adding memos or the update throws, the
  // memos just added are freed.
  EngineScope scope;
  WriteLocks locks(*file_, {});
  try {
    {
      py::gil_scoped_acquire gil;
      add_memos(memos, &record, &added);
    }
    file_->update_record(recno, record);
  } catch (...) {
    free_memos(added);
    throw;
  }
  std::vector<uint32_t> kept;
  {
    py::gil_scoped_acquire gil;
    kept = memo_blocks(record);
  }
  // Only blocks the new image no longer names are freed. E.g. old block 40 replaced by a new memo
  // at 55 gives kept {55} and frees 40; a memo field absent from `values` keeps 40 in both lists,
  // so nothing is freed.
  std::vector<uint32_t> unused;
  for (uint32_t block : replaced) {
    if (std::find(kept.begin(), kept.end(), block) == kept.end()) unused.push_back(block);
  }
  free_memos(unused);
  locks.release();
}

void PyTable::set_deleted(uint32_t recno, bool deleted) {
  EngineScope scope;
  WriteLocks locks(*file_, {});
  file_->set_deleted(recno, deleted);
  locks.release();
}

void PyTable::pack(py::object progress, const std::vector<PyIndex*>& indexes) {
  ProgressScope reporting(std::move(progress));
  {
    EngineScope scope;
    WriteLocks locks(*file_, files_of(indexes));
    file_->pack();
    // Record numbers moved: every index of the table is rebuilt.
    for (PyIndex* index : indexes) index->file().reindex();
    locks.release();
  }
  // Runs after the block, once the engine scope and write locks are over.
  reporting.rethrow();
}

// Decodes every field of every record and reads every memo named, collecting one message per
// failure. It stops once `limit` messages are found. Batches start at record 1: with 1000 records,
// it reads 512 from record 1, then 488 from record 513. An empty table gives an empty list.
std::vector<std::string> PyTable::problems(size_t limit) {
  std::vector<std::string> found;
  const uint32_t total = count();
  const uint32_t length = file_->record_length();
  std::string images;
  for (uint32_t first = 1; first <= total && found.size() < limit; first += kReadBatch) {
    const uint32_t batch = std::min(kReadBatch, total - first + 1);
    {
      EngineScope scope;
      file_->read_records(first, batch, &images);
    }
    for (uint32_t i = 0; i < batch && found.size() < limit; ++i) {
      const std::string image = images.substr(static_cast<size_t>(i) * length, length);
      for (size_t f = 0; f < file_->fields().size() && found.size() < limit; ++f) {
        uint32_t memo = 0;
        try {
          (void)codec_.decode(f, image, &memo);
          if (memo != 0) {
            EngineScope scope;
            (void)file_->read_memo(memo);
          }
        } catch (const FieldError& error) {
          found.push_back("record " + std::to_string(first + i) + ": " + error.message);
        } catch (const StatusError& error) {
          // An engine failure reading a memo is reported with the field's name from the table,
          // then the error's context, status name and meaning.
          found.push_back("record " + std::to_string(first + i) + ", field " +
                          file_->fields()[f].name + ": " + error.context + ": " +
                          status_name(error.status) + " (" + status_meaning(error.status) + ")");
        }
      }
    }
  }
  return found;
}

int32_t PyTable::try_lock(bool shared, uint32_t first, uint32_t count) {
  EngineScope scope;
  return file_->try_lock(shared, first, count);
}

namespace {

// A LockPack list over `indexes`, chained, the function code in the first.
std::vector<LockPack> lock_list(int32_t func, bool shared, const std::vector<PyIndex*>& indexes) {
  // Callers pass a non-empty list, since packs[0] is written in every case. Both modes of each
  // pack are shared or 0, and the chain ends with a null next.
  std::vector<LockPack> packs(indexes.size());
  for (size_t i = 0; i < indexes.size(); ++i) {
    packs[i].handle = indexes[i]->file().handle();
    packs[i].index_mode = packs[i].data_mode = shared ? TX_LOCK_PACK_SHARED : 0;
    packs[i].next = i + 1 < indexes.size() ? &packs[i + 1] : nullptr;
  }
  packs[0].func = func;
  return packs;
}

// The result's magnitude counts packs from 1 to pick the one whose status is returned, clamped to
// the last pack. E.g. a result of -3 with two packs reads packs[1].status.
int32_t list_status(const std::vector<LockPack>& packs, int32_t result) {
  const size_t k = static_cast<size_t>(result < 0 ? -result : result);
  return packs[std::min(k, packs.size()) - 1].status;
}

}  // namespace

// Locks the table alone, or the table and its indexes in one chained call. On success each index's
// cursor is dropped, and an exclusive lock is counted in exclusive_holds of the table and of each
// index. On failure it returns the failing pack's status and counts nothing.
int32_t PyTable::try_lock_with(bool shared, const std::vector<PyIndex*>& indexes) {
  EngineScope scope;
  if (indexes.empty()) {
    const int32_t status = file_->try_lock(shared, 0, 0);
    if (status == 0 && !shared) file_->exclusive_holds().count(+1);
    return status;
  }
  std::vector<LockPack> packs = lock_list(LOCK_XB, shared, indexes);
  const int32_t result = CallGate(packs.data());
  if (result != 0) return list_status(packs, result);
  for (PyIndex* index : indexes) {
    index->file().forget_cursor();
    if (!shared) index->file().exclusive_holds().count(+1);
  }
  if (!shared) file_->exclusive_holds().count(+1);
  return 0;
}

void PyTable::unlock_with(bool shared, const std::vector<PyIndex*>& indexes) {
  EngineScope scope;
  // Not counted as held from here on, whatever the release gives: a write
  // then takes its own locks, which is always safe.
  if (!shared) {
    file_->exclusive_holds().count(-1);
    for (PyIndex* index : indexes) index->file().exclusive_holds().count(-1);
  }
  if (indexes.empty()) {
    file_->unlock(0, 0);
    return;
  }
  // The same chained call, with function UNLOCK_XB; a nonzero result throws through fail, naming
  // the table's path.
  std::vector<LockPack> packs = lock_list(UNLOCK_XB, false, indexes);
  const int32_t result = CallGate(packs.data());
  if (result != 0) fail(list_status(packs, result), "unlocking " + file_->path());
}

void PyTable::unlock(uint32_t first, uint32_t count) {
  EngineScope scope;
  file_->unlock(first, count);
}

}  // namespace tarvex_py
