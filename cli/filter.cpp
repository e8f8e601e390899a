/*
 * Parses a --where condition into a tree of Nodes and evaluates that tree against each record.
 * tokenize splits the text into words, quoted text, numbers and symbols. Parser then descends by
 * precedence: OR, then AND, then NOT, parentheses and single comparisons. It resolves field names
 * against the table's fields and checks each literal against the field's kind while parsing, so
 * evaluation can use number_of and logical_of on a literal without checking the result again.
 * Filter::parse keeps the tree only when the whole text parses. matches walks the tree with a
 * Reader that fetches values through TableValues and keeps the first read error.
 */
#include "filter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "field_value.h"
#include "record_format.h"

namespace tarvex_cli {

// kOr and kAnd use left and right, kNot uses only left, kDeleted uses neither, and kCompare and
// kLike use field and literal.
struct Filter::Node {
  enum Kind { kOr, kAnd, kNot, kDeleted, kCompare, kLike } kind;
  std::unique_ptr<Node> left, right;
  size_t field = 0;     // kCompare, kLike: its place in the table's fields
  char type = 0;        // kCompare: how the literal reads (see literal_kind)
  std::string op;       // kCompare
  std::string literal;  // kCompare: normalised for the field's type; kLike: the pattern
};

namespace {

using Node = Filter::Node;

struct Token {
  enum Kind { kWord, kText, kNumber, kSymbol, kEnd } kind;
  std::string text;
  // The byte offset in the condition text; messages show it as column at + 1.
  size_t at;
};

// Why a condition was refused; caught in parse() only.
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<Token> tokenize(const std::string& text) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '\'') {
      std::string value;
      const size_t start = i++;
      for (;; ++i) {
        if (i >= text.size())
          throw ParseError("the text starting at column " + std::to_string(start + 1) +
                           " has no closing quote");
        if (text[i] == '\'') {
          // A doubled quote inside quotes stands for one quote, so 'it''s' yields it's.
          if (i + 1 < text.size() && text[i + 1] == '\'') {
            value += '\'';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        value += text[i];
      }
      tokens.push_back({Token::kText, value, start});
    } else if (std::isdigit(c) ||
               ((c == '-' || c == '+' || c == '.') && i + 1 < text.size() &&
                (std::isdigit(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '.'))) {
      // A leading -, + or . counts only when a digit or dot follows, as in -5 or .5. The token
      // then runs over digits and dots only, so 1e5 becomes the number 1 followed by the word e5;
      // number_of checks later whether the token reads as a number.
      const size_t start = i++;
      while (i < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
        ++i;
      tokens.push_back({Token::kNumber, text.substr(start, i - start), start});
    } else if (std::isalpha(c) || c == '_') {
      const size_t start = i;
      while (i < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
        ++i;
      tokens.push_back({Token::kWord, text.substr(start, i - start), start});
    } else {
      // The two-character symbols come first so that <= is not split into < and =.
      static const char* const kSymbols[] = {"<=", ">=", "<>", "!=", "=", "<", ">", "(", ")"};
      bool found = false;
      for (const char* symbol : kSymbols) {
        if (text.compare(i, std::string(symbol).size(), symbol) == 0) {
          tokens.push_back({Token::kSymbol, symbol, i});
          i += std::string(symbol).size();
          found = true;
          break;
        }
      }
      if (!found) {
        throw ParseError("unexpected character '" + std::string(1, text[i]) + "' at column " +
                         std::to_string(i + 1));
      }
    }
  }
  // The end token lets peek stop at the end without reading past the vector. Its position is the
  // text length, and unexpected reports it as the condition ending too early.
  tokens.push_back({Token::kEnd, "", text.size()});
  return tokens;
}

// A date (or date-time) literal in ISO form: YYYY-MM-DD from YYYY-MM-DD or
// YYYYMMDD, then any THH:MM:SS.mmm as given; empty when it is not one.
std::string iso_literal(const std::string& text) {
  // Without a T, t is npos and the whole text is the day. Dashes in the day are dropped, so
  // 20240131 and 2024-01-31 both become 2024-01-31, and a time part such as T10:00 is appended as
  // written.
  const size_t t = text.find('T');
  const std::string day = text.substr(0, t);
  std::string digits;
  for (char c : day) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits += c;
    } else if (c != '-') {
      return {};
    }
  }
  if (digits.size() != 8) return {};
  std::string iso = digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
  if (t != std::string::npos) {
    const std::string time = text.substr(t);
    for (char c : time.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return {};
    }
    iso += time;
  }
  return iso;
}

std::optional<long double> number_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long double value = std::strtold(text.c_str(), &end);
  // The whole text must be read and must be finite, so 12abc and inf both give nullopt.
  if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<bool> logical_of(const std::string& text) {
  const std::string word = upper(text);
  if (word == "T" || word == "Y" || word == "TRUE") return true;
  if (word == "F" || word == "N" || word == "FALSE") return false;
  return std::nullopt;
}

// How a literal compared with the field reads: 'N' a number, 'D' a date or
// date-time, 'L' a logical, 'C' text.
char literal_kind(const Field& field) {
  switch (field.type) {
    case 'N':
    case 'F':
    case 'I':
    case '+':
    case 'Y':
      return 'N';
    case 'B':
      // A B field of width 8 holds a double and compares as a number; any other B compares as
      // text.
      return field.width == 8 ? 'N' : 'C';
    case 'D':
    case 'T':
      return 'D';
    case 'L':
      return 'L';
    default:
      return 'C';
  }
}

class Parser {
 public:
  Parser(const std::string& text, const std::vector<Field>& fields)
      : tokens_(tokenize(text)), fields_(fields) {}

  std::unique_ptr<Node> parse() {
    auto node = condition();
    if (peek().kind != Token::kEnd) throw ParseError(unexpected(peek()));
    return node;
  }

 private:
  const Token& peek() const { return tokens_[position_]; }
  // Each caller that can take the end token (field name, LIKE pattern, operator, literal) throws
  // when it does, so position_ never moves past the end and then gets read.
  const Token& take() { return tokens_[position_++]; }
  bool keyword(const char* word) {
    if (peek().kind == Token::kWord && upper(peek().text) == word) {
      ++position_;
      return true;
    }
    return false;
  }
  bool symbol(const char* text) {
    if (peek().kind == Token::kSymbol && peek().text == text) {
      ++position_;
      return true;
    }
    return false;
  }
  static std::string unexpected(const Token& token) {
    if (token.kind == Token::kEnd) return "the condition ends too early";
    return "unexpected '" + token.text + "' at column " + std::to_string(token.at + 1);
  }

  static std::unique_ptr<Node> join(Node::Kind kind, std::unique_ptr<Node> left,
                                    std::unique_ptr<Node> right) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
  }

  std::unique_ptr<Node> condition() {
    auto node = term();
    while (keyword("OR")) node = join(Node::kOr, std::move(node), term());
    return node;
  }
  std::unique_ptr<Node> term() {
    auto node = factor();
    while (keyword("AND")) node = join(Node::kAnd, std::move(node), factor());
    return node;
  }
  std::unique_ptr<Node> factor() {
    // NOT binds tighter than AND, so NOT A = 1 AND B = 2 reads as (NOT A = 1) AND B = 2.
    if (keyword("NOT")) return join(Node::kNot, factor(), nullptr);
    if (symbol("(")) {
      auto node = condition();
      if (!symbol(")"))
        throw ParseError("a ')' is missing at column " + std::to_string(peek().at + 1));
      return node;
    }
    if (keyword("IS")) {
      const bool negated = keyword("NOT");
      if (!keyword("DELETED")) throw ParseError("IS must be followed by DELETED or NOT DELETED");
      auto node = join(Node::kDeleted, nullptr, nullptr);
      return negated ? join(Node::kNot, std::move(node), nullptr) : std::move(node);
    }
    return comparison();
  }

  size_t field_named(const Token& token) const {
    if (token.kind != Token::kWord) {
      throw ParseError(unexpected(token) + ": a field name is expected");
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
      // Names compare without regard to case, and the first field that matches wins.
      if (upper(fields_[i].name) == upper(token.text)) return i;
    }
    throw ParseError("the table has no field " + token.text);
  }

  std::unique_ptr<Node> comparison() {
    const size_t index = field_named(take());
    const Field& field = fields_[index];
    auto node = std::make_unique<Node>();
    node->field = index;
    node->type = literal_kind(field);
    const bool negated = keyword("NOT");
    if (keyword("LIKE")) {
      const Token& pattern = take();
      if (pattern.kind != Token::kText) throw ParseError("LIKE needs a quoted pattern");
      node->kind = Node::kLike;
      node->literal = pattern.text;
      return negated ? join(Node::kNot, std::move(node), nullptr) : std::move(node);
    }
    if (negated) throw ParseError("NOT after a field name must be followed by LIKE");
    const Token& op = take();
    // Parentheses are symbols too, so they are turned away here. Otherwise A ( 1 would reach
    // literal_for with ( as its operator.
    if (op.kind != Token::kSymbol || op.text == "(" || op.text == ")") {
      throw ParseError(unexpected(op) + ": a comparison (=, <>, <, <=, >, >=) is expected");
    }
    node->kind = Node::kCompare;
    // != is stored as <>, so holds only has to know six operators.
    node->op = op.text == "!=" ? "<>" : op.text;
    node->literal = literal_for(field, take());
    return node;
  }

  // The literal in the form the field's values are compared in.
  static std::string literal_for(const Field& field, const Token& token) {
    if (token.kind != Token::kText && token.kind != Token::kNumber && token.kind != Token::kWord) {
      throw ParseError(unexpected(token) + ": a value is expected");
    }
    const std::string where = " for field " + field.name;
    const char kind = literal_kind(field);
    if (kind == 'N') {
      if (!number_of(token.text)) throw ParseError("'" + token.text + "' is not a number" + where);
    } else if (kind == 'D') {
      const std::string iso = iso_literal(token.text);
      if (iso.empty()) {
        throw ParseError("'" + token.text + "' is not a date (YYYY-MM-DD)" + where);
      }
      return iso;
    } else if (kind == 'L') {
      if (!logical_of(token.text)) {
        throw ParseError("'" + token.text + "' is not a logical (TRUE or FALSE)" + where);
      }
    } else if (token.kind == Token::kWord) {
      throw ParseError("text must be quoted: '" + token.text + "'" + where);
    }
    return token.text;
  }

  std::vector<Token> tokens_;
  size_t position_ = 0;
  // A reference to the caller's fields, so the Parser must not outlive them; Filter::parse uses it
  // only as a temporary.
  const std::vector<Field>& fields_;
};

using tarvex_values::Value;
using tarvex_values::ValueKind;

int sign(long double difference) { return difference < 0 ? -1 : difference > 0 ? 1 : 0; }

// -1, 0 or 1; nullopt when the value is unknown (null) or of another kind
// than the literal.
std::optional<int> compare_value(char kind, const Value& value, const std::string& literal) {
  switch (value.kind) {
    case ValueKind::kNull:
      return std::nullopt;
    case ValueKind::kInteger:
      return kind == 'N' ? std::optional<int>(sign(value.integer - *number_of(literal)))
                         : std::nullopt;
    case ValueKind::kDecimal:
      if (kind != 'N' || !number_of(value.text)) return std::nullopt;
      return sign(*number_of(value.text) - *number_of(literal));
    case ValueKind::kDouble:
      return kind == 'N' ? std::optional<int>(sign(value.real - *number_of(literal)))
                         : std::nullopt;
    case ValueKind::kDate:
    case ValueKind::kDateTime:
      if (kind != 'D') return std::nullopt;
      return sign(tarvex_values::iso_text(value).compare(literal));
    case ValueKind::kLogical:
      if (kind != 'L') return std::nullopt;
      return static_cast<int>(value.logical) - static_cast<int>(*logical_of(literal));
    case ValueKind::kText:
    case ValueKind::kBytes:
      // Text and bytes compare byte by byte whatever the literal's kind, so a number literal
      // against a character field compares digits as text.
      return sign(value.text.compare(literal));
  }
  return std::nullopt;
}

bool holds(const std::string& op, int order) {
  if (op == "=") return order == 0;
  if (op == "<>") return order != 0;
  if (op == "<") return order < 0;
  if (op == "<=") return order <= 0;
  if (op == ">") return order > 0;
  // The parser produces only the six operators, so whatever falls through here is >=.
  return order >= 0;
}

// What evaluate reads the values through; the first failure is kept.
struct Reader {
  uint32_t number;
  const std::string& record;
  TableValues& values;
  std::string* error;

