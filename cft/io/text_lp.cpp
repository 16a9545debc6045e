// The tool's rules for LP (text_lp.hpp): a covering model in CPLEX's LP format, read
// token by token across the lines, every fault reported at its line as "what was
// expected, what was found", and notes of what the reading takes with a liberty.
// O(size of the text).

#include "cft/io/text_lp.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cft/io/line_reader.hpp"

namespace cft::text {

namespace {

using Kind = TextReadError::Kind;

// The tokens of an LP text across its lines: names, numbers, the operators of a relation,
// signs, colons and section keywords. A backslash starts a comment to the line's end.
struct LpToken {
  // The default kind, end, is what LpTokens::read() returns when the lines run out, with only the
  // line number filled in.
  enum Kind { name, numeral, relation, sign, colon, section, other, end } kind = end;
  // A view into the text itself, so a token stays usable after the reader has moved on to later
  // lines.
  std::string_view text;
  std::int64_t line = 0;
  LpSection opens = LpSection::none;  // a section token's section
  bool maximise = false;              // a section token of "max" or its kin
};

// The characters that end a name or number without a blank between: "x+y>=1" splits into x, +, y,
// >= and 1.
bool lp_operator(char c) {
  return c == '<' || c == '>' || c == '=' || c == ':' || c == '+' || c == '-';
}

class LpTokens {
 public:
  explicit LpTokens(Lines& lines) : lines_(lines) {}

  // Reads only when no token is held. The reference is to the held token, whose content changes at
  // the next read, so callers that read on must copy what they still need.
  LpToken const& peek() {
    if (!has_peek_) {
      peek_ = read();
      has_peek_ = true;
    }
    return peek_;
  }
  LpToken next() {
    LpToken const token = peek();
    has_peek_ = false;
    return token;
  }
  // The line after the last, where a message about the text's end points.
  [[nodiscard]] std::int64_t end_line() const { return lines_.end_line(); }

 private:
  Lines& lines_;
  std::string_view rest_;  // what is left of the current line
  bool has_peek_ = false;
  LpToken peek_;

