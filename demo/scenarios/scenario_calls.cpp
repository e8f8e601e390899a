/*
 * Wraps each engine request the scenarios make in one function that zeroes a pack, fills its
 * fields and hands it to Call, which records the status. The open calls write a handle back only
 * on success, and the IfOpen closes use 0 as the not-open mark, so a handle variable left at 0
 * after a failed open is skipped at cleanup.
 */
#include "scenarios/scenario_calls.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "console/engine_call.h"

namespace tq9wdemo {

AccessPack MakeAccessPack(int32_t code, int32_t handle, void* record_buffer, void* key_buffer) {
  // Zeroing leaves record number 0 and no next pack, as the header promises.
  AccessPack pack = {};
  pack.func = code;
  pack.handle = handle;
  pack.record_buffer = record_buffer;
  pack.key_buffer = key_buffer;
  return pack;
}

// The assignment's value is returned, so the caller and last_status() see the same status.
int32_t ScenarioCalls::Call(void* pack) { return last_status_ = EngineCall(pack); }

int32_t ScenarioCalls::DeleteFile(const char* name) {
  FilePack pack = {};
  pack.func = DELETE_FILE_XB;
  pack.name = name;
  return Call(&pack);
}

int32_t ScenarioCalls::CreateData(const char* name, FieldDescriptor* fields, int32_t field_count,
                                  uint32_t version) {
  CreateDataPack pack = {};
  pack.func = CREATE_DATA_XB;
  pack.file_name = name;
  pack.field_count = field_count;
  pack.fields = fields;
  pack.version = version;
  return Call(&pack);
}

int32_t ScenarioCalls::OpenData(const char* name, int32_t& handle) {
  OpenDataPack pack = {};
  pack.func = OPEN_DATA_XB;
  pack.file_name = name;
  pack.mode = kScenarioOpenMode;
  const int32_t status = Call(&pack);
  // On failure the caller's handle is left as it was.
  if (status == 0) handle = pack.handle;
  return status;
}

int32_t ScenarioCalls::CreateIndex(const IndexDefinition& index, int32_t data_handle) {
  CreateIndexPack pack = {};
  pack.func = CREATE_INDEX_XB;
  pack.name = index.file_name;
  pack.expression = index.expression;
  pack.data_handle = data_handle;
  pack.key_flags = index.key_flags;
  pack.node_size = kScenarioNodeSize;
  return Call(&pack);
}

int32_t ScenarioCalls::OpenIndex(const char* name, int32_t data_handle, int32_t& handle) {
  OpenIndexPack pack = {};
  pack.func = OPEN_INDEX_XB;
  pack.name = name;
  pack.mode = kScenarioOpenMode;
  pack.data_handle = data_handle;
  const int32_t status = Call(&pack);
  if (status == 0) handle = pack.handle;
  return status;
}

int32_t ScenarioCalls::CloseData(int32_t handle) {
  HandlePack pack = {};
  pack.func = CLOSE_DATA_XB;
  pack.handle = handle;
  return Call(&pack);
}

int32_t ScenarioCalls::CloseIndex(int32_t handle) {
  HandlePack pack = {};
  pack.func = CLOSE_INDEX_XB;
  pack.handle = handle;
  return Call(&pack);
}

int32_t ScenarioCalls::CloseDataIfOpen(int32_t& handle) {
  if (handle == 0) return 0;
  // std::exchange zeroes the caller's handle first and passes its old value to the close.
  return CloseData(std::exchange(handle, 0));
}

int32_t ScenarioCalls::CloseIndexIfOpen(int32_t& handle) {
  if (handle == 0) return 0;
  return CloseIndex(std::exchange(handle, 0));
}

bool AnswerStartsWith(Console& console, const char* question, char letter) {
  console.Print(question);
  // An empty answer has no first character and gives false.
  return console.ReadLine().starts_with(letter);
}

int32_t AskCount(Console& console, const char* question, int32_t largest) {
  console.Print(question);
  const long asked = std::strtol(console.ReadLine().c_str(), nullptr, 10);
  // Anything unparsable reads as 0 and becomes 1, as does 500 when largest is 100.
  return asked < 1 || asked > largest ? 1 : static_cast<int32_t>(asked);
}

unsigned SecondsSince(std::time_t start) {
  return static_cast<unsigned>(std::time(nullptr) - start);
}

}  // namespace tq9wdemo