  std::optional<Value> value(size_t field) {
    Value value;
    std::string why;
    if (values.value(number, field, record, &value, &why)) return value;
    // Only the first failure is kept; later reads that fail overwrite nothing.
    if (error->empty()) *error = why;
    return std::nullopt;
  }
};

bool evaluate(const Node& node, Reader& reader) {
  switch (node.kind) {
    case Node::kOr:
      // || and && stop early, so the right side is not read, and a read error there is never seen.
      return evaluate(*node.left, reader) || evaluate(*node.right, reader);
    case Node::kAnd:
      return evaluate(*node.left, reader) && evaluate(*node.right, reader);
    case Node::kNot:
      return !evaluate(*node.left, reader);
    case Node::kDeleted:
      // A record whose first byte is * is marked deleted.
      return !reader.record.empty() && reader.record[0] == '*';
    case Node::kLike: {
      const auto value = reader.value(node.field);
      // Evaluation has two values only: a null value never matches LIKE, not even '%', so NOT LIKE
      // on a null is true.
      if (!value || value->kind == ValueKind::kNull) return false;
      return like(value->kind == ValueKind::kText ? value->text : value_text(*value), node.literal);
    }
    case Node::kCompare: {
      const auto value = reader.value(node.field);
      if (!value) return false;
      const auto order = compare_value(node.type, *value, node.literal);
      return order && holds(node.op, *order);
    }
  }
  return false;
}

}  // namespace

