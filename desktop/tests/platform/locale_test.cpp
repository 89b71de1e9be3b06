/*
 * Checks how locale names become BCP 47 tags, and which environment variable decides the preferred
 * languages.
 */
#include "platform/shell/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Bcp47FromLocaleName, Table) {
  // The codeset and the modifier are both dropped: "sr_RS@latin" gives "sr-RS". Names without a
  // language give an empty tag.
  const std::pair<const char*, const char*> cases[] = {
      {"pt_BR.UTF-8", "pt-BR"},
      {"pt_BR", "pt-BR"},
      {"de", "de"},
      {"sr_RS@latin", "sr-RS"},
      {"es_419.UTF-8", "es-419"},
      {"C", ""},
      {"POSIX", ""},
      {"C.UTF-8", ""},
      {"", ""},
  };
  for (const auto& [name, tag] : cases)
    EXPECT_EQ(platform::bcp47_from_locale_name(name), tag) << name;
}

class PreferredLanguages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removes what the calling environment or an earlier test has set.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
  }
};

TEST_F(PreferredLanguages, FollowsTheEnvironmentInGlibOrder) {
  setenv("LANG", "pt_BR.UTF-8", 1);
  EXPECT_EQ(platform::preferred_languages(), std::vector<std::string>{"pt-BR"});
  // The weaker variables stay set, so each step shows one overriding another. LANGUAGE may hold a
  // list, separated by colons.
  setenv("LC_ALL", "fr_CA.UTF-8", 1);
  EXPECT_EQ(platform::preferred_languages().front(), "fr-CA");
  setenv("LANGUAGE", "de_CH:es", 1);
  EXPECT_EQ(platform::preferred_languages(), (std::vector<std::string>{"de-CH", "es"}));
}

TEST_F(PreferredLanguages, CLocaleNamesNoLanguage) {
  setenv("LANG", "C.UTF-8", 1);
  EXPECT_TRUE(platform::preferred_languages().empty());
}

}  // namespace
