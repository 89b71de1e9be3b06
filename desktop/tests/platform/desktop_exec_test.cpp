/*
 * Checks both directions of the command line format used in desktop entries: quoting one argument,
 * and splitting a line back into arguments. The quoting table is run both ways, so the two
 * functions have to stay each other's inverse.
 */
#include "platform/launch_at_login/internal/desktop_exec.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Blanks and shell characters call for quotes, inside which only the double quote, backtick,
// dollar and backslash get a backslash. A percent sign is doubled but needs no quotes by itself:
// /opt/100%/run becomes /opt/100%%/run.
TEST(DesktopExec, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string argument;
    std::string expected;
  };
  const Case cases[] = {
      {"/usr/bin/lumivale", "/usr/bin/lumivale"},
      {"/opt/Lumivale Desktop/run", "\"/opt/Lumivale Desktop/run\""},
      {"/opt/a$b`c\"d\\e/run", "\"/opt/a\\$b\\`c\\\"d\\\\e/run\""},
      {"/opt/it's (new) & <more>/run", "\"/opt/it's (new) & <more>/run\""},
      {"/opt/~;|*?#/run", "\"/opt/~;|*?#/run\""},
      {"/opt/100%/run", "/opt/100%%/run"},
      {"/opt/100% sure/run", "\"/opt/100%% sure/run\""},
      {"/opt/t\tab/run", "\"/opt/t\tab/run\""},
      {"/opt/ünïcode/run", "/opt/ünïcode/run"},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_exec_argument(c.argument), c.expected) << c.argument;
    auto back = split_exec_line(c.expected);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, std::vector<std::string>{c.argument}) << c.expected;
  }
}

// A pair of quotes with nothing inside is an empty argument, whereas an empty line has no
// arguments. Field codes such as %u pass through unchanged.
TEST(DesktopExec, SplitsCommandLinesIntoArguments) {
  struct Case {
    std::string line;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"prog", {"prog"}},
      {"prog  --flag %u", {"prog", "--flag", "%u"}},
      {"\"/my prog\" \"a \\\"b\\\"\" \"\"", {"/my prog", "a \"b\"", ""}},
      {"  padded\t", {"padded"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto arguments = split_exec_line(c.line);
    ASSERT_TRUE(arguments) << c.line << ": " << arguments.error();
    EXPECT_EQ(*arguments, c.expected) << c.line;
  }
}

TEST(DesktopExec, RefusesBrokenQuoting) {
  for (std::string line : {"\"/unterminated", "\"/bad \\escape\"", "\"/ends with \\"}) {
    EXPECT_FALSE(split_exec_line(line)) << line;
  }
}

}  // namespace
}  // namespace platform
