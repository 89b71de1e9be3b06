/*
 * Turns the host text of a URL into a kind and a normalised string, following the WHATWG URL
 * rules. Text in square brackets is parsed as IPv6, an opaque host is checked and percent-encoded,
 * and other text is decoded, made an ASCII domain and, if its last label is a number, parsed as
 * IPv4. Addresses are parsed to numbers and written out again from them, so that different
 * spellings of one address give the same text. Each error message made here begins with a short
 * name for the broken rule.
 */
#include "platform/url/internal/host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/url/internal/idna.h"
#include "platform/url/internal/percent_encoding.h"
#include "platform/url/internal/utf8.h"

namespace platform::url_detail {
namespace {

using Ipv6Address = std::array<uint16_t, 8>;

constexpr int kEnd = -1;  // the position past the last code point

// Reads an input byte by byte, giving kEnd past its end.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  // The cast keeps bytes from 0x80 up positive; where char is signed, 0xFF would otherwise equal
  // kEnd. Reading past the end is allowed, so the parsers can look ahead without a length test.
  int at(size_t pos) const { return pos < text_.size() ? static_cast<uint8_t>(text_[pos]) : kEnd; }

 private:
  std::string_view text_;
};

bool is_digit(int ch) {
  return ch >= '0' && ch <= '9';
}
bool is_hex(int ch) {
  // kEnd is ruled out first, because the cast to char would turn it into an ordinary byte.
  return ch != kEnd && is_ascii_hex_digit(static_cast<char>(ch));
}

// Numbers above this are out of range for every IPv4 part; larger values are clamped to it so that
// long digit strings cannot overflow.
constexpr uint64_t kIpv4NumberCap = uint64_t{1} << 32;

struct Ipv4Number {
  uint64_t value;
  bool non_decimal;
};

// The IPv4 number parser: decimal, octal with a leading "0", hex with "0x".
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // Hex goes first, since "0x10" begins with '0' too. Octal needs a second character, so "0" alone
  // stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Just "0x" or "0X" arrives here with nothing left, and it counts as zero.
  if (input.empty()) return Ipv4Number{0, true};
  uint64_t value = 0;
  for (char ch : input) {
    unsigned digit = 0;
    if (radix == 16) {
      if (!is_ascii_hex_digit(ch)) return std::nullopt;
      digit = hex_value(ch);
    } else {
      if (ch < '0' || ch > '9') return std::nullopt;
      digit = static_cast<unsigned>(ch - '0');
      // An 8 or 9 after a leading zero makes the part invalid; "08" is not read as decimal 8.
      if (digit >= radix) return std::nullopt;
    }
    value = value * radix + digit;
    // From the cap, one more digit gives at most 2^32 * 16 + 15, well within 64 bits. A clamped
    // number is still refused, as no limit in parse_ipv4 is above 2^32.
    if (value > kIpv4NumberCap) value = kIpv4NumberCap;
  }
  return Ipv4Number{value, radix != 10};
}

// The last dot-separated label, ignoring one trailing empty label.
std::string_view last_label(std::string_view domain) {
  // One dot at most is dropped: "a.1." gives "1", but "a.1.." gives an empty label, which is no
  // number.
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const size_t dot = domain.rfind('.');
  return dot == std::string_view::npos ? domain : domain.substr(dot + 1);
}

// True when the domain's last label is a number, so that the whole must be an IPv4 address.
bool ends_in_number(std::string_view domain) {
  const std::string_view last = last_label(domain);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char ch : last) all_digits = all_digits && is_digit(ch);
  // The digit test is needed beside the parser: "09" is not valid octal, yet it has to count as a
  // number so that "a.09" fails as an IPv4 address instead of passing as a domain.
  return all_digits || parse_ipv4_number(last).has_value();
}

