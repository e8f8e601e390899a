/*
 * Wraps one engine index opened over a table's DataFile: opening and closing it, reading its
 * definition, stepping its single key cursor, building keys from record images, rebuilding,
 * checking and locking it. read_definition caches the key length, duplicate flag, sort id and
 * collate table, so compare_data orders keys without engine calls. step records which caller last
 * moved the cursor in cursor_owner_, so a walk can tell when someone else moved it; reindex and
 * try_lock reset it. The constructor, destructor, create and close take the engine lock
 * themselves; the other methods expect the caller's EngineScope.
 */
#include "index_file.h"

#include <cstring>

#include "engine_calls.h"

namespace tarvex_py {
namespace {

// Every field is zeroed before the function code is set, so any field a caller leaves unset
// reaches the engine as zero.
template <typename P>
P make_pack(int32_t func) {
  P pack{};
  pack.func = func;
  return pack;
}

// Size of the text buffer that TarvexCheckIndex fills with its report.
constexpr size_t kCheckReportSize = 512;

}  // namespace

IndexFile::IndexFile(std::shared_ptr<DataFile> table, const std::string& path, bool writable)
    : table_(std::move(table)), path_(path) {
  EngineScope scope;
  auto open = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
  open.name = path_.c_str();
  open.mode = writable ? kWriteMode : kReadMode;
  open.data_handle = table_->handle();
  const int32_t status = CallGate(&open);
  // An index that was not closed cleanly or is stale still opens; its status is kept in
  // rebuild_status_ instead of failing.
  if (status != 0 && status != TX_INDEX_NOT_CLOSED_CLEANLY && status != TX_INDEX_STALE) {
    fail(status, "opening the index " + path);
  }
  handle_ = open.handle;
  rebuild_status_ = status;
  read_definition();
}

// The close status is ignored here. A handle already zeroed by close() is skipped.
IndexFile::~IndexFile() {
  if (handle_ == 0) return;
  EngineScope scope;
  auto pack = make_pack<HandlePack>(CLOSE_INDEX_XB);
  pack.handle = handle_;
  (void)CallGate(&pack);
}

void IndexFile::read_definition() {
  const StatIndexPack stat = this->stat();
  key_length_ = stat.key_length;
  // Duplicates are only honoured with at least two key bytes, because the last two bytes serve as
  // the duplicate enumerator in KeyWalk::advance.
  duplicates_ = (stat.key_flags & TX_KEY_DUPLICATES) != 0 && key_length_ >= 2;
  sort_id_ = stat.key_flags & TX_KEY_SORT_MASK;
  // Without a collate table from the engine, collate_ keeps whatever it held before.
  if (stat.collate_table != nullptr) std::memcpy(collate_, stat.collate_table, sizeof collate_);
}

// Gives a negative, zero or positive order, as memcmp does. Sort id 2 maps each byte through the
// collate table. Ids 3 to 6 read a little-endian integer: 3 and 4 read two bytes, 5 and 6 read
// four, and 3 and 5 are signed. For example, with id 3, bytes FF FF read as -1 and sort before 01
// 00 (1), although memcmp would put them after. Any other id compares the raw bytes.
int IndexFile::compare_data(const uint8_t* a, const uint8_t* b) const {
  const auto integer = [](const uint8_t* p, int bytes, bool is_signed) -> int64_t {
    const uint32_t v = bytes == 2 ? uint32_t{p[0]} | uint32_t{p[1]} << 8
                                  : uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                        uint32_t{p[3]} << 24;
    if (!is_signed) return v;
    return bytes == 2 ? int64_t{static_cast<int16_t>(v)} : int64_t{static_cast<int32_t>(v)};
  };
  switch (sort_id_) {
    case 2:
      for (uint32_t i = 0; i < compared_length(); ++i) {
        if (collate_[a[i]] != collate_[b[i]]) return collate_[a[i]] - collate_[b[i]];
      }
      return 0;
    case 3:
    case 4:
    case 5:
    case 6: {
      const int bytes = sort_id_ <= 4 ? 2 : 4;
      const bool is_signed = sort_id_ == 3 || sort_id_ == 5;
      const int64_t x = integer(a, bytes, is_signed), y = integer(b, bytes, is_signed);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    default:
      return std::memcmp(a, b, compared_length());
  }
}

void IndexFile::create(const DataFile& table, const std::string& path,
                       const IndexDefinition& definition) {
  EngineScope scope;
  auto pack = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
  pack.name = path.c_str();
  pack.expression = definition.expression.c_str();
  pack.data_handle = table.handle();
  pack.key_flags =
      (definition.sort_id & TX_KEY_SORT_MASK) | (definition.unique ? 0 : TX_KEY_DUPLICATES);
  pack.node_size = definition.node_size;
  if (int32_t status = CallGate(&pack)) fail(status, "creating the index " + path);
}

void IndexFile::close() {
  EngineScope scope;
  if (handle_ == 0) return;
  auto pack = make_pack<HandlePack>(CLOSE_INDEX_XB);
  pack.handle = handle_;
  const int32_t status = CallGate(&pack);
  // Success or any status above TX_CLOSE_PARTIAL forgets the handle. Any other failure keeps it,
  // so a later close() or the destructor tries again.
  if (status == 0 || status > TX_CLOSE_PARTIAL) handle_ = 0;
  if (status != 0) fail(status, "closing the index " + path_);
}

int32_t IndexFile::handle() const {
  if (handle_ == 0) fail(kStatusBadHandle, "the index " + path_ + " is closed");
  // The table closed under the index leaves the index without its records.
  (void)table_->handle();
  return handle_;
}

StatIndexPack IndexFile::stat() const {
  auto stat = make_pack<StatIndexPack>(STAT_INDEX_XB);
  stat.handle = handle();
  if (int32_t status = CallGate(&stat)) fail(status, "reading the state of " + path_);
  return stat;
}

// The owner is recorded before the call, so even a failed step counts as moving the cursor. The
// engine writes the key it reaches into key, and record is set only on success.
int32_t IndexFile::step(int32_t func, uint8_t* key, int32_t* record, const void* owner) {
  auto pack = make_pack<AccessPack>(func);
  pack.handle = handle();
  pack.key_buffer = key;
  cursor_owner_ = owner;
  const int32_t status = CallGate(&pack);
  if (status == 0) *record = pack.record;
  return status;
}

std::string IndexFile::build_key(const std::string& record_image) const {
  uint8_t key[kKeyBufferSize] = {};
  auto pack = make_pack<AccessPack>(BUILD_KEY_XB);
  pack.handle = handle();
  pack.record_buffer = const_cast<char*>(record_image.data());
  pack.key_buffer = key;
  const int32_t status = CallGate(&pack);
  // TX_RECORD_SKIPPED is accepted, and the buffer is returned as it stands, key_length_ bytes
  // long.
  if (status != 0 && status != TX_RECORD_SKIPPED) fail(status, "building a key of " + path_);
  return std::string(reinterpret_cast<char*>(key), key_length_);
}

void IndexFile::reindex() {
  auto pack = make_pack<AccessPack>(REINDEX_XB);
  pack.handle = handle();
  if (CallGate(&pack) != 0) fail(pack.status, "rebuilding " + path_);
  // After a rebuild, the open status is cleared and no walk owns the cursor any more, so the next
  // step of any walk repositions itself. The definition is read again.
  rebuild_status_ = 0;
  cursor_owner_ = nullptr;
  read_definition();
}

std::string IndexFile::check() const {
  char report[kCheckReportSize] = {};
  const int32_t status = TarvexCheckIndex(handle(), report, sizeof report);
  if (status == 0) return {};
  if (status == TX_NOT_INDEX_FILE || status == TX_INDEX_NOT_CLOSED_CLEANLY ||
      status == TX_INDEX_STALE) {
    // These three statuses are findings, not failures: they come back as the engine's report, or
    // as the status meaning when the report is empty.
    return report[0] ? std::string(report) : status_meaning(status);
  }
  fail(status, "checking " + path_);
}

int32_t IndexFile::try_lock(bool shared) {
  auto pack = make_pack<LockPack>(LOCK_XB);
  pack.handle = handle();
  // A shared lock sets both the index and the data mode to shared, and 0 asks for exclusive. A
  // refusal comes back as a status rather than an exception.
  pack.index_mode = pack.data_mode = shared ? TX_LOCK_PACK_SHARED : 0;
  if (CallGate(&pack) != 0) return pack.status;
  cursor_owner_ = nullptr;  // the first lock re-reads the header and clears the cursor
  return 0;
}

void IndexFile::unlock() {
  auto pack = make_pack<LockPack>(UNLOCK_XB);
  pack.handle = handle();
  if (CallGate(&pack) != 0) fail(pack.status, "unlocking " + path_);
}

}  // namespace tarvex_py