  // Loads lines until one has something to offer. When only the start of a text is given,
  // Lines::next() throws Undecided at its end, and that passes through here and all of the LP
  // reader.
  LpToken read() {
    LpToken token;
    while (true) {
      while (!rest_.empty() && is_blank(rest_.front())) rest_.remove_prefix(1);
      if (!rest_.empty() && rest_.front() != '\\') break;
      std::string_view line;
      if (!lines_.next(line)) {
        token.line = lines_.end_line();
        return token;
      }
      // The comment is cut before the keyword test, so a keyword inside a comment opens no
      // section.
      if (auto const comment = line.find('\\'); comment != std::string_view::npos)
        line = line.substr(0, comment);
      rest_ = line;
      std::size_t taken = 0;
      bool maximise = false;
      // Keywords are looked for only when a fresh line is loaded: "bounds" opens a section at the
      // start of a line and is an ordinary name further along it. What follows the keyword stays
      // in `rest_`, so "Minimize obj: x" goes on with "obj: x".
      if (auto const section = lp_keyword(line, taken, maximise)) {
        token.kind = LpToken::section;
        token.text = line.substr(0, taken);
        while (!token.text.empty() && is_blank(token.text.front())) token.text.remove_prefix(1);
        token.line = lines_.number();
        token.opens = *section;
        token.maximise = maximise;
        rest_ = line.substr(taken);
        return token;
      }
    }
    token.line = lines_.number();
    char const c = rest_.front();
    std::size_t size = 1;
    if (c == '<' || c == '>' || c == '=') {
      token.kind = LpToken::relation;
      // Joins ">=", "=>" or "=<" into one token; with a blank between the two characters they are
      // two relations.
      if (rest_.size() > 1 && (rest_[1] == '=' || rest_[1] == '<' || rest_[1] == '>')) size = 2;
    } else if (c == '+' || c == '-') {
      token.kind = LpToken::sign;
    } else if (c == ':') {
      token.kind = LpToken::colon;
    } else if (c == '[' || c == ']' || c == '*' || c == '^' || c == '/') {
      token.kind = LpToken::other;
    } else {
      // The first character alone decides: "3x" is a single numeral, which value_of() later
      // refuses, while "3 x" is a coefficient and a column.
      bool const numeric = (c >= '0' && c <= '9') || c == '.';
      token.kind = numeric ? LpToken::numeral : LpToken::name;
      while (size < rest_.size() && !is_blank(rest_[size])) {
        char const d = rest_[size];
        // A number's exponent keeps its sign: 1e-5.
        bool const exponent_sign =
            numeric && (d == '+' || d == '-') && (rest_[size - 1] == 'e' || rest_[size - 1] == 'E');
        // A slash is not among the characters that end a name, so "a/b" is one name, although a
        // slash at the start of a token is of kind other.
        if ((lp_operator(d) && !exponent_sign) || d == '\\' || d == '[' || d == ']' || d == '*' ||
            d == '^')
          break;
        ++size;
      }
    }
    token.text = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return token;
  }
};

// A token as a message shows what was found.
std::string found(LpToken const& token) {
  // An end token has no text to quote.
  if (token.kind == LpToken::end) return "the end of the file";
  if (token.kind == LpToken::section) return fmt::format("the keyword {}", quoted(token.text));
  return quoted(token.text);
}

// Takes either word in any mix of cases. The sign is a token of its own and is handled by the
// caller.
bool is_infinity(std::string_view name) {
  std::string const word = lower(name);
  return word == "inf" || word == "infinity";
}

// The tool's rules for LP (CPLEX's LP format, as PuLP, Pyomo and HiGHS write it): a
// covering model minimises; each constraint is "[name:] x + y + ... >= 1"; costs are
// non-negative; bounds keep columns within 0..1 (an upper bound of infinity is taken);
// binary and general columns are taken, semi-continuous and SOS sections refused. A
// column fixed by its bounds and in no row (Pyomo's ONE_VAR_CONSTANT) is part of the
// objective's constant, which is left out with a note; continuous columns are read as
// 0-1 columns with a note. The file ends with "end".
class ToolLp {
 public:
  explicit ToolLp(Lines& lines) : tokens_(lines) { out_.format = TextFormat::lp; }

  void read() {
    // The first token must open the objective. Blank and comment lines give no tokens, so an end
    // token here means that the text holds nothing else.
    LpToken first = tokens_.next();
    if (first.kind == LpToken::end) refuse(1, "not an LP file: it holds only blanks and comments");
    if (first.kind != LpToken::section || first.opens != LpSection::objective)
      refuse(first.line,
             fmt::format("not an LP file: expected 'minimize', found {}", found(first)));
    if (first.maximise) refuse(first.line, "the model maximises; a covering model minimises");
    read_objective();
    // Sections may come in any order and more than once. Each section's reader stops at the next
    // section or end token without taking it, so that this loop finds it.
    while (true) {
      LpToken const token = tokens_.next();
      if (token.kind == LpToken::end)
        refuse(token.line, "the file ends without 'end'; is it cut short?");
      if (token.kind != LpToken::section)
        refuse(token.line, fmt::format("expected a section keyword, found {}", found(token)));
      switch (token.opens) {
        case LpSection::constraints:
          read_constraints();
          break;
        case LpSection::bounds:
          read_bounds();
          break;
        case LpSection::binaries:
        case LpSection::generals:
          read_integers();
          break;
        case LpSection::other:
          // Such a section is taken when it is empty, that is, when another keyword or the end
          // follows at once; otherwise the refusal points at its first token.
          if (tokens_.peek().kind != LpToken::section && tokens_.peek().kind != LpToken::end)
            refuse(
                tokens_.peek().line,
                fmt::format("the section {} has no place in a covering model", quoted(token.text)));
          break;
        case LpSection::objective:
          refuse(token.line, "a second objective; a covering model has one");
        case LpSection::end:
          // The only way out without a refusal. Text after "end" is not read.
          finish();
          return;
        case LpSection::none:
          break;
      }
    }
  }