Result<uint32_t> parse_ipv4(std::string_view input) {
  // Five places: a fifth part is only allowed when it is the empty one after a trailing dot.
  std::array<std::string_view, 5> parts;
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = input.find('.', start);
    // Tested before the write, so that a sixth part, as in "1.2.3.4..", cannot run past the array.
    if (count == parts.size()) return failure("IPv4-too-many-parts: more than 4 parts");
    parts[count++] = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Drops the empty part after a trailing dot; an empty part elsewhere stays and fails below.
  // `count` remains at least 1, which the shift and the indexing rely on.
  if (parts[count - 1].empty() && count > 1) --count;
  if (count > 4) return failure("IPv4-too-many-parts: more than 4 parts");

  std::array<uint64_t, 4> numbers{};
  for (size_t i = 0; i < count; ++i) {
    const auto number = parse_ipv4_number(parts[i]);
    if (!number) return failure("IPv4-non-numeric-part: a part of the address is not a number");
    numbers[i] = number->value;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return failure("IPv4-out-of-range-part: a part exceeds 255");
  }
  // The last part fills all the bytes that the earlier ones leave: with four parts it must be
  // below 2^8, with two below 2^24, alone below 2^32. So "1.65536" is valid and means 1.1.0.0.
  const uint64_t limit = uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return failure("IPv4-out-of-range-part: the address is too big");
  uint64_t address = numbers[count - 1];
  // Part i goes into byte i from the top: "192.168.1" becomes (192 << 24) + (168 << 16) + 1, which
  // is 192.168.0.1.
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// Parses the dotted IPv4 tail of an IPv6 address into pieces[index] and pieces[index + 1].
Status parse_embedded_ipv4(const Cursor& in, size_t& pos, Ipv6Address& address, int& piece_index) {
  int numbers_seen = 0;
  while (in.at(pos) != kEnd) {
    // A dot must stand before every number but the first; after the fourth number, anything more
    // is an error.
    if (numbers_seen > 0) {
      if (in.at(pos) != '.' || numbers_seen >= 4) {
        return failure("IPv4-in-IPv6-invalid-code-point: bad IPv4 part in an IPv6 address");
      }
      ++pos;
    }
    if (!is_digit(in.at(pos))) {
      return failure("IPv4-in-IPv6-invalid-code-point: bad IPv4 part in an IPv6 address");
    }
    std::optional<int> part;
    while (is_digit(in.at(pos))) {
      const int digit = in.at(pos) - '0';
      if (!part) {
        part = digit;
      } else if (*part == 0) {
        // A part that is 0 and goes on had a leading zero: "0" passes, "00" and "01" do not. There
        // is no octal or hex here, unlike in parse_ipv4_number.
        return failure("IPv4-in-IPv6-invalid-code-point: leading zero in an IPv4 part");
      } else {
        part = *part * 10 + digit;
      }
      if (*part > 255) return failure("IPv4-in-IPv6-out-of-range-part: an IPv4 part exceeds 255");
      ++pos;
    }
    // Two numbers share one 16-bit piece, which starts at zero: for "192.168" it is first 192,
    // then 192 * 0x100 + 168 = 0xC0A8. The index moves on after the second and the fourth number.
    address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *part);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
  }
  if (numbers_seen != 4) return failure("IPv4-in-IPv6-too-few-parts: the IPv4 part is too short");
  return {};
}

Result<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  int piece_index = 0;
  // The index of the first piece after "::", or nothing while none has been seen.
  std::optional<int> compress;
  const Cursor in(input);
  size_t pos = 0;
  if (in.at(pos) == ':') {
    if (in.at(pos + 1) != ':') {
      return failure("IPv6-invalid-compression: the address begins with a single ':'");
    }
    pos += 2;
    // "::" stands for at least one zero piece, so the index steps over that piece.
    compress = ++piece_index;
  }
  while (in.at(pos) != kEnd) {
    if (piece_index == 8) return failure("IPv6-too-many-pieces: more than 8 pieces");
    // The ':' that follows a piece is consumed further down, so one found here is the second of a
    // "::".
    if (in.at(pos) == ':') {
      if (compress) return failure("IPv6-multiple-compression: more than one '::'");
      ++pos;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(in.at(pos))) {
      value = value * 0x10 + hex_value(static_cast<char>(in.at(pos)));
      ++pos;
      ++length;
    }
    if (in.at(pos) == '.') {
      if (length == 0) {
        return failure("IPv4-in-IPv6-invalid-code-point: bad IPv4 part in an IPv6 address");
      }
      // The dot shows that the digits just read as hex begin an IPv4 address, so they are read
      // again as decimal. That address fills two pieces, hence the limit of 6 on the index.
      pos -= static_cast<size_t>(length);
      if (piece_index > 6) {
        return failure("IPv4-in-IPv6-too-many-pieces: no room for the IPv4 part");
      }
      if (auto status = parse_embedded_ipv4(in, pos, address, piece_index); !status) {
        return failure(std::move(status).error());
      }
      break;
    }
    if (in.at(pos) == ':') {
      ++pos;
      // "1:" fails here, while "1::" passes, because its second ':' is still to come and is taken
      // at the top of the loop.
      if (in.at(pos) == kEnd) return failure("IPv6-invalid-code-point: the address ends with ':'");
    } else if (in.at(pos) != kEnd) {
      return failure("IPv6-invalid-code-point: unexpected code point in an IPv6 address");
    }
    address[piece_index++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // The pieces after "::" were stored right behind it and now trade places with the zeros at the
    // end, last piece first. "1::2:3" is stored as 1,0,2,3 with `compress` 2; two swaps move 3 to
    // index 7 and 2 to index 6.
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return failure("IPv6-too-few-pieces: fewer than 8 pieces and no '::'");
  }
  return address;
}

