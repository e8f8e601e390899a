#include "sql_schema.h"

#include <cctype>

namespace tarvex_cli {
namespace {

bool valid_utf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const size_t length = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
    if (length == 0 || (length == 2 && c < 0xC2) || i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    if (c == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string quote_identifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

std::string column_type(const Field& field, SqlDialect dialect) {
  const bool sqlite = dialect == SqlDialect::kSqlite;
  const std::string width = std::to_string(field.width);
  switch (field.type) {
    case 'C':
      return sqlite ? "TEXT" : "varchar(" + width + ")";
    case 'N':
      if (sqlite) return field.decimals == 0 ? "INTEGER" : "NUMERIC";
      return "numeric(" + width + "," + std::to_string(field.decimals) + ")";
    case 'F':
      return sqlite ? "REAL" : "double precision";
    case 'D':
      return sqlite ? "TEXT" : "date";
    case 'L':
      return sqlite ? "INTEGER" : "boolean";
    case 'M':
      return sqlite ? "TEXT" : "text";
    default:
      return sqlite ? "BLOB" : "bytea";
  }
}

std::string create_table(const std::string& table, const std::vector<Field>& fields,
                         SqlDialect dialect) {
  std::string sql = "CREATE TABLE " + quote_identifier(table) + " (";
  for (size_t i = 0; i < fields.size(); ++i) {
    sql += (i ? ",\n  " : "\n  ") + quote_identifier(fields[i].name) + " " +
           column_type(fields[i], dialect);
  }
  return sql + "\n);";
}

std::string as_utf8(const std::string& bytes) {
  if (valid_utf8(bytes)) return bytes;
  std::string text;
  for (unsigned char c : bytes) {
    if (c == 0) continue;  // no NUL inside text
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

SqlValue sql_value(const Field& field, const std::string& value) {
  SqlValue out;
  switch (field.type) {
    case 'C':
    case 'M':
      if (field.type == 'M' && value.empty()) return out;
      out.kind = SqlValue::kText;
      out.bytes = as_utf8(value);
      return out;
    case 'N':
    case 'F':
      if (value.empty()) return out;
      out.kind = SqlValue::kText;
      out.bytes = value;
      return out;
    case 'D':
      if (value.size() != 8) return out;
      out.kind = SqlValue::kText;
      out.bytes = value.substr(0, 4) + "-" + value.substr(4, 2) + "-" + value.substr(6, 2);
      return out;
    case 'L': {
      const char c = static_cast<char>(
          std::toupper(static_cast<unsigned char>(value.empty() ? ' ' : value[0])));
      if (c == 'T' || c == 'Y')
        out.integer = 1;
      else if (c != 'F' && c != 'N')
        return out;
      out.kind = SqlValue::kInteger;
      return out;
    }
    default:
      out.kind = SqlValue::kBlob;
      out.bytes = value;
      return out;
  }
}

}  // namespace tarvex_cli
