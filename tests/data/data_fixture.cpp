/*
 * Provides the shared helpers for data-file tests and the DataTest fixture that drives the engine
 * through packed calls. make_field and make_fields turn short specs into descriptors. hex and
 * unhex let expected bytes be written as readable text. Each fixture method builds a pack with
 * make_pack, points it at buffers that outlive the call, sends it with call(), and copies any
 * output such as a handle or record number back out. SetUp must run first: it installs a date
 * service so every header write stores the same date. get, records and make_table are built on
 * stat, open and add.
 */
#include "data_fixture.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tarvex::test {
namespace {

// The date is packed with the year in the low 16 bits, the month in bits 16–23 and the day in bits
// 24–31, so 15 March 2026 is 2026 | 3<<16 | 15<<24. The fourth out pointer is left untouched.
int32_t fixed_date(uint32_t* time, uint32_t* date, uint32_t* weekday, uint32_t*) {
  *time = 0;
  *date = kTestYear | (kTestMonth << 16) | (kTestDay << 24);
  *weekday = 0;
  return 0;
}

}  // namespace

FieldDescriptor make_field(const FieldSpec& spec) {
  FieldDescriptor field{};
  // At most 11 name bytes are copied, so an 11-character name has no terminating NUL, which
  // CreateLimits relies on; shorter names keep the zero padding from value-initialisation.
  std::memcpy(field.name, spec.name.data(), std::min<size_t>(spec.name.size(), 11));
  field.type = spec.type;
  // Widths above 255 leave the length byte 0 and store the width little-endian in long_length, so
  // 300 becomes 2C 01.
  if (spec.width <= 255) {
    field.length = static_cast<uint8_t>(spec.width);
  } else {
    field.long_length[0] = static_cast<uint8_t>(spec.width);
    field.long_length[1] = static_cast<uint8_t>(spec.width >> 8);
  }
  field.decimals = spec.decimals;
  return field;
}

std::vector<FieldDescriptor> make_fields(const std::vector<FieldSpec>& specs) {
  std::vector<FieldDescriptor> fields;
  for (const FieldSpec& spec : specs) fields.push_back(make_field(spec));
  return fields;
}

std::string hex(const std::string& bytes) {
  std::string text;
  // Four bytes hold two digits, a space and the terminating NUL.
  char piece[4];
  for (unsigned char c : bytes) {
    std::snprintf(piece, sizeof piece, "%02X ", c);
    text += piece;
  }
  // Drops the trailing space, giving "03 00 1A" rather than "03 00 1A ".
  if (!text.empty()) text.pop_back();
  return text;
}

std::string unhex(const std::string& text) {
  std::string bytes;
  std::string digits;
  for (char c : text) {
    // Every non-hex character is skipped, so digits pair up across separators ("8100" gives 81
    // 00), and a lone trailing digit is dropped.
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() == 2) {
      bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
      digits.clear();
    }
  }
  return bytes;
}

void cut_file(const std::string& path, uint32_t size) { std::filesystem::resize_file(path, size); }