// The first piece of the longest run of two or more zero pieces (the first such run on a tie).
std::optional<int> compressed_piece_index(const Ipv6Address& address) {
  std::optional<int> longest_index;
  // Starting at 1 keeps a single zero piece from being compressed, and the strict comparisons keep
  // the first of two equal runs.
  int longest_size = 1;
  std::optional<int> found_index;
  int found_size = 0;
  for (int i = 0; i < 8; ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index) found_index = i;
      ++found_size;
    }
  }
  // A run that reaches the last piece has no non-zero piece after it to close it, so it is
  // compared here.
  if (found_size > longest_size) return found_index;
  return longest_index;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  const std::optional<int> compress = compressed_piece_index(address);
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The piece before has already written one ':', so one more completes the "::"; at index 0
      // both are needed. With six zeros between two ones the text grows as "1:", "1::", "1::1".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      // Leading zeros are left out, but the last digit is written whatever it is: 0x00a0 gives
      // "a0" and 0 gives "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Nothing is decoded here, and '%' is not among the forbidden characters, so percent sequences in
// the input pass the test. An empty input is no error but has a kind of its own.
Result<Host> parse_opaque_host(std::string_view input) {
  for (char ch : input) {
    if (is_forbidden_host_code_point(ch)) {
      return failure("host-invalid-code-point: the host holds a forbidden code point");
    }
  }
  Host host{input.empty() ? HostKind::empty : HostKind::opaque, {}};
  host.serialized.reserve(input.size());
  append_percent_encoded(host.serialized, input, EncodeSet::c0_control);
  return host;
}

}  // namespace

bool is_forbidden_host_code_point(char ch) {
  switch (ch) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char ch) {
  // Compared as an unsigned byte, since a signed char from 0x80 up would be negative and so count
  // as a control character.
  const auto byte = static_cast<uint8_t>(ch);
  return is_forbidden_host_code_point(ch) || byte <= 0x1F || ch == '%' || byte == 0x7F;
}

Result<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return failure("IPv6-unclosed: the IPv6 address lacks its closing ']'");
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return failure(std::move(address).error());
    return Host{HostKind::ipv6, serialize_ipv6(*address)};
  }
  // The bracket test above comes first, so an opaque host may be an IPv6 address too; it is never
  // tried as IPv4.
  if (is_opaque) return parse_opaque_host(input);

  std::string decoded_domain;
  // Views either the input or `decoded_domain`, which is declared outside the block so that it is
  // still alive when parse_domain reads it.
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    append_utf8_replacing_invalid(decoded_domain, percent_decode(input));
    domain = decoded_domain;
  }
  auto ascii_domain = parse_domain(domain, false);
  if (!ascii_domain) return failure(std::move(ascii_domain).error());
  if (ends_in_number(*ascii_domain)) {
    const auto address = parse_ipv4(*ascii_domain);
    if (!address) return failure(std::move(address).error());
    return Host{HostKind::ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::domain, std::move(*ascii_domain)};
}

}  // namespace platform::url_detail
