// PyIndex and KeyWalk: keys built from Python values, lookups and walks in
// key order over the index's one engine cursor.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "bindings.h"
#include "engine_calls.h"

namespace py = pybind11;

namespace tarvex_py {
namespace {

// Written over the two enumerator bytes of a start bound in a reverse walk over duplicates, so
// that the walk begins past every duplicate of that bound.
constexpr uint8_t kHighEnumerator = 0xFF;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The names in a key expression, as the engine's compiler scans them: a
// letter starts a name, which runs over every byte from 0x30 up.
std::vector<std::string> expression_names(const std::string& expression) {
  // For example, "SUBSTR(CODE,1,3)+NAME" yields SUBSTR, CODE and NAME: the bytes "(", ",", ")" and
  // "+" lie below 0x30 and end a name, and the digits are skipped because they cannot start one.
  std::vector<std::string> names;
  for (size_t i = 0; i < expression.size();) {
    if (!std::isalpha(static_cast<unsigned char>(expression[i]))) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < expression.size() && static_cast<unsigned char>(expression[end]) >= 0x30) ++end;
    // Uppercased so that the SUBSTR and UPPER checks in key_fields match whatever case the
    // expression uses.
    names.push_back(upper(expression.substr(i, end - i)));
    i = end;
  }
  return names;
}

// These statuses mean the cursor ran past an end or the index holds no keys. Callers treat them as
// a miss or the end of a walk, not as a failure.
bool ends_walk(int32_t status) {
  return status == TX_END_OF_INDEX || status == TX_TOP_OF_INDEX || status == TX_INDEX_EMPTY;
}

}  // namespace

// The IndexFile opens against the table's shared DataFile, so its handle() check also fails once
// the table is closed.
PyIndex::PyIndex(PyTable& table, const std::string& path, bool writable)
    : table_(table),
      table_ref_(py::cast(&table)),
      file_(std::make_unique<IndexFile>(table.file(), path, writable)) {}

// Keys may repeat unless unique is set. IndexFile::create masks sort_id to the sort bits.
void PyIndex::create(PyTable& table, const std::string& path, const std::string& expression,
                     bool unique, uint32_t sort_id, uint32_t node_size) {
  IndexDefinition definition;
  definition.expression = expression;
  definition.unique = unique;
  definition.sort_id = sort_id;
  definition.node_size = node_size;
  IndexFile::create(*table.file(), path, definition);
}

std::string PyIndex::expression() const {
  EngineScope scope;
  const StatIndexPack stat = file_->stat();
  // A null expression from the engine comes back as an empty string.
  return stat.expression != nullptr ? stat.expression : "";
}

uint32_t PyIndex::count() const {
  EngineScope scope;
  return file_->stat().key_count;
}

// Worked out once and cached. It gives the column index of each field named in the expression, in
// order of first appearance and without repeats. SUBSTR, UPPER and any name that matches no field
// are skipped, and names are cut to 10 characters before the lookup. For example,
// "UPPER(LAST)+FIRST" gives the indexes of LAST and then FIRST.
std::vector<size_t> PyIndex::key_fields() {
  if (key_fields_known_) return key_fields_;
  const std::string text = expression();
  for (const std::string& name : expression_names(text)) {
    if (name == "SUBSTR" || name == "UPPER") continue;
    const int field = table_.codec().find_field(name.substr(0, 10));
    if (field < 0) continue;
    if (std::find(key_fields_.begin(), key_fields_.end(), size_t(field)) == key_fields_.end()) {
      key_fields_.push_back(static_cast<size_t>(field));
    }
  }
  key_fields_known_ = true;
  return key_fields_;
}

// With one key field, the value is used as it stands. With several, it must be a tuple or list
// with one item per field, in key_fields order, for example ("A", "B") for LAST and FIRST. The
// items are encoded into a record image of spaces, and the engine builds the key from that image.
std::string PyIndex::key_of(py::handle value) {
  const std::vector<size_t> fields = key_fields();
  std::vector<py::handle> parts;
  if (fields.size() == 1) {
    parts.push_back(value);
  } else if (PyTuple_Check(value.ptr()) || PyList_Check(value.ptr())) {
    for (py::handle part : value) parts.push_back(part);
  }
  if (parts.size() != fields.size()) {
    throw FieldError{"the key of " + file_->path() + " takes " + std::to_string(fields.size()) +
                     " values, one per field of its expression, in a tuple"};
  }
  std::string record(table_.file()->record_length(), ' ');
  std::vector<PendingMemo> memos;
  for (size_t i = 0; i < fields.size(); ++i) {
    table_.codec().encode(fields[i], parts[i], &record, &memos);
  }
  // Encoding a memo field queues a pending memo, which a key cannot hold.
  if (!memos.empty()) throw FieldError{"a memo field is not part of a key"};
  EngineScope scope;
  return file_->build_key(record);
}

