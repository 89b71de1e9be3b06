// The program's update check against a loopback HTTPS update service with releases made by
// scripts/release: what it answers, prints, keeps and adds to the tray menu, and what it asks.

#include "updater/update_check.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "platform/fake/fake_shell.h"
#include "tray_menu.h"
#include "update_fixture.h"
#include "updater/pending.h"

namespace {

using platform::fake::MenuEntry;
using program_test::describe;
using program_test::kMenu;
using program_test::set_language;
using program_test::StderrCapture;
using UpdateCheck = program_test::UpdateTest;
using program_test::UpdateService;
using program_test::with_update_entry;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- One check, service by service --------------------------------------------------------

struct CheckCase {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  std::string name;
  std::function<void(const UpdateService&)> publish;
  std::string status;     // as describe() gives it
  // An empty text demands silence. It does not mean that any line will do.
  std::string line;       // the start of the one line printed; empty when nothing is printed
  std::string line_part;  // a part of that line
  // The full list in order. When an update is ready, its last element is also taken as the
  // archive's path.
  std::vector<std::string> requests;
  // Stands last with a default, so that cases using the usual endpoint can leave it out.
  std::string endpoint_path = "/desktop/latest.json";
};

// GoogleTest finds this through the argument's namespace and prints the case's name instead of its
// raw bytes.
void PrintTo(const CheckCase& c, std::ostream* out) {
  *out << c.name;
}

// latest.json, changed after scripts/release wrote it.
void rewrite_description(const UpdateService& service,
                         const std::function<void(nlohmann::json&)>& change) {
  // Needs a release first, because it edits the description that the release left in the site
  // folder.
  auto description = nlohmann::json::parse(
      lumivale_test::read_text(service.folder() / "site" / "desktop" / "latest.json"));
  change(description);
  service.write("/desktop/latest.json", description.dump());
}

const std::string kLatest = "/desktop/latest.json";
// For "0.1.3" this gives "/desktop/lumivale-0.1.3-linux-x86_64.tar.gz".
std::string archive_path(const std::string& version) {
  return "/desktop/lumivale-" + version + "-linux-x86_64.tar.gz";
}
// The two beginnings tell the stages apart: this one when the description cannot be had or used,
// the next one once the archive has been asked for.
const std::string kCheckFailed = "[lumivale] update check failed: ";
const std::string kDownloadFailed = "[lumivale] update download failed: ";

class UpdateCheckCase : public UpdateCheck, public ::testing::WithParamInterface<CheckCase> {};

// Publishes, runs one check, then compares all that it leaves: the answer, the printed line, the
// waiting update, the menu and the requests. Ready must come with both a waiting update and a menu
// entry, and any other answer with neither.
TEST_P(UpdateCheckCase, AnswersPrintsKeepsAndAsksAsTheServiceSays) {
  const CheckCase& c = GetParam();
  c.publish(service_);
  // The fixture has already set the usual endpoint, so only a case with another path replaces it.
  if (c.endpoint_path != kLatest) {
    platform::fake::set_update_service(app_,
                                       service_.for_program({}, service_.url(c.endpoint_path)));
  }

  const auto status = check();

  EXPECT_EQ(describe(status), c.status);
  const auto lines = stderr_.lines();
  if (c.line.empty()) {
    EXPECT_THAT(lines, ::testing::IsEmpty());
  } else {
    // Stops here on any other count, since the next lines read the first element.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[0], StartsWith(c.line));
    // An empty part is found in every string, so cases that leave it empty check only the start of
    // the line.
    EXPECT_THAT(lines[0], HasSubstr(c.line_part));
  }
  const auto waiting = pending();
  if (const auto* ready = std::get_if<updater::Ready>(&status)) {
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->update.version_text, ready->version);
    EXPECT_EQ(waiting->update.download_url, service_.url(c.requests.back()));
    // The leading slash is cut off because joining a filesystem path with an absolute one would
    // discard the folder on the left. The kept bytes must equal the published archive.
    EXPECT_EQ(waiting->bytes, lumivale_test::bytes_of(lumivale_test::read_text(
                                  service_.folder() / "site" / c.requests.back().substr(1))));
    EXPECT_EQ(menu(), with_update_entry("Restart to update to " + ready->version));
  } else {
    EXPECT_FALSE(waiting);
    EXPECT_EQ(menu(), kMenu);
  }
  // Comparing the whole list also shows that a version which is not newer costs one request and no
  // download.
  EXPECT_EQ(service_.requests(), c.requests);
}

