// The table the crash and exhaustion tests work on: people.dbf (ID C(8),
// NAME C(20), CITY C(12), NOTE M(10) when made with a memo file) with two
// indexes, id.ix3 over ID (unique) and name.ix3 over UPPER(NAME)+CITY (with
// duplicates), and the checks every test makes afterwards: the files open,
// the checker passes, and the indexes hold exactly the keys of the records.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tarvex/tarvex.h"

namespace tarvex::test {

constexpr uint32_t kPeopleRecordLength = 1 + 8 + 20 + 12;
constexpr uint32_t kPeopleMemoRecordLength = kPeopleRecordLength + 10;

// Record `n` (its ID is n) in its generation `g` of updates: the NAME field
// carries both, so that any record read back tells what it should hold.
std::string people_record(uint32_t n, uint32_t g, bool with_memo = false);
// Parses a record made by people_record: false when it is not one, or not
// the one for record number `n`.
bool parse_people_record(const std::string& record, uint32_t n, uint32_t* g);

struct PeopleHandles {
  int32_t data = 0;
  int32_t id = 0;
  int32_t name = 0;
};

// The three file names inside `dir`.
std::string people_data(const std::string& dir);
std::string people_id_index(const std::string& dir);
std::string people_name_index(const std::string& dir);

// Creates the three files (closed). 0 or the first failing status.
int32_t create_people(const std::string& dir, bool with_memo = false);
// Opens the three files; on failure whatever opened is closed again. With
// `unclean` given, an index that opens reported, 8524 (not closed cleanly)
// or 8525 (older than the table's last pack), stays open and is named in
// *unclean: bit 0 the ID index, bit 1 the name index.
// `extra_mode` is added to the open mode of all three (TX_MODE_MAPPED_WRITES).
int32_t open_people(const std::string& dir, PeopleHandles* handles, uint32_t* unclean = nullptr,
                    uint32_t extra_mode = 0);
// Closes the three files; the first failing status.
int32_t close_people(const PeopleHandles& handles);

// INSERT_XB of record `n`, generation 0, keyed in both indexes (the record
// image is the memo table's length; a table without NOTE ignores the rest).
int32_t insert_person(const PeopleHandles& handles, uint32_t n, std::string* record_out = nullptr);
// UPDATE_XB of record `n` to generation `g` through both indexes.
int32_t update_person(const PeopleHandles& handles, uint32_t n, uint32_t g);
// UPDATE_XB of record `number` to the image `record` through both indexes.
int32_t update_person_record(const PeopleHandles& handles, uint32_t number, std::string record);
// UPDATE_XB of record `number` (row `id`) to generation `g`, its NOTE field
// kept as the file has it.
int32_t update_person_keeping_note(const PeopleHandles& handles, uint32_t number, uint32_t id,
                                   uint32_t g);
// GET_RECORD_XB of record `number` into *record (the memo table's length;
// a table without NOTE leaves the rest blank).
int32_t read_person(const PeopleHandles& handles, uint32_t number, std::string* record);
// The memo of record `n`: ADD_MEMO_XB (no memo yet) or UPDATE_MEMO_XB of
// the whole text (which may move it), then the record's NOTE field names it
// (UPDATE_RECORD_XB). 0 or the first failing status.
int32_t set_person_note(const PeopleHandles& handles, uint32_t n, const std::string& text);
// The memo text of row `id` in its version `v` ("" for 0): each version more
// than a block (512 bytes) longer than the one before, so that every
// UPDATE_MEMO_XB moves the memo. (An update that writes a memo in place and
// is cut short leaves it partly written, as a cut-short record write would;
// moves are what must never cost the old text.)
std::string person_note_text(uint32_t id, uint32_t v);
// The memo text of record `n` ("" when NOTE is blank); false when it cannot
// be read.
bool person_note(const PeopleHandles& handles, uint32_t n, std::string* text);

// REINDEX_XB of both indexes.
int32_t reindex_people(const PeopleHandles& handles);

// "" when both indexes pass the checker and hold exactly the keys of the
// data file's records (key data compared without the duplicate enumerator,
// each with its record number); else what is wrong.
std::string people_consistency(const PeopleHandles& handles);
// The checker's report over one index: "" when it passes, else the status
// and its text.
std::string check_report(int32_t index_handle);

}  // namespace tarvex::test
