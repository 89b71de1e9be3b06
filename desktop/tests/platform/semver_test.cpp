/*
 * Checks the reading, writing and ordering of semantic versions, mostly through tables of texts
 * that feed parameterised tests. Valid texts must survive a round trip through
 * parse_semantic_version() and to_string(), and invalid ones must name the part that is wrong. The
 * order tests parse both sides first and then compare the values, so they depend on the parser
 * being right. Unlike the precedence rules of the standard, the order tested here also ranks build
 * metadata, which keeps it in step with equality.
 */
#include "platform/semver/semver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace platform {
namespace {

using ::testing::HasSubstr;

struct ValidCase {
  std::string text;
  std::uint64_t major, minor, patch;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

// GoogleTest finds this overload by its name and the argument type and uses it to show the
// parameter in its output, in place of a dump of the struct's bytes.
void PrintTo(const ValidCase& c, std::ostream* out) {
  *out << '"' << c.text << '"';
}

class ValidVersionTest : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidVersionTest, ReadsEveryPartAndWritesTheSameTextBack) {
  const ValidCase& c = GetParam();
  const auto version = parse_semantic_version(c.text);
  ASSERT_TRUE(version.has_value()) << c.text << ": " << version.error();
  EXPECT_EQ(version->major, c.major);
  EXPECT_EQ(version->minor, c.minor);
  EXPECT_EQ(version->patch, c.patch);
  EXPECT_EQ(version->pre_release, c.pre_release);
  EXPECT_EQ(version->build, c.build);
  // Comparing with the input text proves that nothing was normalised, for example that the build
  // identifier "001" did not turn into "1". The next check parses the written text again and
  // compares whole versions.
  EXPECT_EQ(to_string(*version), c.text);
  EXPECT_EQ(parse_semantic_version(to_string(*version)), version);
}

// Some texts sit on a boundary. In "1.0.0--" the first hyphen opens the pre-release and the second
// is its identifier. Build identifiers may start with zeros, as in "001". The long row of nines
// exceeds 64 bits and is still valid, because identifiers are kept as text, while the three main
// numbers end at UINT64_MAX.
INSTANTIATE_TEST_SUITE_P(
    Texts, ValidVersionTest,
    ::testing::Values(
        ValidCase{"0.0.0", 0, 0, 0, {}, {}}, ValidCase{"0.1.2", 0, 1, 2, {}, {}},
        ValidCase{"10.20.30", 10, 20, 30, {}, {}}, ValidCase{"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
        ValidCase{"0.1.3-beta.1", 0, 1, 3, {"beta", "1"}, {}},
        ValidCase{"1.0.0-0", 1, 0, 0, {"0"}, {}},
        ValidCase{"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},
        ValidCase{"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
        ValidCase{"1.0.0--", 1, 0, 0, {"-"}, {}},
        ValidCase{"1.0.0-rc.1+build.123", 1, 0, 0, {"rc", "1"}, {"build", "123"}},
        ValidCase{"1.0.0+001", 1, 0, 0, {}, {"001"}},
        ValidCase{"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, {"21AF26D3----117B344092BD"}},
        ValidCase{"1.2.3-99999999999999999999999.Z", 1, 2, 3, {"99999999999999999999999", "Z"}, {}},
        ValidCase{"18446744073709551615.18446744073709551615.18446744073709551615",
                  UINT64_MAX,
                  UINT64_MAX,
                  UINT64_MAX,
                  {},
                  {}}));

struct InvalidCase {
  std::string text;
  std::string reason;
};

// PrintToString escapes unprintable characters, so the case with a NUL byte stays readable in the
// output.
void PrintTo(const InvalidCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.text);
}

class InvalidVersionTest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidVersionTest, IsRefusedWithAReason) {
  const InvalidCase& c = GetParam();
  const auto version = parse_semantic_version(c.text);
  ASSERT_FALSE(version.has_value()) << c.text << " was accepted as " << to_string(*version);
  EXPECT_THAT(version.error(), HasSubstr("invalid semantic version"));
  // The general prefix alone would accept any refusal, so the reason is matched too. It pins which
  // part was blamed and why.
  EXPECT_THAT(version.error(), HasSubstr(c.reason)) << c.text;
}

// The reasons show how a text is split. In "+1.2.3" everything after the plus is build metadata,
// so no numbers are left, and in "1.2.-3" the hyphen ends the numbers before a patch was given.
// 18446744073709551616 is UINT64_MAX plus one. The last case passes its length of 6 because a
// plain literal would stop at the NUL and become the valid "1.2.3".
INSTANTIATE_TEST_SUITE_P(
    Texts, InvalidVersionTest,
    ::testing::Values(InvalidCase{"", "empty"}, InvalidCase{"1", "three numbers"},
                      InvalidCase{"1.2", "three numbers"}, InvalidCase{"1.2.3.4", "three numbers"},
                      InvalidCase{"v1.2.3", "major number is not a decimal"},
                      InvalidCase{" 1.2.3", "major number is not a decimal"},
                      InvalidCase{"1.2.3 ", "patch number is not a decimal"},
                      InvalidCase{"01.2.3", "major number has a leading zero"},
                      InvalidCase{"1.02.3", "minor number has a leading zero"},
                      InvalidCase{"1.2.03", "patch number has a leading zero"},
                      InvalidCase{"1..3", "minor number is missing"},
                      InvalidCase{".2.3", "major number is missing"},
                      InvalidCase{"1.2.", "patch number is missing"},
                      InvalidCase{"1.2.-3", "patch number is missing"},
                      InvalidCase{"+1.2.3", "three numbers"},
                      InvalidCase{"18446744073709551616.0.0", "major number is too large"},
                      InvalidCase{"0.99999999999999999999.0", "minor number is too large"},
                      InvalidCase{"1.2.3-", "pre-release has an empty identifier"},
                      InvalidCase{"1.2.3-a..b", "pre-release has an empty identifier"},
                      InvalidCase{"1.2.3-a.", "pre-release has an empty identifier"},
                      InvalidCase{"1.2.3-01", "leading zero"},
                      InvalidCase{"1.2.3-alpha.007", "leading zero"},
                      InvalidCase{"1.2.3-al_pha", "pre-release has a character"},
                      InvalidCase{"1.2.3-é", "pre-release has a character"},
                      InvalidCase{"1.2.3+", "build metadata has an empty identifier"},
                      InvalidCase{"1.2.3+a..b", "build metadata has an empty identifier"},
                      InvalidCase{"1.2.3+a+b", "build metadata has a character"},
                      InvalidCase{"1.2.3+a b", "build metadata has a character"},
                      InvalidCase{"1.2.3-+b", "pre-release has an empty identifier"},
                      InvalidCase{std::string("1.2.3\0", 6), "patch number is not a decimal"}));

// One lower-case "v" is removed and no more: "vv0.1.3" becomes "v0.1.3", which the strict parser
// then refuses. "V0.1.3" keeps its capital and fails, and "v" leaves an empty text.
TEST(ReleaseVersionTest, AcceptsOneLeadingV) {
  EXPECT_EQ(without_v_prefix("v0.1.3"), "0.1.3");
  EXPECT_EQ(without_v_prefix("0.1.3"), "0.1.3");
  EXPECT_EQ(without_v_prefix("vv0.1.3"), "v0.1.3");

  const auto tagged = parse_release_version("v0.1.3");
  ASSERT_TRUE(tagged.has_value()) << tagged.error();
  EXPECT_EQ(to_string(*tagged), "0.1.3");
  EXPECT_EQ(parse_release_version("0.1.3-beta.1+b7"), parse_semantic_version("0.1.3-beta.1+b7"));
  EXPECT_FALSE(parse_release_version("vv0.1.3").has_value());
  EXPECT_FALSE(parse_release_version("V0.1.3").has_value());
  EXPECT_FALSE(parse_release_version("v").has_value());
}

// These values are filled in directly and never pass the parser first, so to_string() is tested
// apart from anything parsing might have arranged. The identifiers must be valid ones, or reading
// them back would fail: "0001" is allowed in build metadata but not in a pre-release.
TEST(SemanticVersionTextTest, RoundTripsVersionsBuiltInCode) {
  const std::vector<SemanticVersion> versions = {
      {},
      {UINT64_MAX, 0, 7, {}, {}},
      {1, 2, 3, {"rc", "10"}, {}},
      {1, 2, 3, {}, {"0001", "sha", "ab-cd"}},
      {4, 5, 6, {"x"}, {"y"}},
  };
  for (const SemanticVersion& version : versions) {
    const auto reread = parse_semantic_version(to_string(version));
    ASSERT_TRUE(reread.has_value()) << to_string(version) << ": " << reread.error();
    EXPECT_EQ(*reread, version) << to_string(version);
  }
}

struct OrderCase {
  std::string lower;
  std::string higher;
};

void PrintTo(const OrderCase& c, std::ostream* out) {
  *out << c.lower << " < " << c.higher;
}

class VersionOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrderTest, RanksLowerBelowHigherInBothDirections) {
  const auto lower = parse_semantic_version(GetParam().lower);
  const auto higher = parse_semantic_version(GetParam().higher);
  ASSERT_TRUE(lower.has_value()) << lower.error();
  ASSERT_TRUE(higher.has_value()) << higher.error();
  // The ordering is checked from both sides, because a comparison that handles a longer or numeric
  // left operand correctly may still get the mirrored case wrong.
  EXPECT_EQ(*lower <=> *higher, std::strong_ordering::less);
  EXPECT_EQ(*higher <=> *lower, std::strong_ordering::greater);
  EXPECT_LT(*lower, *higher);
  EXPECT_GT(*higher, *lower);
  // In C++20 the != operator is derived from ==, not from <=>, so equality needs its own check.
  EXPECT_NE(*lower, *higher);
  EXPECT_NE(*higher, *lower);
}

// Many pairs are chosen so that plain text order would give the opposite answer: "beta.11" sorts
// before "beta.2" as text, but 2 is less than 11. The pair around 100000000000000000000 does not
// fit in 64 bits, so its identifiers cannot be compared by converting them to such a number. In
// build metadata "1", "01" and "2" rank in that order: value first, then spelling for equal
// values.
INSTANTIATE_TEST_SUITE_P(
    Pairs, VersionOrderTest,
    ::testing::Values(
        // Numbers compare as numbers, most significant first.
        OrderCase{"0.1.2", "0.1.3"}, OrderCase{"0.1.9", "0.1.10"}, OrderCase{"0.9.9", "1.0.0"},
        OrderCase{"1.9.0", "1.10.0"}, OrderCase{"1.0.99", "1.1.0"},
        OrderCase{"9.0.0", "18446744073709551615.0.0"},
        // A newer patch beats any pre-release tag; a release beats its own pre-releases.
        OrderCase{"0.1.2", "0.1.3-beta.1"}, OrderCase{"0.1.2-beta.1", "0.1.2"},
        OrderCase{"1.0.0-rc.1+build.9", "1.0.0"},
        // The chain of examples from Semantic Versioning 2.0.0, each step.
        OrderCase{"1.0.0-alpha", "1.0.0-alpha.1"}, OrderCase{"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        OrderCase{"1.0.0-alpha.beta", "1.0.0-beta"}, OrderCase{"1.0.0-beta", "1.0.0-beta.2"},
        OrderCase{"1.0.0-beta.2", "1.0.0-beta.11"}, OrderCase{"1.0.0-beta.11", "1.0.0-rc.1"},
        OrderCase{"1.0.0-rc.1", "1.0.0"},
        // Numeric identifiers: by value at any length, and below alphanumeric ones.
        OrderCase{"1.0.0-2", "1.0.0-10"}, OrderCase{"1.0.0-999", "1.0.0-a"},
        OrderCase{"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
        OrderCase{"1.0.0-1", "1.0.0-0a"}, OrderCase{"1.0.0-x.99", "1.0.0-x.-"},
        // Alphanumeric identifiers in ASCII order ("-" < digits < upper < lower case).
        OrderCase{"1.0.0-Beta", "1.0.0-alpha"}, OrderCase{"1.0.0--", "1.0.0-0a"},
        OrderCase{"1.0.0-a-b", "1.0.0-a0"}, OrderCase{"1.0.0-ab", "1.0.0-abc"},
        // Build metadata breaks ties: none ranks below some, then the same identifier rules.
        OrderCase{"1.0.0", "1.0.0+a"}, OrderCase{"1.0.0+a", "1.0.0+b"},
        OrderCase{"1.0.0+a", "1.0.0+a.b"}, OrderCase{"1.0.0+2", "1.0.0+10"},
        OrderCase{"1.0.0+10", "1.0.0+a"}, OrderCase{"1.0.0+1", "1.0.0+01"},
        OrderCase{"1.0.0+01", "1.0.0+2"}, OrderCase{"1.0.0-rc.1+z", "1.0.0-rc.2+a"},
        OrderCase{"1.0.0-alpha+zzz", "1.0.0+aaa"}));

// Each text is parsed twice, so equality has to come from the contents of two separate objects,
// including their identifier lists.
TEST(VersionOrderTest, EqualTextsAreEqualInEveryOperator) {
  for (const char* text : {"0.1.2", "1.0.0-alpha.1", "1.0.0+a", "1.0.0-rc.1+b.001"}) {
    const auto left = parse_semantic_version(text);
    const auto right = parse_semantic_version(text);
    ASSERT_TRUE(left.has_value()) << left.error();
    EXPECT_EQ(*left <=> *right, std::strong_ordering::equal) << text;
    EXPECT_EQ(*left, *right) << text;
  }
}

// Both identifiers have the numeric value 1, yet they are different texts. If <=> called them
// equal while == did not, a sorted container would merge versions that compare as different.
TEST(VersionOrderTest, ValuesSpelledDifferentlyInBuildMetadataStayDistinct) {
  const auto plain = parse_semantic_version("1.0.0+1");
  const auto padded = parse_semantic_version("1.0.0+001");
  ASSERT_TRUE(plain && padded);
  EXPECT_NE(*plain, *padded);
  EXPECT_NE(*plain <=> *padded, std::strong_ordering::equal);
}

}  // namespace
}  // namespace platform
