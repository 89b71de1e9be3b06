/*
 * Fetches one HTTPS address into memory, blocking the calling thread until the transfer ends.
 * https_get sets up a curl handle and runs it; curl hands each block it receives to collect_body,
 * which appends it to the response through a BodySink on https_get's stack. Afterwards the sink's
 * flag and curl's result code decide between a response and one of the error texts. Each call has
 * its own handle, so calls share nothing but the one-time initialisation of curl.
 */
#include "platform/updater/internal/https_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace platform {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 5;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// Lent to curl as a raw pointer for one transfer; it does not own `body`, so both must outlive
// curl_easy_perform.
struct BodySink {
  std::vector<std::uint8_t>* body;
  std::size_t limit;
  bool over_limit = false;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  // A body of exactly `limit` bytes still passes: with a limit of 1000 and 900 held, a block of
  // 100 is kept, while one of 101 is dropped whole and ends the transfer.
  if (sink->body->size() + length > sink->limit) {
    sink->over_limit = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body->insert(sink->body->end(), data, data + length);
  return length;
}

// Threads may make their first request at the same time; call_once lets one run the global setup
// while the others wait for it.
void initialise_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Affects only the wording of the error; a code not listed here is reported as a network failure.
bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

// `detail` is the buffer given to curl as CURLOPT_ERRORBUFFER; it stays empty when curl has
// nothing to add.
std::string transfer_error(const HttpsRequest& request, CURLcode code, const char* detail) {
  const std::string kind = is_tls_failure(code) ? "TLS failure" : "network failure";
  std::string text = kind + " fetching " + request.url + ": " + curl_easy_strerror(code);
  if (detail[0] != '\0') text += std::string(" (") + detail + ")";
  return text;
}

std::string too_large(const HttpsRequest& request) {
  return "the answer from " + request.url + " is larger than " +
         std::to_string(request.max_body_bytes) + " bytes";
}

// curl refuses a body whose announced length passes the limit before it reads any of it.
std::string announced_too_large(const HttpsRequest& request) {
  return "the answer from " + request.url + " announces more than the " +
         std::to_string(request.max_body_bytes) + " bytes allowed";
}

void set_limits(CURL* handle, const HttpsRequest& request) {
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Covers redirects too, since they belong to the same transfer; the default of one minute
  // becomes 60000 here.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_time.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, request.stall_bytes_per_second);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_time.count()));
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(request.max_body_bytes));
}

}  // namespace

Result<HttpsResponse> https_get(const HttpsRequest& request) {
  initialise_curl();
  EasyHandle easy(curl_easy_init());
  if (!easy) return failure("could not start an HTTPS request");
  HeaderList headers(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  if (!headers) return failure("could not start an HTTPS request");

  HttpsResponse response;
  BodySink sink{&response.body, request.max_body_bytes};
  char detail[CURL_ERROR_SIZE] = {};
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects need their own restriction, or an https address could lead on to one without TLS.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file->c_str());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "lumivale-desktop-updater");
  set_limits(handle, request);
  // Other threads keep running while a request waits; curl must not use signals for timeouts.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);

  const CURLcode code = curl_easy_perform(handle);
  // Must come before the check of `code`: stopping in collect_body also makes curl return a write
  // error, which would read as a network failure.
  if (sink.over_limit) return failure(too_large(request));
  if (code == CURLE_FILESIZE_EXCEEDED) return failure(announced_too_large(request));
  if (code != CURLE_OK) return failure(transfer_error(request, code, detail));
  // A 404 arrives here as well, with its body, so callers must check the status themselves. After
  // redirects it is the status of the last answer.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace platform
