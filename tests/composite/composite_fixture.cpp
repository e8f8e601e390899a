/*
 * Builds the employee and department tables with their three indexes through the engine's call
 * packs, and reads everything back for comparison. Each helper in the anonymous namespace fills
 * one pack, passes it to call() and returns its status. open_tables or open_copy must run first,
 * since they set dir_ and the five handle fields that load, make_insert_row, flush_all,
 * reindex_all, snapshot and check_indexes all use. Both need a directory that does not yet exist,
 * because mkdir must return 0.
 */
#include "composite/composite_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "index/index_checker.h"
#include "index/index_file.h"

namespace tarvex::test {
namespace {

// Cuts the text to width, then pads it with spaces. For example, "Smith" at width 16 gains 11
// spaces, and a 20-character text loses its last 4, so every field keeps its record offset.
std::string pad(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// The descriptor is zero-initialised and strncpy copies at most size-1 bytes, so the name always
// ends in a zero byte. Every field is character type 'C'.
FieldDescriptor field(const char* name, uint8_t width) {
  FieldDescriptor f{};
  std::strncpy(f.name, name, sizeof f.name - 1);
  f.type = 'C';
  f.length = width;
  return f;
}

// The fields are taken by value, so pack.fields points into this local vector, which stays alive
// until call returns.
int32_t create_table(const std::string& name, std::vector<FieldDescriptor> fields) {
  auto pack = make_pack<CreateDataPack>(CREATE_DATA_XB);
  pack.file_name = name.c_str();
  pack.field_count = static_cast<int32_t>(fields.size());
  pack.fields = fields.data();
  pack.version = 3;
  return call(pack);
}

int32_t open_table(const std::string& name, int32_t* handle) {
  auto pack = make_pack<OpenDataPack>(OPEN_DATA_XB);
  pack.file_name = name.c_str();
  pack.mode = 0x42;
  // The handle is copied out whatever the status, and the callers assert the status.
  int32_t status = call(pack);
  *handle = pack.handle;
  return status;
}

// If the create fails, its status is returned before any open and *handle is left untouched.
int32_t create_and_open_index(const std::string& name, const char* expression, int32_t data,
                              uint32_t flags, int32_t* handle) {
  auto create = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
  create.name = name.c_str();
  create.expression = expression;
  create.data_handle = data;
  create.key_flags = flags;
  create.node_size = 512;
  if (int32_t status = call(create); status != 0) return status;
  auto open = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
  open.name = name.c_str();
  open.mode = 0x42;
  open.data_handle = data;
  int32_t status = call(open);
  *handle = open.handle;
  return status;
}

// Reads records 1, 2, ... into a fresh buffer of `length` bytes and stops at the first nonzero
// status. Five stored records therefore give five entries, ending when the get of record 6 fails.
std::vector<std::string> all_records(int32_t handle, uint32_t length) {
  std::vector<std::string> out;
  for (int32_t r = 1;; ++r) {
    std::string buffer(length, '\0');
    auto get = make_pack<AccessPack>(GET_RECORD_XB);
    get.handle = handle;
    get.record = r;
    get.record_buffer = buffer.data();
    if (call(get) != 0) break;
    out.push_back(buffer);
  }
  return out;
}

// Returns an empty list when the handle names no index. The first call uses FIRST_KEY_XB and the
// same pack then switches to NEXT_KEY_XB, so each loop reads the key after the last one.
// key_length(icb) bytes of the 64-byte buffer are copied, paired with the record number the pack
// returns.
std::vector<std::pair<std::string, int32_t>> all_keys(int32_t handle) {
  std::vector<std::pair<std::string, int32_t>> out;
  IndexControlBlock* icb = nullptr;
  if (find_index_file(handle, &icb) != 0) return out;
  uint8_t key[64] = {};
  auto walk = make_pack<AccessPack>(FIRST_KEY_XB);
  walk.handle = handle;
  walk.key_buffer = key;
  while (call(walk) == 0) {
    out.emplace_back(std::string(reinterpret_cast<char*>(key), key_length(icb)), walk.record);
    walk.func = NEXT_KEY_XB;
  }
  return out;
}

}  // namespace

// The leading byte is the record's deletion flag, followed by fields at offsets 1, 10, 26 and 42,
// for 45 bytes in all, which matches kEmpRecordLength.
std::string emp_record(const std::string& ssn, const std::string& lname, const std::string& fname,
                       const std::string& dept) {
  return " " + pad(ssn, 9) + pad(lname, 16) + pad(fname, 16) + pad(dept, 3);
}

// 1 + 3 + 20 = 24 bytes, which matches kDeptRecordLength.
std::string dept_record(const std::string& deptno, const std::string& dname) {
  return " " + pad(deptno, 3) + pad(dname, 20);
}

void CompositeTest::SetUp() { EngineTest::SetUp(); }

namespace {

// These names must match those open_tables creates, because open_copy copies exactly these five
// files.
const char* const kFiles[] = {"emp.dbf", "dept.dbf", "emp_ssn.ix3", "emp_name.ix3", "dept_no.ix3"};

// Opens an index file that already exists, against the data handle it was built over.
int32_t open_index(const std::string& name, int32_t data, int32_t* handle) {
  auto open = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
  open.name = name.c_str();
  open.mode = 0x42;
  open.data_handle = data;
  int32_t status = call(open);
  *handle = open.handle;
  return status;
}

}  // namespace

// The three indexes get flags 1, 1|TX_KEY_DUPLICATES and 2. The name index's key data is the first
// 4 bytes of LNAME followed by the first 3 of FNAME, so "Lname0"/"Fname" gives "LnamFna".
void CompositeTest::open_tables(const std::string& sub) {
  dir_ = path(sub);
  ASSERT_EQ(0, mkdir(dir_.c_str(), 0777));
  const std::string emp = dir_ + "/emp.dbf", dept = dir_ + "/dept.dbf";
  ASSERT_EQ(0, create_table(emp, {field("SSN", 9), field("LNAME", 16), field("FNAME", 16),
                                  field("DEPT", 3)}));
  ASSERT_EQ(0, create_table(dept, {field("DEPTNO", 3), field("DNAME", 20)}));
  ASSERT_EQ(0, open_table(emp, &emp_));
  ASSERT_EQ(0, open_table(dept, &dept_));
  ASSERT_EQ(0, create_and_open_index(dir_ + "/emp_ssn.ix3", "SSN", emp_, 1, &emp_ssn_));
  ASSERT_EQ(0, create_and_open_index(dir_ + "/emp_name.ix3", "SUBSTR(LNAME,1,4)+SUBSTR(FNAME,1,3)",
                                     emp_, 1 | TX_KEY_DUPLICATES, &emp_name_));
  ASSERT_EQ(0, create_and_open_index(dir_ + "/dept_no.ix3", "DEPTNO", dept_, 2, &dept_no_));
}

// Copies each file byte for byte. An empty source fails the assertion, and fwrite with count 1
// returns 1 only when the whole buffer is written.
void CompositeTest::open_copy(const std::string& from, const std::string& sub) {
  dir_ = path(sub);
  ASSERT_EQ(0, mkdir(dir_.c_str(), 0777));
  for (const char* file : kFiles) {
    std::string bytes = read_file_bytes(path(from) + "/" + file);
    ASSERT_FALSE(bytes.empty()) << file;
    FILE* out = std::fopen((dir_ + "/" + file).c_str(), "wb");
    ASSERT_NE(nullptr, out);
    ASSERT_EQ(1u, std::fwrite(bytes.data(), bytes.size(), 1, out));
    std::fclose(out);
  }
  ASSERT_EQ(0, open_table(dir_ + "/emp.dbf", &emp_));
  ASSERT_EQ(0, open_table(dir_ + "/dept.dbf", &dept_));
  ASSERT_EQ(0, open_index(dir_ + "/emp_ssn.ix3", emp_, &emp_ssn_));
  ASSERT_EQ(0, open_index(dir_ + "/emp_name.ix3", emp_, &emp_name_));
  ASSERT_EQ(0, open_index(dir_ + "/dept_no.ix3", dept_, &dept_no_));
}

// The indexes are closed before the data files they were opened against, and the statuses are
// ignored.
void CompositeTest::close_tables() {
  for (int32_t h : {emp_ssn_, emp_name_, dept_no_}) {
    auto pack = make_pack<HandlePack>(CLOSE_INDEX_XB);
    pack.handle = h;
    call(pack);
  }
  for (int32_t h : {emp_, dept_}) {
    auto pack = make_pack<HandlePack>(CLOSE_DATA_XB);
    pack.handle = h;
    call(pack);
  }
}

// Packs point into row->emp, row->dept and row->keys, so the Row must stay where it is until the
// chain has been submitted.
void CompositeTest::make_insert_row(Row* row, const std::string& emp, const std::string& dept) {
  *row = Row{};
  row->emp = emp;
  row->dept = dept;
  // With an empty dept, only the two employee packs are chained and packs[2] stays zeroed.
  const int count = dept.empty() ? 2 : 3;
  const int32_t handles[3] = {emp_ssn_, emp_name_, dept_no_};
  for (int i = 0; i < count; ++i) {
    AccessPack& p = row->packs[i];
    p.func = INSERT_XB;
    p.handle = handles[i];
    // Pack 0 adds a new record (record 0), and pack 1's INT32_MIN keys that same record in the
    // name index. The insert tests show pack 0 returning 6 and pack 1 returning -6.
    p.record = i == 1 ? INT32_MIN : 0;
    // Only pack 2 uses the department image.
    p.record_buffer = i == 2 ? row->dept.data() : row->emp.data();
    p.key_buffer = row->keys[i];
    p.next = i + 1 < count ? &row->packs[i + 1] : nullptr;
  }
}

// Row i gets SSN "1000000%02d", LNAME "Lname" followed by i mod 7, and department "D%02d". For
// example, i=3 gives "100000003", "Lname3" and "D03". Each row is one CallGate chain, and a
// failure reports pack 0's status.
void CompositeTest::load(int rows) {
  for (int i = 0; i < rows; ++i) {
    char ssn[16], lname[16], dept[8];
    std::snprintf(ssn, sizeof ssn, "1000000%02d", i);
    std::snprintf(lname, sizeof lname, "Lname%d", i % 7);
    std::snprintf(dept, sizeof dept, "D%02d", i);
    Row row;
    make_insert_row(&row, emp_record(ssn, lname, "Fname", dept), dept_record(dept, "Dept"));
    ASSERT_EQ(0, CallGate(&row.packs[0])) << "row " << i << " status " << row.packs[0].status;
  }
  flush_all();
}

void CompositeTest::flush_all() {
  for (int32_t h : {emp_ssn_, emp_name_, dept_no_}) {
    auto pack = make_pack<HandlePack>(FLUSH_INDEX_HEADER_XB);
    pack.handle = h;
    ASSERT_EQ(0, call(pack));
  }
  for (int32_t h : {emp_, dept_}) {
    auto pack = make_pack<HandlePack>(FLUSH_DATA_HEADER_XB);
    pack.handle = h;
    ASSERT_EQ(0, call(pack));
  }
}

// All three rebuilds run as one chained CallGate. On failure, each pack's status is printed.
void CompositeTest::reindex_all() {
  AccessPack packs[3] = {};
  const int32_t handles[3] = {emp_ssn_, emp_name_, dept_no_};
  for (int i = 0; i < 3; ++i) {
    packs[i].func = REINDEX_XB;
    packs[i].handle = handles[i];
    packs[i].next = i < 2 ? &packs[i + 1] : nullptr;
  }
  ASSERT_EQ(0, CallGate(packs)) << packs[0].status << " " << packs[1].status << " "
                                << packs[2].status;
  flush_all();
}

// keys holds the SSN, name and department indexes in that order, which is why the tests use
// keys[0], keys[1] and keys[2].
Snapshot CompositeTest::snapshot() {
  Snapshot s;
  s.emp_records = all_records(emp_, kEmpRecordLength);
  s.dept_records = all_records(dept_, kDeptRecordLength);
  for (int32_t h : {emp_ssn_, emp_name_, dept_no_}) s.keys.push_back(all_keys(h));
  return s;
}

// Joins the report text of each index that fails its check, each followed by "; ". It stops at the
// first handle that names no index.
std::string CompositeTest::check_indexes() {
  std::string verdict;
  for (int32_t h : {emp_ssn_, emp_name_, dept_no_}) {
    IndexControlBlock* icb = nullptr;
    if (find_index_file(h, &icb) != 0) return "index handle lost";
    IndexCheckReport report{};
    if (check_index(icb, &report) != 0) verdict += std::string(report.text) + "; ";
  }
  return verdict;
}

// Returns 0 when stat fails. The size is cast to 32 bits.
uint32_t CompositeTest::emp_file_size() const {
  struct stat st {};
  if (stat((dir_ + "/emp.dbf").c_str(), &st) != 0) return 0;
  return static_cast<uint32_t>(st.st_size);
}

}  // namespace tarvex::test
