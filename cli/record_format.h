// Field values of a record as text: what dump prints and check quotes.
#pragma once

#include <cstdint>
#include <string>

#include "engine_files.h"
#include "field_value.h"

namespace tarvex_cli {

// The field's bytes within a record image.
std::string field_bytes(const Field& field, const std::string& record);
// The value as a reader wants it: character fields lose trailing blanks
// (spaces and NULs), every other type blanks at both ends.
std::string field_value(const Field& field, const std::string& record);
// A memo field's number: blank (or zero) means no memo and gives false, as
// does a field that is not a decimal number; *valid tells the two apart.
bool memo_number(const std::string& value, uint32_t* number, bool* valid);
// Control characters and backslashes written as \n, \r, \t, \\ and \xHH, so
// that one value stays on one line of aligned text.
std::string escape_text(const std::string& text);
// A key for messages: its text in quotes when every byte is printable, else
// its bytes in hexadecimal.
std::string describe_key(const std::string& key);
// A typed value as text and CSV show it: null as nothing, logicals as
// true/false, dates and date-times in ISO 8601, decimals exactly as stored,
// doubles in the fewest digits that read back the same, bytes as 0x and
// hexadecimal. Text is the UTF-8 the value layer made.
std::string value_text(const tarvex_values::Value& value);
// The same value as JSON: null, true/false, numbers as numbers; a decimal
// as a number when a double keeps all of its digits (15 significant), else
// as a string of its exact digits; dates, text and bytes as strings.
std::string value_json(const tarvex_values::Value& value);
// Columns the UTF-8 text takes on a terminal (one per character).
size_t display_width(const std::string& utf8);
// Type letter in words ("character", "numeric", ...).
const char* type_name(char type);

}  // namespace tarvex_cli
