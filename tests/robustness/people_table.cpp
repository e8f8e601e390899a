/*
 * Builds the people table the robustness tests share and checks it afterwards. create_people makes
 * the data file and both indexes; open_people and close_people handle the three as a set, and the
 * row and memo helpers take the resulting PeopleHandles. A write through both indexes chains two
 * AccessPacks by `next` and passes the head to CallGate; a nonzero result of plus or minus k
 * selects packs[k-1] for the status. people_consistency compares each index's keys, walked in
 * order, with keys built from every record and sorted.
 */
#include "robustness/people_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/engine_test.h"

namespace tarvex::test {
namespace {

FieldDescriptor field(const char* name, char type, uint8_t width) {
  FieldDescriptor f{};
  // Copies at most one byte less than the field into the zeroed descriptor, so a long name is cut
  // but still terminated.
  std::strncpy(f.name, name, sizeof f.name - 1);
  f.type = type;
  f.length = width;
  return f;
}

int32_t create_index(const std::string& name, const char* expression, int32_t data,
                     uint32_t flags) {
  auto pack = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
  // The pack keeps a pointer into `name`, which must outlive the call.
  pack.name = name.c_str();
  pack.expression = expression;
  pack.data_handle = data;
  pack.key_flags = flags;
  pack.node_size = 512;
  return call(pack);
}

int32_t open_index(const std::string& name, int32_t data, uint32_t extra_mode, int32_t* handle) {
  auto pack = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
  pack.name = name.c_str();
  pack.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE | extra_mode;
  pack.data_handle = data;
  const int32_t status = call(pack);
  *handle = pack.handle;
  return status;
}

int32_t close_handle(int32_t func, int32_t handle) {
  auto pack = make_pack<HandlePack>(func);
  pack.handle = handle;
  return call(pack);
}

using Keys = std::vector<std::pair<std::string, int32_t>>;

// The index's keys in order, without the enumerator when `enumerated`.
int32_t walk_keys(int32_t handle, uint32_t length, bool enumerated, Keys* keys) {
  uint8_t key[64] = {};
  // The same pack walks the whole index: the first call is FIRST_KEY_XB, and every later one is
  // NEXT_KEY_XB.
  auto walk = make_pack<AccessPack>(FIRST_KEY_XB);
  walk.handle = handle;
  walk.key_buffer = key;
  int32_t status = 0;
  while ((status = call(walk)) == 0) {
    // With `enumerated`, the last two bytes of each key are dropped. For example, a key_length of
    // 34 keeps 32 bytes.
    keys->emplace_back(std::string(reinterpret_cast<char*>(key), length - (enumerated ? 2 : 0)),
                       walk.record);
    walk.func = NEXT_KEY_XB;
  }
  // Reaching the end, or finding no keys at all, counts as a completed walk.
  return status == TX_END_OF_INDEX || status == TX_INDEX_EMPTY ? 0 : status;
}

// The keys the records should have, built by BUILD_KEY_XB.
int32_t expected_keys(int32_t handle, int32_t data, uint32_t count, uint32_t length,
                      bool enumerated, Keys* keys) {
  // Sized for the memo table, so GET_RECORD_XB has room whichever layout the file has.
  std::string record(kPeopleMemoRecordLength, ' ');
  uint8_t key[64] = {};
  // Every record number from 1 to count gets a key, paired with its own number.
  for (uint32_t n = 1; n <= count; ++n) {
    auto get = make_pack<AccessPack>(GET_RECORD_XB);
    get.handle = data;
    get.record = int32_t(n);
    get.record_buffer = record.data();
    if (int32_t status = call(get)) return status;
    auto build = make_pack<AccessPack>(BUILD_KEY_XB);
    build.handle = handle;
    build.record_buffer = record.data();
    build.key_buffer = key;
    if (int32_t status = call(build)) return status;
    keys->emplace_back(std::string(reinterpret_cast<char*>(key), length - (enumerated ? 2 : 0)),
                       int32_t(n));
  }
  // Pairs sort by key and then by record number, so duplicate keys still line up with the sorted
  // stored keys.
  std::sort(keys->begin(), keys->end());
  return 0;
}

}  // namespace

std::string people_record(uint32_t n, uint32_t g, bool with_memo) {
  static const char* const kCities[] = {"Oslo", "Bergen", "Lima", "Quito", "Perth"};
  char name[32], text[64];
  std::snprintf(name, sizeof name, "Person %u g%u", n % 97, g);
  // The layout is a blank flag byte, an 8-digit ID, NAME padded to 20 and CITY padded to 12, which
  // makes 41 bytes. For n=5 and g=2, NAME is "Person 5 g2" and CITY is kCities[7%5], "Lima". Since
  // n%97 repeats, names recur across rows.
  std::snprintf(text, sizeof text, " %08u%-20.20s%-12.12s", n, name, kCities[(n + g) % 5]);
  std::string record(text, kPeopleRecordLength);
  // The ten blanks are an empty NOTE, meaning no memo yet.
  if (with_memo) record += std::string(10, ' ');
  return record;
}

bool parse_people_record(const std::string& record, uint32_t n, uint32_t* g) {
  if (record.size() < kPeopleRecordLength) return false;
  uint32_t modulo = 0;
  const std::string name = record.substr(9, 20);
  if (std::sscanf(name.c_str(), "Person %u g%u", &modulo, g) != 2) return false;
  // Rebuilding the record from n and the parsed g, then comparing all 41 bytes, also catches a
  // wrong ID or CITY.
  return record.compare(0, kPeopleRecordLength, people_record(n, *g)) == 0;
}

std::string people_data(const std::string& dir) { return dir + "/people.dbf"; }
std::string people_id_index(const std::string& dir) { return dir + "/id.ix3"; }
std::string people_name_index(const std::string& dir) { return dir + "/name.ix3"; }

int32_t create_people(const std::string& dir, bool with_memo) {
  FieldDescriptor fields[] = {field("ID", 'C', 8), field("NAME", 'C', 20), field("CITY", 'C', 12),
                              field("NOTE", 'M', 10)};
  const std::string data = people_data(dir);
  auto create = make_pack<CreateDataPack>(CREATE_DATA_XB);
  create.file_name = data.c_str();
  // NOTE is the last field, so three fields leave it out. The memo table also gets its own version
  // byte.
  create.field_count = with_memo ? 4 : 3;
  create.fields = fields;
  create.version = with_memo ? 0x8B : 0x03;
  if (int32_t status = call(create)) return status;
  int32_t handle = 0;
  auto open = make_pack<OpenDataPack>(OPEN_DATA_XB);
  open.file_name = data.c_str();
  open.mode = TX_MODE_READ_WRITE;
  if (int32_t status = call(open)) return status;
  handle = open.handle;
  int32_t status = create_index(people_id_index(dir), "ID", handle, 1);
  if (status == 0) {
    status =
        create_index(people_name_index(dir), "UPPER(NAME)+CITY", handle, 1 | TX_KEY_DUPLICATES);
  }
  // The data handle is closed even after an index failed. The first failure wins over the close
  // status.
  const int32_t closed = close_handle(CLOSE_DATA_XB, handle);
  return status != 0 ? status : closed;
}

int32_t open_people(const std::string& dir, PeopleHandles* handles, uint32_t* unclean,
                    uint32_t extra_mode) {
  // The outputs are reset first, so any failure leaves zeros behind.
  if (unclean != nullptr) *unclean = 0;
  *handles = PeopleHandles{};
  const std::string data = people_data(dir);
  auto open = make_pack<OpenDataPack>(OPEN_DATA_XB);
  open.file_name = data.c_str();
  open.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE | extra_mode;
  if (int32_t status = call(open)) {
    // With this status the data file still came back with a handle, so it is closed here.
    if (status == TX_MEMO_NOT_OPENED) (void)close_handle(CLOSE_DATA_XB, open.handle);
    return status;
  }
  handles->data = open.handle;
  // 8524 and 8525 keep the handle open: the caller may repair the index.
  auto opened = [&](int32_t status, uint32_t bit, int32_t* handle) {
    const bool reported = status == TX_INDEX_NOT_CLOSED_CLEANLY || status == TX_INDEX_STALE;
    // With `unclean` given, a reported index counts as opened: its bit is set and its handle is
    // kept.
    if (reported && unclean != nullptr) {
      *unclean |= bit;
      return 0;
    }
    // Other failures zero the handle so close_people skips it. A reported index without `unclean`
    // keeps its handle, and the cleanup below closes it.
    if (status != 0 && !reported) *handle = 0;
    return status;
  };
  int32_t status = opened(open_index(people_id_index(dir), handles->data, extra_mode, &handles->id), 1,
                          &handles->id);
  if (status == 0) {
    status = opened(open_index(people_name_index(dir), handles->data, extra_mode, &handles->name), 2,
                    &handles->name);
  }
  // Any failure closes whatever did open, then clears the handles.
  if (status != 0) {
    (void)close_people(*handles);
    *handles = PeopleHandles{};
  }
  return status;
}

int32_t close_people(const PeopleHandles& handles) {
  int32_t first = 0;
  // Indexes close before the data file. Zero handles are skipped, and every close is tried even
  // after one fails.
  for (int32_t index : {handles.id, handles.name}) {
    if (index == 0) continue;
    const int32_t status = close_handle(CLOSE_INDEX_XB, index);
    if (first == 0) first = status;
  }
  if (handles.data != 0) {
    const int32_t status = close_handle(CLOSE_DATA_XB, handles.data);
    if (first == 0) first = status;
  }
  return first;
}

int32_t insert_person(const PeopleHandles& handles, uint32_t n, std::string* record_out) {
  // Long enough for the table with a memo field too (its NOTE stays blank).
  std::string record = people_record(n, 0, true);
  uint8_t keys[2][64] = {};
  AccessPack packs[2] = {};
  for (int i = 0; i < 2; ++i) {
    packs[i].func = INSERT_XB;
    packs[i].handle = i == 0 ? handles.id : handles.name;
    // The two chained packs carry different record values; the engine reads them in chain order.
    packs[i].record = i == 0 ? 0 : INT32_MIN;
    packs[i].record_buffer = record.data();
    packs[i].key_buffer = keys[i];
  }
  packs[0].next = &packs[1];
  const int32_t result = CallGate(&packs[0]);
  // The image is handed back even when the insert failed.
  if (record_out != nullptr) *record_out = record;
  if (result == 0) return 0;
  // A result of -2 or 2 reads packs[1].status. If that status is 0, the raw result is returned so
  // a failure never reads as 0.
  const int32_t status = packs[result < 0 ? -result - 1 : result - 1].status;
  return status != 0 ? status : result;
}

// `record` is taken by value because its bytes are passed as the writable buffer of both packs.
int32_t update_person_record(const PeopleHandles& handles, uint32_t number, std::string record) {
  uint8_t keys[2][64] = {};
  AccessPack packs[2] = {};
  for (int i = 0; i < 2; ++i) {
    packs[i].func = UPDATE_XB;
    packs[i].handle = i == 0 ? handles.id : handles.name;
    packs[i].record = int32_t(number);
    packs[i].record_buffer = record.data();
    packs[i].key_buffer = keys[i];
  }
  packs[0].next = &packs[1];
  const int32_t result = CallGate(&packs[0]);
  if (result == 0) return 0;
  const int32_t status = packs[result < 0 ? -result - 1 : result - 1].status;
  return status != 0 ? status : result;
}

int32_t update_person(const PeopleHandles& handles, uint32_t n, uint32_t g) {
  return update_person_record(handles, n, people_record(n, g, true));
}

int32_t update_person_keeping_note(const PeopleHandles& handles, uint32_t number, uint32_t id,
                                   uint32_t g) {
  std::string old;
  if (int32_t status = read_person(handles, number, &old)) return status;
  std::string record = people_record(id, g, true);
  // The ten NOTE bytes come from the stored record, so the memo reference survives the update.
  record.replace(kPeopleRecordLength, 10, old.substr(kPeopleRecordLength, 10));
  return update_person_record(handles, number, record);
}

int32_t read_person(const PeopleHandles& handles, uint32_t number, std::string* record) {
  // The buffer is prefilled with blanks, so a table without NOTE leaves the tail blank.
  record->assign(kPeopleMemoRecordLength, ' ');
  auto get = make_pack<AccessPack>(GET_RECORD_XB);
  get.handle = handles.data;
  get.record = int32_t(number);
  get.record_buffer = record->data();
  return call(get);
}

namespace {

constexpr uint32_t kNoteOffset = kPeopleRecordLength;  // NOTE follows CITY
constexpr uint32_t kNoteWidth = 10;

uint32_t note_number(const std::string& record) {
  // A blank field parses as 0, which the callers take as no memo.
  return uint32_t(std::strtoul(record.substr(kNoteOffset, kNoteWidth).c_str(), nullptr, 10));
}

}  // namespace

int32_t set_person_note(const PeopleHandles& handles, uint32_t n, const std::string& text) {
  std::string record;
  if (int32_t status = read_person(handles, n, &record)) return status;
  // The engine returns the memo number in memo.memo, which may be a new one when the text moved.
  auto memo = make_pack<MemoPack>(note_number(record) == 0 ? ADD_MEMO_XB : UPDATE_MEMO_XB);
  memo.handle = handles.data;
  memo.memo = note_number(record);
  memo.buffer = const_cast<char*>(text.data());
  memo.count = uint32_t(text.size());
  if (int32_t status = call(memo)) return status;
  char field[kNoteWidth + 1];
  // Right-aligned in ten columns, so memo 7 becomes nine blanks and "7". The eleventh byte holds
  // the terminator.
  std::snprintf(field, sizeof field, "%10u", memo.memo);
  record.replace(kNoteOffset, kNoteWidth, field);
  // A data-only update is enough: NOTE is in neither index key.
  auto update = make_pack<AccessPack>(UPDATE_RECORD_XB);
  update.handle = handles.data;
  update.record = int32_t(n);
  update.record_buffer = record.data();
  return call(update);
}

std::string person_note_text(uint32_t id, uint32_t v) {
  if (v == 0) return "";
  std::string text = std::to_string(id) + ":" + std::to_string(v) + "|";
  // The text is the prefix "id:v|" padded with one letter. For id 3 and v 2, that makes 20+1200+3
  // = 1223 bytes of 'f'. Each version for one id is 600 bytes longer than the one before.
  text.resize(20 + v * 600 + id % 50, char('a' + (id + v) % 26));
  return text;
}

bool person_note(const PeopleHandles& handles, uint32_t n, std::string* text) {
  std::string record;
  if (read_person(handles, n, &record) != 0) return false;
  text->clear();
  const uint32_t number = note_number(record);
  if (number == 0) return true;
  auto size = make_pack<MemoPack>(GET_MEMO_SIZE_XB);
  size.handle = handles.data;
  size.memo = number;
  // The size is read first, then exactly that many bytes are fetched. The call succeeds only if
  // the whole memo came back.
  if (call(size) != 0) return false;
  text->assign(size.count, '\0');
  auto get = make_pack<MemoPack>(GET_MEMO_XB);
  get.handle = handles.data;
  get.memo = number;
  get.buffer = text->data();
  get.count = size.count;
  return call(get) == 0 && get.count == size.count;
}

int32_t reindex_people(const PeopleHandles& handles) {
  AccessPack packs[2] = {};
  for (int i = 0; i < 2; ++i) {
    packs[i].func = REINDEX_XB;
    packs[i].handle = i == 0 ? handles.id : handles.name;
  }
  packs[0].next = &packs[1];
  const int32_t result = CallGate(&packs[0]);
  if (result == 0) return 0;
  // A positive result picks packs[result-1]; any other nonzero result reads the first pack's
  // status.
  const int32_t status = packs[result > 0 ? result - 1 : 0].status;
  return status != 0 ? status : result;
}

std::string check_report(int32_t index_handle) {
  char report[256] = {};
  // The report buffer is zeroed, so the text is terminated however much the checker wrote.
  const int32_t status = TarvexCheckIndex(index_handle, report, sizeof report);
  if (status == 0) return "";
  return "status " + std::to_string(status) + ": " + report;
}

std::string people_consistency(const PeopleHandles& handles) {
  auto stat = make_pack<StatDataPack>(STAT_DATA_XB);
  stat.handle = handles.data;
  // The record count from here bounds the expected keys of both indexes.
  if (int32_t status = call(stat)) return "STAT_DATA_XB " + std::to_string(status);
  for (int32_t index : {handles.id, handles.name}) {
    // Only the name index allows duplicates, so only its keys carry the enumerator.
    const bool enumerated = index == handles.name;
    if (std::string report = check_report(index); !report.empty()) return report;
    auto istat = make_pack<StatIndexPack>(STAT_INDEX_XB);
    istat.handle = index;
    if (int32_t status = call(istat)) return "STAT_INDEX_XB " + std::to_string(status);
    Keys stored, expected;
    if (int32_t status = walk_keys(index, istat.key_length, enumerated, &stored)) {
      return "walk " + std::to_string(status);
    }
    if (int32_t status = expected_keys(index, handles.data, stat.record_count, istat.key_length,
                                       enumerated, &expected)) {
      return "records " + std::to_string(status);
    }
    std::sort(stored.begin(), stored.end());
    // The first problem found is returned, starting with the ID index.
    if (stored != expected) {
      return std::string(enumerated ? "name" : "id") + " index holds " +
             std::to_string(stored.size()) + " keys, the records give " +
             std::to_string(expected.size()) + " (or other keys)";
    }
  }
  return "";
}

}  // namespace tarvex::test
