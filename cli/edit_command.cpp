// tarvex set, delete and undelete: change records in place under exclusive
// locks. With indexes named, the change goes through UPDATE_XB, one pack per
// index, so that every key moves with its record or nothing changes.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "engine_files.h"
#include "key_fit.h"
#include "lock_wait.h"
#include "output.h"
#include "report.h"
#include "session.h"
#include "table_values.h"

namespace tarvex_cli {
namespace {

// The table, its indexes and the locks on all of them (LOCK_XB over a list
// of the indexes, or LOCK_DATA_XB without one), released on destruction.
class EditSession {
 public:
  ~EditSession() { (void)unlock(); }

  // Releases the locks (which writes the headers), then closes the files.
  int finish() {
    if (int32_t status = unlock()) return fail(table.file(), "releasing the locks failed", status);
    for (auto& index : indexes) {
      if (int32_t status = index->close()) {
        return fail(index->file(), "closing the index failed", status);
      }
    }
    if (int32_t status = table.close())
      return fail(table.file(), "closing the table failed", status);
    return kExitOk;
  }

  int open(const std::string& file, const std::vector<std::string>& index_files, double wait) {
    if (int32_t status = engine_.start()) return fail(file, "cannot start the engine", status);
    if (int32_t status = table.open(file, kWriteMode)) return table_open_failure(file, status);
    for (const std::string& index_file : index_files) {
      indexes.push_back(std::make_unique<IndexFile>());
      if (int32_t status = indexes.back()->open(index_file, kWriteMode, table.handle())) {
        return index_open_failure(index_file, &table, status);
      }
      const std::string misfit = key_misfit(*indexes.back(), table);
      if (!misfit.empty()) {
        return fail(index_file,
                    misfit + "; nothing was changed (name only indexes of " + file + ")");
      }
    }
    if (int32_t status = lock_with_wait(wait, [&] { return lock(); })) {
      return lock_failure(file, indexes.empty() ? "the table" : "the table and its indexes", status,
                          wait);
    }
    if (int32_t status = table.refresh()) return fail(file, "cannot read the header", status);
    for (auto& index : indexes) {
      if (index->not_closed_cleanly() || index->opened_stale()) {
        return fail(index->file(),
                    "the index must be rebuilt before records change (tarvex reindex " +
                        index->file() + " --data " + file + "); nothing was changed");
      }
    }
    return kExitOk;
  }

  // Writes the new image of record `number`: UPDATE_XB with every index,
  // UPDATE_RECORD_XB without one.
  int write(uint32_t number, std::string* image) {
    if (indexes.empty()) {
      AccessPack pack{};
      pack.func = UPDATE_RECORD_XB;
      pack.handle = table.handle();
      pack.record = static_cast<int32_t>(number);
      pack.record_buffer = image->data();
      if (int32_t status = CallGate(&pack)) {
        return fail(table.file(), "record " + std::to_string(number) + " could not be written",
                    status);
      }
      return kExitOk;
    }
    std::vector<AccessPack> packs(indexes.size());
    std::vector<std::vector<uint8_t>> keys(indexes.size(),
                                           std::vector<uint8_t>(kKeyBufferSize + 4));
    for (size_t i = 0; i < packs.size(); ++i) {
      packs[i].func = UPDATE_XB;
      packs[i].handle = indexes[i]->handle();
      packs[i].record = static_cast<int32_t>(number);
      packs[i].record_buffer = image->data();
      packs[i].key_buffer = keys[i].data();
      packs[i].next = i + 1 < packs.size() ? &packs[i + 1] : nullptr;
    }
    const int32_t result = CallGate(&packs[0]);
    if (result == 0) return kExitOk;
    const size_t k = static_cast<size_t>(std::abs(result)) - 1;
    const int32_t status = packs[k < packs.size() ? k : 0].status;
    if (result > 0 && status == TX_KEY_EXISTS) {
      return fail(indexes[k]->file(),
                  "record " + std::to_string(number) +
                      " would get a key another record has, and the index allows no equal keys; "
                      "nothing was changed",
                  status);
    }
    return fail(result > 0 ? indexes[k]->file() : table.file(),
                "record " + std::to_string(number) + " could not be changed; nothing was changed",
                status);
  }

  DataTable table;
  std::vector<std::unique_ptr<IndexFile>> indexes;

 private:
  int32_t unlock() {
    if (!locked_) return 0;
    locked_ = false;
    if (packs_.empty()) return data_lock_.unlock();
    packs_[0].func = UNLOCK_XB;
    const int32_t result = CallGate(&packs_[0]);
    return result == 0 ? 0 : packs_[static_cast<size_t>(std::abs(result)) - 1].status;
  }

  int32_t lock() {
    if (indexes.empty()) {
      const int32_t status = data_lock_.lock_data(table.handle(), false);
      locked_ = status == 0;
      return status;
    }
    packs_.assign(indexes.size(), LockPack{});
    for (size_t i = 0; i < packs_.size(); ++i) {
      packs_[i].func = LOCK_XB;
      packs_[i].handle = indexes[i]->handle();
      packs_[i].next = i + 1 < packs_.size() ? &packs_[i + 1] : nullptr;
    }
    const int32_t result = CallGate(&packs_[0]);
    if (result == 0) {
      locked_ = true;
      return 0;
    }
    return packs_[static_cast<size_t>(std::abs(result)) - 1].status;
  }

  Engine engine_;  // first made, last ended
  FileLock data_lock_;
  std::vector<LockPack> packs_;
  bool locked_ = false;
};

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
    if (int result = read_record(session.table, number, &record)) return result;
    if (record[0] == flag) continue;
    record[0] = flag;
    if (int result = session.write(number, &record)) return result;
    ++changed;
  }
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
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
      return fail(file, "'" + assignment + "' is not FIELD=VALUE; nothing was changed");
    }
    const std::string name = assignment.substr(0, equals);
    const Field* field = nullptr;
    for (const Field& candidate : session.table.fields()) {
      if (strcasecmp(candidate.name.c_str(), name.c_str()) == 0) field = &candidate;
    }
    if (field == nullptr) {
      return fail(file, "the table has no field '" + name + "' (tarvex info " + file +
                            " lists its fields); nothing was changed");
    }
    std::string wrong;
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

int run_delete(const CommandLine& line) { return mark_records(line, "delete", '*'); }
int run_undelete(const CommandLine& line) { return mark_records(line, "undelete", ' '); }

}  // namespace tarvex_cli