  TextInstance& result() { return out_; }

 private:
  // One per column in order of first appearance, at the same index as its name in `col_names_`
  // and, until finish() renumbers the columns, its cost in `out_.costs`.
  struct Column {
    std::int64_t line = 0;  // where the column's cost was given, else where it first appears
    bool in_row = false;
    bool integer = false;
    // Empty while no bound has fixed the column, which differs from being fixed at 0.
    std::optional<double> fixed;  // the value its bounds fix it at
    std::int64_t fixed_line = 0;
    std::int64_t stamp = -1;  // the last row that listed it
  };

  LpTokens tokens_;
  TextInstance out_;
  NameMap col_index_;
  std::vector<Column> cols_;
  // Views of the keys in `col_index_`. They stay valid as the map grows because its nodes do not
  // move, so no key may be erased while they are in use.
  std::vector<std::string_view> col_names_;
  NameMap row_index_;
  // The entries in file order, `entry_cols_[e]` lying in row `entry_rows_[e]`; finish() renumbers
  // and groups them.
  std::vector<std::int64_t> entry_cols_;
  std::vector<std::int32_t> entry_rows_;
  double constant_ = 0.0;
  // Where the constant first arises; 0 means nowhere yet, as lines count from 1.
  std::int64_t constant_line_ = 0;

  // Returns the column's number, adding it at cost 0 when the name is new. A column may thus first
  // appear in a row, a bound or a list of integers. Adding may move `cols_`, so references into it
  // do not outlive the next call.
  std::int64_t column(std::string_view name, std::int64_t line) {
    auto [it, added] =
        col_index_.try_emplace(std::string(name), static_cast<std::int64_t>(cols_.size()));
    if (added) {
      Column c;
      c.line = line;
      cols_.push_back(c);
      col_names_.push_back(it->first);
      out_.costs.push_back(0.0);
    }
    return it->second;
  }

  static bool ends_statement(LpToken const& token) {
    return token.kind == LpToken::section || token.kind == LpToken::end;
  }

  // "name:" at a statement's start, else an empty view.
  std::string_view label() {
    // Whether a name is a label shows only at the token after it, one further than LpTokens can
    // look ahead. A name that proves to be none is kept in `pending_`, and the statement has to be
    // read on through take() and look().
    if (tokens_.peek().kind != LpToken::name) return {};
    LpToken const name = tokens_.next();
    if (tokens_.peek().kind == LpToken::colon) {
      tokens_.next();
      return name.text;
    }
    pending_ = name;
    return {};
  }
  std::optional<LpToken> pending_;  // a name read by label() that begins a term
  // Hands out the name kept by label() before any new token; calling `tokens_.next()` directly at
  // that point would swap the two.
  LpToken take() {
    if (pending_) {
      LpToken const token = *pending_;
      pending_.reset();
      return token;
    }
    return tokens_.next();
  }
  LpToken const& look() { return pending_ ? *pending_ : tokens_.peek(); }

  // Refuses infinity and nan, so coefficients and finite bounds that pass through here can be
  // summed and compared.
  static double value_of(LpToken const& token) {
    double value = 0.0;
    if (!to_double(token.text, value) || !std::isfinite(value))
      refuse(token.line, fmt::format("{} is not a finite number", quoted(token.text)));
    return value;
  }

