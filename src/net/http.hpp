#pragma once
// HTTP client on libcurl. A client is a cheap handle (shared settings); requests are
// blocking and bounded by the client's whole-request time-out and the request's token,
// which also bound the later reading of the body.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/url.hpp"
#include "net/cancel.hpp"

namespace discovery::net {

using Headers = std::vector<std::pair<std::string, std::string>>;
inline constexpr std::size_t kNoBodyLimit = std::numeric_limits<std::size_t>::max();

struct ClientConfig {
  std::string user_agent;
  std::chrono::milliseconds timeout{15000};  // whole request, redirects included
  // "socks5h://127.0.0.1:9050" and the like. When set, the proxy environment
  // variables are ignored; when absent they are honoured (with NO_PROXY).
  std::optional<std::string> proxy;
  // Send Accept-Encoding and hand back decoded bodies (gzip, deflate). Off by default:
  // shared clients send no Accept-Encoding at all.
  bool decode_content = false;
  int max_redirects = 10;
};

struct Request {
  std::string url;
  Headers headers;  // extra request headers; a "User-Agent" here replaces the client's
  // Query parameters, form-encoded and appended to url in this order.
  std::vector<std::pair<std::string, std::string>> query;
  // Reading stops once the body would pass this many bytes (or the declared length
  // is larger); the response then has body_exceeded set and a partial body.
  std::size_t body_limit = kNoBodyLimit;
  // Called with every redirect target, whatever its scheme, before anything is done with
  // it; its error ends the request.
  std::function<Result<void>(const Url&)> vet_redirect;
  // Called with the numeric address (no port) of every connection made to the target
  // itself (never a proxy's); its error ends the request before anything is sent.
  std::function<Result<void>(const std::string& address)> vet_connect;
  CancelToken cancel;  // abandons the request, and later the reading of its body
};

struct Transfer;  // a request still on the wire (http.cpp)

// What get() hands back as soon as the head of the answer is complete: status and headers
// first, the body only when someone reads it (read_body, read_response_text_limited), so
// that an error status is known without waiting for a body that may stall or break off.
// Dropping a response abandons its transfer and closes the connection.
struct Response {
  int status = 0;
  std::string url;  // final URL after redirects
  Headers headers;  // names lower-cased, last response only
  // As declared by the server; absent when the client decoded a compressed body, whose
  // declared length is not the length of the bytes handed back.
  std::optional<std::uint64_t> content_length;
  std::string body;  // the bytes read so far: all of them once read_body() succeeded
  bool body_exceeded = false;
  std::unique_ptr<Transfer> transfer;  // the rest of the body; empty once it was read

  Response();
  ~Response();
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;

  [[nodiscard]] bool success() const { return status >= 200 && status <= 299; }
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;

  // Reads the rest of the body into `body`, stopping once it would pass `limit` bytes (or
  // the request's own body_limit): body_exceeded is then set and the rest is never read.
  // A transfer that breaks off, times out (the client's whole-request time-out, or
  // `deadline`) or is cancelled is the error "error reading response body from url (…)".
  // Either way the transfer is over afterwards; reading again changes nothing.
  Result<void> read_body(std::size_t limit = kNoBodyLimit, Clock::time_point deadline = Clock::time_point::max());
};

class HttpClient {
 public:
  // Fails when the settings cannot be applied (for example an unusable proxy address).
  static Result<HttpClient> create(ClientConfig config);

  [[nodiscard]] Result<Response> get(const Request& request) const;
  [[nodiscard]] const ClientConfig& config() const;

 private:
  struct Impl;
  explicit HttpClient(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// The proxy a request to `url` would use: the client's own, else the one the environment
// names for the URL's scheme (http_proxy / HTTP_PROXY, https_proxy / HTTPS_PROXY, then
// all_proxy / ALL_PROXY, lower-case first; HTTP_PROXY is ignored when REQUEST_METHOD is
// set) unless no_proxy / NO_PROXY exempts the host. Nothing when the request goes direct.
std::optional<std::string> effective_proxy(const ClientConfig& config, const Url& url);

// Standard reason phrase of a status code ("Not Found"); empty when unknown.
std::string_view reason_phrase(int status);
// "404 Not Found": the three-digit code and the standard reason phrase.
std::string status_text(int status);

// The body's bytes as they came, refused as read_response_text_limited refuses them. The
// response keeps its status and headers.
Result<std::string> read_response_bytes_limited(Response& response, std::size_t limit,
                                                Clock::time_point deadline = Clock::time_point::max());

// The body's first `limit` bytes: a longer body, declared or not, is read no further than
// that and `cut` is set. Only a body refused on its declared length before any of it came
// (longer than the request's own body_limit) is the error "Response exceeded …".
struct BodyPrefix {
  std::string bytes;
  bool cut = false;
};
Result<BodyPrefix> read_response_prefix(Response& response, std::size_t limit,
                                        Clock::time_point deadline = Clock::time_point::max());

// The bounded way every scraped or fetched page is read: refuses a declared or actual
// body over `limit` bytes with "Response exceeded <limit> byte limit", and returns the
// body as UTF-8 decoded from the character set it declares (common/charset.hpp), invalid
// sequences replaced by U+FFFD.
Result<std::string> read_response_text_limited(Response&& response, std::size_t limit);
// The same, giving up on a body that has not arrived by `deadline` (a read error).
Result<std::string> read_response_text_limited(Response&& response, std::size_t limit, Clock::time_point deadline);

inline constexpr std::size_t kPageBodyLimit = 1'500'000;

// The usual way a page or API answer is read: sends the request with its body_limit set to
// the page limit and reads the body through the bounded reader. A status outside 200..299
// fails with "<failure_prefix>: HTTP <status>", e.g. "brave-html provider failed: HTTP 404 Not Found".
Result<std::string> fetch_page_text(const HttpClient& client, Request request, std::string_view failure_prefix);

// One request as a provider sends it: the settings of the client it builds for the call,
// and the request. Searches and the live probe both send it, so the probe tries exactly
// what a search sends.
struct PreparedRequest {
  ClientConfig client;
  Request request;
};
// Sends a prepared request with a client of its own under `cancel` and reads the page
// as fetch_page_text does.
Result<std::string> fetch_prepared(PreparedRequest prepared, const CancelToken& cancel,
                                   std::string_view failure_prefix);

}  // namespace discovery::net
