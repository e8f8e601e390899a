// The two walks through an index that entries 2, 3 and 4 time: the key pass
// (FIRST_KEY_XB, then NEXT_KEY_XB) and the key-and-record pass (GET_FIRST_XB,
// then GET_NEXT_XB). Each prints its heading, with display on every key (and
// record) on one overwritten line, and its closing line or failure message.
#ifndef TQ9WDEMO_SCENARIOS_KEY_PASSES_H
#define TQ9WDEMO_SCENARIOS_KEY_PASSES_H

#include <tarvex/tarvex.h>

#include <cstdint>

#include "console/console.h"
#include "scenarios/scenario_calls.h"

namespace tq9wdemo {

struct KeyPassSetup {
  // The pack the scenario uses for its key calls: its key buffer (68 bytes)
  // and record buffer are used, function code and handle are set here.
  AccessPack& pack;
  int32_t index_handle;
  int32_t count;       // the row count N shown in the headings
  bool display;        // show every key
  int key_text_width;  // characters of the key buffer shown as the key
};

// The key pass with its heading format (one %d, the row count). Returns
// true when it reached the end of the index.
bool RunKeyPass(Console& console, ScenarioCalls& calls, const KeyPassSetup& setup,
                const char* heading_format);
// The key-and-record pass; the record is shown from its deletion flag up to
// its first NUL byte, at most `record_length` bytes.
bool RunKeyAndRecordPass(Console& console, ScenarioCalls& calls, const KeyPassSetup& setup,
                         int record_length);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_KEY_PASSES_H