  // One term "[signs] [number] [name]": a coefficient and its column (-1: a constant).
  // False at the end of the expression, where `look()` is what follows.
  bool term(double& coefficient, std::int64_t& col, std::int64_t& line, std::string_view& name) {
    // Only a sign, a numeral or a name can begin a term; anything else is left untaken for the
    // caller to judge.
    LpToken const& first = look();
    if (first.kind != LpToken::sign && first.kind != LpToken::numeral &&
        first.kind != LpToken::name)
      return false;
    double sign = 1.0;
    while (look().kind == LpToken::sign) sign = take().text == "-" ? -sign : sign;
    // Signs multiply up, so "- - x" has coefficient 1, and a bare name keeps the sign alone: "- x"
    // gives -1.
    coefficient = sign;
    LpToken token = take();
    line = token.line;
    if (token.kind == LpToken::numeral) {
      coefficient = sign * value_of(token);
      // A number with no name after it is a constant: in "3 x + 5" the first term is 3 on column
      // x, the second is 5 with `col` -1. `name` is not set for a constant.
      if (look().kind != LpToken::name) {
        col = -1;
        return true;
      }
      token = take();
    }
    if (token.kind != LpToken::name)
      refuse(token.line, fmt::format("expected a column name, found {}", found(token)));
    name = token.text;
    // Registers the column as a side effect, even if the caller then refuses the term.
    col = column(token.text, token.line);
    return true;
  }

  void read_objective() {
    // The objective's name is optional and is dropped.
    label();
    double coefficient = 0.0;
    std::int64_t col = 0;
    std::int64_t line = 0;
    std::string_view name;
    std::vector<std::int64_t> given;
    while (term(coefficient, col, line, name)) {
      if (col < 0) {
        if (constant_line_ == 0) constant_line_ = line;
        constant_ += coefficient;
        continue;
      }
      auto const j = static_cast<std::size_t>(col);
      // Terms on the same column add up, and the column's line becomes that of the last one.
      out_.costs[j] += coefficient;
      cols_[j].line = line;
      given.push_back(col);
    }
    // term() also stops at tokens that have no place here, such as a relation or a bracket; only a
    // section keyword or the end closes the objective properly.
    if (!ends_statement(look()))
      refuse(look().line, fmt::format("expected a term of the objective, found {}", found(look())));
    // Signs are judged once all terms are summed: "5 x - 2 x" costs 3 and passes, though one of
    // its terms is negative.
    for (std::int64_t const j : given) {
      auto const u = static_cast<std::size_t>(j);
      if (out_.costs[u] < 0)
        refuse(cols_[u].line,
               fmt::format("column {} has cost {:g}; a covering model has non-negative costs",
                           quoted(col_names_[u]), out_.costs[u]));
    }
  }