// The versions lie around the running 0.1.2. A pre-release sorts below its own release, so
// 0.1.2-beta.1 is older than the running version, while 0.1.3-beta.1 is newer and is offered.
INSTANTIATE_TEST_SUITE_P(
    Services, UpdateCheckCase,
    ::testing::Values(
        CheckCase{"Newer",
                  [](const UpdateService& s) { s.release("0.1.3"); },
                  "ready 0.1.3",
                  "[lumivale] update 0.1.3 downloaded",
                  "",
                  {kLatest, archive_path("0.1.3")}},
        CheckCase{"Equal",
                  [](const UpdateService& s) { s.release("0.1.2"); },
                  "current",
                  "",
                  "",
                  {kLatest}},
        CheckCase{"Older",
                  [](const UpdateService& s) { s.release("0.1.1"); },
                  "current",
                  "",
                  "",
                  {kLatest}},
        CheckCase{"NewerPreRelease",
                  [](const UpdateService& s) { s.release("0.1.3-beta.1"); },
                  "ready 0.1.3-beta.1",
                  "[lumivale] update 0.1.3-beta.1 downloaded",
                  "",
                  {kLatest, archive_path("0.1.3-beta.1")}},
        CheckCase{"PreReleaseOfTheRunningVersion",
                  [](const UpdateService& s) { s.release("0.1.2-beta.1"); },
                  "current",
                  "",
                  "",
                  {kLatest}},
        CheckCase{"VersionWithAV",
                  [](const UpdateService& s) {
                    s.release("0.1.3");
                    // Only the description gets the "v"; the archive keeps its name. The answer,
                    // the printed line and the menu entry must all show 0.1.3 without it.
                    rewrite_description(s, [](nlohmann::json& d) { d["version"] = "v0.1.3"; });
                  },
                  "ready 0.1.3",
                  "[lumivale] update 0.1.3 downloaded",
                  "",
                  {kLatest, archive_path("0.1.3")}},
        CheckCase{"NoContent",
                  [](const UpdateService&) {},
                  "current",
                  "",
                  "",
                  {"/status/204"},
                  "/status/204"},
        CheckCase{
            "NotFound", [](const UpdateService&) {}, "failed", kCheckFailed, "404", {kLatest}},
        CheckCase{"Malformed",
                  [](const UpdateService& s) { s.write(kLatest, "<html>not json</html>"); },
                  "failed",
                  kCheckFailed,
                  "is not JSON",
                  {kLatest}},
        CheckCase{"WithoutThisPlatform",
                  [](const UpdateService& s) {
                    s.release("0.1.3");
                    rewrite_description(s, [](nlohmann::json& d) {
                      // Moves the entry under another platform's name. The right side copies the
                      // old entry before the assignment replaces the object that holds it. The
                      // failure must name the platform that was looked for.
                      d["platforms"] = {{"windows-x86_64", d["platforms"]["linux-x86_64"]}};
                    });
                  },
                  "failed",
                  kCheckFailed,
                  "linux-x86_64",
                  {kLatest}},
        CheckCase{"ArchiveNotFound",
                  [](const UpdateService& s) {
                    s.release("0.1.3");
                    // The description still names the archive, so the check gets past the first
                    // request and fails at the second.
                    s.remove(archive_path("0.1.3"));
                  },
                  "failed",
                  kDownloadFailed,
                  "404",
                  {kLatest, archive_path("0.1.3")}},
        CheckCase{"ArchiveWithOtherBytes",
                  [](const UpdateService& s) {
                    s.release("0.1.3");
                    // The description and its signature stay as released while the bytes under
                    // them change, so the download succeeds but verification does not.
                    s.write(archive_path("0.1.3"), "not the archive that was signed");
                  },
                  "failed",
                  kDownloadFailed,
                  "",
                  {kLatest, archive_path("0.1.3")}},
        CheckCase{"SignedWithAnotherKey",
                  [](const UpdateService& s) {
                    // The archive is whole and properly signed, but with a key other than the one
                    // the program was given. This key pair is needed only while the release is
                    // made.
                    const lumivale_test::SigningKeys other(s.folder() / "other-keys");
                    s.release("0.1.3", &other);
                  },
                  "failed",
                  kDownloadFailed,
                  "",
                  {kLatest, archive_path("0.1.3")}}),
    [](const auto& info) { return info.param.name; });

