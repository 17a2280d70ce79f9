#pragma once
// A small threaded HTTP/1.1 server for tests, on 127.0.0.1 with an ephemeral port.
//
//   discovery::testing::FakeHttpServer server;
//   server.on("/search", FakeResponse::text(200, "<html>…</html>", "text/html"));
//   server.on("/slow", [](const FakeRequest& r) { FakeResponse x = FakeResponse::text(200, r.query);
//                                                 x.delay = std::chrono::milliseconds(300); return x; });
//   http_get(server.url("/search?q=a"));
//   EXPECT_EQ(server.requests().at(0).query, "q=a");
//
// Every connection gets one request and one answer ("Connection: close"). Responses can
// stream chunks from a generator (endless if it never returns nullopt), declare a
// Content-Length different from the body (a body cut short), wait before answering, never
// answer, stall half-way through the body, or drop the connection. stop() (and the destructor) wakes every waiting or blocked connection
// and joins all threads, so it never hangs.
//
// Dependency-free: POSIX sockets and std::thread.
#include <arpa/inet.h>
#include <stdlib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace discovery::testing {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as sent: "/search?q=a"
  std::string path;    // "/search"
  std::string query;   // "q=a" (without "?"), empty when absent
  std::string version; // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;    // read when the request declares a Content-Length

  // First header of that name (ASCII case-insensitive).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < key.size() && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(key[i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return value;
    }
    return std::nullopt;
  }
  [[nodiscard]] bool has_header(std::string_view name) const { return header(name).has_value(); }
};

struct FakeResponse {
  int status = 200;
  std::string reason;  // empty: a standard phrase for common codes, else "Status"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Content-Length to declare instead of body.size(); the body is still written as is
  // (the connection is then closed), so a short or long body can be simulated.
  std::optional<std::uint64_t> content_length;
  // Write no Content-Length and close after the body (read-until-close framing).
  bool close_delimited = false;

  // Streamed body: called with 0, 1, 2, … until it returns nullopt (never, for an
  // endless body). Sent with "Transfer-Encoding: chunked" unless content_length is set or
  // close_delimited, in which case the pieces are written raw. `body` is sent first.
  std::function<std::optional<std::string>(std::size_t index)> generator;
  std::chrono::milliseconds chunk_delay{0};  // pause before each generated chunk

  std::chrono::milliseconds delay{0};  // pause before anything is written
  bool hang = false;                   // read the request, then never answer
  bool drop = false;                   // read the request, then close without answering
  // Write the head and `body`, then send nothing more until the server stops or the
  // client goes away (a body that stalls half-way).
  bool stall_after_body = false;

  FakeResponse& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }

  static FakeResponse text(int status, std::string body, std::string content_type = "text/plain") {
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    if (!content_type.empty()) r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
  }
  static FakeResponse html(std::string body, int status = 200) {
    return text(status, std::move(body), "text/html; charset=utf-8");
  }
  static FakeResponse json(std::string body, int status = 200) {
    return text(status, std::move(body), "application/json");
  }
  static FakeResponse redirect(int status, std::string location) {
    FakeResponse r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }
  // A chunked body that never ends: `piece` repeated forever.
  static FakeResponse endless(std::string piece, int status = 200) {
    FakeResponse r;
    r.status = status;
    r.generator = [piece = std::move(piece)](std::size_t) -> std::optional<std::string> { return piece; };
    return r;
  }
  static FakeResponse hanging() {
    FakeResponse r;
    r.hang = true;
    return r;
  }
  // Head and the first part of a body that never continues.
  static FakeResponse stalled_body(int status, std::string first_part = {}) {
    FakeResponse r = text(status, std::move(first_part));
    r.content_length = r.body.size() + 1000;
    r.stall_after_body = true;
    return r;
  }
  // Head declaring `declared` bytes, then only `part`, then the connection closes.
  static FakeResponse cut_body(int status, std::string part, std::uint64_t declared) {
    FakeResponse r = text(status, std::move(part));
    r.content_length = declared;
    return r;
  }
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

