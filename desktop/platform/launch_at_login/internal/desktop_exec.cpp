/*
 * Turns a program argument into its quoted form for an Exec line, and splits such a line back into
 * plain arguments. Writing doubles percent signs first and adds quotes and backslashes after;
 * reading undoes these in the reverse order. Both directions share one set of escapable
 * characters, so a quoted argument reads back as it was.
 */
#include "platform/launch_at_login/internal/desktop_exec.h"

namespace platform {
namespace {

constexpr std::string_view kReservedCharacters = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// An empty argument needs quotes as well, or it would vanish between the spaces around it.
bool needs_quotes(std::string_view argument) {
  return argument.empty() || argument.find_first_of(kReservedCharacters) != std::string_view::npos;
}

std::string double_percent_signs(std::string_view argument) {
  std::string doubled;
  for (char c : argument) {
    doubled.push_back(c);
    if (c == '%') doubled.push_back('%');
  }
  return doubled;
}

// Goes from left to right and takes percent signs in pairs: "%%%%" becomes "%%", while "%u" and a
// lone "%" at the end stay.
std::string undouble_percent_signs(std::string_view argument) {
  std::string text;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    text.push_back(argument[i]);
    if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') ++i;
  }
  return text;
}

}  // namespace

// For example, 50% $x becomes "50%% \$x", with the outer quotes as part of the result.
std::string quote_exec_argument(std::string_view argument) {
  std::string text = double_percent_signs(argument);
  if (!needs_quotes(text)) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (kEscapedInQuotes.find(c) != std::string_view::npos) quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// `in_argument` is kept apart from `current` so that "" still yields an empty argument. Quotes may
// open in the middle of a word: a"b c"d is the one argument ab cd.
Result<std::vector<std::string>> split_exec_line(std::string_view command_line) {
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool in_quotes = false;
  for (std::size_t i = 0; i < command_line.size(); ++i) {
    char c = command_line[i];
    if (in_quotes) {
      if (c == '"') {
        in_quotes = false;
      } else if (c == '\\') {
        if (i + 1 == command_line.size() ||
            kEscapedInQuotes.find(command_line[i + 1]) == std::string_view::npos) {
          return failure("the Exec line has a backslash that escapes nothing it may escape");
        }
        // Steps over the escaped character too, so an escaped quote does not close the quoted
        // part.
        current.push_back(command_line[++i]);
      } else {
        current.push_back(c);
      }
    } else if (c == ' ' || c == '\t') {
      if (in_argument) arguments.push_back(undouble_percent_signs(current));
      current.clear();
      in_argument = false;
    } else {
      in_argument = true;
      if (c == '"') {
        in_quotes = true;
      } else {
        current.push_back(c);
      }
    }
  }
  if (in_quotes) return failure("the Exec line ends inside a quoted argument");
  if (in_argument) arguments.push_back(undouble_percent_signs(current));
  return arguments;
}

}  // namespace platform
