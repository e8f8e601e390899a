// What the scenarios of entries 2 to 8 share: their engine calls (each one
// pack filled and handed to the CallGate through EngineCall, the status of
// the last call kept, since a scenario returns it to the shell), the way they
// read their answers, and their whole-second timing.
#ifndef TQ9WDEMO_SCENARIOS_SCENARIO_CALLS_H
#define TQ9WDEMO_SCENARIOS_SCENARIO_CALLS_H

#include <tarvex/tarvex.h>

#include <cstdint>
#include <ctime>

#include "console/console.h"

namespace tq9wdemo {

// Data and index files of the demonstration are opened read-write, shared.
constexpr uint32_t kScenarioOpenMode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;  // 0x42
constexpr uint32_t kScenarioNodeSize = 512;
constexpr uint32_t kPlainDataVersion = 3;
constexpr uint32_t kMemoDataVersion = 0x8B;
constexpr size_t kScenarioKeyBufferSize = 68;
// Record numbers of INSERT_XB: 0 adds the record, this one takes the record
// of the pack before it.
constexpr int32_t kPreviousPackRecord = INT32_MIN;  // 0x80000000

// An AccessPack for `code` over an index (or data file) and the caller's
// buffers; record number 0 and no next pack.
AccessPack MakeAccessPack(int32_t code, int32_t handle, void* record_buffer, void* key_buffer);

struct IndexDefinition {
  const char* file_name;
  const char* expression;
  uint32_t key_flags;
};

class ScenarioCalls {
 public:
  // CallGate(pack); the result is also kept as the last status.
  int32_t Call(void* pack);
  int32_t last_status() const { return last_status_; }

  // Each returns the CallGate's result; a handle is set only on success.
  int32_t DeleteFile(const char* name);
  int32_t CreateData(const char* name, FieldDescriptor* fields, int32_t field_count,
                     uint32_t version);
  int32_t OpenData(const char* name, int32_t& handle);
  // Code page, country code and collate table are left to the engine.
  int32_t CreateIndex(const IndexDefinition& index, int32_t data_handle);
  int32_t OpenIndex(const char* name, int32_t data_handle, int32_t& handle);
  int32_t CloseData(int32_t handle);
  int32_t CloseIndex(int32_t handle);
  // A handle of 0 stands for a file that was never opened: nothing is
  // called and the result is 0. Otherwise the file is closed and the
  // handle set to 0 (a failed close leaves no usable handle either).
  int32_t CloseDataIfOpen(int32_t& handle);
  int32_t CloseIndexIfOpen(int32_t& handle);

 private:
  int32_t last_status_ = 0;
};

// Prints the question and reads the answer: true when its first character
// is `letter` (the questions only ever look at one lower-case letter).
bool AnswerStartsWith(Console& console, const char* question, char letter);
// Prints the question and reads a decimal count; one below 1 or above
// `largest` becomes 1.
int32_t AskCount(Console& console, const char* question, int32_t largest);

// Whole seconds of calendar time since `start`.
unsigned SecondsSince(std::time_t start);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_SCENARIO_CALLS_H