// Direct clients honour the proxy variables; a test that talks to loopback calls this
// first so that a proxy configured on the host cannot come between.
inline void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

class FakeHttpServer {
 public:
  // Routes registered with on(); unknown paths get 404 "not found".
  FakeHttpServer() { start(); }
  // One handler for every request (routes registered with on() still win).
  explicit FakeHttpServer(FakeHandler handler) : fallback_(std::move(handler)) { start(); }
  ~FakeHttpServer() { stop(); }
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Exact path match (without the query).
  void on(const std::string& path, FakeHandler handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
  }
  void on(const std::string& path, FakeResponse response) {
    on(path, [response = std::move(response)](const FakeRequest&) { return response; });
  }
  void set_fallback(FakeHandler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // base_url() + path_and_query ("/x?y=1").
  [[nodiscard]] std::string url(std::string_view path_and_query = "/") const {
    return base_url() + std::string(path_and_query);
  }

  // Every request received so far, in arrival order (logged before its handler runs).
  [[nodiscard]] std::vector<FakeRequest> requests() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  [[nodiscard]] std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return log_.size();
  }
  // Requests whose path equals `path`.
  [[nodiscard]] std::size_t request_count(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : log_) n += r.path == path ? 1 : 0;
    return n;
  }
  void clear_requests() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }
  // Waits until at least `count` requests arrived; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return log_.size() >= count; });
  }
  // Connections accepted so far (including ones that never sent a complete request).
  [[nodiscard]] std::size_t connection_count() const { return connections_accepted_.load(); }
  // Hanging or stalled answers whose client closed the connection while waiting.
  [[nodiscard]] std::size_t abandoned_count() const { return clients_gone_.load(); }
  // Waits until abandoned_count() reaches `count`; false on time-out.
  bool wait_for_abandoned(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return clients_gone_.load() >= count; });
  }

  // Closes the listener, wakes waiting handlers, shuts down open connections and joins
  // every thread. Idempotent.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        if (!accept_thread_.joinable()) return;
      }
      stopping_ = true;
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    if (wake_pipe_[1] >= 0) {
      char byte = 1;
      [[maybe_unused]] auto n = ::write(wake_pipe_[1], &byte, 1);
    }
    if (accept_thread_.joinable()) accept_thread_.join();
    std::list<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& t : workers) {
      if (t.joinable()) t.join();
    }
    for (int* fd : {&listen_fd_, &wake_pipe_[0], &wake_pipe_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  static std::string_view standard_reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 201: return "Created";
      case 204: return "No Content";
      case 206: return "Partial Content";
      case 301: return "Moved Permanently";
      case 302: return "Found";
      case 303: return "See Other";
      case 304: return "Not Modified";
      case 307: return "Temporary Redirect";
      case 308: return "Permanent Redirect";
      case 400: return "Bad Request";
      case 401: return "Unauthorized";
      case 403: return "Forbidden";
      case 404: return "Not Found";
      case 418: return "I'm a teapot";
      case 429: return "Too Many Requests";
      case 500: return "Internal Server Error";
      case 502: return "Bad Gateway";
      case 503: return "Service Unavailable";
      case 504: return "Gateway Timeout";
      default: return "Status";
    }
  }

 private:
  void start() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("fake server: socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 128) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("fake server: bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("fake server: pipe failed");
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_accepted_.fetch_add(1);
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_fds_.insert(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Waits up to `limit` unless the server stops first; true when stopped.
  bool pause(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (limit.count() <= 0) return stopping_;
    return changed_.wait_for(lock, limit, [&] { return stopping_; });
  }
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  static std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
  }

  // Reads one request head (and a Content-Length body); nullopt on EOF or garbage.
  static std::optional<FakeRequest> read_request(int fd) {
    std::string data;
    char buffer[8192];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (data.size() > (1u << 20)) return std::nullopt;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    FakeRequest request;
    std::string_view head(data.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    request.version = std::string(line.substr(sp2 + 1));
    std::size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string_view::npos) end = head.size();
      std::string_view h = head.substr(pos, end - pos);
      std::size_t colon = h.find(':');
      if (colon != std::string_view::npos) {
        request.headers.emplace_back(std::string(h.substr(0, colon)), trim(h.substr(colon + 1)));
      }
      pos = end + 2;
    }
    std::string rest = data.substr(head_end + 4);
    if (auto length = request.header("Content-Length")) {
      std::size_t want = std::strtoull(length->c_str(), nullptr, 10);
      if (want > (64u << 20)) return std::nullopt;
      while (rest.size() < want) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.append(buffer, static_cast<std::size_t>(n));
      }
      rest.resize(std::min(rest.size(), want));
      request.body = std::move(rest);
    }
    return request;
  }

  void serve(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (auto request = read_request(fd)) {
      FakeHandler handler;
      {
        std::lock_guard lock(mutex_);
        log_.push_back(*request);
        auto it = routes_.find(request->path);
        if (it != routes_.end()) {
          handler = it->second;
        } else {
          handler = fallback_;
        }
      }
      changed_.notify_all();
      FakeResponse response = handler ? handler(*request) : FakeResponse::text(404, "not found");
      answer(fd, response);
    }
    std::lock_guard lock(mutex_);
    open_fds_.erase(fd);
    ::close(fd);
  }

  // Stays silent until the server stops or the client goes away.
  void wait_silently(int fd) {
    while (!pause(std::chrono::milliseconds(50))) {
      pollfd p{fd, POLLIN, 0};
      char byte;
      if (::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
        {
          std::lock_guard lock(mutex_);
          clients_gone_.fetch_add(1);
        }
        changed_.notify_all();
        return;
      }
    }
  }

  void answer(int fd, const FakeResponse& response) {
    if (response.hang) {
      wait_silently(fd);
      return;
    }
    if (pause(response.delay)) return;
    if (response.drop) return;

    const bool streamed = static_cast<bool>(response.generator);
    const bool chunked = streamed && !response.content_length && !response.close_delimited;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
    head += response.reason.empty() ? std::string(standard_reason(response.status)) : response.reason;
    head += "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (response.content_length) {
      head += "Content-Length: " + std::to_string(*response.content_length) + "\r\n";
    } else if (!response.close_delimited) {
      head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (!send_all(fd, head)) return;

    auto write_piece = [&](std::string_view piece) {
      if (piece.empty()) return true;
      if (!chunked) return send_all(fd, piece);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      return send_all(fd, size) && send_all(fd, piece) && send_all(fd, "\r\n");
    };
    if (!write_piece(response.body)) return;
    if (response.stall_after_body) {
      wait_silently(fd);
      return;
    }
    if (streamed) {
      for (std::size_t i = 0;; ++i) {
        if (pause(response.chunk_delay)) return;
        std::optional<std::string> piece = response.generator(i);
        if (!piece) break;
        if (!write_piece(*piece)) return;
      }
    }
    if (chunked) send_all(fd, "0\r\n\r\n");
    // Let the client read everything before the close (avoids a reset on unread input).
    ::shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    char sink[1024];
    for (int i = 0; i < 20 && ::poll(&p, 1, 50) > 0; ++i) {
      if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, FakeHandler> routes_;
  FakeHandler fallback_;
  std::vector<FakeRequest> log_;
  std::set<int> open_fds_;
  std::list<std::thread> workers_;
  std::thread accept_thread_;
  std::atomic<std::size_t> connections_accepted_{0};
  std::atomic<std::size_t> clients_gone_{0};
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  bool stopping_ = false;
};

}  // namespace discovery::testing
