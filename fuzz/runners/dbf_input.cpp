// The DBF runner: a data file made of the input's bytes. Whatever the bytes,
// the engine must answer every call with a status; where a call succeeds,
// its promise is checked: a field found by number is found again by its
// name, and a record added reads back byte for byte.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runners/fuzz_inputs.h"
#include "runners/scratch_files.h"

namespace tarvex::fuzz {
namespace {

void read_descriptors(int32_t handle, int32_t field_count) {
  for (int32_t n = 0; n <= field_count + 1; ++n) {
    DescriptorPack by_number{};
    by_number.func = GET_DESCRIPTOR_XB;
    by_number.handle = handle;
    by_number.field_number = n;
    if (CallGate(&by_number) != 0) continue;
    DescriptorPack by_name{};
    by_name.func = GET_DESCRIPTOR_XB;
    by_name.handle = handle;
    std::memcpy(by_name.descriptor.name, by_number.descriptor.name, sizeof by_name.descriptor.name);
    const int32_t status = CallGate(&by_name);
    if (status != 0 || by_name.field_number > by_number.field_number ||
        std::memcmp(&by_name.descriptor, &by_number.descriptor, 10) != 0) {
      finding("a field found by number is not found by its name", status);
    }
  }
}

int32_t get_record(int32_t handle, uint32_t number, std::vector<uint8_t>* buffer) {
  AccessPack get{};
  get.func = GET_RECORD_XB;
  get.handle = handle;
  get.record = static_cast<int32_t>(number);
  get.record_buffer = buffer->data();
  return CallGate(&get);
}

// Every record the header counts, as far as the input's bytes could hold
// them (a count of four billion would take long to refuse one by one), and
// the numbers around the count.
void read_records(int32_t handle, uint32_t count, size_t size, std::vector<uint8_t>* buffer) {
  const size_t could_hold = size / buffer->size() + 1;
  for (uint32_t r = 0; r <= count && r <= could_hold; ++r) (void)get_record(handle, r, buffer);
  for (uint32_t r : {count - 1, count, count + 1, 0x7FFFFFFFu}) (void)get_record(handle, r, buffer);
}

// An add goes right after the records the header counts; a header that
// counts records past the end of the file must refuse it, never write far
// beyond the end.
void add_and_remove(int32_t handle, const std::string& name, uint64_t records_end,
                    std::vector<uint8_t>* buffer) {
  std::vector<uint8_t> record(buffer->size(), 'r');
  record[0] = ' ';
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(name, error);
  AccessPack add{};
  add.func = ADD_RECORD_XB;
  add.handle = handle;
  add.record_buffer = record.data();
  if (CallGate(&add) != 0) return;
  if (!error && records_end > size) finding("an add wrote past the end of the file", 0);
  const int32_t status = get_record(handle, static_cast<uint32_t>(add.record), buffer);
  if (status != 0 || *buffer != record) finding("an added record does not read back", status);
  AccessPack remove = add;
  remove.func = REMOVE_LAST_RECORD_XB;
  (void)CallGate(&remove);
}

}  // namespace

void run_dbf_input(const uint8_t* data, size_t size, const std::string& dir) {
  const std::string name = dir + "/input.dbf";
  if (!write_file(name, data, size)) return;
  int32_t handle = 0;
  const int32_t opened = open_data(name, &handle);
  if (opened != 0 && opened != TX_MEMO_NOT_OPENED) return;

  StatDataPack stat{};
  stat.func = STAT_DATA_XB;
  stat.handle = handle;
  if (const int32_t status = CallGate(&stat); status != 0) finding("STAT_DATA_XB", status);
  read_descriptors(handle, stat.field_count);
  std::vector<uint8_t> buffer(stat.record_length);
  read_records(handle, stat.record_count, size, &buffer);
  const uint64_t header_length = size >= 10 ? uint64_t{data[8]} | uint64_t{data[9]} << 8 : 0;
  add_and_remove(handle, name, header_length + uint64_t{stat.record_count} * stat.record_length,
                 &buffer);

  HandlePack header{};
  header.func = FLUSH_DATA_HEADER_XB;
  header.handle = handle;
  (void)CallGate(&header);
  header.func = READ_DATA_HEADER_XB;
  (void)CallGate(&header);
  MemoPack memo{};
  memo.func = GET_MEMO_SIZE_XB;
  memo.handle = handle;
  memo.memo = 1;
  (void)CallGate(&memo);
  (void)close_data(handle);
}

}  // namespace tarvex::fuzz