  void read_constraints() {
    while (!ends_statement(look())) {
      // Numbered from the rows read so far, so a second constraints section continues the count.
      auto const r = static_cast<std::int64_t>(out_.row_names.size());
      std::int64_t const at = look().line;
      std::string_view const named = label();
      // An unnamed row is called after its position: the third row becomes R3. These names share
      // the map with the given ones, so an earlier row labelled R3 makes it a duplicate, which is
      // refused.
      std::string const name = named.empty() ? fmt::format("R{}", r + 1) : std::string(named);
      if (!row_index_.emplace(name, r).second)
        refuse(at, fmt::format("row {} is declared twice", quoted(name)));
      out_.row_names.push_back(name);
      double coefficient = 0.0;
      std::int64_t col = 0;
      std::int64_t line = 0;
      std::string_view column_name;
      while (term(coefficient, col, line, column_name)) {
        if (col < 0)
          refuse(line, fmt::format("row {} has a constant on its left-hand side; a covering row "
                                   "is 'x + y + ... >= 1'",
                                   quoted(name)));
        // Taken anew for each term, since term() may have added a column and moved `cols_`.
        auto& c = cols_[static_cast<std::size_t>(col)];
        // Compared exactly: a bare name has coefficient 1.0, and so has "1 x".
        if (coefficient != 1.0)
          refuse(line, fmt::format("column {} has coefficient {:g} in row {}; a covering model "
                                   "has only coefficients 1",
                                   quoted(column_name), coefficient, quoted(name)));
        // The stamp holds the number of the last row that listed the column, so a repeat shows
        // without clearing any marks between rows. This also leaves no repeated entries for
        // group_by_column(), which would keep them.
        if (c.stamp == r)
          refuse(line, fmt::format("column {} appears twice in row {}", quoted(column_name),
                                   quoted(name)));
        c.stamp = r;
        c.in_row = true;
        entry_cols_.push_back(col);
        entry_rows_.push_back(static_cast<std::int32_t>(r));
      }
      LpToken const relation = take();
      if (relation.kind != LpToken::relation)
        refuse(relation.line,
               fmt::format("row {}: expected '>=', found {}", quoted(name), found(relation)));
      // "=>" and a plain ">" count as ">=".
      if (relation.text != ">=" && relation.text != "=>" && relation.text != ">")
        refuse(relation.line, fmt::format("row {} is a {} row; a covering model has only '>= 1' "
                                          "rows",
                                          quoted(name), quoted(relation.text)));
      // The right-hand side is taken whole here, so that a name on the next line starts a new row
      // and is not read as a term of this one.
      double const rhs = signed_number(fmt::format("row {}", quoted(name)));
      if (rhs != 1.0)
        refuse(relation.line, fmt::format("row {} has right-hand side {:g}; a covering row needs 1",
                                          quoted(name), rhs));
    }
  }

  // "[signs] number" or "[signs] inf"; `what` names the statement for a message.
  double signed_number(std::string const& what) {
    double sign = 1.0;
    while (look().kind == LpToken::sign) sign = take().text == "-" ? -sign : sign;
    LpToken const token = take();
    // Infinity arrives as a name token, as it starts with a letter, and is told apart by its
    // spelling. A row's right-hand side is read here too, but its test against 1 then refuses
    // infinity.
    if (token.kind == LpToken::name && is_infinity(token.text))
      return sign * std::numeric_limits<double>::infinity();
    if (token.kind != LpToken::numeral)
      refuse(token.line, fmt::format("{}: expected a number, found {}", what, found(token)));
    return sign * value_of(token);
  }

  // Decides which side of a bound comes first. A statement that begins with the word inf or
  // infinity is read as starting with a number, not with a column of that name.
  bool starts_number() {
    LpToken const& token = look();
    return token.kind == LpToken::sign || token.kind == LpToken::numeral ||
           (token.kind == LpToken::name && is_infinity(token.text));
  }

  // Applies "value relation column" (`before`) or "column relation value" to the bounds.
  static void apply(std::string_view relation, double value, bool before, double& low,
                    double& high) {
    // The direction is read from either character, so "=<" means the same as "<=".
    bool const at_most = relation[0] == '<' || (relation.size() > 1 && relation[1] == '<');
    if (relation == "=") {
      low = value;
      high = value;
    } else if (at_most != before) {
      high = value;
    } else {
      low = value;
    }
  }

  LpToken relation_token(std::string_view what) {
    LpToken const token = take();
    if (token.kind != LpToken::relation)
      refuse(token.line,
             fmt::format("{}: expected '<=', '>=' or '=', found {}", what, found(token)));
    return token;
  }

