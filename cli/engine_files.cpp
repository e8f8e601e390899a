/*
 * Wraps each engine operation the tool uses in a pack built by make_pack and sent through
 * CallGate, returning the engine's status unchanged. Engine starts and stops the engine; DataTable
 * and IndexFile open a file, keep its STAT pack (which refresh() fetches again) and close when
 * destroyed. RawFile reads bytes through the file-service codes, and FileLock keeps the pack it
 * locked with so that unlock() can send it back with the matching unlock code. A handle of 0 means
 * nothing is open, so close() and the destructors do nothing then.
 */
#include "engine_files.h"

#include <cstdlib>
#include <cstring>

#include "core/coding.h"
#include "data/dbf_format.h"

namespace tarvex_cli {
namespace {

// Sent as handles_wanted in INIT_XB.
constexpr uint32_t kHandlesWanted = 64;
// The most bytes one GET_MEMO_XB is asked for.
constexpr uint32_t kMemoPiece = 65536;

template <typename P>
P make_pack(int32_t func) {
  // Value-initialised, so every member but func starts at zero and callers set only what the
  // operation needs.
  P pack{};
  pack.func = func;
  return pack;
}

// For codes that need nothing but a handle, such as the closes.
int32_t handle_call(int32_t func, int32_t handle) {
  auto pack = make_pack<HandlePack>(func);
  pack.handle = handle;
  return CallGate(&pack);
}

}  // namespace

// ---- Engine ----------------------------------------------------------------

int32_t Engine::start() {
  auto pack = make_pack<InitPack>(INIT_XB);
  pack.handles_wanted = kHandlesWanted;
  // On failure started_ stays false, so the destructor sends no EXIT_XB.
  if (int32_t status = CallGate(&pack)) return status;
  started_ = true;
  version_ = pack.engine_version;
  // The engine's exit routine also runs at process exit, even when no Engine destructor runs.
  std::atexit(pack.exit_routine);
  return 0;
}

Engine::~Engine() {
  if (!started_) return;
  auto pack = make_pack<PackHead>(EXIT_XB);
  (void)CallGate(&pack);  // the exit routine runs the same shutdown at exit
}

// ---- DataTable ---------------------------------------------------------------

int32_t DataTable::open(const std::string& file, uint32_t mode) {
  // file_ is set first, so file() names the file even when the open fails.
  file_ = file;
  auto pack = make_pack<OpenDataPack>(OPEN_DATA_XB);
  pack.file_name = file.c_str();
  pack.mode = mode;
  int32_t status = CallGate(&pack);
  if (status != 0 && status != TX_MEMO_NOT_OPENED) return status;
  handle_ = pack.handle;
  memo_status_ = status;
  if ((status = refresh())) return status;
  fields_.clear();
  // Fields are numbered from 1 up to the field count that refresh() just read.
  for (int32_t number = 1; number <= stat_.field_count; ++number) {
    auto descriptor = make_pack<DescriptorPack>(GET_DESCRIPTOR_XB);
    descriptor.handle = handle_;
    descriptor.field_number = number;
    if ((status = CallGate(&descriptor))) return status;
    const FieldDescriptor& d = descriptor.descriptor;
    Field field;
    field.name.assign(d.name, strnlen(d.name, sizeof d.name));
    field.type = d.type;
    // A zero length byte means the width is stored as two little-endian bytes; for example
    // long_length {0x2C, 0x01} gives 0x12C = 300.
    field.width = d.length != 0 ? d.length : d.long_length[0] | d.long_length[1] << 8;
    field.decimals = d.decimals;
    field.offset = descriptor.field_offset;
    field.byte18 = d.long_length[0];
    fields_.push_back(field);
  }
  return 0;
}

int32_t DataTable::refresh() {
  // The whole pack is rebuilt, so no value from an earlier STAT survives a refresh.
  stat_ = make_pack<StatDataPack>(STAT_DATA_XB);
  stat_.handle = handle_;
  return CallGate(&stat_);
}

int32_t DataTable::close() {
  if (handle_ == 0) return 0;
  const int32_t status = handle_call(CLOSE_DATA_XB, handle_);
  // A partial close (8192 + bits) closed the file all the same.
  if (status == 0 || status > TX_CLOSE_PARTIAL) handle_ = 0;
  return status;
}

DataTable::~DataTable() { (void)close(); }

int32_t DataTable::read(uint32_t number, std::string* record) const {
  // The buffer is sized from the last STAT_DATA_XB; the engine fills it in place.
  record->assign(stat_.record_length, '\0');
  auto pack = make_pack<AccessPack>(GET_RECORD_XB);
  pack.handle = handle_;
  pack.record = static_cast<int32_t>(number);
  pack.record_buffer = record->data();
  return CallGate(&pack);
}

int32_t DataTable::read_memo(uint32_t number, std::string* text) const {
  text->clear();
  auto size = make_pack<MemoPack>(GET_MEMO_SIZE_XB);
  size.handle = handle_;
  size.memo = number;
  if (int32_t status = CallGate(&size)) return status;
  // The stored length; for example 150000 is read as pieces of 65536, 65536 and 18928 bytes.
  const uint32_t length = size.count;
  std::string piece;
  for (uint32_t offset = 0; offset < length;) {
    piece.assign(std::min(kMemoPiece, length - offset), '\0');
    auto get = make_pack<MemoPack>(GET_MEMO_XB);
    get.handle = handle_;
    get.memo = number;
    get.offset = offset;
    get.count = static_cast<uint32_t>(piece.size());
    get.buffer = piece.data();
    if (int32_t status = CallGate(&get)) return status;
    // count comes back as the bytes actually read, which can be fewer than asked.
    piece.resize(get.count);
    const size_t nul = piece.find('\0');
    // With no NUL, nul is npos and the whole piece is appended.
    text->append(piece, 0, nul);
    // Stops at the NUL, and at the end of the file when the stored length
    // claims more than the file holds.
    if (nul != std::string::npos || get.count == 0) break;
    offset += get.count;
  }
  return 0;
}

// ---- IndexFile ---------------------------------------------------------------

int32_t IndexFile::open(const std::string& file, uint32_t mode, int32_t data_handle) {
  file_ = file;
  auto pack = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
  pack.name = file.c_str();
  pack.mode = mode;
  pack.data_handle = data_handle;
  const int32_t status = CallGate(&pack);
  // These two statuses still return a usable handle, so the index is kept open with its state
  // recorded.
  if (status != 0 && status != TX_INDEX_NOT_CLOSED_CLEANLY && status != TX_INDEX_STALE) {
    return status;
  }
  handle_ = pack.handle;
  // Only the open status tells of staleness, so it is kept here; not_closed_cleanly() reads the
  // STAT flags instead.
  opened_stale_ = status == TX_INDEX_STALE;
  return refresh();
}

int32_t IndexFile::refresh() {
  stat_ = make_pack<StatIndexPack>(STAT_INDEX_XB);
  stat_.handle = handle_;
  return CallGate(&stat_);
}

int32_t IndexFile::close() {
  if (handle_ == 0) return 0;
  const int32_t status = handle_call(CLOSE_INDEX_XB, handle_);
  if (status == 0 || status > TX_CLOSE_PARTIAL) handle_ = 0;
  return status;
}

IndexFile::~IndexFile() { (void)close(); }

uint32_t IndexFile::compared_length() const {
  const bool duplicates = (stat_.key_flags & TX_KEY_DUPLICATES) != 0;
  // With duplicates allowed, 2 bytes are taken off, so a 12-byte key compares 10; a key shorter
  // than 2 bytes is left as it is.
  return duplicates && stat_.key_length >= 2 ? stat_.key_length - 2 : stat_.key_length;
}

// ---- RawFile -----------------------------------------------------------------

int32_t RawFile::open(const std::string& file) {
  auto pack = make_pack<FilePack>(OPEN_FILE_XB);
  pack.name = file.c_str();
  pack.mode = kReadMode;
  if (int32_t status = CallGate(&pack)) return status;
  // The handle is kept before the seek, so the destructor closes the file even if the seek fails.
  handle_ = pack.handle;
  auto seek = make_pack<FilePack>(SEEK_FILE_XB);
  seek.handle = handle_;
  seek.method = 2;  // from the end: the offset out is the size
  if (int32_t status = CallGate(&seek)) return status;
  size_ = seek.offset;
  return 0;
}

int32_t RawFile::read(uint32_t offset, uint32_t count, std::string* bytes) const {
  bytes->clear();
  auto seek = make_pack<FilePack>(SEEK_FILE_XB);
  seek.handle = handle_;
  // The method stays zero from make_pack, unlike the 2 used in open().
  seek.offset = offset;
  if (int32_t status = CallGate(&seek)) return status;
  bytes->assign(count, '\0');
  auto pack = make_pack<FilePack>(READ_FILE_XB);
  pack.handle = handle_;
  pack.count = count;
  pack.buffer = bytes->data();
  const int32_t status = CallGate(&pack);
  // On failure *bytes is emptied; on success it is cut to the count the engine read.
  bytes->resize(status == 0 ? pack.count : 0);
  return status;
}

RawFile::~RawFile() {
  if (handle_ == 0) return;
  auto pack = make_pack<FilePack>(CLOSE_FILE_XB);
  pack.handle = handle_;
  (void)CallGate(&pack);  // read only: nothing is lost if the close fails
}

// ---- FileLock ----------------------------------------------------------------

int32_t FileLock::lock_data(int32_t data_handle, bool shared) {
  // pack_ is kept whole so that unlock() can send it back.
  pack_ = make_pack<LockPack>(LOCK_DATA_XB);
  pack_.handle = data_handle;
  pack_.data_mode = shared ? TX_LOCK_PACK_SHARED : 0;
  if (int32_t status = CallGate(&pack_)) return status;
  held_ = true;
  return 0;
}

int32_t FileLock::lock_index(int32_t index_handle, bool shared) {
  pack_ = make_pack<LockPack>(LOCK_XB);
  pack_.handle = index_handle;
  // The index and its data file are locked in the same mode.
  pack_.index_mode = pack_.data_mode = shared ? TX_LOCK_PACK_SHARED : 0;
  if (CallGate(&pack_) != 0) return pack_.status;  // a list code returns the pack position
  held_ = true;
  return 0;
}

int32_t FileLock::unlock() {
  if (!held_) return 0;
  held_ = false;
  // The unlock code is chosen from the code that took the lock.
  pack_.func = pack_.func == LOCK_XB ? UNLOCK_XB : UNLOCK_DATA_XB;
  if (CallGate(&pack_) != 0) return pack_.status;
  return 0;
}

FileLock::~FileLock() { (void)unlock(); }

// ---- bytes -------------------------------------------------------------------

uint8_t raw_unclean_mark(const std::string& data_file) {
  // The header is read raw rather than through the engine, so the byte is seen as it lies on disk.
  RawFile raw;
  std::string header;
  if (raw.open(data_file) != 0 || raw.read(0, tarvex::dbf::kHeaderSize, &header) != 0 ||
      header.size() < tarvex::dbf::kHeaderSize) {
    // Any open or read failure, or a header shorter than kHeaderSize, gives 0xFF.
    return 0xFF;
  }
  return static_cast<uint8_t>(header[tarvex::dbf::kOffUnclean]);
}

uint32_t load_u32(const std::string& bytes, size_t offset) {
  // The caller must ensure that offset + 4 is within bytes; nothing here checks it.
  return tarvex::load_u32le(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}

uint16_t load_u16(const std::string& bytes, size_t offset) {
  // The caller must ensure that offset + 2 is within bytes.
  return tarvex::load_u16le(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}

}  // namespace tarvex_cli
