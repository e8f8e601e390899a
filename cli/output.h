// Pieces of the tool's output that every command shares: file names with
// their control bytes escaped, counts with their noun in the right number,
// and the JSON that --json writes.
//
// JSON strings hold the bytes they describe read as Latin-1 (each byte is one
// character, bytes from 0x80 written as \u0080..\u00FF), since the files
// record no character set; a reader that wants the bytes back takes each
// character's code.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex_cli {

// The name with control bytes and backslashes written as \n, \t, \\, \xHH,
// so that a name cannot move the cursor or clear the terminal.
std::string shown_name(const std::string& file);

// "1 record", "2 records"; `plural` when the noun does not just take an s.
std::string counted(uint64_t count, std::string_view singular, std::string_view plural = {});

// A JSON string (quotes included) of the bytes.
std::string json_string(std::string_view bytes);
// A JSON string of UTF-8 text (as the value layer makes it): characters
// from U+0080 are written as they are, control characters escaped.
std::string json_text(std::string_view utf8);
template <std::integral T>
std::string json_number(T value) {
  return std::to_string(value);
}

// A JSON object built member by member; values are JSON already.
class JsonObject {
 public:
  JsonObject& add(std::string_view key, std::string json_value);
  // A member whose name is UTF-8 text (a field name read through its code page).
  JsonObject& add_utf8(std::string_view key, std::string json_value);
  JsonObject& text(std::string_view key, std::string_view bytes) {
    return add(key, json_string(bytes));
  }
  template <std::integral T>
  JsonObject& number(std::string_view key, T value) {
    return add(key, json_number(value));
  }
  JsonObject& boolean(std::string_view key, bool value) {
    return add(key, value ? "true" : "false");
  }
  std::string str() const;

 private:
  std::string members_;
};

// A JSON array of values that are JSON already.
std::string json_array(const std::vector<std::string>& values);
// A JSON array of strings.
std::string json_strings(const std::vector<std::string>& texts);

// While a JSON report is being made, the messages of fail() and warn() are
// also kept here, so that the report can carry them; null stops keeping them.
void keep_problems(std::vector<std::string>* problems);
void note_problem(const std::string& message);

}  // namespace tarvex_cli
