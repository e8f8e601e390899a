/*
 * Times two walks through an index using a caller's AccessPack: the key pass steps FIRST_KEY_XB
 * then NEXT_KEY_XB, and the key-and-record pass steps GET_FIRST_XB then GET_NEXT_XB. Each loop
 * sets the function code and handle before every call, stops at the first nonzero status, and
 * counts only TX_END_OF_INDEX as success. A WorkPhase follows the progress, and the console is
 * pumped every fixed number of rows.
 */
#include "scenarios/key_passes.h"

#include <cstring>
#include <ctime>

namespace tq9wdemo {

namespace {

constexpr int32_t kKeysPerPump = 1000;
constexpr int32_t kRecordsPerPump = 750;

const char* Text(const void* buffer) { return static_cast<const char*>(buffer); }
unsigned RecordNumber(const AccessPack& pack) { return static_cast<uint32_t>(pack.record); }

}  // namespace

bool RunKeyPass(Console& console, ScenarioCalls& calls, const KeyPassSetup& setup,
                const char* heading_format) {
  AccessPack& pack = setup.pack;
  std::memset(pack.key_buffer, 0, kScenarioKeyBufferSize);
  console.Printf(heading_format, setup.count);
  if (setup.display) console.Print("\n");
  const std::time_t start = std::time(nullptr);
  WorkPhase phase(console, "Reading keys", setup.count);
  int32_t keys = 0;
  int32_t status = 0;
  // The first call uses FIRST_KEY_XB and the loop step switches to NEXT_KEY_XB, so every later
  // call goes on from the key before.
  for (int32_t code = FIRST_KEY_XB;; code = NEXT_KEY_XB) {
    pack.func = code;
    pack.handle = setup.index_handle;
    if ((status = calls.Call(&pack)) != 0) break;
    if (setup.display) {
      // %.*s shows at most key_text_width characters, stopping early at a NUL; the trailing \r
      // makes each key overwrite the line before.
      console.Printf("%.*s  %9.9u\r", setup.key_text_width, Text(pack.key_buffer),
                     RecordNumber(pack));
    }
    // Only calls returning 0 are counted, so with kKeysPerPump at 1000 the console is pumped after
    // the 1000th, 2000th and later keys.
    phase.Advance(++keys);
    if (keys % kKeysPerPump == 0) console.PumpPending();
  }
  const unsigned seconds = SecondsSince(start);
  if (setup.display) console.Print("\n...");
  // The elapsed time is taken before this check, but it is printed only when the walk reached the
  // end of the index.
  if (status != TX_END_OF_INDEX) {
    console.Printf("Failed KEY access.  Err: %d\n", status);
    return false;
  }
  console.Printf("took %u secs. for %d keys\n", seconds, keys);
  return true;
}

bool RunKeyAndRecordPass(Console& console, ScenarioCalls& calls, const KeyPassSetup& setup,
                         int record_length) {
  AccessPack& pack = setup.pack;
  // Unlike RunKeyPass, this pass leaves the key buffer as the caller left it.
  console.Printf(" Accessing %d keys+recs...", setup.count);
  if (setup.display) console.Print("\n");
  const std::time_t start = std::time(nullptr);
  WorkPhase phase(console, "Reading keys and records", setup.count);
  int32_t records = 0;
  int32_t status = 0;
  for (int32_t code = GET_FIRST_XB;; code = GET_NEXT_XB) {
    pack.func = code;
    pack.handle = setup.index_handle;
    if ((status = calls.Call(&pack)) != 0) break;
    if (setup.display) {
      // The record is shown from its deletion flag at byte 0, cut at its first NUL or after
      // record_length bytes.
      console.Printf("%.*s  %9.9u   %.*s\r", setup.key_text_width, Text(pack.key_buffer),
                     RecordNumber(pack), record_length, Text(pack.record_buffer));
    }
    phase.Advance(++records);
    if (records % kRecordsPerPump == 0) console.PumpPending();
  }
  const unsigned seconds = SecondsSince(start);
  if (setup.display) console.Print("\n...");
  if (status != TX_END_OF_INDEX) {
    console.Printf("Failed GET access.  Err: %d\n", status);
    return false;
  }
  console.Printf("took %u secs. for %d keys & records\n", seconds, records);
  return true;
}

}  // namespace tq9wdemo