py::object PyIndex::get(py::handle value) {
  std::string key = key_of(value);
  int32_t recno = 0;
  std::string image;
  {
    EngineScope scope;
    // A zeroed buffer of the engine's key size is used, because each step writes the key it
    // reaches back into it.
    uint8_t found[kKeyBufferSize] = {};
    std::memcpy(found, key.data(), key.size());
    int32_t status = file_->step(EQUAL_KEY_XB, found, &recno, this);
    if (status == TX_KEY_NOT_FOUND) {
      // A duplicate's first enumerator may be gone: the next key may still match.
      status = file_->step(NEXT_KEY_XB, found, &recno, this);
      // The next key counts as a match only when its compared bytes equal the wanted key.
      if (status == 0 &&
          file_->compare_data(found, reinterpret_cast<const uint8_t*>(key.data())) != 0) {
        status = TX_KEY_NOT_FOUND;
      }
    }
    // Running off the end, or an empty index, is a miss just like a key that is not found.
    if (status == TX_KEY_NOT_FOUND || ends_walk(status)) return py::none();
    if (status != 0) fail(status, "looking up a key in " + file_->path());
    // The record is read while the lock is still held, so it is the one the found key named.
    // Decoding it into Python values waits until the scope has ended.
    table_.file()->read_record(static_cast<uint32_t>(recno), &image);
  }
  return table_.record_of(image, static_cast<uint32_t>(recno));
}

void PyIndex::reindex(py::object progress) {
  // Set up before the EngineScope, while the interpreter lock is still held.
  ProgressScope reporting(std::move(progress));
  {
    EngineScope scope;
    LockPack pack{};
    pack.func = LOCK_XB;
    pack.handle = file_->handle();
    if (CallGate(&pack) != 0) fail(pack.status, "locking " + file_->path());
    try {
      file_->reindex();
    } catch (...) {
      pack.func = UNLOCK_XB;
      (void)CallGate(&pack);  // the rebuild's failure is the one reported
      throw;
    }
    pack.func = UNLOCK_XB;
    if (CallGate(&pack) != 0) fail(pack.status, "unlocking " + file_->path());
  }
  // Called after the scope has given the interpreter lock back, since it restores a Python error.
  reporting.rethrow();
}

std::string PyIndex::check() {
  EngineScope scope;
  return file_->check();
}

// A structural problem found by check() is the only finding returned. Otherwise each stored
// (record, key) pair is matched against a key rebuilt from every record, both cut to
// compared_length() bytes. A record whose key field changed outside the index gives two findings:
// its new key is missing and its old one is extra. Missing keys are reported first, and at most
// limit findings in all.
std::vector<std::string> PyIndex::verify(size_t limit) {
  std::vector<std::string> found;
  const std::string structure = check();
  if (!structure.empty()) return {file_->path() + ": " + structure};
  using Entry = std::pair<uint32_t, std::string>;  // record, key data
  std::vector<Entry> stored, built;
  const uint32_t compared = file_->compared_length();
  {
    EngineScope scope;
    uint8_t key[kKeyBufferSize] = {};
    int32_t recno = 0;
    for (int32_t status = file_->step(FIRST_KEY_XB, key, &recno, this);;
         status = file_->step(NEXT_KEY_XB, key, &recno, this)) {
      if (ends_walk(status)) break;
      if (status != 0) fail(status, "walking " + file_->path());
      stored.emplace_back(static_cast<uint32_t>(recno),
                          std::string(reinterpret_cast<char*>(key), compared));
    }
    // The record count is read in the same lock scope as the walk, so no other thread of the
    // package writes between the two passes.
    const uint32_t total = table_.file()->count();
    std::string image;
    for (uint32_t recno = 1; recno <= total; ++recno) {
      table_.file()->read_record(recno, &image);
      built.emplace_back(recno, file_->build_key(image).substr(0, compared));
    }
  }
  // set_difference needs both lists in one order. The pairs sort by record number, then by key
  // bytes.
  std::sort(stored.begin(), stored.end());
  std::sort(built.begin(), built.end());
  std::vector<Entry> missing, extra;
  std::set_difference(built.begin(), built.end(), stored.begin(), stored.end(),
                      std::back_inserter(missing));
  std::set_difference(stored.begin(), stored.end(), built.begin(), built.end(),
                      std::back_inserter(extra));
  for (const Entry& entry : missing) {
    if (found.size() >= limit) break;
    found.push_back(file_->path() + ": record " + std::to_string(entry.first) +
                    " has no key in the index");
  }
  for (const Entry& entry : extra) {
    if (found.size() >= limit) break;
    found.push_back(file_->path() + ": a key names record " + std::to_string(entry.first) +
                    ", whose record builds another key or does not exist");
  }
  return found;
}

