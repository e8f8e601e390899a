/*
 * Builds the text pieces that the commands share: escaped file names, counts with their noun, and
 * JSON strings, objects and arrays made from values that are already JSON. json_string reads every
 * byte as one Latin-1 character. json_text copies bytes from 0x80 as they are and sends only ASCII
 * through json_string's escaping. JsonObject collects its members in one string and adds the
 * braces only in str(). A file-scope pointer set by keep_problems receives each note_problem
 * message until it is set back to null.
 */
#include "output.h"

#include <cstdio>

#include "record_format.h"

namespace tarvex_cli {
namespace {

std::vector<std::string>* kept_problems = nullptr;

}  // namespace

std::string shown_name(const std::string& file) { return escape_text(file); }

// For example, counted(1, "key") gives "1 key", counted(0, "key") gives "0 keys", and counted(2,
// "index", "indexes") gives "2 indexes".
std::string counted(uint64_t count, std::string_view singular, std::string_view plural) {
  std::string text = std::to_string(count) + " ";
  if (count == 1) return text.append(singular);
  if (!plural.empty()) return text.append(plural);
  return text.append(singular).append("s");
}

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (const unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json_text(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 are copied unchanged, so the bytes of a multi-byte UTF-8 character stay
    // together.
    if (byte >= 0x80) {
      out += c;
    } else {
      // Reuses json_string's escaping on a one-byte view: substr(1) drops its opening quote and
      // pop_back drops the closing one. For example, a tab becomes \t.
      out += json_string(std::string_view(&c, 1)).substr(1, std::string::npos);
      out.pop_back();
    }
  }
  return out + "\"";
}

JsonObject& JsonObject::add(std::string_view key, std::string json_value) {
  // The separator goes only between members, so an object with no members prints as "{}".
  if (!members_.empty()) members_ += ", ";
  members_ += json_string(key);
  members_ += ": ";
  members_ += json_value;
  return *this;
}

JsonObject& JsonObject::add_utf8(std::string_view key, std::string json_value) {
  if (!members_.empty()) members_ += ", ";
  members_ += json_text(key);
  members_ += ": ";
  members_ += json_value;
  return *this;
}

std::string JsonObject::str() const { return "{" + members_ + "}"; }

std::string json_array(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += values[i];
  }
  return out + "]";
}

std::string json_strings(const std::vector<std::string>& texts) {
  std::vector<std::string> values;
  values.reserve(texts.size());
  for (const std::string& text : texts) values.push_back(json_string(text));
  return json_array(values);
}

// The vector is not owned here. It must outlive the time it is kept, until keep_problems(nullptr)
// is called.
void keep_problems(std::vector<std::string>* problems) { kept_problems = problems; }

void note_problem(const std::string& message) {
  // While nothing is kept, messages go only to standard error.
  if (kept_problems != nullptr) kept_problems->push_back(message);
}

}  // namespace tarvex_cli
