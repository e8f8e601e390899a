#include "scenarios/external_keys.h"

#include <tarvex/tarvex.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "scenarios/key_passes.h"
#include "scenarios/random_keys.h"
#include "scenarios/scenario_calls.h"

namespace tq9wdemo {

namespace {

constexpr const char* kIndexFile = "./$tq_ko.ix3";
// Without a data file the expression is never compiled, only kept.
constexpr const char* kExpression = "EXTERNAL DATA SO NOT PARSED BUT IS STORED";
constexpr int kKeyLength = 8;
// Sort id 1 (bytes), key length 8, unique keys.
constexpr uint32_t kKeyFlags = 1 | kKeyLength << TX_KEY_LENGTH_SHIFT;  // 2049
constexpr int32_t kNoDataFile = -1;
constexpr int32_t kMaxKeys = 9999999;
constexpr int32_t kStoresPerPump = 200;

class ExternalKeysRun {
 public:
  explicit ExternalKeysRun(Console& console) : console_(console) {}

  int32_t Run() {
    Steps();
    if (const int32_t status = calls_.CloseIndexIfOpen(index_handle_)) {
      console_.Printf("Failed index file close.  Err: %d\n", status);
    }
    return calls_.last_status();
  }

 private:
  void Steps() {
    if (!CreateIndex()) return;
    AskRunOptions();
    if (!StoreKeys()) return;
    const KeyPassSetup setup = {pack_, index_handle_, count_, display_, kKeyLength};
    (void)RunKeyPass(console_, calls_, setup, "Accessing %d keys in order... ");
  }

  bool CreateIndex() {
    (void)calls_.DeleteFile(kIndexFile);  // a file that is not there is fine
    if (const int32_t status =
            calls_.CreateIndex({kIndexFile, kExpression, kKeyFlags}, kNoDataFile)) {
      console_.Printf("Failed index file create.  Err: %d\n", status);
      return false;
    }
    if (const int32_t status = calls_.OpenIndex(kIndexFile, kNoDataFile, index_handle_)) {
      console_.Printf("Failed index file open.  Err: %d\n", status);
      return false;
    }
    return true;
  }

  void AskRunOptions() {
    display_ =
        AnswerStartsWith(console_, "Display keys and key data (slower results)? (y/N) ", 'y');
    const bool new_sequence =
        AnswerStartsWith(console_, "           Repeat same random key sequence? (Y/n) ", 'n');
    count_ = AskCount(console_, "                          How many keys to store? ", kMaxKeys);
    // Asking for more keys than can be made would draw duplicates for ever.
    count_ = std::min(count_, kDistinctExternalKeys);
    SeedRandomKeys(!new_sequence);
  }

  // Stores keys 1 to N with record numbers 1 to N; a key drawn twice is
  // counted and drawn again for the same number.
  bool StoreKeys() {
    console_.Printf("  Storing %d keys... ", count_);
    if (display_) console_.Print("\n");
    const std::time_t start = std::time(nullptr);
    WorkPhase phase(console_, "Storing keys", count_);
    int32_t duplicates = 0;
    int64_t attempts = 0;
    for (int32_t ordinal = 1; ordinal <= count_;) {
      const int a = NextRandom();
      const int b = NextRandom();
      char key[16];
      std::snprintf(key, sizeof key, "%8.8i", ExternalKeyOf(a, b));
      std::memcpy(key_, key, kKeyLength);
      pack_.func = STORE_KEY_XB;
      pack_.handle = index_handle_;
      pack_.record = ordinal;
      const int32_t status = calls_.Call(&pack_);
      // Pumped by attempts, so that a long run of duplicates still lets
      // the window work.
      if (++attempts % kStoresPerPump == 0) console_.PumpPending();
      if (status == TX_KEY_EXISTS) {
        ++duplicates;
        continue;
      }
      if (status != 0) {
        console_.Printf("Failed storing key %.8s  %d.  Err: %d\n", key, ordinal, status);
        return false;
      }
      if (display_) console_.Printf("%8.8s  %9.9u\r", key, static_cast<unsigned>(ordinal));
      phase.Advance(ordinal);
      ++ordinal;
    }
    const unsigned seconds = SecondsSince(start);
    if (display_) console_.Print("\n...");
    console_.Printf("took %u secs.", seconds);
    if (duplicates != 0) {
      console_.Printf(" (had %d duplicates--ignored)\n", duplicates);
    } else {
      console_.Print("\n");
    }
    return true;
  }

  Console& console_;
  ScenarioCalls calls_;
  uint8_t key_[kScenarioKeyBufferSize] = {};
  AccessPack pack_ = MakeAccessPack(STORE_KEY_XB, 0, nullptr, key_);
  int32_t index_handle_ = 0;
  bool display_ = false;
  int32_t count_ = 1;
};

}  // namespace

int32_t ExternalKeyOf(int a, int b) { return (a >> 3) * (b >> 3); }

int32_t RunExternalKeys(Console& console) { return ExternalKeysRun(console).Run(); }

}  // namespace tq9wdemo
