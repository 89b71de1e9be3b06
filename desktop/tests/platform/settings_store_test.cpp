/*
 * Tests the settings store and the data folder lookup through the public platform functions,
 * mostly by comparing the bytes and names found on disk with what was set in memory. Fixture tests
 * open their stores in a fresh temporary folder with a delay too long to fire, so the file changes
 * only when a test asks; tests of the timer pass short delays instead. A store is shared by every
 * opening of its file and outlives the test, so tests must leave it without pending changes before
 * its folder goes. Abrupt death and normal exit cannot be tested within this process, so a helper
 * program is spawned for them and the file it leaves is examined.
 */
#include "platform/settings_store/settings_store.h"
#include "tests/support/temporary_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// An hour outlasts a test, so no timer save can slip in between a change and the check that
// follows it.
constexpr auto kNoAutomaticSave = std::chrono::hours(1);
// An upper bound that only a failing test should reach: the waits below return as soon as their
// event happens.
constexpr auto kGenerousWait = std::chrono::seconds(20);

using lumivale_test::TemporaryFolder;

// Tells a file that cannot be opened (no value) from an empty one (an empty string), so comparing
// the result with an expected text also fails when the file is missing.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is flushed and closed on return, so a store opened on the next line finds the whole
// text.
void write_file(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

// Sorted because directory iteration has no defined order and callers compare whole lists. Names
// with a leading dot are included, which is how a leftover temporary would show up.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Polls every 2 ms and tests the condition before the clock, so a condition that already holds
// succeeds without sleeping. The steady clock keeps the limit independent of changes to the system
// time.
template <class Condition>
bool wait_until(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + kGenerousWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// GoogleTest builds a new fixture object for each test, hence a new folder. TearDown runs before
// the members are destroyed, so its save still finds the folder in place.
class SettingsStoreTest : public ::testing::Test {
 protected:
  // Stores live as long as the process; leaving none with pending changes keeps the exit save
  // from recreating removed folders.
  void TearDown() override { EXPECT_TRUE(platform::save_all_settings_stores()); }

  // A failed opening is recorded here without ending the test and comes back as null, which is why
  // callers assert the pointer before they use it.
  std::shared_ptr<platform::SettingsStore> open(
      const fs::path& folder, std::chrono::milliseconds delay = kNoAutomaticSave) {
    auto store = platform::open_settings_store(folder, "settings.json", delay);
    EXPECT_TRUE(store) << store.error();
    return store ? *store : nullptr;
  }

  fs::path settings_file() const { return folder_.path() / "settings.json"; }

  TemporaryFolder folder_;
};

// --- What the first opening finds ---------------------------------------------------------

struct UnusableContent {
  // Becomes part of the generated test's name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  const char* name;
  // Taken as a C string, so contents end at the first zero byte.
  const char* contents;
};

// GoogleTest finds this by argument type and prints the short name in its messages instead of raw
// contents, some of which are control bytes or broken UTF-8.
void PrintTo(const UnusableContent& content, std::ostream* out) {
  *out << content.name;
}

class UnusableFileTest : public SettingsStoreTest,
                         public ::testing::WithParamInterface<UnusableContent> {};

// The files beside the settings file that hold a settings file that did not load.
std::vector<fs::path> kept_aside(const fs::path& folder) {
  std::vector<fs::path> kept;
  for (const auto& name : folder_entries(folder)) {
    // Only the prefix is fixed; the rest of the name is left to the store. Full paths are returned
    // so that callers can read the files and look for them in messages.
    if (name.starts_with("settings.json.unreadable-")) kept.push_back(folder / name);
  }
  return kept;
}

// An unusable file must not make the opening fail. It stays in place until the first save, which
// moves it aside and writes the new file; the steps below follow that order.
TEST_P(UnusableFileTest, GivesEmptyStoreAndTheNextSaveReplacesTheFile) {
  write_file(settings_file(), GetParam().contents);
  auto store = open(folder_.path());
  ASSERT_TRUE(store);
  // Some of the contents do hold a server member, for example the object with trailing garbage, so
  // this also shows that a file is refused as a whole rather than used in part.
  EXPECT_FALSE(store->get("server"));
  // Iterating a JSON array with nlohmann's items() yields its indexes as keys; a store filled that
  // way from the top-level array would have a member named "0".
  EXPECT_FALSE(store->get("0"));

  store->set("server", "http://home.local:8123");
  // Capturing starts right before the save, so the line counted below can only come from the save
  // and not from the opening.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(store->save());
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  // The exact text matters: two spaces of indentation and no newline at the end. The old contents
  // leave no trace in it.
  EXPECT_EQ(read_file(settings_file()), "{\n  \"server\": \"http://home.local:8123\"\n}");

  // The old file is kept beside it, as it was, and one line names where.
  const auto kept = kept_aside(folder_.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), GetParam().contents);
  EXPECT_NE(diagnostics.find(kept[0].string()), std::string::npos) << diagnostics;
  // One newline in the captured text means one finished line, so a second message or an
  // unterminated one fails here.
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
  // Later saves replace the new file as usual.
  store->set("server", "http://home.local:8124");
  ASSERT_TRUE(store->save());
  // The second save meets a file that the store wrote itself, so nothing more is moved aside and
  // the count stays at one.
  EXPECT_EQ(kept_aside(folder_.path()).size(), 1u);
}

// The cases cover text that is no JSON or is cut short, valid JSON whose root is not an object, an
// object followed by more text, and bytes that are not UTF-8 in a value or a key. In the key case
// 0xC3 opens a two-byte sequence that the closing quote interrupts.
INSTANTIATE_TEST_SUITE_P(
    Contents, UnusableFileTest,
    ::testing::Values(UnusableContent{"Empty", ""}, UnusableContent{"NotJson", "{\"server\": "},
                      UnusableContent{"Garbage", "\x01\x02 settings"},
                      UnusableContent{"TopLevelArray", "[{\"server\": \"http://a\"}]"},
                      UnusableContent{"TopLevelNumber", "42"},
                      UnusableContent{"TopLevelString", "\"server\""},
                      UnusableContent{"TopLevelNull", "null"},
                      UnusableContent{"TrailingGarbage", "{\"server\": \"http://a\"} {}"},
                      UnusableContent{"InvalidUtf8", "{\"server\": \"http://\xff\xfe\"}"},
                      UnusableContent{"InvalidUtf8InAKey",
                                      "{\"\xc3\": 1, \"server\": \"http://a\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

// A text of `levels` nested values inside the top object, with a server beside them.
std::string nested(std::size_t levels) {
  // For example, nested(2) ends in "unknown": [[]]}, which is two arrays inside the object and so
  // three levels in total.
  return "{\"server\": \"http://deep:8123\", \"unknown\": " + std::string(levels, '[') +
         std::string(levels, ']') + "}";
}

// Values nested without limit crashed every save once the writer recursed through them (and
// unknown keys are kept): a file is refused, and kept aside, when it nests deeper than 64 levels.
TEST_F(SettingsStoreTest, DeeplyNestedFilesAreRefusedLikeUnreadableOnes) {
  struct Case {
    std::string name;
    // The top object counts towards the limit too: 63 arrays make 64 levels and load, while 64
    // arrays make 65 and are refused.
    std::size_t levels;  // below the top object
    bool loads;
  };
  const Case cases[] = {
      {"the deepest allowed", 63, true},
      {"one level deeper", 64, false},
      {"twenty thousand deep", 20'000, false},
      {"a hundred thousand deep", 100'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for every case, since a second opening of the same path would return the
    // store of the case before without reading the new file.
    TemporaryFolder folder;
    const std::string contents = nested(c.levels);
    write_file(folder.path() / "settings.json", contents);
    auto store = open(folder.path());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->get("server").has_value(), c.loads);
    store->set("size", "wide");
    // Refused files make the save print a line; capturing it keeps expected messages out of the
    // test's output.
    testing::internal::CaptureStderr();
    const auto saved = store->save();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved) << saved.error();
    const auto written = read_file(folder.path() / "settings.json");
    ASSERT_TRUE(written);
    // Indentation grows with the square of the depth: an opening and a closing line per level, two
    // spaces for each level around them, come to roughly 64 * 64 * 2 = 8192 bytes at the limit.
    // The bound leaves room for that and catches output that grows beyond it.
    EXPECT_LT(written->size(), 2 * contents.size() + 64 * 64 * 2);
    const auto kept = kept_aside(folder.path());
    EXPECT_EQ(kept.size(), c.loads ? 0u : 1u);
    if (!kept.empty()) {
      EXPECT_EQ(read_file(kept[0]), contents);
    }
    // A further change must save normally after the file was moved aside, and the store is left
    // clean before this case's folder goes.
    store->remove("size");
    ASSERT_TRUE(store->save());
  }
}

// A file that did not load is never replaced unless it could be moved aside first.
TEST_F(SettingsStoreTest, UnloadedFileThatCannotBeMovedAsideIsNotReplaced) {
  write_file(settings_file(), "{\"server\": ");
  auto store = open(folder_.path());
  ASSERT_TRUE(store);
  store->set("server", "http://a");
  // Mode 0500 allows listing and entering the folder but not renaming or creating entries in it,
  // so moving the old file aside has to fail.
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0500), 0);
  // Root passes this check whatever the mode says, and then the failure cannot be provoked. The
  // mode is put back first so that teardown can work in the folder.
  if (::access(folder_.path().c_str(), W_OK) == 0) {
    ::chmod(folder_.path().c_str(), 0700);
    store->remove("server");
    GTEST_SKIP() << "this user writes into folders regardless of their permissions";
  }
  // The mode is restored right after the save and before the assertions, because a failing
  // assertion returns at once and would leave the folder unwritable for the cleanup.
  const auto saved = store->save();
  ::chmod(folder_.path().c_str(), 0700);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("aside"), std::string::npos) << saved.error();
  EXPECT_EQ(read_file(settings_file()), "{\"server\": ");
  // The failed save lost nothing: with the folder writable again, the same pending change is
  // written and the refused file is kept once.
  ASSERT_TRUE(store->save());
  EXPECT_EQ(kept_aside(folder_.path()).size(), 1u);
}

// Opening may not even create the folder. An explicit save writes the file although nothing was
// changed, unlike saving all stores, which passes over untouched ones.
TEST_F(SettingsStoreTest, MissingFileGivesEmptyStoreAndWritesNothingUntilSaved) {
  auto store = open(folder_.path() / "not-yet");
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->get("server"));
  EXPECT_FALSE(fs::exists(folder_.path() / "not-yet"));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_file(folder_.path() / "not-yet" / "settings.json"), "{}");
}