  void read_bounds() {
    while (!ends_statement(look())) {
      std::int64_t const at = look().line;
      // Each statement starts from the default range, 0 to infinity, and is judged on its own;
      // limits from earlier statements on the same column are not combined with it.
      double low = 0.0;
      double high = std::numeric_limits<double>::infinity();
      LpToken name;
      if (starts_number()) {
        double const value = signed_number("a bound");
        LpToken const relation = relation_token("a bound");
        name = take();
        if (name.kind != LpToken::name)
          refuse(name.line, fmt::format("a bound: expected a column name, found {}", found(name)));
        apply(relation.text, value, true, low, high);
        // The second half of a statement such as "0 <= x <= 1": the first relation has set the
        // lower end to 0, this one sets the upper end to 1.
        if (look().kind == LpToken::relation) {
          LpToken const second = take();
          apply(second.text, signed_number("a bound"), false, low, high);
        }
      } else {
        name = take();
        if (name.kind != LpToken::name)
          refuse(name.line, fmt::format("a bound: expected a column name, found {}", found(name)));
        // A free column gets the range from minus to plus infinity, which the tests below refuse.
        if (look().kind == LpToken::name && lower(look().text) == "free") {
          take();
          low = -std::numeric_limits<double>::infinity();
        } else {
          LpToken const relation = relation_token("a bound");
          apply(relation.text, signed_number("a bound"), false, low, high);
        }
      }
      auto const j = static_cast<std::size_t>(column(name.text, at));
      // Takes 0..1 and 0..infinity and leaves nothing to record. The last condition is there for
      // an upper bound of minus infinity, which std::isinf() would let through.
      bool const fine = low == 0.0 && (high == 1.0 || std::isinf(high)) && high > 0;
      if (fine) continue;
      // "x = 1" gives 1..1, and "x <= 0" gives 0..0 because the lower end defaults to 0; both fix
      // the column. Whether the value is acceptable depends on the rows, which may still follow,
      // so finish() decides.
      if (low == high && std::isfinite(low)) {  // fixed: the objective's constant when in no row
        cols_[j].fixed = low;
        cols_[j].fixed_line = at;
        continue;
      }
      refuse(at, fmt::format("column {} has the bounds {:g}..{:g}; a covering model has 0-1 "
                             "columns",
                             quoted(name.text), low, high));
    }
  }

  void read_integers() {
    while (!ends_statement(look())) {
      LpToken const name = take();
      if (name.kind != LpToken::name)
        refuse(name.line, fmt::format("expected a column name, found {}", found(name)));
      // Binary and general columns are marked alike. The mark only keeps a column out of the note
      // on continuous ones; the range of a general column is not asked for.
      cols_[static_cast<std::size_t>(column(name.text, name.line))].integer = true;
    }
  }