// The length of the UTF-8 character at `at` (1 for a stray byte).
size_t character_length(const std::string& text, size_t at) {
  // Lead bytes below 0xC0 count as one byte, which includes a stray continuation byte. The length
  // is clamped so that a truncated character cannot run past the end.
  const auto c = static_cast<unsigned char>(text[at]);
  const size_t length = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(length, text.size() - at);
}

// Case-sensitive and byte-wise. Tracing abc against a%c: a matches; % sets star to 1 and resume to
// 1; b fails against c, so the match falls back, resume becomes 2 and b is taken by %; c matches;
// the pattern is used up, so the result is true.
bool like(const std::string& value, const std::string& pattern) {
  // Greedy match with one back-tracking point, the last %.
  size_t v = 0, p = 0, star = std::string::npos, resume = 0;
  while (v < value.size()) {
    const size_t length = character_length(value, v);
    if (p < pattern.size() && pattern[p] == '_') {
      v += length;
      p += 1;
    } else if (p < pattern.size() && pattern[p] != '%' &&
               pattern.compare(p, length, value, v, length) == 0) {
      v += length;
      p += length;
    } else if (p < pattern.size() && pattern[p] == '%') {
      star = p++;
      resume = v;
    } else if (star != std::string::npos) {
      p = star + 1;
      resume += character_length(value, resume);
      v = resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

Filter::Filter() = default;
Filter::~Filter() = default;
Filter::Filter(Filter&&) noexcept = default;
Filter& Filter::operator=(Filter&&) noexcept = default;

std::string Filter::parse(const std::string& text, const std::vector<Field>& fields) {
  try {
    root_ = Parser(text, fields).parse();
  } catch (const ParseError& error) {
    // A refused condition leaves no tree, so matches then accepts every record; callers must act
    // on the returned message.
    root_.reset();
    return error.what();
  }
  return {};
}

bool Filter::matches(uint32_t number, const std::string& record, TableValues& values,
                     std::string* error) const {
  if (root_ == nullptr) return true;
  Reader reader{number, record, values, error};
  // error must not be null. A read failure anywhere makes the record fail even when the tree
  // itself is true.
  return evaluate(*root_, reader) && error->empty();
}

}  // namespace tarvex_cli
