// tarvex set, delete and undelete: change records in place under exclusive
// locks. With indexes named, the change goes through UPDATE_XB, one pack per
// index, so that every key moves with its record or nothing changes.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "edit_session.h"
#include "engine_files.h"
#include "lock_wait.h"
#include "output.h"
#include "report.h"
#include "session.h"
#include "table_values.h"

namespace tarvex_cli {
namespace {

// Accepts 1 to 0x7FFFFFFF in decimal with nothing after it; "-1" is refused explicitly because
// strtoul would wrap it to a large value, and the empty check is needed because strtoul leaves end
// at a terminator for "".
bool read_record_number(const std::string& text, uint32_t* number) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value == 0 || value > 0x7FFFFFFFul || text[0] == '-') {
    return false;
  }
  *number = static_cast<uint32_t>(value);
  return true;
}

int read_record(const DataTable& table, uint32_t number, std::string* record) {
  // The range is checked before reading, so e.g. record 9 of a 5-record table gets a message
  // naming the count.
  if (number > table.record_count()) {
    return fail(table.file(), "there is no record " + std::to_string(number) + " (the table has " +
                                  counted(table.record_count(), "record") +
                                  "); nothing was changed");
  }
  if (int32_t status = table.read(number, record)) {
    return fail(table.file(), "record " + std::to_string(number) + " cannot be read", status);
  }
  return kExitOk;
}

int usage(const char* command, const std::string& what) {
  std::fprintf(stderr, "tarvex %s: %s\n", command, what.c_str());
  return kExitUsage;
}

// delete and undelete: the deletion flag of each record named.
int mark_records(const CommandLine& line, const char* command, char flag) {
  const std::string& file = line.operands[0];
  std::vector<uint32_t> numbers;
  // Every operand is parsed before the session opens, so a bad number is a usage error with no
  // lock taken.
  for (size_t i = 1; i < line.operands.size(); ++i) {
    uint32_t number = 0;
    if (!read_record_number(line.operands[i], &number)) {
      return usage(command, "'" + line.operands[i] + "' is not a record number (1 or more)");
    }
    numbers.push_back(number);
  }
  double wait = 0;
  if (int result = read_wait_option(line, command, &wait)) return result;
  EditSession session;
  if (int result = session.open(file, line.all("--index"), wait)) return result;
  std::string record;
  for (uint32_t number : numbers) {  // all checked before the first change
    if (int result = read_record(session.table, number, &record)) return result;
  }
  size_t changed = 0;
  for (uint32_t number : numbers) {
    // Read again because the checking loop left only the last record in the buffer.
    if (int result = read_record(session.table, number, &record)) return result;
    // A record already carrying the flag is skipped and counted as already so: delete 3 4 with 4
    // already deleted changes one and reports one.
    if (record[0] == flag) continue;
    record[0] = flag;
    if (int result = session.write(number, &record)) return result;
    ++changed;
  }
  // Changed records were written one by one before this point, and a nonzero result from finish is
  // returned as it stands.
  if (int result = session.finish()) return result;
  std::printf("%s: %s %s, %s already so\n", shown_name(file).c_str(),
              counted(changed, "record").c_str(), flag == '*' ? "deleted" : "undeleted",
              counted(numbers.size() - changed, "record").c_str());
  return kExitOk;
}

}  // namespace

int run_set(const CommandLine& line) {
  const std::string& file = line.operands[0];
  uint32_t number = 0;
  if (!read_record_number(line.operands[1], &number)) {
    return usage("set", "'" + line.operands[1] + "' is not a record number (1 or more)");
  }
  // Every assignment edits one in-memory copy of the record, which is written only after all are
  // encoded, so any bad assignment returns before the table changes.
  if (line.operands.size() < 3) return usage("set", "name at least one FIELD=VALUE");
  double wait = 0;
  if (int result = read_wait_option(line, "set", &wait)) return result;
  EditSession session;
  if (int result = session.open(file, line.all("--index"), wait)) return result;
  TableValues values;
  if (int result = values.open(session.table, line.value("--encoding"))) return result;
  std::string record;
  if (int result = read_record(session.table, number, &record)) return result;
  for (size_t i = 2; i < line.operands.size(); ++i) {
    const std::string& assignment = line.operands[i];
    // Split at the first '=', so NOTE=a=b sets NOTE to a=b.
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
      return fail(file, "'" + assignment + "' is not FIELD=VALUE; nothing was changed");
    }
    const std::string name = assignment.substr(0, equals);
    const Field* field = nullptr;
    // Names match without regard to case, and the loop does not stop at a match, so if two fields
    // match, the last one is used.
    for (const Field& candidate : session.table.fields()) {
      if (strcasecmp(candidate.name.c_str(), name.c_str()) == 0) field = &candidate;
    }
    if (field == nullptr) {
      return fail(file, "the table has no field '" + name + "' (tarvex info " + file +
                            " lists its fields); nothing was changed");
    }
    std::string wrong;
    // The field's index is its offset in the fields() array.
    const auto index = static_cast<size_t>(field - session.table.fields().data());
    if (!values.encode_text(index, assignment.substr(equals + 1), &record, &wrong)) {
      return fail(file, wrong + "; nothing was changed");
    }
  }
  if (int result = session.write(number, &record)) return result;
  if (int result = session.finish()) return result;
  std::printf("%s: record %u changed\n", shown_name(file).c_str(), number);
  return kExitOk;
}

// Delete writes '*' into the first byte and undelete writes a blank; both share the checks and
// reporting of mark_records.
int run_delete(const CommandLine& line) { return mark_records(line, "delete", '*'); }
int run_undelete(const CommandLine& line) { return mark_records(line, "undelete", ' '); }

}  // namespace tarvex_cli