int32_t PyIndex::try_lock(bool shared) {
  EngineScope scope;
  return file_->try_lock(shared);
}

void PyIndex::unlock() {
  EngineScope scope;
  file_->unlock();
}

// ---- KeyWalk -----------------------------------------------------------------

KeyWalk::KeyWalk(PyIndex& index, py::object index_ref, std::optional<std::string> lo,
                 std::optional<std::string> hi, bool reverse)
    : index_(index),
      index_ref_(std::move(index_ref)),
      lo_(std::move(lo)),
      hi_(std::move(hi)),
      reverse_(reverse) {}

// Moves the shared cursor one key in the walk's direction and leaves recno_ and key_ on it. It
// returns false at an end of the index or past the far bound. The first call starts at the near
// bound, or at the first or last key when there is none. Later calls resume from key_, finding it
// again first if another user moved the cursor.
bool KeyWalk::advance() {
  IndexFile& file = index_.file();
  uint8_t key[kKeyBufferSize] = {};
  const int32_t step_code = reverse_ ? PREV_KEY_XB : NEXT_KEY_XB;
  int32_t status = 0;
  if (!started_) {
    started_ = true;
    const std::optional<std::string>& from = reverse_ ? hi_ : lo_;
    if (from) {
      std::memcpy(key, from->data(), from->size());
      // Backwards from a bound starts after every duplicate of it.
      if (reverse_ && file.duplicates()) {
        // The last two key bytes are the enumerator, which duplicates() only allows when the key
        // is at least two bytes long.
        key[file.key_length() - 2] = key[file.key_length() - 1] = kHighEnumerator;
      }
      status = file.step(EQUAL_KEY_XB, key, &recno_, this);
      // When the bound itself is not stored, a step in the walk's direction moves on to the
      // nearest key beyond it.
      if (status == TX_KEY_NOT_FOUND) status = file.step(step_code, key, &recno_, this);
    } else {
      status = file.step(reverse_ ? LAST_KEY_XB : FIRST_KEY_XB, key, &recno_, this);
    }
  } else {
    std::memcpy(key, key_.data(), key_.size());
    if (file.cursor_owner() != this) {
      // Someone else moved the cursor: find our last key again (or its gap).
      status = file.step(EQUAL_KEY_XB, key, &recno_, this);
      if (status != 0 && status != TX_KEY_NOT_FOUND) {
        if (ends_walk(status)) return false;
        fail(status, "walking " + file.path());
      }
      // On it, or at its gap: the step lands on the key after (or before) it.
      status = file.step(step_code, key, &recno_, this);
    } else {
      status = file.step(step_code, key, &recno_, this);
    }
  }
  if (ends_walk(status)) return false;
  if (status != 0) fail(status, "walking " + file.path());
  // key_ keeps the whole key, enumerator included, so that resuming finds this exact entry again.
  key_.assign(reinterpret_cast<char*>(key), file.key_length());
  const std::optional<std::string>& to = reverse_ ? lo_ : hi_;
  if (to) {
    // Keys that compare equal to the far bound stay in the walk. Only a key strictly past it ends
    // the walk.
    const int order = file.compare_data(key, reinterpret_cast<const uint8_t*>(to->data()));
    if (reverse_ ? order < 0 : order > 0) return false;
  }
  return true;
}

// advance and the record read run under one EngineScope, so no other thread moves the cursor
// between them. Reaching the end, or any failure, sets done_, so every later call stops at once.
py::object KeyWalk::next() {
  if (done_) throw py::stop_iteration();
  std::string image;
  {
    EngineScope scope;
    try {
      if (!advance()) {
        done_ = true;
      } else {
        index_.table().file()->read_record(static_cast<uint32_t>(recno_), &image);
      }
    } catch (...) {
      done_ = true;
      throw;
    }
  }
  if (done_) throw py::stop_iteration();
  // The record is decoded after the engine lock has been released.
  return index_.table().record_of(image, static_cast<uint32_t>(recno_));
}

}  // namespace tarvex_py
