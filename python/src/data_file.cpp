/*
 * A table opened through OPEN_DATA_XB is paired with a second, read-only descriptor opened with
 * the engine's file-service codes. That descriptor reads the header bytes no operation reports and
 * reads runs of records in one call. The constructor works in order: open, read the field list
 * through STAT_DATA_XB and GET_DESCRIPTOR_XB, open the raw descriptor, read the header prefix.
 * Each failure closes what is already open before calling fail. handle_ of 0 marks a closed table:
 * handle() reports it, the destructor skips, and close clears both handles only when the engine's
 * status says the file closed.
 */
#include "data_file.h"

#include <cstring>

#include "engine_calls.h"

namespace tarvex_py {
namespace {

// Memos are read in pieces so that a damaged stored length costs no more
// memory than the file holds.
constexpr uint32_t kMemoPiece = 1 << 20;

template <typename P>
P make_pack(int32_t func) {
  // Value-initialization zeroes every field of the pack that the caller does not set.
  P pack{};
  pack.func = func;
  return pack;
}

// The status is ignored because this is used on paths that are already failing.
void close_handle(int32_t func, int32_t handle) {
  auto pack = make_pack<HandlePack>(func);
  pack.handle = handle;
  (void)CallGate(&pack);
}

// The file-service codes on a descriptor of the package's own: the header
// fields no engine operation reports, and records read many at a time.
int32_t open_raw(const std::string& path, int32_t* handle) {
  auto open = make_pack<FilePack>(OPEN_FILE_XB);
  open.name = path.c_str();
  open.mode = kReadMode;
  const int32_t status = CallGate(&open);
  // The handle is written only on success, so *handle keeps its earlier value when the open fails.
  if (status == 0) *handle = open.handle;
  return status;
}

int32_t read_raw(int32_t handle, uint32_t offset, uint32_t count, void* buffer,
                 uint32_t* delivered) {
  auto seek = make_pack<FilePack>(SEEK_FILE_XB);
  seek.handle = handle;
  seek.offset = offset;
  // A failed seek returns before the read, leaving *delivered unchanged.
  if (int32_t status = CallGate(&seek)) return status;
  auto read = make_pack<FilePack>(READ_FILE_XB);
  read.handle = handle;
  read.count = count;
  read.buffer = buffer;
  const int32_t status = CallGate(&read);
  *delivered = read.count;
  return status;
}

void close_raw(int32_t handle) {
  auto close = make_pack<FilePack>(CLOSE_FILE_XB);
  close.handle = handle;
  (void)CallGate(&close);  // read only: nothing is lost
}

// Header offsets the package reads itself (the engine's format header owns
// the layout): the header length and the language driver id.
constexpr uint32_t kHeaderLengthOffset = 8;
constexpr uint32_t kLanguageDriverOffset = 29;
constexpr uint32_t kHeaderPrefix = 32;

}  // namespace

DataFile::DataFile(const std::string& path, bool writable) : path_(path), writable_(writable) {
  EngineScope scope;
  auto open = make_pack<OpenDataPack>(OPEN_DATA_XB);
  open.file_name = path_.c_str();
  open.mode = writable ? kWriteMode : kReadMode;
  const int32_t status = CallGate(&open);
  // This status is treated as leaving the table open, so the handle is closed before fail.
  if (status == TX_MEMO_NOT_OPENED) close_handle(CLOSE_DATA_XB, open.handle);
  if (status != 0) fail(status, "opening " + path);
  handle_ = open.handle;

  auto stat = make_pack<StatDataPack>(STAT_DATA_XB);
  stat.handle = handle_;
  int32_t result = CallGate(&stat);
  // Field numbers run from 1 to field_count, and the loop stops at the first nonzero result.
  for (int32_t number = 1; result == 0 && number <= stat.field_count; ++number) {
    auto descriptor = make_pack<DescriptorPack>(GET_DESCRIPTOR_XB);
    descriptor.handle = handle_;
    descriptor.field_number = number;
    if ((result = CallGate(&descriptor))) break;
    const FieldDescriptor& d = descriptor.descriptor;
    Field field;
    field.name.assign(d.name, strnlen(d.name, sizeof d.name));
    field.type = d.type;
    // A zero length byte means a 16-bit little-endian width: a width of 300 is stored by create as
    // long_length {44, 1} and is read back as 44 | 1 << 8 = 300.
    field.width = d.length != 0 ? d.length : (d.long_length[0] | d.long_length[1] << 8);
    field.decimals = d.decimals;
    field.flags = d.long_length[0];
    field.offset = descriptor.field_offset;
    // A field has to end inside the record: offset 50 with width 10 in a 55-byte record gives
    // TX_FIELD_BEYOND_RECORD.
    if (field.offset + field.width > stat.record_length) {
      result = TX_FIELD_BEYOND_RECORD;
      break;
    }
    fields_.push_back(field);
  }
  if (result != 0) {
    close_handle(CLOSE_DATA_XB, handle_);
    handle_ = 0;
    fail(result, "reading the fields of " + path);
  }
  record_length_ = stat.record_length;
  version_ = stat.version;
  // A nonzero memo handle from STAT_DATA_XB means a memo file is open with the table.
  has_memo_ = stat.memo_handle != 0;
  uint8_t header[kHeaderPrefix] = {};
  uint32_t delivered = 0;
  if ((result = open_raw(path_, &raw_handle_)) == 0) {
    result = read_raw(raw_handle_, 0, kHeaderPrefix, header, &delivered);
    // A header shorter than the 32-byte prefix counts as a failure even when the read's status is
    // 0.
    if (result == 0 && delivered < kHeaderPrefix) result = TX_SHORT_READ;
  }
  if (result != 0) {
    // The raw descriptor is closed only when it was opened, so a failed open_raw leaves just the
    // table to close.
    if (raw_handle_ != 0) close_raw(raw_handle_);
    close_handle(CLOSE_DATA_XB, handle_);
    handle_ = raw_handle_ = 0;
    fail(result, "reading the header of " + path);
  }
  // The header length is read little-endian from two bytes: bytes 0x61 and 0x00 give 97.
  header_length_ = header[kHeaderLengthOffset] | header[kHeaderLengthOffset + 1] << 8;
  language_driver_ = header[kLanguageDriverOffset];
}

DataFile::~DataFile() {
  // A table that close already shut, or whose constructor failed, has handle_ 0, so nothing is
  // closed twice.
  if (handle_ == 0) return;
  EngineScope scope;
  close_raw(raw_handle_);
  close_handle(CLOSE_DATA_XB, handle_);
}

void DataFile::create(const std::string& path, const std::vector<FieldSpec>& fields,
                      uint32_t version) {
  std::vector<FieldDescriptor> descriptors(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    FieldDescriptor& d = descriptors[i];
    const FieldSpec& f = fields[i];
    // The descriptors are value-initialized, so copying at most sizeof name - 1 bytes always
    // leaves a terminating zero.
    std::memcpy(d.name, f.name.data(), std::min(f.name.size(), sizeof d.name - 1));
    d.type = f.type;
    // Widths up to 255 go in the length byte. Larger widths leave length at 0 and go into
    // long_length, which is the case the constructor decodes.
    if (f.width <= 255) {
      d.length = static_cast<uint8_t>(f.width);
    } else {
      d.long_length[0] = static_cast<uint8_t>(f.width);
      d.long_length[1] = static_cast<uint8_t>(f.width >> 8);
    }
    d.decimals = static_cast<uint8_t>(f.decimals);
  }
  EngineScope scope;
  auto pack = make_pack<CreateDataPack>(CREATE_DATA_XB);
  pack.file_name = path.c_str();
  pack.field_count = static_cast<int32_t>(descriptors.size());
  pack.fields = descriptors.data();
  pack.version = version;
  if (int32_t status = CallGate(&pack)) fail(status, "creating " + path);
}

void DataFile::close() {
  EngineScope scope;
  // The engine scope is taken before the check, so a closed table still passes through it.
  if (handle_ == 0) return;
  auto pack = make_pack<HandlePack>(CLOSE_DATA_XB);
  pack.handle = handle_;
  const int32_t status = CallGate(&pack);
  // A partial close (8192 + bits) closed the file all the same.
  if (status == 0 || status > TX_CLOSE_PARTIAL) {
    handle_ = 0;
    close_raw(raw_handle_);
    raw_handle_ = 0;
  }
  // A partial close is still reported, after the handles have been cleared.
  if (status != 0) fail(status, "closing " + path_);
}

int32_t DataFile::handle() const {
  if (handle_ == 0) fail(kStatusBadHandle, "the table " + path_ + " is closed");
  return handle_;
}

uint32_t DataFile::count() const {
  EngineScope scope;
  auto stat = make_pack<StatDataPack>(STAT_DATA_XB);
  stat.handle = handle();
  if (int32_t status = CallGate(&stat)) fail(status, "reading the state of " + path_);
  return stat.record_count;
}

void DataFile::read_records(uint32_t first, uint32_t n, std::string* out) const {
  // out is sized first: n records of record_length_ bytes each.
  out->resize(static_cast<size_t>(n) * record_length_);
  (void)handle();  // fails when closed
  // Only runs of two or more records use the raw descriptor; n of 0 or 1 goes to the GET_RECORD_XB
  // loop, which does nothing for 0.
  if (n > 1) {
    // Records go to the file as they are written (only the header waits
    // in memory), so a run of them is read in one call. The caller keeps
    // the run within the record count.
    const uint64_t offset = header_length_ + uint64_t{first - 1} * record_length_;
    uint32_t delivered = 0;
    // Raw offsets and counts are 32-bit, so a run ending past UINT32_MAX gives TX_POSITION_RANGE
    // without reading.
    int32_t status = offset + out->size() > UINT32_MAX
                         ? TX_POSITION_RANGE
                         : read_raw(raw_handle_, static_cast<uint32_t>(offset),
                                    static_cast<uint32_t>(out->size()), out->data(), &delivered);
    // Fewer bytes than asked for means the run went past the end of the file.
    if (status == 0 && delivered < out->size()) status = TX_RECORDS_PAST_END;
    if (status != 0) {
      fail(status, "reading records " + std::to_string(first) + " to " +
                       std::to_string(first + n - 1) + " of " + path_);
    }
    return;
  }
  auto pack = make_pack<AccessPack>(GET_RECORD_XB);
  pack.handle = handle();
  for (uint32_t i = 0; i < n; ++i) {
    pack.record = static_cast<int32_t>(first + i);
    // One pack is reused for every record, and only the record number and the buffer position move
    // forward.
    pack.record_buffer = out->data() + static_cast<size_t>(i) * record_length_;
    if (int32_t status = CallGate(&pack)) {
      fail(status, "reading record " + std::to_string(first + i) + " of " + path_);
    }
  }
}

uint32_t DataFile::add_record(const std::string& image) {
  auto pack = make_pack<AccessPack>(ADD_RECORD_XB);
  pack.handle = handle();
  pack.record_buffer = const_cast<char*>(image.data());
  if (int32_t status = CallGate(&pack)) fail(status, "adding a record to " + path_);
  // The engine writes the new record's number into pack.record.
  return static_cast<uint32_t>(pack.record);
}

void DataFile::update_record(uint32_t number, const std::string& image) {
  auto pack = make_pack<AccessPack>(UPDATE_RECORD_XB);
  pack.handle = handle();
  pack.record = static_cast<int32_t>(number);
  pack.record_buffer = const_cast<char*>(image.data());
  if (int32_t status = CallGate(&pack)) {
    fail(status, "writing record " + std::to_string(number) + " of " + path_);
  }
}

void DataFile::set_deleted(uint32_t number, bool deleted) {
  auto pack = make_pack<AccessPack>(deleted ? DELETE_RECORD_XB : UNDELETE_RECORD_XB);
  pack.handle = handle();
  pack.record = static_cast<int32_t>(number);
  if (int32_t status = CallGate(&pack)) {
    fail(status, std::string(deleted ? "deleting" : "recalling") + " record " +
                     std::to_string(number) + " of " + path_);
  }
}

void DataFile::remove_last_record(uint32_t number) {
  auto pack = make_pack<AccessPack>(REMOVE_LAST_RECORD_XB);
  pack.handle = handle();
  pack.record = static_cast<int32_t>(number);
  if (int32_t status = CallGate(&pack)) fail(status, "removing the last record of " + path_);
}

std::string DataFile::read_memo(uint32_t number) const {
  auto size = make_pack<MemoPack>(GET_MEMO_SIZE_XB);
  size.handle = handle();
  size.memo = number;
  if (int32_t status = CallGate(&size)) {
    fail(status, "reading memo " + std::to_string(number) + " of " + path_);
  }
  std::string bytes;
  std::string piece;
  // The size comes first, then the memo is read in pieces of at most kMemoPiece bytes: 2.5 MiB
  // takes three calls of 1 MiB, 1 MiB and 0.5 MiB when each call delivers all it was asked for.
  for (uint32_t offset = 0; offset < size.count;) {
    piece.assign(std::min(kMemoPiece, size.count - offset), '\0');
    auto get = make_pack<MemoPack>(GET_MEMO_XB);
    // handle() already checked the table above, so handle_ is used directly here.
    get.handle = handle_;
    get.memo = number;
    get.offset = offset;
    get.count = static_cast<uint32_t>(piece.size());
    get.buffer = piece.data();
    if (int32_t status = CallGate(&get)) {
      fail(status, "reading memo " + std::to_string(number) + " of " + path_);
    }
    // A stored length that claims more than the file holds is damage.
    if (get.count == 0) fail(TX_SHORT_READ, "memo " + std::to_string(number) + " of " + path_);
    // Only the bytes delivered are kept, and the next piece starts where they end, so a short
    // piece is continued rather than lost.
    bytes.append(piece, 0, get.count);
    offset += get.count;
  }
  return bytes;
}

uint32_t DataFile::add_memo(const std::string& bytes) {
  auto pack = make_pack<MemoPack>(ADD_MEMO_XB);
  pack.handle = handle();
  pack.buffer = const_cast<char*>(bytes.data());
  pack.count = static_cast<uint32_t>(bytes.size());
  if (int32_t status = CallGate(&pack)) fail(status, "adding a memo to " + path_);
  // The engine returns the new memo's number in the pack.
  return pack.memo;
}

void DataFile::delete_memo(uint32_t number) {
  auto pack = make_pack<MemoPack>(DELETE_MEMO_XB);
  pack.handle = handle();
  pack.memo = number;
  if (int32_t status = CallGate(&pack)) {
    fail(status, "freeing memo " + std::to_string(number) + " of " + path_);
  }
}

void DataFile::pack() {
  auto pack = make_pack<HandlePack>(PACK_RECORDS_XB);
  pack.handle = handle();
  if (int32_t status = CallGate(&pack)) fail(status, "packing " + path_);
}

int32_t DataFile::try_lock(bool shared, uint32_t first, uint32_t count) {
  auto pack = make_pack<LockPack>(LOCK_DATA_XB);
  pack.handle = handle();
  // Shared locks set the pack flag; exclusive locks leave the mode at 0.
  pack.data_mode = shared ? TX_LOCK_PACK_SHARED : 0;
  pack.first_record = first;
  pack.record_count = count;
  // A conflict comes back as a status rather than going through fail, so the caller decides what
  // to do.
  return CallGate(&pack);
}

void DataFile::unlock(uint32_t first, uint32_t count) {
  auto pack = make_pack<LockPack>(UNLOCK_DATA_XB);
  pack.handle = handle();
  pack.first_record = first;
  pack.record_count = count;
  // A failed unlock goes through fail, unlike a failed try_lock.
  if (int32_t status = CallGate(&pack)) fail(status, "unlocking " + path_);
}

}  // namespace tarvex_py