TEST_F(SettingsStoreTest, FileThatIsNotARegularFileGivesEmptyStore) {
  struct Case {
    const char* name;
    // Puts something other than a regular file at the settings path. The lambdas capture nothing,
    // so they convert to plain function pointers.
    void (*make)(const fs::path&);
    // A pipe can be moved aside like an unreadable file, after which a regular file takes its
    // place; a folder makes the save fail and is not moved.
    bool can_be_replaced;
  };
  const Case cases[] = {
      // No one can read a folder as a file, root included.
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, false},
      // Reading a pipe would wait for a writer forever.
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
  };
  for (const auto& c : cases) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "settings.json";
    c.make(file);
    auto store = open(folder.path());
    ASSERT_TRUE(store) << c.name;
    EXPECT_FALSE(store->get("server")) << c.name;
    store->set("server", "http://a");
    const auto saved = store->save();
    // This one flag drives the checks that follow: the save's result, what stands at the path
    // afterwards, and whether something was kept aside.
    EXPECT_EQ(saved.has_value(), c.can_be_replaced) << c.name;
    EXPECT_EQ(fs::is_regular_file(file), c.can_be_replaced) << c.name;
    // A folder in the way is told of as such, and stays where it is.
    if (!saved) {
      EXPECT_NE(saved.error().find("a folder is in the way"), std::string::npos) << saved.error();
    }
    EXPECT_EQ(kept_aside(folder.path()).size(), c.can_be_replaced ? 1u : 0u) << c.name;
    // Leave nothing for the exit save.
    store->remove("server");
    // With the folder gone the path is free, so the save below succeeds in both cases and the
    // store has no pending changes when the temporary folder is removed.
    if (!c.can_be_replaced) fs::remove(file);
    ASSERT_TRUE(store->save()) << c.name;
  }
}

