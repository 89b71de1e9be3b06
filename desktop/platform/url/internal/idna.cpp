#include "platform/url/internal/idna.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/url/internal/host.h"
#include "platform/url/internal/utf8.h"
#include "platform/url/url.h"

namespace platform::url_detail {
namespace {

// Mappings that UTS #46 gained after the Unicode version of the system's ICU.
struct IdnaUpdate {
  char32_t code_point;
  std::string_view replacement;
};

constexpr IdnaUpdate kIdnaUpdates[] = {
#include "platform/url/internal/idna_updates.inc"
};

static_assert(std::ranges::is_sorted(kIdnaUpdates, {}, &IdnaUpdate::code_point));

// Decodes the code point at `pos` of valid UTF-8 and moves `pos` past it.
char32_t next_code_point(std::string_view text, size_t& pos) {
  const auto lead = static_cast<uint8_t>(text[pos]);
  const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    code_point = code_point << 6 | (static_cast<uint8_t>(text[pos + i]) & 0x3F);
  }
  pos += length;
  return code_point;
}

const IdnaUpdate* find_update(char32_t code_point) {
  const auto* it = std::ranges::lower_bound(kIdnaUpdates, code_point, {}, &IdnaUpdate::code_point);
  return it != std::end(kIdnaUpdates) && it->code_point == code_point ? it : nullptr;
}

// The domain with the newer mappings applied, or nothing when none of them concerns it.
std::optional<std::string> apply_idna_updates(std::string_view domain) {
  std::optional<std::string> updated;
  size_t pos = 0;
  while (pos < domain.size()) {
    const size_t start = pos;
    const IdnaUpdate* update = find_update(next_code_point(domain, pos));
    if (update != nullptr && !updated) updated.emplace(domain.substr(0, start));
    if (updated) {
      if (update != nullptr) {
        *updated += update->replacement;
      } else {
        updated->append(domain.substr(start, pos - start));
      }
    }
  }
  return updated;
}

struct UidnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using UidnaHandle = std::unique_ptr<UIDNA, UidnaCloser>;

// An ICU UTS #46 instance is immutable and may be used from many threads at once, so each set of
// options is opened once for the whole process.
class Uts46 {
 public:
  static const Uts46& relaxed() {
    static const Uts46 instance(kCommonOptions, kHyphenAndLengthErrors);
    return instance;
  }
  static const Uts46& strict() {
    static const Uts46 instance(kCommonOptions | UIDNA_USE_STD3_RULES, 0);
    return instance;
  }

  Result<std::string> to_ascii(std::string_view domain) const;

 private:
  static constexpr uint32_t kCommonOptions =
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
  // ICU always checks hyphens and DNS lengths; URLs only do when they are strict.
  static constexpr uint32_t kHyphenAndLengthErrors =
      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
      UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

  Uts46(uint32_t options, uint32_t ignored_errors) : ignored_errors_(ignored_errors) {
    UErrorCode status = U_ZERO_ERROR;
    handle_.reset(uidna_openUTS46(options, &status));
    if (U_FAILURE(status)) handle_.reset();
  }

  // Runs ICU into `out`, giving the length it needs (which may exceed out's size).
  int32_t convert(std::string_view domain, char* out, int32_t capacity, UIDNAInfo* info,
                  UErrorCode* status) const {
    return uidna_nameToASCII_UTF8(handle_.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                  out, capacity, info, status);
  }

  UidnaHandle handle_;
  uint32_t ignored_errors_;
};

Result<std::string> Uts46::to_ascii(std::string_view original) const {
  if (!handle_) return failure("domain-to-ASCII: IDNA processing is unavailable");
  const std::optional<std::string> updated = apply_idna_updates(original);
  const std::string_view domain = updated ? std::string_view(*updated) : original;
  if (domain.size() > INT32_MAX / 4) return failure("domain-to-ASCII: the domain is too long");
  std::array<char, 256> stack_buffer;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = convert(domain, stack_buffer.data(), static_cast<int32_t>(stack_buffer.size()),
                           &info, &status);
  std::string result;
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.resize(static_cast<size_t>(length));
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = convert(domain, result.data(), length, &info, &status);
  } else if (U_SUCCESS(status)) {
    result.assign(stack_buffer.data(), static_cast<size_t>(length));
  }
  if (U_FAILURE(status) || (info.errors & ~ignored_errors_) != 0) {
    return failure("domain-to-ASCII: the domain is not a valid internationalized name");
  }
  result.resize(static_cast<size_t>(length));
  return result;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

}  // namespace

Result<std::string> parse_domain(std::string_view domain, bool be_strict) {
  if (be_strict) return Uts46::strict().to_ascii(domain);
  Result<std::string> result;
  // Web pages rely on ASCII domains passing whatever IDNA thinks of them.
  if (is_ascii(domain)) {
    result = ascii_lowercase(domain);
  } else {
    result = Uts46::relaxed().to_ascii(domain);
    if (!result) return result;
  }
  if (result->empty()) return failure("domain-to-ASCII: the domain is empty");
  for (char ch : *result) {
    if (is_forbidden_domain_code_point(ch)) {
      return failure("domain-invalid-code-point: the domain holds a forbidden code point");
    }
  }
  return result;
}

}  // namespace platform::url_detail

namespace platform {

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  if (url_detail::is_valid_utf8(domain)) return url_detail::parse_domain(domain, be_strict);
  std::string repaired;
  url_detail::append_utf8_replacing_invalid(repaired, domain);
  return url_detail::parse_domain(repaired, be_strict);
}

}  // namespace platform