// ---- Checks that meet --------------------------------------------------------------------

TEST_F(UpdateCheck, OverlappingChecksAddOneEntry) {
  // Must equal the number in the gathering path below: with fewer checks the service would go on
  // waiting for the rest.
  constexpr int kChecks = 4;
  service_.release("0.1.3");
  // The service answers none of them before all four have asked.
  const std::string gathered = "/gather/4" + kLatest;
  platform::fake::set_update_service(app_, service_.for_program({}, service_.url(gathered)));
  // Sized beforehand, so each thread writes to its own element and the vector never moves while
  // they run.
  std::vector<std::string> answers(kChecks);
  {
    // Leaving this block joins the threads, so all the answers are written before they are
    // compared.
    std::vector<std::jthread> checks;
    for (auto& answer : answers) checks.emplace_back([&] { answer = describe(check()); });
  }
  EXPECT_EQ(answers, std::vector<std::string>(kChecks, "ready 0.1.3"));
  // All four checks answer "ready", yet the menu holds one entry and one separator.
  EXPECT_EQ(menu(), with_update_entry("Restart to update to 0.1.3"));
  const auto asked = service_.requests();
  // Counts the description requests alone; how often the archive was fetched is left open.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), gathered), kChecks);
}

TEST_F(UpdateCheck, ACheckWhileAnUpdateWaitsAsksNothingAndAddsNothing) {
  service_.release("0.1.3");
  ASSERT_EQ(describe(check()), "ready 0.1.3");
  // Taken after the first check, so equality later means that the second one sent no request and
  // printed no line.
  const auto asked = service_.requests();
  const auto lines = stderr_.lines();
  service_.release("0.1.4");  // a newer one would be found, were the service asked
  EXPECT_EQ(describe(check()), "ready 0.1.3");
  EXPECT_EQ(service_.requests(), asked);
  EXPECT_EQ(stderr_.lines(), lines);
  EXPECT_EQ(menu(), with_update_entry("Restart to update to 0.1.3"));
}

TEST_F(UpdateCheck, TheEntryIsInTheLanguageOfTheMomentOfTheCheck) {
  service_.release("0.1.3");
  // The menu was built in English by the fixture. Only the new entry turns German; the older
  // entries keep their texts.
  set_language("de_DE.UTF-8");
  ASSERT_EQ(describe(check()), "ready 0.1.3");
  EXPECT_EQ(menu(), with_update_entry("Neu starten und aktualisieren auf 0.1.3"));
}

TEST_F(UpdateCheck, AnUpdaterThatCannotBeMadeFailsTheCheck) {
  // The endpoint is a working one and only the key is unusable, so the empty request list below
  // shows that the check fails before it asks anything.
  platform::fake::set_update_service(app_, {{service_.endpoint()}, "not a key", {}, {}});
  EXPECT_EQ(describe(check()), "failed");
  ASSERT_EQ(stderr_.lines().size(), 1u);
  EXPECT_THAT(stderr_.lines()[0], StartsWith(kCheckFailed));
  EXPECT_TRUE(service_.requests().empty());
}

// Builds its own application instead of using the fixture, which sets an update service. The two
// managed states are present, so the absent updater component is the only thing in the way.
TEST(UpdateCheckWithoutTheComponent, FailsWithTheRegistrationsError) {
  lumivale_test::TemporaryFolder data;
  platform::Builder builder;
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<updater::Pending>());
  const auto app =
      platform::fake::make_app(std::move(builder), program_test::test_context(), data.path())
          .value();
  StderrCapture captured;
  const auto status = app.runtime().block_on(updater::run_update_check(app));
  // The run itself must end normally. The failure is carried inside the status, not as an error of
  // the run.
  ASSERT_TRUE(status);
  EXPECT_EQ(describe(*status), "failed");
  EXPECT_EQ(captured.lines(),
            std::vector<std::string>{kCheckFailed + "the updater component was not registered"});
}

// ---- The command -------------------------------------------------------------------------

