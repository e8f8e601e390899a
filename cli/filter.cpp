#include "filter.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "record_format.h"

namespace tarvex_cli {

struct Filter::Node {
  enum Kind { kOr, kAnd, kNot, kDeleted, kCompare, kLike } kind;
  std::unique_ptr<Node> left, right;
  const Field* field = nullptr;
  std::string op;       // kCompare
  std::string literal;  // kCompare: normalised for the field's type; kLike: the pattern
};

namespace {

using Node = Filter::Node;

struct Token {
  enum Kind { kWord, kText, kNumber, kSymbol, kEnd } kind;
  std::string text;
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
  tokens.push_back({Token::kEnd, "", text.size()});
  return tokens;
}

// A date as YYYYMMDD from YYYY-MM-DD or YYYYMMDD; empty when it is neither.
std::string date_digits(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits += c;
    } else if (c != '-') {
      return {};
    }
  }
  return digits.size() == 8 ? digits : std::string();
}

std::optional<double> number_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<bool> logical_of(const std::string& text) {
  const std::string word = upper(text);
  if (word == "T" || word == "Y" || word == "TRUE") return true;
  if (word == "F" || word == "N" || word == "FALSE") return false;
  return std::nullopt;
}

bool is_number_type(char type) { return type == 'N' || type == 'F'; }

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

  const Field& field_named(const Token& token) const {
    if (token.kind != Token::kWord)
      throw ParseError(unexpected(token) + ": a field name is expected");
    for (const Field& field : fields_) {
      if (upper(field.name) == upper(token.text)) return field;
    }
    throw ParseError("the table has no field " + token.text);
  }

  std::unique_ptr<Node> comparison() {
    const Field& field = field_named(take());
    auto node = std::make_unique<Node>();
    node->field = &field;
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
    if (op.kind != Token::kSymbol || op.text == "(" || op.text == ")") {
      throw ParseError(unexpected(op) + ": a comparison (=, <>, <, <=, >, >=) is expected");
    }
    node->kind = Node::kCompare;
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
    if (is_number_type(field.type)) {
      if (!number_of(token.text)) throw ParseError("'" + token.text + "' is not a number" + where);
    } else if (field.type == 'D') {
      const std::string digits = date_digits(token.text);
      if (digits.empty()) {
        throw ParseError("'" + token.text + "' is not a date (YYYY-MM-DD)" + where);
      }
      return digits;
    } else if (field.type == 'L') {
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
  const std::vector<Field>& fields_;
};

// -1, 0 or 1; nullopt when the field's value is unknown (blank).
std::optional<int> compare_value(const Field& field, const std::string& value,
                                 const std::string& literal) {
  if (is_number_type(field.type)) {
    const auto a = number_of(value);
    if (!a) return std::nullopt;
    const double b = *number_of(literal);
    return *a < b ? -1 : *a > b ? 1 : 0;
  }
  if (field.type == 'L') {
    const auto a = logical_of(value);
    if (!a) return std::nullopt;
    return static_cast<int>(*a) - static_cast<int>(*logical_of(literal));
  }
  if (field.type == 'D' && value.empty()) return std::nullopt;
  const int order = value.compare(literal);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool holds(const std::string& op, int order) {
  if (op == "=") return order == 0;
  if (op == "<>") return order != 0;
  if (op == "<") return order < 0;
  if (op == "<=") return order <= 0;
  if (op == ">") return order > 0;
  return order >= 0;
}

bool evaluate(const Node& node, const std::string& record) {
  switch (node.kind) {
    case Node::kOr:
      return evaluate(*node.left, record) || evaluate(*node.right, record);
    case Node::kAnd:
      return evaluate(*node.left, record) && evaluate(*node.right, record);
    case Node::kNot:
      return !evaluate(*node.left, record);
    case Node::kDeleted:
      return !record.empty() && record[0] == '*';
    case Node::kLike:
      return like(field_value(*node.field, record), node.literal);
    case Node::kCompare: {
      const auto order = compare_value(*node.field, field_value(*node.field, record), node.literal);
      return order && holds(node.op, *order);
    }
  }
  return false;
}

}  // namespace

bool like(const std::string& value, const std::string& pattern) {
  // Greedy match with one back-tracking point for the last %.
  size_t v = 0, p = 0, star = std::string::npos, resume = 0;
  while (v < value.size()) {
    if (p < pattern.size() && (pattern[p] == '_' || pattern[p] == value[v])) {
      ++v;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '%') {
      star = p++;
      resume = v;
    } else if (star != std::string::npos) {
      p = star + 1;
      v = ++resume;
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
    root_.reset();
    return error.what();
  }
  return {};
}

bool Filter::matches(const std::string& record) const {
  return root_ == nullptr || evaluate(*root_, record);
}

}  // namespace tarvex_cli