TEST_F(SettingsStoreTest, FileWithoutReadPermissionGivesEmptyStore) {
  write_file(settings_file(), "{\"server\": \"http://secret\"}");
  fs::permissions(settings_file(), fs::perms::none);
  // Permissions do not stop root from reading, so the test would prove nothing there and is
  // skipped.
  if (::access(settings_file().c_str(), R_OK) == 0) {
    GTEST_SKIP() << "this user reads files regardless of their permissions";
  }
  auto store = open(folder_.path());
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->get("server"));
}

TEST_F(SettingsStoreTest, ReadsTheValuesOfAnObject) {
  write_file(settings_file(),
             R"({"server": "http://a:1", "opacity": 0.75, "size": {"wide": null}})");
  auto store = open(folder_.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get("server"), json("http://a:1"));
  EXPECT_EQ(store->get("opacity"), json(0.75));
  // A null inside an object is a value and has to come back as one, not as a missing member.
  EXPECT_EQ(store->get("size"), json::parse(R"({"wide": null})"));
  // Keys are compared with case, so "Server" is absent although "server" was loaded.
  EXPECT_FALSE(store->get("Server"));
}

TEST_F(SettingsStoreTest, InvalidNamesAreRefused) {
  // The explicit length of 3 keeps the zero byte inside the last name; built from the literal
  // alone, the view would end after "a" and be a valid name.
  const std::string_view names[] = {
      "", ".", "..", "a/b", "/settings.json", "settings.json/", std::string_view("a\0b", 3)};
  for (std::string_view name : names) {
    // Calls the platform function itself, because the fixture's open() would record the expected
    // refusal as a failure.
    auto store = platform::open_settings_store(folder_.path(), name, kNoAutomaticSave);
    ASSERT_FALSE(store) << "name \"" << name << "\"";
    EXPECT_FALSE(store.error().empty());
  }
  EXPECT_FALSE(platform::open_settings_store("", "settings.json", kNoAutomaticSave));
  // Checked after the loop so that one look shows that none of the refused openings created a file
  // in the folder.
  EXPECT_TRUE(folder_entries(folder_.path()).empty());
}

// Only the first file has both this store's prefix and a six-character ending, so it alone is
// removed. A longer ending or another settings file's temporary must stay, since it may belong to
// someone else.
TEST_F(SettingsStoreTest, OpeningRemovesTemporariesOfAnInterruptedSave) {
  write_file(folder_.path() / ".settings.json.tmp-a1B2c3", "{\"half");
  write_file(folder_.path() / ".settings.json.tmp-longer-name", "kept");
  write_file(folder_.path() / ".other.json.tmp-a1B2c3", "kept");
  ASSERT_TRUE(open(folder_.path()));
  EXPECT_EQ(folder_entries(folder_.path()),
            (std::vector<std::string>{".other.json.tmp-a1B2c3", ".settings.json.tmp-longer-name"}));
}

// --- One store per file ---------------------------------------------------------------------

TEST_F(SettingsStoreTest, LaterOpeningsShareTheStoreAndDoNotReadTheFileAgain) {
  write_file(settings_file(), R"({"server": "http://first"})");
  auto first = open(folder_.path());
  ASSERT_TRUE(first);
  // Not saved, so the second opening can see this value only by sharing the first store's memory.
  first->set("size", "wide");

  write_file(settings_file(), R"({"server": "http://changed-behind-our-back"})");
  // Another spelling of the same folder, and another delay, still find the first store.
  auto second = open(folder_.path() / "." / ".." / folder_.path().filename(), 5ms);
  ASSERT_TRUE(second);
  EXPECT_EQ(first, second);
  // The first opening fixes the delay; the 5 ms asked for by the second one has no effect.
  EXPECT_EQ(second->auto_save_delay(), kNoAutomaticSave);
  EXPECT_EQ(second->get("server"), json("http://first"));
  EXPECT_EQ(second->get("size"), json("wide"));

  second->set("opacity", 0.5);
  EXPECT_EQ(first->get("opacity"), json(0.5));
}

// The three stores differ in the file name or in the folder; either is enough to make them
// separate, and a value set in one must not show in the others.
TEST_F(SettingsStoreTest, OtherFilesHaveTheirOwnStores) {
  auto settings = open(folder_.path());
  auto other = platform::open_settings_store(folder_.path(), "other.json", kNoAutomaticSave);
  auto elsewhere = open(folder_.path() / "elsewhere");
  ASSERT_TRUE(settings && other && elsewhere);
  EXPECT_NE(settings, *other);
  EXPECT_NE(settings, elsewhere);
  settings->set("server", "http://a");
  EXPECT_FALSE((*other)->get("server"));
  EXPECT_FALSE(elsewhere->get("server"));
}

TEST_F(SettingsStoreTest, GetReturnsACopy) {
  auto store = open(folder_.path());
  ASSERT_TRUE(store);
  store->set("list", json::array({1, 2}));
  auto copy = store->get("list");
  ASSERT_TRUE(copy);
  // Changes only the caller's array. Had get() handed out a reference into the store, the list
  // would now hold three elements without the store knowing of a change.
  copy->push_back(3);
  EXPECT_EQ(store->get("list"), json::array({1, 2}));
}

// --- The saved file -------------------------------------------------------------------------

TEST_F(SettingsStoreTest, SaveWritesTheWholeStoreInTheDocumentedForm) {
  struct Case {
    const char* name;
    json values;
    std::string expected;
  };
  // In these braces nlohmann takes a list made up only of string-and-value pairs as an object and
  // other lists as arrays, so {{"list", {1, "two"}}} is an object holding an array. Its objects
  // are sorted by key, which is why the expected text is alphabetical whatever order the members
  // were set in.
  const std::vector<Case> cases = {
      {"empty", json::object(), "{}"},
      {"one member",
       {{"server", "http://home.local:8123"}},
       "{\n  \"server\": \"http://home.local:8123\"\n}"},
      {"members of every kind",
       {{"server", "https://ha.example"},
        {"size", "wide"},
        {"opacity", 0.75},
        {"count", 3},
        {"flag", false},
        {"nothing", nullptr},
        {"nested", {{"list", {1, "two"}}}},
        {"text", "quote \" and \u00e9"}},
       "{\n"
       "  \"count\": 3,\n"
       "  \"flag\": false,\n"
       "  \"nested\": {\n"
       "    \"list\": [\n"
       "      1,\n"
       "      \"two\"\n"
       "    ]\n"
       "  },\n"
       "  \"nothing\": null,\n"
       "  \"opacity\": 0.75,\n"
       "  \"server\": \"https://ha.example\",\n"
       "  \"size\": \"wide\",\n"
       "  \"text\": \"quote \\\" and \u00e9\"\n"
       "}"},
  };
  for (const auto& c : cases) {
    TemporaryFolder folder;
    auto store = open(folder.path());
    ASSERT_TRUE(store);
    for (const auto& [key, value] : c.values.items()) store->set(key, value);
    ASSERT_TRUE(store->save()) << c.name;
    EXPECT_EQ(read_file(folder.path() / "settings.json"), c.expected) << c.name;
    // Only the owner may read and write the saved file. The mask drops the bits outside the usual
    // permissions before comparing.
    EXPECT_EQ(fs::status(folder.path() / "settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << c.name;
  }
}

TEST_F(SettingsStoreTest, UnknownKeysSurviveSaves) {
  // The values are ones a careless rewrite would alter: 18446744073709551615 is the largest
  // unsigned 64-bit number and would lose digits as a double, and the emoji is a surrogate pair
  // that must come back as one character.
  const json original = json::parse(R"({
    "server": "http://old",
    "window_position": {"x": -12.5, "y": 40, "screens": [1, "two", null, true]},
    "z_last": 18446744073709551615,
    "emoji": "\ud83c\udfe0"
  })");
  write_file(settings_file(), original.dump());
  auto store = open(folder_.path());
  ASSERT_TRUE(store);
  store->set("server", "http://new");
  store->set("opacity", 0.8);
  ASSERT_TRUE(store->save());

  json expected = original;
  expected["server"] = "http://new";
  expected["opacity"] = 0.8;
  // Compares parsed values rather than text, since the save is free to change the spacing and the
  // escapes of the original.
  EXPECT_EQ(json::parse(*read_file(settings_file())), expected);
}

TEST_F(SettingsStoreTest, RemovedKeysLeaveTheFile) {
  write_file(settings_file(), R"({"server": "http://a", "size": "wide"})");
  auto store = open(folder_.path());
  ASSERT_TRUE(store);
  // The result tells whether the key was there: true for the first removal, false for the second,
  // which finds nothing.
  EXPECT_TRUE(store->remove("server"));
  EXPECT_FALSE(store->remove("server"));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(json::parse(*read_file(settings_file())), json({{"size", "wide"}}));
}

TEST_F(SettingsStoreTest, SaveCreatesMissingFolders) {
  const fs::path nested = folder_.path() / "a" / "b" / "c";
  auto store = open(nested);
  ASSERT_TRUE(store);
  store->set("size", "compact");
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_file(nested / "settings.json"), "{\n  \"size\": \"compact\"\n}");
  // A list with exactly one name also shows that the save left no temporary behind.
  EXPECT_EQ(folder_entries(nested), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsStoreTest, TextsWithBrokenUtf8AreSavedWithReplacementCharacters) {
  auto store = open(folder_.path());
  ASSERT_TRUE(store);
  // 0xC3 announces a second byte that never comes. nlohmann's default dump throws on such text, so
  // the store has to save it in a more lenient way; the stray byte becomes U+FFFD, which is EF BF
  // BD in UTF-8.
  store->set("name", std::string("caf\xc3", 4));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(json::parse(*read_file(settings_file()))["name"], "caf\xef\xbf\xbd");
}

// --- Failed saves ---------------------------------------------------------------------------

// While alive, writes past `bytes` into any file fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  // The limit and the signal setting belong to the whole process, so the object should live only
  // around the save under test.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Must come before the limit is lowered: the default action of SIGXFSZ ends the process, while
    // with the signal ignored the write just returns an error.
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without special rights.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_handler_;
};

// Every test starts from a valid old file on disk and newer values in memory, so a failed save can
// be checked on both sides: the file must stay old and the store must stay new.
class FailedSaveTest : public SettingsStoreTest {
 protected:
  static constexpr std::string_view kOldFile = "{\n  \"server\": \"http://old\"\n}";

  void SetUp() override {
    write_file(settings_file(), kOldFile);
    store_ = open(folder_.path());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the store
    // without checking it again.
    ASSERT_TRUE(store_);
    store_->set("server", "http://new");
    // Makes the new file far larger than the 64 bytes allowed in the write error test, so that its
    // save runs into the limit.
    store_->set("padding", std::string(4096, 'p'));
  }

  // The single name in the folder rules out a leftover temporary, and the store must still count
  // its changes as unsaved so that a later save writes them.
  void expect_old_file_kept() {
    EXPECT_EQ(read_file(settings_file()), kOldFile);
    EXPECT_EQ(folder_entries(folder_.path()), std::vector<std::string>{"settings.json"});
    EXPECT_TRUE(store_->has_unsaved_changes());
    EXPECT_EQ(store_->get("server"), json("http://new"));
  }

  void TearDown() override {
    // Has to come before the base teardown, which saves the still pending changes and would fail
    // in a folder left read-only.
    fs::permissions(folder_.path(), fs::perms::owner_all);
    SettingsStoreTest::TearDown();
  }

  std::shared_ptr<platform::SettingsStore> store_;
};

TEST_F(FailedSaveTest, WriteErrorKeepsTheOldFileAndRemovesTheTemporary) {
  platform::Status saved;
  {
    // The inner block lifts the limit before the checks, so neither their output nor the second
    // save below is affected by it.
    FileSizeLimit limit(64);
    saved = store_->save();
  }
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("settings.json"), std::string::npos) << saved.error();
  expect_old_file_kept();

  ASSERT_TRUE(store_->save());
  EXPECT_EQ(json::parse(*read_file(settings_file()))["server"], "http://new");
  EXPECT_FALSE(store_->has_unsaved_changes());
}

TEST_F(FailedSaveTest, FolderThatCannotBeWrittenKeepsTheOldFile) {
  // The owner keeps the right to list and enter the folder, so the old file can still be read and
  // its neighbours listed; only creating or renaming entries is refused.
  fs::permissions(folder_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(folder_.path().c_str(), W_OK) == 0) {
    GTEST_SKIP() << "this user writes into folders regardless of their permissions";
  }
  auto saved = store_->save();
  ASSERT_FALSE(saved);
  expect_old_file_kept();
}

TEST_F(SettingsStoreTest, FolderThatCannotBeCreatedGivesAnError) {
  write_file(folder_.path() / "plain-file", "");
  // A plain file stands where a folder is needed, yet opening succeeds with an empty store. The
  // problem is reported only when a save tries to create the folders.
  auto store = open(folder_.path() / "plain-file" / "data");
  ASSERT_TRUE(store);
  store->set("server", "http://a");
  auto saved = store->save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("plain-file"), std::string::npos) << saved.error();
  // One store that cannot be saved makes the whole call report failure, and its changes stay
  // pending for the next attempt.
  EXPECT_FALSE(platform::save_all_settings_stores());
  EXPECT_TRUE(store->has_unsaved_changes());

  // Once the way is clear the same changes are saved.
  fs::remove(folder_.path() / "plain-file");
  ASSERT_TRUE(platform::save_all_settings_stores());
  EXPECT_EQ(read_file(folder_.path() / "plain-file" / "data" / "settings.json"),
            "{\n  \"server\": \"http://a\"\n}");
}

// --- Saving by itself -----------------------------------------------------------------------

TEST_F(SettingsStoreTest, BurstOfChangesIsSavedOnceAfterTheDelay) {
  constexpr auto delay = 400ms;
  auto store = open(folder_.path(), delay);
  ASSERT_TRUE(store);
  const auto burst_start = std::chrono::steady_clock::now();
  auto last_change = burst_start;
  for (int i = 0; i < 50; ++i) {
    // Taken just before the change, so the time measured from here is never shorter than the real
    // wait. The lower bound below therefore holds however the threads are scheduled.
    last_change = std::chrono::steady_clock::now();
    store->set("count", i);
  }
  const auto burst_end = std::chrono::steady_clock::now();

  ASSERT_TRUE(wait_until([&] { return store->completed_saves() >= 1; }));
  const auto seen = std::chrono::steady_clock::now();
  // The save can only come after the last change plus the delay.
  EXPECT_GE(seen - last_change, delay);
  EXPECT_EQ(read_file(settings_file()), "{\n  \"count\": 49\n}");
  EXPECT_FALSE(store->has_unsaved_changes());
  // If the 50 changes themselves took 400 ms or longer, a pause among them may have reached the
  // delay and caused a rightful extra save, so a count of exactly one can no longer be demanded.
  if (burst_end - burst_start >= delay) {
    GTEST_SKIP() << "the machine was too slow to make the changes within one delay";
  }
  EXPECT_EQ(store->completed_saves(), 1u);
}

TEST_F(SettingsStoreTest, EachQuietPeriodEndsWithASave) {
  auto store = open(folder_.path(), 1ms);
  ASSERT_TRUE(store);
  store->set("server", "http://first");
  // Waits for the first save before changing again; otherwise both changes could fall into one
  // quiet period and the count would stop at one.
  ASSERT_TRUE(wait_until([&] { return store->completed_saves() == 1; }));
  store->set("server", "http://second");
  ASSERT_TRUE(wait_until([&] { return store->completed_saves() == 2; }));
  EXPECT_EQ(json::parse(*read_file(settings_file()))["server"], "http://second");
}

TEST_F(SettingsStoreTest, ExplicitSaveBeforeTheDelayLeavesNothingForTheTimer) {
  auto store = open(folder_.path(), 50ms);
  ASSERT_TRUE(store);
  store->set("server", "http://a");
  ASSERT_TRUE(store->save());
  EXPECT_FALSE(store->has_unsaved_changes());
  // A second store with the same delay, changed after the first, is saved by the timer; once
  // it is, the first one's deadline has passed as well.
  auto marker = open(folder_.path() / "marker", 50ms);
  ASSERT_TRUE(marker);
  marker->set("done", true);
  ASSERT_TRUE(wait_until([&] { return marker->completed_saves() == 1; }));
  // Still one, the explicit save: when the deadline passed, the timer found no changes and did not
  // write the file again.
  EXPECT_EQ(store->completed_saves(), 1u);
}

TEST_F(SettingsStoreTest, SaveAllWritesOnlyStoresWithChanges) {
  auto changed = open(folder_.path() / "changed");
  auto untouched = open(folder_.path() / "untouched");
  ASSERT_TRUE(changed && untouched);
  changed->set("size", "wide");
  ASSERT_TRUE(platform::save_all_settings_stores());
  EXPECT_EQ(read_file(folder_.path() / "changed" / "settings.json"), "{\n  \"size\": \"wide\"\n}");
  // Not even the folder exists, so a store without changes was passed over rather than saved as an
  // empty object.
  EXPECT_FALSE(fs::exists(folder_.path() / "untouched"));
  EXPECT_FALSE(changed->has_unsaved_changes());
}

// --- Threads --------------------------------------------------------------------------------

TEST_F(SettingsStoreTest, ConcurrentChangesAndSavesEndWithTheLastValues) {
  auto store = open(folder_.path(), 1ms);
  ASSERT_TRUE(store);
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::jthread> threads;
  // Counts reads that return a wrong value as well as failed saves; the threads only count, and
  // the check is made once they have ended.
  std::atomic<int> failed_saves{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable moves on while the threads
    // run. The rest is shared by reference and must outlive the threads.
    threads.emplace_back([&, t] {
      // Other openings from other threads must find the same store.
      auto own = open(folder_.path(), 1ms);
      for (int round = 0; round < kRounds; ++round) {
        own->set("thread_" + std::to_string(t), round);
        own->set("last_writer", t);
        // No other thread writes this key, so reading it back must give the value just set however
        // the threads interleave.
        if (own->get("thread_" + std::to_string(t)) != json(round)) ++failed_saves;
        // Every thread saves after its last change, so the last save holds every last value.
        if (round % 10 == 9 && !own->save()) ++failed_saves;
      }
    });
  }
  // Destroying the threads joins them, so the counter and the file are read only after every
  // change and save has ended.
  threads.clear();
  EXPECT_EQ(failed_saves.load(), 0);

  json saved = json::parse(*read_file(settings_file()));
  ASSERT_TRUE(saved.is_object());
  // The last round is 199, and 199 % 10 is 9, so every thread saves right after its final change.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(saved["thread_" + std::to_string(t)], kRounds - 1);
  // Which thread wrote last depends on scheduling, so the file is compared with the store and not
  // with a fixed number.
  EXPECT_EQ(saved["last_writer"], store->get("last_writer"));
  EXPECT_EQ(folder_entries(folder_.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsStoreTest, ConcurrentFirstOpeningsMakeOneStore) {
  write_file(settings_file(), R"({"server": "http://a"})");
  constexpr int kThreads = 8;
  // Every thread fills its own slot, so the array needs no lock; the block below ends by joining
  // the threads before the slots are read.
  std::array<std::shared_ptr<platform::SettingsStore>, kThreads> opened;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] { opened[t] = open(folder_.path()); });
  }
  for (const auto& store : opened) EXPECT_EQ(store, opened[0]);
  EXPECT_EQ(opened[0]->get("server"), json("http://a"));
}

// --- Other processes ------------------------------------------------------------------------

// A helper process started with its standard output on a pipe; killed when the holder goes.
class HelperProcess {
 public:
  HelperProcess(const char* mode, const fs::path& folder) {
    int fds[2];
    // Both ends are closed in the child when it starts its program. The copy that becomes its
    // standard output does not inherit that flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    output_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string folder_text = folder.string();
    // posix_spawn takes pointers to non-const characters, hence the casts, and needs the null at
    // the end. The folder's text is a local that has to live until the spawn returns.
    std::array<char*, 4> argv = {const_cast<char*>(SETTINGS_STORE_HELPER), const_cast<char*>(mode),
                                 folder_text.data(), nullptr};
    // posix_spawn returns its error instead of setting errno. The parent then closes its writing
    // end, so the reading end reports the end of the stream once the helper is gone.
    const int spawned =
        ::posix_spawn(&pid_, SETTINGS_STORE_HELPER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) throw std::runtime_error("cannot start the helper");
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  ~HelperProcess() {
    // The process id is -1 once wait() has run, so a helper that was already collected is not
    // signalled again; its number might belong to another process by then.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(output_);
  }

  // True when the helper wrote a byte within the generous wait.
  bool wait_for_output() {
    pollfd readable{output_, POLLIN, 0};
    char byte = 0;
    // If the helper dies without writing, the closed pipe also wakes the poll, but the read then
    // returns 0 and the result is false without waiting out the full time.
    return ::poll(&readable, 1, std::chrono::milliseconds(kGenerousWait).count()) == 1 &&
           ::read(output_, &byte, 1) == 1;
  }

  // SIGKILL cannot be caught, so the helper gets no chance to save on its way out. The caller
  // still has to call wait() to collect it.
  void kill() { ::kill(pid_, SIGKILL); }

  // The wait status.
  int wait() {
    int status = 0;
    // A signal arriving here can interrupt the wait without the helper having ended, so that case
    // is tried again.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

TEST_F(SettingsStoreTest, KilledWhileSavingLeavesACompleteFile) {
  // The helper never touches "keep", so finding it after every round shows that each new process
  // loaded the file of the one before instead of starting empty.
  write_file(settings_file(), R"({"keep": {"nested": [true, null]}})");
  std::mt19937 random(std::random_device{}());
  // A random pause of up to 5 ms lets the kill land at different points of the save loop, between
  // saves as well as within one.
  std::uniform_int_distribution<int> delay_us(0, 5000);
  for (int round = 0; round < 200; ++round) {
    // The rounds share one folder, so each helper opens what the previous kill left behind.
    HelperProcess helper("save-loop", folder_.path());
    ASSERT_TRUE(helper.wait_for_output()) << "round " << round << ": the helper never saved";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    helper.kill();
    const int status = helper.wait();
    // The helper returns by itself when a save fails; without this check such a round would pass
    // although nothing was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the helper ended by itself";

    auto text = read_file(settings_file());
    ASSERT_TRUE(text) << "round " << round;
    // With exceptions turned off, broken text gives a discarded value that is not an object, so
    // the next check fails and prints the text.
    json saved = json::parse(*text, nullptr, false);
    ASSERT_TRUE(saved.is_object()) << "round " << round << ": " << *text;
    ASSERT_TRUE(saved["payload"].is_array()) << "round " << round;
    // The helper sets the payload and then its count before each save, so a mismatch would mean
    // that the file mixes two saves.
    EXPECT_EQ(saved["count"], saved["payload"].size()) << "round " << round;
    ASSERT_EQ(saved["keep"], json::parse(R"({"nested": [true, null]})")) << "round " << round;
  }
}

TEST_F(SettingsStoreTest, ChangesPendingAtNormalExitAreSaved) {
  // This mode changes one value and returns without saving, under a delay of an hour, so the file
  // can only come from the save made at exit.
  HelperProcess helper("exit-dirty", folder_.path());
  const int status = helper.wait();
  // An exit code of 0 rules out that the helper could not open the store or did not understand its
  // arguments, both of which end with other codes.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(settings_file()), "{\n  \"server\": \"http://exit.example:8123\"\n}");
}

// --- The data folder ------------------------------------------------------------------------

// Sets or clears an environment variable for the life of the holder.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const char* value) : name_(name) {
    // Copies the old text, because the pointer from getenv may become invalid once the variable is
    // changed.
    if (const char* old = std::getenv(name)) saved_ = old;
    // Null removes the variable while an empty string sets it to nothing; the data folder cases
    // need both.
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;
  ~EnvironmentVariable() {
    // The optional keeps an unset variable apart from an empty one, so a variable that did not
    // exist before is removed again.
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the holder, as a string literal does.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(DataFolderTest, FollowsXdgDataHomeOnlyWhenItIsAbsolute) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    const char* expected;
  };
  // An absolute XDG_DATA_HOME is used, with or without a slash at its end. Unset, empty or
  // relative, it gives way to .local/share under the home folder.
  const Case cases[] = {
      {"/xdg/data", "/home/ada", "/xdg/data/app.lumivale.desktop"},
      {"/xdg/data/", "/home/ada", "/xdg/data/app.lumivale.desktop"},
      {nullptr, "/home/ada", "/home/ada/.local/share/app.lumivale.desktop"},
      {"", "/home/ada", "/home/ada/.local/share/app.lumivale.desktop"},
      {"relative/data", "/home/ada", "/home/ada/.local/share/app.lumivale.desktop"},
  };
  for (const auto& c : cases) {
    // The holders end with each round, so a case starts from the real environment and not from the
    // values of the one before.
    EnvironmentVariable xdg("XDG_DATA_HOME", c.xdg_data_home);
    EnvironmentVariable home("HOME", c.home);
    EXPECT_EQ(platform::data_folder("app.lumivale.desktop").lexically_normal(),
              fs::path(c.expected))
        << (c.xdg_data_home ? c.xdg_data_home : "(unset)");
  }
}

// Where the fallback lies depends on the machine, so only its form is checked: an absolute path
// that ends in the application's own folder.
TEST(DataFolderTest, WithoutHomeFallsBackToAnAbsoluteFolder) {
  EnvironmentVariable xdg("XDG_DATA_HOME", nullptr);
  EnvironmentVariable home("HOME", nullptr);
  const fs::path folder = platform::data_folder("app.lumivale.desktop");
  EXPECT_TRUE(folder.is_absolute()) << folder;
  EXPECT_EQ(folder.filename(), "app.lumivale.desktop");
}

}  // namespace