TEST_F(UpdateCheck, TheCommandAnswersEachState) {
  const auto call = [&] {
    return platform::fake::call_command(app_, "check_update", nlohmann::json::object(), "settings");
  };
  // The order matters: "ready" has to come last, because a waiting update answers later checks
  // without asking the service. In the middle step nothing has been released yet, so the
  // description is not found and the state is "failed".
  platform::fake::set_update_service(app_, service_.for_program({}, service_.url("/status/204")));
  EXPECT_EQ(call().value, (nlohmann::json{{"state", "current"}}));
  platform::fake::set_update_service(app_, service_.for_program());
  EXPECT_EQ(call().value, (nlohmann::json{{"state", "failed"}}));
  service_.release("0.1.3");
  const auto ready = call();
  EXPECT_TRUE(ready.ok);
  EXPECT_EQ(ready.value, (nlohmann::json{{"state", "ready"}, {"version", "0.1.3"}}));
}

// ---- The tray entry ----------------------------------------------------------------------

struct EntryCase {
  std::string name;
  // Written as the shell records the operation, with the id and position where it has them.
  std::string failing;           // the shell operation made to fail; empty for none
  std::vector<std::string> ids;  // the menu's entries afterwards, "-" for a separator
};

void PrintTo(const EntryCase& c, std::ostream* out) {
  *out << c.name;
}

class UpdateEntry : public UpdateCheck, public ::testing::WithParamInterface<EntryCase> {
 protected:
  std::vector<std::string> ids() {
    std::vector<std::string> found;
    // A separator has an empty id, so it is shown as "-" to be visible in the list.
    for (const auto& entry : menu()) found.push_back(entry.separator ? "-" : entry.id);
    return found;
  }
};

// Calls add_update_item directly, with one shell operation made to fail, and looks at the menu
// after a first and a second call. A failure leaves the menu usable and prints nothing.
TEST_P(UpdateEntry, IsAddedOnceAndEachInsertOnItsOwn) {
  if (!GetParam().failing.empty()) platform::fake::fail(app_, GetParam().failing);
  platform::fake::clear_operations(app_);
  add_update_item(app_, "0.1.3");
  EXPECT_EQ(ids(), GetParam().ids);
  // Both are made before either goes in.
  const auto made = platform::fake::operations(app_);
  // More operations may follow for the inserts. Both creations are expected even when the first
  // one fails.
  ASSERT_GE(made.size(), 2u);
  EXPECT_THAT(made[0], StartsWith("create_menu_item update"));
  EXPECT_THAT(made[1], StartsWith("create_separator"));
  // However it went, the entry is not tried again in this run.
  platform::fake::clear_operations(app_);
  add_update_item(app_, "0.1.4");
  EXPECT_TRUE(platform::fake::operations(app_).empty());
  EXPECT_EQ(ids(), GetParam().ids);
  EXPECT_TRUE(stderr_.lines().empty());
}

// Starting from open, quit, the item goes in at 0 and the separator at 1, giving update, -, open,
// quit. If the item's insert fails, the separator still goes in at 1, now between open and quit.
// If either cannot be made, neither is inserted.
INSTANTIATE_TEST_SUITE_P(
    Failures, UpdateEntry,
    ::testing::Values(
        EntryCase{"None", "", {"update", "-", "open", "quit"}},
        EntryCase{"ItemNotMade", "create_menu_item update", {"open", "quit"}},
        EntryCase{"SeparatorNotMade", "create_separator", {"open", "quit"}},
        EntryCase{"ItemNotInserted", "menu.insert update at 0", {"open", "-", "quit"}},
        EntryCase{
            "SeparatorNotInserted", "menu.insert separator at 1", {"update", "open", "quit"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdateCheck, WithoutATrayMenuNothingIsMadeAndTheEntryCountsAsAdded) {
  {
    // The guard ends with this block, so the lock is not held while add_update_item works on the
    // same state.
    std::lock_guard guard(state().lock);
    state().tray_menu.reset();
  }
  platform::fake::clear_operations(app_);
  add_update_item(app_, "0.1.3");
  EXPECT_TRUE(platform::fake::operations(app_).empty());
  std::lock_guard guard(state().lock);
  // The flag records that the entry was dealt with, not that it can be seen.
  EXPECT_TRUE(state().update_item_added);
}

}  // namespace
