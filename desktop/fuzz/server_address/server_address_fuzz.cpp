// What a user may type as the server's address, through normalize_server_address. An accepted
// address is an http or https origin, and normalising it again, in either of its spellings, gives
// the same origin.

#include <string>

#include "fuzz/fuzz_support.h"
#include "server_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto server = normalize_server_address(text);
  if (!server) return 0;

  const std::string origin = origin_string(*server);
  const std::string what = "\"" + std::string(text) + "\" gives " + server->href();
  FUZZ_CHECK(server->scheme() == "http" || server->scheme() == "https", what);
  FUZZ_CHECK(server->has_host() && !server->hostname().empty(), what);
  FUZZ_CHECK(server->username().empty() && server->password().empty(), what);
  FUZZ_CHECK(server->pathname() == "/" && !server->has_query() && !server->has_fragment(), what);
  FUZZ_CHECK(server->href() == origin + "/", what);
  FUZZ_CHECK(!server->origin().opaque && server->origin().serialize() == origin, what);
  FUZZ_CHECK(!server->port() || server->port() != platform::default_port(server->scheme()), what);

  for (const std::string& spelling : {origin, server->href(), " " + origin + "/ "}) {
    const auto again = normalize_server_address(spelling);
    FUZZ_CHECK(again && again->href() == server->href(),
               what + ", but \"" + spelling + "\" gives " + (again ? again->href() : "nothing"));
  }
  return 0;
}
