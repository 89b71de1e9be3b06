/*
 * Answers HTTP requests one at a time on a single background thread, closing each connection after
 * its response. The constructor binds the socket and makes the stop pipe before starting the
 * thread, which polls both. Posted results and request counts are shared with the test's threads
 * under one mutex, and a condition variable announces changes to them. The fixed responses are not
 * changed after construction, so the thread reads them without the lock.
 */
#include "tests/support/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace lumivale_test {

LoopbackHttpServer::LoopbackHttpServer(std::map<std::string, HttpResponse> responses)
    : responses_(std::move(responses)) {
  listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one; getsockname then writes the chosen port back into
  // `address`.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listener_.get() < 0 ||
      ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 16) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the test server cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  stop_read_ = UniqueFd(pipe_ends[0]);
  stop_write_ = UniqueFd(pipe_ends[1]);
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // The byte wakes the poll in serve(), which otherwise waits without limit. An answer in progress
  // is finished before the join returns.
  [[maybe_unused]] auto written = ::write(stop_write_.get(), "x", 1);
  thread_.join();
}

std::vector<std::string> LoopbackHttpServer::wait_for_results(std::size_t count,
                                                              std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  // Request counts notify the same variable, so the condition is checked again at each wake-up. On
  // timeout the caller gets fewer than `count` results.
  changed_.wait_for(lock, timeout, [&] { return results_.size() >= count; });
  return results_;
}

std::size_t LoopbackHttpServer::requests_for(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

void LoopbackHttpServer::serve() {
  for (;;) {
    pollfd watched[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) continue;
    // Stopping comes first, so connections still queued at that moment go unanswered.
    if (watched[1].revents) return;
    if (watched[0].revents & POLLIN) {
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() >= 0) answer(client.get());
    }
  }
}

namespace {

void send_all(int client, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client that has
    // hung up into an error here instead of a SIGPIPE that would end the test process.
    const auto n = ::send(client, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += std::size_t(n);
  }
}

std::string response(const HttpResponse& answer) {
  std::string text = "HTTP/1.1 " + std::to_string(answer.status) +
                     " Answer\r\nContent-Type: " + answer.content_type +
                     "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                     "\r\nAccess-Control-Allow-Origin: *\r\n";
  for (const auto& [name, value] : answer.headers) text += name + ": " + value + "\r\n";
  return text + "Connection: close\r\n\r\n" + answer.body;
}

}  // namespace

void LoopbackHttpServer::answer(int client) {
  std::string request;
  char chunk[4096];
  std::size_t header_end = std::string::npos;
  // A request can arrive in pieces, so reading goes on until the blank line that ends the headers;
  // the last read may already hold part of the body.
  while (header_end == std::string::npos) {
    const auto n = ::recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    request.append(chunk, std::size_t(n));
    header_end = request.find("\r\n\r\n");
  }
  std::size_t content_length = 0;
  if (const auto at = request.find("Content-Length: ");
      at != std::string::npos && at < header_end) {
    // The 16 skips "Content-Length: " itself, and stoul stops at the line's end. The check against
    // `header_end` keeps the same words in a body from counting.
    content_length = std::stoul(request.substr(at + 16));
  }
  // With headers ending at 100 and a length of 20, reading stops once 124 bytes are there, 4 of
  // them the blank line.
  while (request.size() < header_end + 4 + content_length) {
    const auto n = ::recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    request.append(chunk, std::size_t(n));
  }
  const auto method_end = request.find(' ');
  const auto path_end = request.find(' ', method_end + 1);
  const std::string method = request.substr(0, method_end);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4. A
  // query stays part of it, for the lookup as well as the count.
  const std::string path = request.substr(method_end + 1, path_end - method_end - 1);
  if (method == "POST" && path == "/result") {
    {
      std::lock_guard lock(mutex_);
      results_.push_back(request.substr(header_end + 4, content_length));
    }
    changed_.notify_all();
    send_all(client, response(HttpResponse(200, "text/plain", "ok")));
    return;
  }
  const auto found = responses_.find(path);
  send_all(client, response(method == "GET" && found != responses_.end()
                                ? found->second
                                : HttpResponse(404, "text/plain", "not found")));
  {
    std::lock_guard lock(mutex_);
    // Paths answered with 404 are counted too; posts to "/result" returned earlier and are not.
    ++requests_[path];
  }
  changed_.notify_all();
}

}  // namespace lumivale_test
