// The status row's text, and what the console feeds it: phases of long work
// and the statuses that printed texts report.
#include "console/status_row.h"

#include <gtest/gtest.h>
#include <tarvex/tarvex.h>

#include <chrono>
#include <string>

#include "console/console.h"
#include "console/plain_renderer.h"

namespace tq9wdemo {
namespace {

using Clock = StatusRow::Clock;
using std::chrono::milliseconds;

// Each case is turned into text at 1250 ms after the shared start. A running row shows that time
// since start, so 1250 ms prints as "1.2 s". A finished row shows its stored elapsed time instead:
// 5140 ms prints as "5.1 s" after "in". Counts are grouped by commas. The percentage is truncated,
// so 123,456 of 1,000,000 (12.35%) prints as 12%.
TEST(StatusRowTest, TextOfEachState) {
  const Clock::time_point start = Clock::now();
  // Every row built here shares one start and a 5140 ms elapsed time, so only the running flag
  // decides which of the two times is printed.
  auto row = [&](const char* phase, int64_t done, int64_t total, bool percent, bool running) {
    StatusRow r;
    r.phase = phase;
    r.done = done;
    r.total = total;
    r.percent = percent;
    r.running = running;
    r.start = start;
    r.elapsed = milliseconds(5140);
    return r;
  };
  struct Case {
    StatusRow row;
    std::string text;
  };
  // This row still carries a phase and counts. The expected text shows that a reported status
  // replaces all of it.
  StatusRow reported = row("Adding records", 7, 10, false, false);
  reported.has_status = true;
  reported.status = TX_FILE_EXISTS;  // 80
  const Case cases[] = {
      {StatusRow{}, "idle"},
      {row("Adding records", 123456, 1000000, false, true),
       "Adding records: 123,456 of 1,000,000 (12%), 1.2 s"},
      {row("Storing keys", 999, 0, false, true), "Storing keys: 999, 1.2 s"},
      {row("Reindexing", 42, 100, true, true), "Reindexing: 42%, 1.2 s"},
      {row("Adding records", 1000000, 1000000, false, false),
       "Adding records: 1,000,000 of 1,000,000 (100%) in 5.1 s"},
      {reported, "Err: 80 TX_FILE_EXISTS (the file already exists)"},
  };
  for (const Case& c : cases) {
    // The default-constructed row has no phase, so it prints the fallback passed last, here
    // "idle".
    EXPECT_EQ(c.text, StatusText(c.row, start + milliseconds(1250), "idle"));
  }
}

// The status is the signed integer that follows "Err: ". "Errors:" lacks that exact prefix, and
// "Err: none" has no number after it, so both are rejected.
TEST(StatusRowTest, ReportedStatusIsTheNumberAfterErr) {
  int32_t status = 0;
  EXPECT_TRUE(ReportedStatus("Failed data file create.  Err: 80\n", status));
  EXPECT_EQ(80, status);
  EXPECT_TRUE(ReportedStatus("Failed data file #3 open.    Err: 8200\n", status));
  EXPECT_EQ(8200, status);
  EXPECT_TRUE(ReportedStatus("Failed data update, rec#: 5. Err: -1\n", status));
  EXPECT_EQ(-1, status);
  EXPECT_FALSE(ReportedStatus("Errors: none\n", status));
  EXPECT_FALSE(ReportedStatus("Err: none\n", status));
}

TEST(StatusRowTest, ConsoleTracksPhasesAndReportsAndAClearEndsThem) {
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(nullptr, sink);
  // The renderer writes to a temporary file, so nothing reaches the test's own output. Only the
  // model's status row is inspected.
  PlainRenderer renderer(-1, sink, false);
  Console console(renderer);
  const StatusRow& status = console.model().status_row();
  {
    // The phase starts running with a total of 50 when constructed. Advance(20) sets done to 20.
    // Leaving the scope stops the phase but keeps its name on the row.
    WorkPhase phase(console, "Adding records", 50);
    EXPECT_TRUE(status.running);
    phase.Advance(20);
    EXPECT_EQ(20, status.done);
  }
  EXPECT_FALSE(status.running);
  EXPECT_EQ("Adding records", status.phase);
  EXPECT_FALSE(status.has_status);
  // Printing a text that reports "Err: 80" is enough to set the row's status. No separate call is
  // needed.
  console.Print("Failed index file create.  Err: 80\n");
  EXPECT_TRUE(status.has_status);
  EXPECT_EQ(80, status.status);
  // A form feed clears both the reported status and the phase, leaving the row empty.
  console.Print("\f");
  EXPECT_FALSE(status.has_status);
  EXPECT_EQ("", status.phase);
  std::fclose(sink);
}

}  // namespace
}  // namespace tq9wdemo