int open_descriptor_count() {
  int count = 0;
  // Counts every entry, including "." and ".." and the descriptor held by this DIR itself, so the
  // result only means something when compared with another call; it is -1 where /proc is absent.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

void DataTest::SetUp() {
  EngineTest::SetUp();
  ASSERT_EQ(0, set_vector(TX_VEC_DATE_TIME, reinterpret_cast<intptr_t>(&fixed_date)));
}

int32_t DataTest::create(const std::string& file, std::vector<FieldDescriptor>& fields,
                         uint32_t version) {
  auto pack = make_pack<CreateDataPack>(CREATE_DATA_XB);
  pack.file_name = file.c_str();
  pack.field_count = static_cast<int32_t>(fields.size());
  // fields is a non-const reference because create normalises the caller's names in place.
  pack.fields = fields.data();
  pack.version = version;
  return call(pack);
}

int32_t DataTest::open(const std::string& file, int32_t* handle, uint32_t mode) {
  auto pack = make_pack<OpenDataPack>(OPEN_DATA_XB);
  pack.file_name = file.c_str();
  pack.mode = mode;
  int32_t result = call(pack);
  *handle = pack.handle;
  return result;
}

int32_t DataTest::handle_call(int32_t func, int32_t handle) {
  auto pack = make_pack<HandlePack>(func);
  pack.handle = handle;
  return call(pack);
}

int32_t DataTest::add(int32_t handle, const std::string& record, int32_t* number) {
  auto pack = make_pack<AccessPack>(ADD_RECORD_XB);
  pack.handle = handle;
  // record_buffer needs a writable pointer, so the const record is copied into a local buffer that
  // lives until call returns.
  std::string buffer = record;
  pack.record_buffer = buffer.data();
  int32_t result = call(pack);
  if (number != nullptr) *number = pack.record;
  return result;
}

int32_t DataTest::get(int32_t handle, int32_t number, std::string* record) {
  // The buffer is sized from the file's record length (19 for make_table), so GET_RECORD_XB always
  // has room for one whole record.
  StatDataPack info = stat(handle);
  std::string buffer(info.record_length, '\0');
  auto pack = make_pack<AccessPack>(GET_RECORD_XB);
  pack.handle = handle;
  pack.record = number;
  pack.record_buffer = buffer.data();
  int32_t result = call(pack);
  *record = buffer;
  return result;
}

int32_t DataTest::update(int32_t handle, int32_t number, const std::string& record) {
  auto pack = make_pack<AccessPack>(UPDATE_RECORD_XB);
  pack.handle = handle;
  pack.record = number;
  std::string buffer = record;
  pack.record_buffer = buffer.data();
  return call(pack);
}

int32_t DataTest::record_call(int32_t func, int32_t handle, int32_t number) {
  auto pack = make_pack<AccessPack>(func);
  pack.handle = handle;
  pack.record = number;
  return call(pack);
}

StatDataPack DataTest::stat(int32_t handle) {
  auto pack = make_pack<StatDataPack>(STAT_DATA_XB);
  pack.handle = handle;
  // EXPECT rather than ASSERT because the function returns a value; a failure is recorded and the
  // test goes on.
  EXPECT_EQ(0, call(pack));
  return pack;
}

std::vector<std::string> DataTest::records(int32_t handle) {
  std::vector<std::string> all;
  uint32_t count = stat(handle).record_count;
  // Record numbers are 1-based, matching the 1 that the first add returns.
  for (uint32_t i = 1; i <= count; ++i) {
    std::string record;
    EXPECT_EQ(0, get(handle, static_cast<int32_t>(i), &record)) << "record " << i;
    all.push_back(record);
  }
  return all;
}

std::vector<std::string> DataTest::active_records(int32_t handle) {
  std::vector<std::string> active;
  for (const std::string& record : records(handle)) {
    // Byte 0 is the deletion mark; record_text begins with a space, so freshly added records count
    // as active.
    if (record[0] != '*') active.push_back(record);
  }
  return active;
}

int32_t DataTest::make_table(const std::string& file, uint32_t count, int32_t* handle) {
  auto fields = make_fields({{"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}});
  int32_t status = create(file, fields);
  // The chain stops at the first nonzero status and returns it; *handle is only meaningful if open
  // succeeded.
  if (status == 0) status = open(file, handle);
  for (uint32_t i = 0; i < count && status == 0; ++i) status = add(*handle, record_text(i));
  return status;
}

std::string DataTest::record_text(uint32_t i) {
  char text[32];
  // This gives 19 bytes: the deletion byte, "R" plus i left-justified in 9 for NAME(10), then
  // AMOUNT(8,2). For i = 3 that is " R3        " followed by "    3.75".
  std::snprintf(text, sizeof text, " R%-9u%8.2f", i, i * 1.25);
  return text;
}

}  // namespace tarvex::test