  void finish() {
    // Fixed columns leave the model: one fixed at 0 is never chosen, and the cost of one
    // fixed in no row is the objective's constant's. One fixed at 1 in a row is refused.
    std::vector<std::int64_t> kept(cols_.size(), -1);
    // The costs of the kept columns, collected apart because the loop still reads the old ones by
    // their old numbers.
    std::vector<double> costs;
    std::int64_t continuous = 0;
    std::size_t first_continuous = 0;
    for (std::size_t j = 0; j < cols_.size(); ++j) {
      Column const& c = cols_[j];
      if (c.fixed) {
        // A column fixed at 0 may stand in rows; its entries are dropped further down.
        if (c.in_row && *c.fixed != 0.0)
          refuse(c.fixed_line, fmt::format("column {} is fixed at {:g}; a covering model has "
                                           "0-1 columns",
                                           quoted(col_names_[j]), *c.fixed));
        // A column of cost 12 fixed at 1 adds 12 to the constant. Its bound's line is noted only
        // if no earlier line was and the product is not 0.
        if (constant_line_ == 0 && *c.fixed * out_.costs[j] != 0) constant_line_ = c.fixed_line;
        constant_ += *c.fixed * out_.costs[j];
        continue;
      }
      // The counter advances only for columns that are not marked integer, and fixed ones have
      // left the loop before this, so neither kind appears in the note.
      if (!c.integer && continuous++ == 0) first_continuous = j;
      // The new number is the count of columns kept so far. Costs and cost lines are appended
      // together, which keeps them in step; columns left out keep -1.
      kept[j] = static_cast<std::int64_t>(costs.size());
      costs.push_back(out_.costs[j]);
      out_.cost_lines.push_back(c.line);
    }
    out_.costs = std::move(costs);
    // Judged on the sum: constants that cancel out, such as 5 and -5, give no note.
    if (constant_ != 0.0)
      out_.notes.emplace_back(constant_line_,
                              fmt::format("the objective's constant {:g} is left out: costs and "
                                          "bounds count the columns alone",
                                          constant_));
    if (continuous > 0)
      out_.notes.emplace_back(
          cols_[first_continuous].line,
          fmt::format("{} continuous column{} ({} the first), in neither the binary nor the "
                      "general section, read as 0-1",
                      continuous, continuous == 1 ? "" : "s",
                      quoted(col_names_[first_continuous])));
    out_.nrows = static_cast<std::int64_t>(out_.row_names.size());
    if (out_.nrows > max_text_rows) {
      TextReadError error(Kind::too_many_rows, 0, "too many rows");
      error.rows = out_.nrows;
      throw error;
    }
    // The entries of the columns kept, by their new numbers.
    std::size_t entries = 0;
    // Compacts in place: the write position is never ahead of the read position, so no entry is
    // overwritten before it has been read.
    for (std::size_t e = 0; e < entry_cols_.size(); ++e) {
      std::int64_t const j = kept[static_cast<std::size_t>(entry_cols_[e])];
      if (j < 0) continue;
      entry_cols_[entries] = j;
      entry_rows_[entries++] = entry_rows_[e];
    }
    entry_cols_.resize(entries);
    entry_rows_.resize(entries);
    // Needs the new costs and the new column numbers, both in place by now.
    group_by_column(entry_cols_, entry_rows_, out_);
  }
};

}  // namespace

// Tests whether a line begins with a section keyword, in any case. On a match `taken` is the
// length from the line's start to the keyword's end, leading blanks included. Without one it may
// still have been changed, so use it only with a result.
std::optional<LpSection> lp_keyword(std::string_view line, std::size_t& taken, bool& maximise) {
  Fields f(line);
  std::string_view first;
  if (!f.next(first)) return std::nullopt;
  std::string const word = lower(first);
  taken = static_cast<std::size_t>(first.data() + first.size() - line.data());
  maximise = false;
  auto const two = [&](std::string_view second_word) {
    std::string_view second;
    // Looks ahead on a copy, and moves `taken` only when the second word fits: "subject to" is
    // taken as a whole, while "subject" before another word opens nothing.
    Fields g(f);
    if (!g.next(second) || lower(second) != second_word) return false;
    taken = static_cast<std::size_t>(second.data() + second.size() - line.data());
    return true;
  };
  // Whole blank-separated words are compared, so a name that merely starts with a keyword, such as
  // "min_cost", is not taken for one.
  if (word == "minimize" || word == "minimise" || word == "minimum" || word == "min")
    return LpSection::objective;
  if (word == "maximize" || word == "maximise" || word == "maximum" || word == "max") {
    maximise = true;
    return LpSection::objective;
  }
  if (word == "st" || word == "s.t." || word == "st." || (word == "subject" && two("to")) ||
      (word == "such" && two("that")))
    return LpSection::constraints;
  if (word == "bounds" || word == "bound") return LpSection::bounds;
  if (word == "binary" || word == "binaries" || word == "bin") return LpSection::binaries;
  if (word == "general" || word == "generals" || word == "gen") return LpSection::generals;
  // Recognised so that the section can be refused by its name, rather than have its keyword read
  // as a column or row name.
  if (word == "semi-continuous" || word == "semis" || word == "semi" || word == "sos")
    return LpSection::other;
  if (word == "end") return LpSection::end;
  return std::nullopt;
}

TextInstance read_lp(Lines& lines) {
  ToolLp rules(lines);
  rules.read();
  // result() returns a reference, so without the move the whole instance would be copied out of
  // the local reader.
  return std::move(rules.result());
}

}  // namespace cft::text
