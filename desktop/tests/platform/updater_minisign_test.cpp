/*
 * Checks that the updater accepts a minisign signature only for the exact bytes, key and release
 * it was made for, and that each refusal names its cause. Keys and signatures come from running
 * minisign in a temporary folder, or from fixed texts where a test needs known characters. The
 * tampering tests start from a good signature file, spoil one part and expect the matching error.
 * A signature file is wrapped twice: the whole text is base64, and its second and fourth lines are
 * base64 again, so tampering with the signature line means decoding twice and encoding twice. The
 * release tests add a tar archive and go through verify_update and install_update.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater/minisign.h"
#include "platform/updater/updater.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"
#include "updater_test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using lumivale_test::base64_of;
using lumivale_test::bytes_of;
using lumivale_test::read_text;
using lumivale_test::run_tool;
using lumivale_test::SignatureKind;
using lumivale_test::SigningKeys;
using lumivale_test::TemporaryFolder;
using lumivale_test::write_text;
using ::testing::HasSubstr;

constexpr std::string_view kArchive = "archive bytes\0with a NUL and a line feed\n";

// The signature file as text, for tests that tamper with one of its lines.
std::string decode(const std::string& base64) {
  // Base64 text is longer than the bytes it stands for, so a buffer of the same size has room; the
  // resize below cuts it to the length written.
  std::string text(base64.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), base64.data(),
                    base64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  text.resize(length);
  return text;
}

// Each test gets its own folder, key pair and signed file. The members depend on their order:
// keys_ and file_ are built from folder_.path(), so folder_ has to be declared first, and the
// constructor body signs only once all of them exist.
class MinisignTest : public ::testing::Test {
 protected:
  MinisignTest() {
    write_text(file_, std::string(kArchive.data(), kArchive.size()));
    // No trusted comment is given, so the signature carries sign()'s default, "made by the test",
    // which RefusesAChangedTrustedComment searches for.
    signature_ = keys_.sign(file_, SignatureKind::prehashed);
  }

  MinisignPublicKey key() const { return parse_minisign_public_key(keys_.public_key()).value(); }
  std::vector<std::uint8_t> contents() const { return bytes_of(read_text(file_)); }

  TemporaryFolder folder_;
  SigningKeys keys_{folder_.path() / "keys"};
  std::filesystem::path file_ = folder_.path() / "update.tar.gz";
  std::string signature_;
};

TEST_F(MinisignTest, AcceptsTheSignatureOfTheSignedBytes) {
  const auto verified = verify_minisign(contents(), signature_, key());
  // GoogleTest evaluates the streamed part only when the check fails, so error() is not called on
  // a result that holds a value.
  EXPECT_TRUE(verified.has_value()) << verified.error();
}

TEST_F(MinisignTest, RefusesBytesWithOneChangedByteOrOneMore) {
  auto changed = contents();
  // Flips the lowest bit of one byte, turning the 'h' of "archive" (0x68) into 'i' (0x69). The
  // length stays the same, so only the content differs.
  changed[3] ^= 0x01;
  EXPECT_THAT(verify_minisign(changed, signature_, key()).error(), HasSubstr("does not match"));
  auto longer = contents();
  // The signed bytes are all still there as a prefix; the added zero byte alone must make the
  // check fail.
  longer.push_back(0);
  EXPECT_THAT(verify_minisign(longer, signature_, key()).error(), HasSubstr("does not match"));
}

TEST_F(MinisignTest, RefusesTheSignatureOfAnotherKey) {
  // The second pair needs its own folder, because SigningKeys always names its files key.pub and
  // key.sec.
  SigningKeys other(folder_.path() / "other");
  const auto other_key = parse_minisign_public_key(other.public_key()).value();
  const auto verified = verify_minisign(contents(), signature_, other_key);
  ASSERT_FALSE(verified.has_value());
  // The error has to name both ids, the one in the signature and the configured one, so that a
  // mix-up of keys can be told from a damaged archive.
  EXPECT_THAT(verified.error(), HasSubstr("signed with the key " + key_id_text(key().key_id)));
  EXPECT_THAT(verified.error(), HasSubstr("configured key " + key_id_text(other_key.key_id)));
}

TEST_F(MinisignTest, RefusesASignatureFromAnotherKeyThatClaimsThisKeysId) {
  SigningKeys other(folder_.path() / "other");
  auto forged = other.sign(file_, SignatureKind::prehashed);
  // Carry over this key's id, so only the Ed25519 check stands in the way.
  std::string text = decode(forged);
  // Finds the second line, the one with the signature. minisign's usual first line has 53
  // characters, so the line feed is at 53 and line_start is 54.
  const auto line_start = text.find('\n') + 1;
  const auto line_end = text.find('\n', line_start);
  std::string line = decode(text.substr(line_start, line_end - line_start));
  // Reuses line_start from the forged text for signature_. This works because sign() sets no
  // untrusted comment, so both files open with the same default line and their second lines start
  // at the same place.
  const std::string own_line =
      decode(decode(signature_)
                 .substr(line_start, decode(signature_).find('\n', line_start) - line_start));
  // The decoded line holds 2 algorithm bytes, 8 bytes of key id and 64 bytes of signature.
  // Replacing bytes 2 to 9 leaves the other key's signature untouched and the length at 74, so
  // neither the id comparison nor the length check can refuse the file first.
  line.replace(2, 8, own_line.substr(2, 8));
  text.replace(line_start, line_end - line_start, base64_of(line));
  EXPECT_THAT(verify_minisign(contents(), base64_of(text), key()).error(),
              HasSubstr("does not match"));
}

TEST_F(MinisignTest, RefusesAChangedTrustedComment) {
  std::string text = decode(signature_);
  const auto comment = text.find("made by the test");
  ASSERT_NE(comment, std::string::npos);
  // The new word is as long as the old one and the signature line is untouched, so the archive's
  // own signature still matches. Only the global signature, which covers the trusted comment, can
  // reveal the change.
  text.replace(comment, 4, "MADE");
  const auto verified = verify_minisign(contents(), base64_of(text), key());
  ASSERT_FALSE(verified.has_value());
  EXPECT_THAT(verified.error(), HasSubstr("trusted comment"));
}

// A key and a signature of "archive bytes" that minisign made, whose lines spell '/' often.
constexpr std::string_view kFixedKeyFile =
    "untrusted comment: minisign public key BC9FED88768F41A3\n"
    "RWSjQY92iO2fvKV5WaI1nyHXJ7VKrLQFKuqH24kS6qoJeSw234qoA0zB\n";
// Fixed text rather than a fresh signature, because a random one might hold no '/' to replace. Its
// trusted comment is also what verify_minisign is expected to return below.
constexpr std::string_view kFixedSignatureFile =
    "untrusted comment: signature from minisign secret key\n"
    "RUSjQY92iO2fvFeei+huNLc/"
    "fbm+dgRAun6oW7Z5jB7b2evT12iUFlzbzIMlzuwrTY4IOplTslBgcQsycLog0P9Zd3FBJM6GTQ0="
    "\n"
    "trusted comment: lumivale 0.1.3 linux-x86_64\n"
    "nLrUNklYK4hgSw69hJn8yWjMEpvS/jfgviEfN++4rvYK9AF5vy1UZpZSGxIJRGTVd0H9Ttnj7YSYn1WJBrOdCQ==\n";

// libsodium 1.0.18 decodes any byte from 0x80 up as if it were '/', so without a check of its
// own the reader would take many different files for one signature file or key file.
TEST(MinisignFixedTest, RefusesBytesOutsideTheBase64Alphabet) {
  const auto key = parse_minisign_public_key(base64_of(kFixedKeyFile));
  ASSERT_TRUE(key.has_value()) << key.error();
  const auto archive = bytes_of("archive bytes");
  const std::string file(kFixedSignatureFile);
  // The unchanged file must verify first; otherwise the refusals below could have some other
  // cause. On success the result holds the trusted comment without its "trusted comment: " prefix.
  ASSERT_EQ(verify_minisign(archive, base64_of(file), *key).value_or(""),
            "lumivale 0.1.3 linux-x86_64");

  // The search starts after the first line, since the untrusted comment is not base64 and nothing
  // vouches for it.
  const auto comment_end = file.find('\n');
  std::size_t changed_lines = 0;
  for (std::size_t at = file.find('/', comment_end); at != std::string::npos;
       at = file.find('/', at + 1)) {
    std::string changed = file;
    // The changed text is encoded again as a whole, so the outer base64 stays valid and the bad
    // byte reaches the reader of the inner line.
    changed[at] = '\xA5';
    EXPECT_FALSE(verify_minisign(archive, base64_of(changed), *key)) << "byte " << at;
    ++changed_lines;
  }
  // There is one '/' in the signature line and one in the global signature line, so a count above
  // 1 proves that both readers were tried.
  EXPECT_GT(changed_lines, 1u);

  const std::string key_line = "RWQGfZ0Hf3/77dQXM5hjcVBLNTGvnCozHY4wLhUuCPXudePbLk6WOW6W";
  const std::string comment = "untrusted comment: minisign public key\n";
  // As above, the correct spelling must be accepted before the altered one says anything about the
  // alphabet check.
  ASSERT_TRUE(parse_minisign_public_key(base64_of(comment + key_line + "\n")));
  std::string spelt = key_line;
  spelt[spelt.find('/')] = '\xA5';
  EXPECT_THAT(parse_minisign_public_key(base64_of(comment + spelt + "\n")).error(),
              HasSubstr("malformed"));
}

// A legacy signature signs the bytes themselves, so a signature made over some archive's
// BLAKE2b hash would verify those 64 bytes as if they were an archive.
TEST_F(MinisignTest, RefusesALegacySignatureOfTheSignedBytes) {
  // Made with the right key over the right file, so the signature's kind is the only ground for
  // refusing it.
  const auto legacy = keys_.sign(file_, SignatureKind::legacy);
  const auto verified = verify_minisign(contents(), legacy, key());
  ASSERT_FALSE(verified.has_value());
  EXPECT_THAT(verified.error(), HasSubstr("legacy minisign signatures are not accepted"));
}

// The algorithm bytes are outside what the global signature covers: relabelling a real
// prehashed signature as legacy would make it vouch for the 64 bytes of the archive's hash.
TEST_F(MinisignTest, RefusesAPrehashedSignatureRelabelledAsLegacy) {
  std::string text = decode(signature_);
  const auto line_start = text.find('\n') + 1;
  const auto line_end = text.find('\n', line_start);
  std::string line = decode(text.substr(line_start, line_end - line_start));
  ASSERT_EQ(line.substr(0, 2), "ED");
  // "ED" marks a prehashed signature and "Ed" a legacy one, so changing this one letter is the
  // whole relabelling.
  line[1] = 'd';
  text.replace(line_start, line_end - line_start, base64_of(line));

  // The size of the buffer sets the length of the hash, here 64 bytes, the length minisign signs.
  // BLAKE2b mixes the length into its result, so a shorter hash would be a different one and not
  // just a prefix.
  std::vector<std::uint8_t> hash(crypto_generichash_BYTES_MAX);
  const auto bytes = contents();
  crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
  // Hands over the hash in place of the archive. Under the legacy rules the signature would match
  // these 64 bytes, so the refusal must come from the algorithm mark.
  const auto verified = verify_minisign(hash, base64_of(text), key());
  ASSERT_FALSE(verified.has_value());
  EXPECT_THAT(verified.error(), HasSubstr("legacy minisign signatures are not accepted"));
}

TEST(MinisignSignedTest, AcceptsASignatureOfAnEmptyFile) {
  TemporaryFolder folder;
  SigningKeys keys(folder.path() / "keys");
  write_text(folder.path() / "empty", "");
  const auto signature = keys.sign(folder.path() / "empty", SignatureKind::prehashed);
  const auto key = parse_minisign_public_key(keys.public_key()).value();
  // An empty file still has a BLAKE2b hash to sign, so having no bytes must not count as an error
  // by itself.
  EXPECT_TRUE(verify_minisign({}, signature, key).has_value());
}

struct MalformedCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique within the list.
  std::string name;
  std::string signature;
  std::string expected_error;
};

// Taken apart from a real signature file so that only the named part is wrong.
std::vector<MalformedCase> malformed_signatures() {
  const std::string untrusted = "untrusted comment: signature\n";
  const std::string good_line =
      "RUQGfZ0Hf3/77aEmmrBicG+67AnMMYvK1spilTnfKcH7NDzpu08CgnTjot9oZZIvybUHb/IdfuCWgQW3I+3CdqXyloI9"
      "aA33Eww=\n";
  const std::string trusted = "trusted comment: timestamp:1\n";
  const std::string global =
      "5bUWIdWbKPveWcp7r7UGglsaedsO02QDI0tmQ3+aZ7TXfiwt1FPmDYCzoZsI4qEslJFYcn4He5R+QSWTg9vtDA==\n";
  // Swaps only the two algorithm bytes and keeps the 72 bytes of id and signature, so the line has
  // the right length and fails on its algorithm alone.
  const std::string unknown_algorithm = base64_of("Xy" + decode(good_line).substr(2)) + "\n";
  // Empty text is valid base64 for nothing, so it fails for its missing lines and not as "not
  // base64". BinaryNoise passes its length, 5, because a plain C string would end at the NUL
  // inside it. ShortSignatureLine is valid base64 too, but gives 10 bytes where 74 are needed.
  return {
      {"Empty", "", "not a minisign signature file"},
      {"NotBase64", "%%% not base64 %%%", "not base64"},
      {"BinaryNoise", base64_of(std::string("\x01\x02\xff\x00\x7f", 5)),
       "not a minisign signature file"},
      {"ThreeLines", base64_of(untrusted + good_line + trusted), "not a minisign signature file"},
      {"NoUntrustedComment", base64_of("comment\n" + good_line + trusted + global),
       "not a minisign signature file"},
      {"NoTrustedComment", base64_of(untrusted + good_line + "comment\n" + global),
       "not a minisign signature file"},
      {"ShortSignatureLine", base64_of(untrusted + "RUQGfZ0Hf3/77Q==\n" + trusted + global),
       "signature line is malformed"},
      {"SignatureLineNotBase64", base64_of(untrusted + "****\n" + trusted + global),
       "signature line is malformed"},
      {"UnknownAlgorithm", base64_of(untrusted + unknown_algorithm + trusted + global),
       "unknown algorithm"},
      {"ShortGlobalSignature", base64_of(untrusted + good_line + trusted + "AAAA\n"),
       "global signature is malformed"},
  };
}

// GoogleTest finds this through the argument's type, so it must stay in the same namespace as
// MalformedCase. It makes reports show the name instead of the raw members.
void PrintTo(const MalformedCase& c, std::ostream* out) {
  *out << c.name;
}

class MalformedSignatureTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedSignatureTest, IsRefusedWithAClearError) {
  TemporaryFolder folder;
  SigningKeys keys(folder.path() / "keys");
  const auto key = parse_minisign_public_key(keys.public_key()).value();
  // Neither the fresh key nor these bytes belong to the signatures in the list. The expected
  // errors therefore appear only if the form is judged before the key id and the contents.
  const auto verified = verify_minisign(bytes_of("anything"), GetParam().signature, key);
  ASSERT_FALSE(verified.has_value());
  EXPECT_THAT(verified.error(), HasSubstr(GetParam().expected_error));
}

INSTANTIATE_TEST_SUITE_P(Signatures, MalformedSignatureTest,
                         ::testing::ValuesIn(malformed_signatures()),
                         [](const auto& info) { return info.param.name; });

TEST(MinisignPublicKeyTest, ReadsTheKeyIdThatMinisignPrints) {
  TemporaryFolder folder;
  SigningKeys keys(folder.path() / "keys");
  const auto key = parse_minisign_public_key(keys.public_key());
  ASSERT_TRUE(key.has_value()) << key.error();
  // Reads the file as minisign wrote it, not the base64 form from public_key(), because its first
  // line spells out the id to compare with.
  const std::string file = read_text(folder.path() / "keys" / "key.pub");
  EXPECT_THAT(file, HasSubstr("minisign public key " + key_id_text(key->key_id)));
}

// minisign prints the id as a number, so an id whose top digits are zero prints shorter.
TEST(MinisignPublicKeyTest, WritesTheKeyIdAsMinisignPrintsIt) {
  // The bytes are read from last to first: 0C 65 C9 8E 1C F3 97 D4 loses its leading zero and
  // gives 15 digits. With AC as the last byte all 16 remain, and an id of zero still gives one
  // digit.
  EXPECT_EQ(key_id_text({0xD4, 0x97, 0xF3, 0x1C, 0x8E, 0xC9, 0x65, 0x0C}), "C65C98E1CF397D4");
  EXPECT_EQ(key_id_text({0xD4, 0x97, 0xF3, 0x1C, 0x8E, 0xC9, 0x65, 0xAC}), "AC65C98E1CF397D4");
  EXPECT_EQ(key_id_text({0x01, 0, 0, 0, 0, 0, 0, 0}), "1");
  EXPECT_EQ(key_id_text({0, 0, 0, 0, 0, 0, 0, 0}), "0");
}

TEST(MinisignPublicKeyTest, RefusesMalformedKeysWithAClearError) {
  const std::string comment = "untrusted comment: minisign public key\n";
  // A key line must decode to 42 bytes: 2 for the algorithm, 8 for the id and 32 for the key.
  // "RWQGfZ0H" gives only 6. The last case puts its bad byte after the outer base64, where the
  // earlier test put it inside the key line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not a minisign public-key file"},
      {"not base64!", "not base64"},
      {base64_of("RWQGfZ0Hf3/77dQXM5hjcVBLNTGvnCozHY4wLhUuCPXudePbLk6WOW6W\n"),
       "not a minisign public-key file"},
      {base64_of(comment + "RWQGfZ0H\n"), "key line is malformed"},
      // The right length, but a signature algorithm of a prehashed signature.
      {base64_of(comment + "RUQGfZ0Hf3/77dQXM5hjcVBLNTGvnCozHY4wLhUuCPXudePbLk6WOW6W\n"),
       "key line is malformed"},
      {base64_of(comment + "RWQGfZ0Hf3/77dQXM5hjcVBLNTGvnCozHY4wLhUuCPXudePbLk6WOW6W\n") + "\x80",
       "not base64"},
  };
  for (const auto& [text, expected] : cases) {
    const auto key = parse_minisign_public_key(text);
    ASSERT_FALSE(key.has_value()) << text;
    EXPECT_THAT(key.error(), HasSubstr(expected)) << text;
  }
}

// Pairs what was signed (trusted_comment) with what a release description claims (the offered
// fields), so that the two can disagree.
struct ReleaseCommentCase {
  std::string name;
  std::string trusted_comment;
  std::string offered_version;
  std::string offered_platform;
  std::optional<std::string> expected_error;  // nothing when the archive is accepted
};

void PrintTo(const ReleaseCommentCase& c, std::ostream* out) {
  *out << c.name;
}

// An archive signed by the release tool, offered by a release description.
class SignedReleaseTest : public ::testing::Test {
 protected:
  SignedReleaseTest() {
    fs::create_directories(folder_.path() / "apps");
    fs::create_directories(bundle_ / "App");
    write_text(bundle_ / "App" / "version.txt", "0.1.3");
    // With -C the archive's paths start at App/ and not at the temporary folder.
    // InstallPutsInTheReleaseItWasSignedAs later expects the contents of App directly in the
    // install folder.
    run_tool({"tar", "-czf", archive_.string(), "-C", bundle_.string(), "App"}, folder_.path());
  }

  // Signs the archive anew with the given comment, while version and platform go only into the
  // description. Nothing here compares them, which lets a test offer an archive as something it
  // was not signed as.
  UpdateDescription offer(const std::string& trusted_comment, const std::string& version,
                          const std::string& platform) const {
    UpdateDescription update;
    update.version = parse_release_version(version).value();
    update.version_text = to_string(update.version);
    update.signature = keys_.sign(archive_, SignatureKind::prehashed, trusted_comment);
    update.platform_key = platform;
    update.public_key = keys_.public_key();
    update.install_folder = folder_.path() / "apps" / "Lumivale";
    return update;
  }

  std::vector<std::uint8_t> archive_bytes() const { return bytes_of(read_text(archive_)); }

  TemporaryFolder folder_;
  SigningKeys keys_{folder_.path() / "keys"};
  fs::path bundle_ = folder_.path() / "bundle";
  fs::path archive_ = folder_.path() / "update.tar.gz";
};

class ReleaseCommentTest : public SignedReleaseTest,
                           public ::testing::WithParamInterface<ReleaseCommentCase> {};

TEST_P(ReleaseCommentTest, AnArchiveSignedForOneReleaseVerifiesOnlyAsThatRelease) {
  const auto& c = GetParam();
  const auto verified = verify_update(
      offer(c.trusted_comment, c.offered_version, c.offered_platform), archive_bytes());
  if (!c.expected_error) {
    EXPECT_TRUE(verified.has_value()) << verified.error();
    return;
  }
  ASSERT_FALSE(verified.has_value());
  EXPECT_THAT(verified.error(), HasSubstr(*c.expected_error));
}

// A leading "v" makes no difference, but build metadata does: 0.1.3+build.2 is not 0.1.3. A
// comment that does not read as "lumivale", a version and a platform ties the archive to no
// release, so the last three cases are accepted even when offered as 99.0.0.
INSTANTIATE_TEST_SUITE_P(
    Comments, ReleaseCommentTest,
    ::testing::Values(
        ReleaseCommentCase{"SameRelease", "lumivale 0.1.3 linux-x86_64", "0.1.3", "linux-x86_64",
                           std::nullopt},
        ReleaseCommentCase{"SameReleaseWithV", "lumivale v0.1.3 linux-x86_64", "0.1.3",
                           "linux-x86_64", std::nullopt},
        ReleaseCommentCase{"OfferedAsNewer", "lumivale 0.1.3 linux-x86_64", "99.0.0",
                           "linux-x86_64", "signed as version 0.1.3, not as the offered 99.0.0"},
        ReleaseCommentCase{"OfferedWithOtherBuild", "lumivale 0.1.3 linux-x86_64", "0.1.3+build.2",
                           "linux-x86_64", "signed as version 0.1.3"},
        ReleaseCommentCase{"OfferedForOtherPlatform", "lumivale 0.1.3 linux-x86_64", "0.1.3",
                           "linux-aarch64",
                           "signed for the platform linux-x86_64, not for linux-aarch64"},
        ReleaseCommentCase{"CommentOfAnotherForm", "made by the test", "99.0.0", "linux-x86_64",
                           std::nullopt},
        ReleaseCommentCase{"MinisignsOwnComment",
                           "timestamp:1700000000\tfile:update.tar.gz\thashed", "99.0.0",
                           "linux-x86_64", std::nullopt},
        ReleaseCommentCase{"AnotherProductsRelease", "otherapp 0.1.3 linux-x86_64", "99.0.0",
                           "linux-x86_64", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(SignedReleaseTest, InstallRefusesAnOldReleaseOfferedAsNewerAndChangesNothing) {
  const auto update = offer("lumivale 0.1.3 linux-x86_64", "99.0.0", "linux-x86_64");
  // Puts an installed 0.1.4 in place, so that the last check can show its script was left as it
  // was.
  lumivale_test::make_test_bundle(update.install_folder, "0.1.4");
  const auto installed = install_update(update, archive_bytes());
  ASSERT_FALSE(installed.has_value());
  EXPECT_THAT(installed.error(), HasSubstr("signed as version 0.1.3"));
  EXPECT_EQ(read_text(update.install_folder / "bin" / "lumivale"), "#!/bin/sh\necho 0.1.4\n");
}

TEST_F(SignedReleaseTest, InstallPutsInTheReleaseItWasSignedAs) {
  const auto update = offer("lumivale 0.1.3 linux-x86_64", "0.1.3", "linux-x86_64");
  lumivale_test::make_test_bundle(update.install_folder, "0.1.2");
  const auto installed = install_update(update, archive_bytes());
  ASSERT_TRUE(installed.has_value()) << installed.error();
  // make_test_bundle writes no version.txt, so this file can only have come from the archive.
  EXPECT_EQ(read_text(update.install_folder / "version.txt"), "0.1.3");
}

}  // namespace
}  // namespace platform
