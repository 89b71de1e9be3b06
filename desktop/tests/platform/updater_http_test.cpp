/*
 * Runs the updater's check and download against a local HTTPS server and looks at what they
 * return, what they refuse and what the server saw. The fixture makes a certificate, starts a
 * Python server on a site folder and signs a small archive there. A test then publishes a
 * description as latest.json, and check() turns it into the UpdateDescription that download()
 * needs. The server's side is read from requests.log and from the lines it prints. Tables of cases
 * cover version order, bad descriptions and transfers that must be cut short, and the last test
 * needs no server at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/updater/updater.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"
#include "updater_test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using lumivale_test::bytes_of;
using lumivale_test::ChildProcess;
using lumivale_test::program_on_path;
using lumivale_test::read_text;
using lumivale_test::run_tool;
using lumivale_test::SignatureKind;
using lumivale_test::SigningKeys;
using lumivale_test::TemporaryFolder;
using lumivale_test::write_text;
using nlohmann::json;
using ::testing::HasSubstr;

// Not a real archive: these tests download and verify it but do not unpack it, so any bytes will
// do.
constexpr std::string_view kArchive = "the bytes of an update archive";

// A self-signed certificate for 127.0.0.1, made fresh for one test.
void make_certificate(const fs::path& folder, const std::string& name) {
  // The client connects to an IP address, so the certificate has to carry it as a subjectAltName
  // of type IP. "-nodes" leaves the key without a passphrase, so the server can load it
  // unattended. Being self-signed, the .pem file serves both as the server's certificate and as
  // the updater's ca_file.
  run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj",
            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
           folder);
}

// Every test gets its own folder, keys, certificate and server, so nothing published by one can
// reach another.
class UpdaterHttpTest : public ::testing::Test {
 protected:
  UpdaterHttpTest() {
    fs::create_directories(site_);
    // The server is given the paths of these files, so they must exist before it starts.
    make_certificate(folder_.path(), "server");
    server_ = std::make_unique<ChildProcess>(lumivale_test::ChildOptions{
        .argv = {program_on_path("python3"), LUMIVALE_UPDATER_TEST_SERVER, site_.string(),
                 (folder_.path() / "server.pem").string(),
                 (folder_.path() / "server.key").string()},
        .environment = {},
        .working_folder = std::nullopt});
    // The first line the server prints is its port. Waiting for it also keeps the test from
    // sending requests too early.
    const auto port = server_->read_line(std::chrono::seconds(60));
    // Throws because GoogleTest's ASSERT macros cannot be used in a constructor; GoogleTest
    // reports the exception as a failure of the test.
    if (!port) throw std::runtime_error("the test server did not start");
    // The port is known only now, so config() and platform_entry() give usable addresses only
    // after this line.
    base_ = "https://127.0.0.1:" + *port;
    write_text(site_ / "update.tar.gz", std::string(kArchive));
    // The file must be written before it is signed. platform_entry() hands out this signature for
    // whatever archive it is asked to name.
    signature_ = keys_.sign(site_ / "update.tar.gz", SignatureKind::prehashed);
  }

  // Fixes version 0.1.2 as the installed one and linux-x86_64 as the platform, so results do not
  // depend on the machine running the tests. The server's own certificate is the authority. Tests
  // that need other settings change the returned copy.
  UpdaterConfig config(const std::string& path) const {
    return {.endpoints = {base_ + path},
            .pubkey = keys_.public_key(),
            .current_version = parse_semantic_version("0.1.2").value(),
            .platform_key = "linux-x86_64",
            .install_folder = folder_.path() / "installed",
            .ca_file = folder_.path() / "server.pem",
            .transfer_limits = {},
            .install_limits = {}};
  }

  // value() throws if the configuration is refused, which fails the test at once.
  Updater updater(const std::string& path = "/latest.json") const {
    return make_updater(config(path)).value();
  }

  // The signature is that of update.tar.gz even when `archive` names another file; the test of a
  // mismatched signature relies on this.
  json platform_entry(const std::string& archive = "/update.tar.gz") const {
    return {{"url", base_ + archive}, {"signature", signature_}};
  }

  // Until this is called there is no latest.json, and the server answers a request for it with
  // 404.
  void publish(const json& description) const {
    write_text(site_ / "latest.json", description.dump());
  }

  // Writes a complete description, optional notes and date included. signature_ is copied into it
  // now, so a test that changes signature_ must do so first.
  void publish_version(const std::string& version) const {
    publish({{"version", version},
             {"notes", "Fixes"},
             {"pub_date", "2024-05-01T10:00:00Z"},
             {"platforms", {{"linux-x86_64", platform_entry()}}}});
  }

  // How many bytes the server sent for `path` before it stopped, as it reports once the
  // transfer ended one way or the other.
  std::optional<std::size_t> bytes_sent_for(const std::string& path) {
    // One deadline covers all the lines read, so a server that keeps printing other lines cannot
    // stretch the wait past a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // For "/trickle" the line "sent /trickle 12" gives 12. The space at the end keeps a longer
    // path with the same beginning from matching.
    const std::string prefix = "sent " + path + " ";
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const auto line = server_->read_line(left);
      // No line came in the time left, so there is no count to return; the caller has to treat
      // that as a failure.
      if (!line) return std::nullopt;
      // Lines about other paths are skipped and lost, so a later call cannot find them again.
      if (line->starts_with(prefix)) return std::stoull(line->substr(prefix.size()));
    }
    return std::nullopt;
  }

  // Gives the log, one line per request with the path, a tab and the accepted type, or empty text
  // if there is no log yet.
  std::string requests() const {
    return fs::exists(site_ / "requests.log") ? read_text(site_ / "requests.log") : "";
  }

  // Members are destroyed in reverse order, so the server's process object goes before the folder
  // it serves. site_ and keys_ are also built from this path, so it has to come first.
  TemporaryFolder folder_;
  fs::path site_ = folder_.path() / "site";
  SigningKeys keys_{folder_.path() / "keys"};
  std::unique_ptr<ChildProcess> server_;
  std::string base_;
  std::string signature_;
};

// The result has two layers: the outer one says whether the check worked, the inner one whether
// there is an update. Here the check succeeds and finds none.
TEST_F(UpdaterHttpTest, AStatus204MeansNoUpdate) {
  const auto update = updater("/status/204").check();
  ASSERT_TRUE(update.has_value()) << update.error();
  EXPECT_FALSE(update->has_value());
}

TEST_F(UpdaterHttpTest, OtherStatusesOutsideSuccessAreErrors) {
  // Nothing was published, so /latest.json is a 404 here. The 302 shows that a redirect is
  // reported as an error and not followed.
  for (const std::string path : {"/latest.json", "/status/500", "/status/302"}) {
    const auto update = updater(path).check();
    ASSERT_FALSE(update.has_value()) << path;
    EXPECT_THAT(update.error(), HasSubstr("answered with the status")) << path;
  }
  EXPECT_THAT(updater("/latest.json").check().error(), HasSubstr("404"));
}

TEST_F(UpdaterHttpTest, AsksForJsonAndDescribesTheGreaterRelease) {
  // The leading "v" is dropped from version_text, as the expectation below shows.
  publish_version("v0.1.3");
  const auto update = updater().check();
  ASSERT_TRUE(update.has_value()) << update.error();
  ASSERT_TRUE(update->has_value());
  // The first star opens the result and the second the optional inside it; the two assertions
  // above make both valid.
  const UpdateDescription& description = **update;
  EXPECT_EQ(description.version_text, "0.1.3");
  EXPECT_EQ(description.version, parse_semantic_version("0.1.3").value());
  EXPECT_EQ(description.notes, "Fixes");
  EXPECT_EQ(description.pub_date, "2024-05-01T10:00:00Z");
  EXPECT_EQ(description.download_url, base_ + "/update.tar.gz");
  EXPECT_EQ(description.signature, signature_);
  EXPECT_EQ(description.platform_key, "linux-x86_64");
  EXPECT_EQ(description.public_key, keys_.public_key());
  EXPECT_EQ(description.install_folder, folder_.path() / "installed");
  // The whole log is compared, so a second request or another accepted type would fail the test.
  EXPECT_EQ(requests(), "/latest.json\tapplication/json\n");
}

struct OfferCase {
  std::string offered;
  std::optional<std::string> update;  // the version text of the update, if it is one
};

void PrintTo(const OfferCase& c, std::ostream* out) {
  *out << '"' << c.offered << '"';
}

// UpdaterHttpTest is already a GoogleTest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class OfferedVersionTest : public UpdaterHttpTest,
                           public ::testing::WithParamInterface<OfferCase> {};

TEST_P(OfferedVersionTest, OnlyAGreaterVersionIsAnUpdate) {
  publish_version(GetParam().offered);
  const auto update = updater().check();
  ASSERT_TRUE(update.has_value()) << update.error();
  if (GetParam().update) {
    ASSERT_TRUE(update->has_value());
    EXPECT_EQ((*update)->version_text, *GetParam().update);
  } else {
    // The version text is read only if the expectation fails, which is when an unexpected update
    // is there to name.
    EXPECT_FALSE(update->has_value()) << (*update)->version_text;
  }
}

// All are compared with the installed 0.1.2. A pre-release ranks below its release, so
// 0.1.2-beta.1 is no update while 0.1.3-beta.1 is one. Build text counts here: 0.1.2+build.7 is
// expected as an update, although Semantic Versioning gives build metadata no weight in
// precedence.
INSTANTIATE_TEST_SUITE_P(
    Versions, OfferedVersionTest,
    ::testing::Values(OfferCase{"0.1.2", std::nullopt}, OfferCase{"v0.1.2", std::nullopt},
                      OfferCase{"0.1.1", std::nullopt}, OfferCase{"0.0.9", std::nullopt},
                      OfferCase{"0.1.2-beta.1", std::nullopt}, OfferCase{"0.1.3", "0.1.3"},
                      OfferCase{"v0.1.3", "0.1.3"}, OfferCase{"0.1.3-beta.1", "0.1.3-beta.1"},
                      OfferCase{"0.1.2+build.7", "0.1.2+build.7"}, OfferCase{"1.0.0", "1.0.0"}));

TEST_F(UpdaterHttpTest, ReadsTheArchiveAddressFromTheTopLevelWithoutPlatforms) {
  // Without "platforms", the address and signature are taken from the top level. Notes that were
  // not given stay an empty optional, not empty text.
  publish({{"version", "0.2.0"}, {"url", base_ + "/update.tar.gz"}, {"signature", signature_}});
  const auto update = updater().check();
  ASSERT_TRUE(update.has_value()) << update.error();
  ASSERT_TRUE(update->has_value());
  EXPECT_EQ((*update)->download_url, base_ + "/update.tar.gz");
  EXPECT_FALSE((*update)->notes.has_value());
}

// `body` is the raw text of latest.json, and `name` becomes part of the test's name, so it may
// hold only letters, digits and underscores.
struct BadDescriptionCase {
  std::string name;
  std::string body;
  std::string expected_error;
};

void PrintTo(const BadDescriptionCase& c, std::ostream* out) {
  *out << c.name;
}

class BadDescriptionTest : public UpdaterHttpTest,
                           public ::testing::WithParamInterface<BadDescriptionCase> {};

TEST_P(BadDescriptionTest, IsAnErrorThatSaysWhatIsWrong) {
  // Written directly because publish() takes a JSON value, and some of these bodies are not JSON.
  write_text(site_ / "latest.json", GetParam().body);
  const auto update = updater().check();
  ASSERT_FALSE(update.has_value());
  EXPECT_THAT(update.error(), HasSubstr(GetParam().expected_error));
}

// A full entry for use under another platform's name, so that the only thing wrong in
// MissingPlatform is the platform. Its address is not contacted, as the check fails before any
// download.
const json kEntry = {{"url", "https://127.0.0.1/a.tar.gz"}, {"signature", "c2ln"}};

// The cases go from text that does not parse, through a wrong or absent version, to the platform's
// entry. nlohmann::json makes an object from a list of pairs that begin with text, so
// json{{"version", 3}} is {"version": 3}. "0.2" is a bad version because a semantic version has
// three numbers.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, BadDescriptionTest,
    ::testing::Values(
        BadDescriptionCase{"NotJson", "<html>", "is not JSON"},
        BadDescriptionCase{"Empty", "", "is not JSON"},
        BadDescriptionCase{"NotAnObject", "[1, 2]", "is not a JSON object"},
        BadDescriptionCase{"NoVersion", json{{"url", "x"}}.dump(), "no \"version\""},
        BadDescriptionCase{"VersionNotText", json{{"version", 3}}.dump(), "no \"version\""},
        BadDescriptionCase{"BadVersion", json{{"version", "0.2"}}.dump(), "bad version"},
        BadDescriptionCase{
            "MissingPlatform",
            json{{"version", "0.2.0"}, {"platforms", {{"darwin-x86_64", kEntry}}}}.dump(),
            "no entry for the platform linux-x86_64"},
        BadDescriptionCase{"PlatformsNotObject",
                           json{{"version", "0.2.0"}, {"platforms", "linux"}}.dump(),
                           "\"platforms\" that is no object"},
        BadDescriptionCase{
            "EntryWithoutSignature",
            json{{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://x/"}}}}}}
                .dump(),
            "no \"signature\""},
        BadDescriptionCase{"NoUrlAnywhere", json{{"version", "0.2.0"}}.dump(), "no \"url\""}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdaterHttpTest, DownloadsTheVerifiedArchiveAskingForBytes) {
  publish_version("0.1.3");
  const Updater checker = updater();
  // The first value() opens the result and the second the optional update; either throws when
  // empty, which fails the test.
  const auto update = checker.check().value().value();
  const auto bytes = checker.download(update);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(*bytes, bytes_of(kArchive));
  // The two requests must come in this order, each with its own accepted type: JSON for the
  // description, plain bytes for the archive.
  EXPECT_EQ(requests(),
            "/latest.json\tapplication/json\n/update.tar.gz\tapplication/octet-stream\n");
  EXPECT_TRUE(verify_update(update, *bytes).has_value());
}

TEST_F(UpdaterHttpTest, AMissingArchiveIsAnError) {
  // The check reads only the description, so it succeeds although the archive it names does not
  // exist; the error appears in download().
  publish(
      {{"version", "0.1.3"}, {"platforms", {{"linux-x86_64", platform_entry("/gone.tar.gz")}}}});
  const Updater checker = updater();
  const auto bytes = checker.download(checker.check().value().value());
  ASSERT_FALSE(bytes.has_value());
  EXPECT_THAT(bytes.error(), HasSubstr("status 404"));
}

TEST_F(UpdaterHttpTest, AnArchiveThatDoesNotMatchItsSignatureIsAnError) {
  // The server delivers this file normally, but the entry carries the signature of update.tar.gz,
  // so download() must return an error in place of the bytes.
  write_text(site_ / "other.tar.gz", "other bytes");
  publish(
      {{"version", "0.1.3"}, {"platforms", {{"linux-x86_64", platform_entry("/other.tar.gz")}}}});
  const Updater checker = updater();
  const auto bytes = checker.download(checker.check().value().value());
  ASSERT_FALSE(bytes.has_value());
  EXPECT_THAT(bytes.error(), HasSubstr("signature does not match"));
}

TEST_F(UpdaterHttpTest, AnOldReleaseOfferedAsNewerIsRefused) {
  // The key and the archive are the right ones, so the signature itself matches; only the version
  // in the signed text gives the old release away. This must come before publish_version(), which
  // copies signature_ into the description.
  signature_ =
      keys_.sign(site_ / "update.tar.gz", SignatureKind::prehashed, "lumivale 0.1.3 linux-x86_64");
  publish_version("99.0.0");
  const Updater checker = updater();
  const auto bytes = checker.download(checker.check().value().value());
  ASSERT_FALSE(bytes.has_value());
  EXPECT_THAT(bytes.error(), HasSubstr("signed as version 0.1.3, not as the offered 99.0.0"));
}

TEST_F(UpdaterHttpTest, AServerWithAnUntrustedCertificateIsATlsError) {
  publish_version("0.1.3");
  // This certificate has the same name and address as the server's but a different key, so only
  // the choice of authority can make the connection fail.
  make_certificate(folder_.path(), "stranger");
  UpdaterConfig untrusted = config("/latest.json");
  untrusted.ca_file = folder_.path() / "stranger.pem";
  const auto update = make_updater(untrusted).value().check();
  ASSERT_FALSE(update.has_value());
  EXPECT_THAT(update.error(), HasSubstr("TLS failure"));
  // The system's authorities do not know the test's certificate either.
  untrusted.ca_file.reset();
  EXPECT_THAT(make_updater(untrusted).value().check().error(), HasSubstr("TLS failure"));
}

TEST_F(UpdaterHttpTest, PlainHttpIsRefused) {
  UpdaterConfig plain = config("/latest.json");
  plain.endpoints = {"http" + base_.substr(5) + "/latest.json"};
  publish_version("0.1.3");
  const auto update = make_updater(plain).value().check();
  ASSERT_FALSE(update.has_value());
  EXPECT_THAT(update.error(), HasSubstr("Unsupported protocol"));
  // An error alone would not show when the address was refused; the log shows that no request for
  // the description arrived.
  EXPECT_THAT(requests(), testing::Not(HasSubstr("latest.json")));
}

TEST_F(UpdaterHttpTest, TriesTheNextEndpointWhenOneFails) {
  publish_version("0.1.3");
  // The failing endpoint comes first, so an update can be found only by going on to the second.
  // The first one's failure then does not appear in the result.
  UpdaterConfig two = config("/status/503");
  two.endpoints.push_back(base_ + "/latest.json");
  const auto update = make_updater(two).value().check();
  ASSERT_TRUE(update.has_value()) << update.error();
  ASSERT_TRUE(update->has_value());
  EXPECT_EQ((*update)->version_text, "0.1.3");
}

TEST_F(UpdaterHttpTest, AllEndpointsFailingNamesEachFailure) {
  // With no endpoint left to try, the error has to carry the status of both, not just of the last.
  UpdaterConfig two = config("/status/503");
  two.endpoints.push_back(base_ + "/status/500");
  const auto update = make_updater(two).value().check();
  ASSERT_FALSE(update.has_value());
  EXPECT_THAT(update.error(), HasSubstr("503"));
  EXPECT_THAT(update.error(), HasSubstr("500"));
}

// `path` is where the server misbehaves, and `during_check` decides whether it is used as the
// endpoint or as the archive's address. Limits that a case does not set keep the defaults of
// TransferLimits.
struct BadTransferCase {
  std::string name;
  bool during_check;  // else during the download
  std::string path;
  TransferLimits limits;
  std::string expected_error;
  std::size_t most_bytes_sent;  // far below what the server would send if let
};

void PrintTo(const BadTransferCase& c, std::ostream* out) {
  *out << c.name;
}

class BadTransferTest : public UpdaterHttpTest,
                        public ::testing::WithParamInterface<BadTransferCase> {};

// The server would go on for a minute, or send gigabytes; the updater stops it early.
TEST_P(BadTransferTest, IsStoppedEarlyWithAnError) {
  const auto& c = GetParam();
  // For a download case the description comes from the well-behaved /latest.json, so the check
  // passes and the bad transfer is the archive's.
  UpdaterConfig limited = config(c.during_check ? c.path : "/latest.json");
  limited.transfer_limits = c.limits;
  publish({{"version", "0.1.3"}, {"platforms", {{"linux-x86_64", platform_entry(c.path)}}}});
  const Updater checker = make_updater(limited).value();
  std::string error;
  if (c.during_check) {
    const auto update = checker.check();
    ASSERT_FALSE(update.has_value());
    error = update.error();
  } else {
    const auto bytes = checker.download(checker.check().value().value());
    ASSERT_FALSE(bytes.has_value());
    error = bytes.error();
  }
  EXPECT_THAT(error, HasSubstr(c.expected_error));
  // An error alone would not prove an early stop, as the updater could have read everything first.
  // The server's own count shows how far the transfer got.
  const auto sent = bytes_sent_for(c.path);
  ASSERT_TRUE(sent.has_value()) << "the server did not report how much it sent";
  // The bound is loose because bytes the server has sent may still sit in socket buffers, unread
  // by the updater.
  EXPECT_LT(*sent, c.most_bytes_sent);
}

// 1024 * 1024 is 1048576, the number expected in the messages below; the bound of 64 * kMiB is
// 67108864 bytes.
constexpr std::size_t kMiB = 1024 * 1024;

// Time is limited in two ways: a total of 1500 ms, or less than 100 bytes per second for one
// second. Size is too: an announced length over the cap is refused outright, 1048576 bytes for a
// description and 1073741824 for an archive by default. /endless announces no length, so its bytes
// must be counted as they arrive.
INSTANTIATE_TEST_SUITE_P(
    Transfers, BadTransferTest,
    ::testing::Values(BadTransferCase{"CheckThatTrickles",
                                      true,
                                      "/trickle",
                                      {.check_time = std::chrono::milliseconds(1500)},
                                      "Operation timed out",
                                      1000},
                      BadTransferCase{"DownloadThatTrickles",
                                      false,
                                      "/trickle",
                                      {.download_time = std::chrono::milliseconds(1500)},
                                      "Operation timed out",
                                      1000},
                      BadTransferCase{
                          "CheckThatStalls",
                          true,
                          "/trickle",
                          {.stall_bytes_per_second = 100, .stall_time = std::chrono::seconds(1)},
                          "Operation too slow",
                          1000},
                      BadTransferCase{"DescriptionAnnouncedHuge",
                                      true,
                                      "/announce-huge",
                                      {},
                                      "announces more than the 1048576 bytes allowed",
                                      64 * kMiB},
                      BadTransferCase{"ArchiveAnnouncedHuge",
                                      false,
                                      "/announce-huge",
                                      {},
                                      "announces more than the 1073741824 bytes allowed",
                                      64 * kMiB},
                      BadTransferCase{"ArchiveWithoutLengthPastTheCap",
                                      false,
                                      "/endless",
                                      {.max_archive_bytes = kMiB},
                                      "is larger than 1048576 bytes",
                                      64 * kMiB}),
    [](const auto& info) { return info.param.name; });

// Needs no server, because make_updater only examines the configuration and sends no request.
TEST(MakeUpdaterTest, RefusesABadKeyAndAMissingEndpoint) {
  UpdaterConfig config;
  config.endpoints = {"https://127.0.0.1/latest.json"};
  config.pubkey = "not a key";
  EXPECT_THAT(make_updater(config).error(), HasSubstr("public key"));
  TemporaryFolder folder;
  SigningKeys keys(folder.path());
  config.pubkey = keys.public_key();
  // The same configuration is accepted once the key is real, which shows that the key alone caused
  // the first refusal.
  EXPECT_TRUE(make_updater(config).has_value());
  // The good key stays in place, so the refusal that follows can only be about the endpoints.
  config.endpoints.clear();
  EXPECT_THAT(make_updater(config).error(), HasSubstr("no endpoint"));
}

}  // namespace
}  // namespace platform
