// HTTP client on libcurl: one easy handle per request, driven through its own multi
// handle so that get() can hand the answer over once its head is complete and leave the
// body on the wire until someone reads it; our own redirect loop (so every hop can be
// vetted before it is requested), an explicit proxy decision per request (so the
// connect-time check knows whether the socket goes to the target or to a proxy), and a
// body reader that stops as soon as the caller's limit would be passed.
#include "net/http.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
// Calls go through the table below; the compile-time option checks need the direct symbols.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stop_token>

#include "common/charset.hpp"
#include "common/text.hpp"

namespace discovery::net {

struct HttpClient::Impl {
  ClientConfig config;
};

namespace {

// libcurl and the TLS, Kerberos and compression libraries it pulls in cost more to load
// than everything else a command does before its first request, and many commands never
// make one (manifest, search-status, every tool server start). So libcurl is loaded on
// the first request, with its global set-up, and called through this table.
struct CurlLibrary {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
  CURLMcode (*multi_wakeup)(CURLM*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  const char* (*multi_strerror)(CURLMcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  std::string load_error;  // empty when loaded
};

template <class F>
bool load_symbol(void* library, const char* name, F& target) {
  target = reinterpret_cast<F>(::dlsym(library, name));
  return target != nullptr;
}

const CurlLibrary& curl() {
  static const CurlLibrary library = [] {
    CurlLibrary lib;
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      lib.load_error = std::string("cannot load libcurl: ") + (why ? why : "unknown error");
      return lib;
    }
    const bool complete = load_symbol(handle, "curl_global_init", lib.global_init) &&
                          load_symbol(handle, "curl_easy_init", lib.easy_init) &&
                          load_symbol(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
                          load_symbol(handle, "curl_easy_reset", lib.easy_reset) &&
                          load_symbol(handle, "curl_easy_setopt", lib.easy_setopt) &&
                          load_symbol(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
                          load_symbol(handle, "curl_easy_strerror", lib.easy_strerror) &&
                          load_symbol(handle, "curl_multi_init", lib.multi_init) &&
                          load_symbol(handle, "curl_multi_cleanup", lib.multi_cleanup) &&
                          load_symbol(handle, "curl_multi_add_handle", lib.multi_add_handle) &&
                          load_symbol(handle, "curl_multi_remove_handle", lib.multi_remove_handle) &&
                          load_symbol(handle, "curl_multi_perform", lib.multi_perform) &&
                          load_symbol(handle, "curl_multi_poll", lib.multi_poll) &&
                          load_symbol(handle, "curl_multi_wakeup", lib.multi_wakeup) &&
                          load_symbol(handle, "curl_multi_info_read", lib.multi_info_read) &&
                          load_symbol(handle, "curl_multi_strerror", lib.multi_strerror) &&
                          load_symbol(handle, "curl_slist_append", lib.slist_append) &&
                          load_symbol(handle, "curl_slist_free_all", lib.slist_free_all);
    if (!complete) {
      lib.load_error = "cannot load libcurl: missing symbols";
      return lib;
    }
    if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) lib.load_error = "libcurl global initialisation failed";
    return lib;
  }();
  return library;
}

constexpr std::string_view kTimedOut = "operation timed out";
constexpr std::string_view kCancelled = "operation cancelled";

bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string lower(std::string_view text) { return to_lower_ascii(text); }

std::string getenv_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(trim_ascii(value)) : std::string();
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  text = trim_ascii(text);
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// ---- proxy environment -------------------------------------------------------------

struct IpAddress {
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> bytes{};
};

std::optional<IpAddress> parse_ip(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  std::string s(text);
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    return ip;
  }
  return std::nullopt;
}

bool prefix_matches(const IpAddress& a, const IpAddress& b, unsigned bits) {
  for (unsigned i = 0; bits > 0; ++i) {
    unsigned take = std::min(bits, 8u);
    unsigned char mask = static_cast<unsigned char>(0xFF00u >> take);
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

// One NO_PROXY entry: "*", a domain (matching itself and its subdomains, a leading "."
// or "*." allowed), an IP address, or an IP network in CIDR form.
bool no_proxy_entry_matches(std::string_view host, std::string_view entry) {
  if (entry == "*") return true;
  const std::optional<IpAddress> host_ip = parse_ip(host);
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    auto network = parse_ip(entry.substr(0, slash));
    auto bits = parse_length(entry.substr(slash + 1));
    if (!network || !bits || !host_ip || host_ip->family != network->family) return false;
    const unsigned max_bits = network->family == AF_INET ? 32 : 128;
    if (*bits > max_bits) return false;
    return prefix_matches(*host_ip, *network, static_cast<unsigned>(*bits));
  }
  if (auto entry_ip = parse_ip(entry)) {
    return host_ip && host_ip->family == entry_ip->family && host_ip->bytes == entry_ip->bytes;
  }
  // A port suffix on a domain entry ("example.com:8080") is ignored.
  if (auto colon = entry.rfind(':'); colon != std::string_view::npos) entry = entry.substr(0, colon);
  if (entry.starts_with("*.")) entry.remove_prefix(2);
  while (entry.starts_with('.')) entry.remove_prefix(1);
  while (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.empty() || host_ip) return false;
  std::string_view h = host;
  while (h.ends_with('.')) h.remove_suffix(1);
  if (h == entry) return true;
  return h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.';
}

bool no_proxy_matches(std::string_view host, std::string_view list) {
  const std::string host_lower = lower(host);
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t end = list.find_first_of(", ", pos);
    if (end == std::string_view::npos) end = list.size();
    std::string entry = lower(trim_ascii(list.substr(pos, end - pos)));
    if (!entry.empty() && no_proxy_entry_matches(host_lower, entry)) return true;
    pos = end + 1;
  }
  return false;
}

// ---- helpers ---------------------------------------------------------------------------

struct EasyDeleter {
  void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl().multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};

// The cause goes into the message itself as well: a tool result shows only the message,
// and "error sending request for url (…)" alone does not say what to fix.
Error send_error(const std::string& url, std::string cause) {
  std::string message = "error sending request for url (" + url + "): " + cause;
  return Error(std::move(message), {std::move(cause)});
}
Error body_error(const std::string& url, std::string cause) {
  std::string message = "error reading response body from url (" + url + "): " + cause;
  return Error(std::move(message), {std::move(cause)});
}

// "15 s", "0.4 s": how long a request was given, as its time-out message says it.
std::string seconds_text(std::chrono::milliseconds span) {
  const auto ms = span.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms % 1000));
    text += fraction;
    while (text.back() == '0') text.pop_back();
  }
  return text + " s";
}

// What a SOCKS proxy said when it would not reach the target, by its reply code.
std::string proxy_refusal(long reply, const std::string& detail) {
  switch (reply) {
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE: return "general failure";
    case CURLPX_REPLY_NOT_ALLOWED: return "not allowed by its rules";
    case CURLPX_REPLY_NETWORK_UNREACHABLE: return "network unreachable";
    case CURLPX_REPLY_HOST_UNREACHABLE: return "host unreachable";
    case CURLPX_REPLY_CONNECTION_REFUSED: return "connection refused by the target";
    case CURLPX_REPLY_TTL_EXPIRED: return "TTL expired";
    default: return detail;
  }
}

// A proxy as a cause names it: its address without the credentials it may carry, which
// have no place in a message a tool result shows.
std::string proxy_shown(const std::string& proxy) {
  const auto at = proxy.rfind('@');
  if (at == std::string::npos) return proxy;
  const auto scheme_end = proxy.find("://");
  const std::string scheme = scheme_end != std::string::npos && scheme_end < at ? proxy.substr(0, scheme_end + 3) : "";
  return scheme + proxy.substr(at + 1);
}

// A failed connection by its reason: the system's words, lower-cased as the other causes are.
std::string connect_failure(long os_errno, const std::string& detail) {
  if (os_errno == ECONNREFUSED) return "connection refused";
  if (os_errno == 0) return detail;
  std::string reason = std::strerror(static_cast<int>(os_errno));
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equals_ignore_ascii_case(h.first, name); });
}

bool valid_header(const std::pair<std::string, std::string>& h) {
  auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !h.first.empty() && h.first.find(':') == std::string::npos &&
         std::none_of(h.first.begin(), h.first.end(), bad) &&
         std::none_of(h.second.begin(), h.second.end(), bad);
}

std::optional<Error> validate_proxy(const std::string& proxy) {
  UrlParseResult parsed = parse_url(proxy);
  if (!parsed.url) return Error("invalid proxy address '" + proxy + "'", {parsed.error});
  static constexpr std::array<std::string_view, 6> kSchemes = {"http",   "https",  "socks4",
                                                               "socks4a", "socks5", "socks5h"};
  if (std::find(kSchemes.begin(), kSchemes.end(), parsed.url->scheme) == kSchemes.end()) {
    return Error("invalid proxy address '" + proxy + "'", {"unsupported proxy scheme"});
  }
  if (!parsed.url->host || parsed.url->host->empty()) {
    return Error("invalid proxy address '" + proxy + "'", {"missing proxy host"});
  }
  return std::nullopt;
}

// The longest single wait on the sockets; libcurl's own timers shorten it, and
// cancellation wakes it at once.
constexpr int kPollSliceMs = 1000;

// The most of a declared body length reserved before its bytes arrive (a body without a
// limit may declare anything); longer bodies grow as they come.
constexpr std::size_t kMaxBodyReserve = 16 * 1024 * 1024;

}  // namespace

// ---- one transfer ----------------------------------------------------------------------

// One request on the wire, driven through a multi handle by whoever waits for it: first
// by get() until the head of the answer is complete, then by the body reader. Nothing
// moves while nobody drives it, and destroying it abandons the transfer.
struct Transfer {
  // What the request asked for, copied: the response outlives the Request.
  std::size_t body_limit = kNoBodyLimit;
  CancelToken cancel;
  std::function<Result<void>(const std::string& address)> vet_connect;
  bool decode = false;

  // In this order, so that the easy handle goes before the header list it points to, and
  // the multi handle last.
  std::unique_ptr<CURLM, MultiDeleter> multi;
  std::unique_ptr<curl_slist, ListDeleter> header_list;
  std::unique_ptr<CURL, EasyDeleter> easy;
  bool attached = false;  // easy is in multi
  char error_text[CURL_ERROR_SIZE] = {};

  std::chrono::milliseconds timeout{};  // the whole request's, which a time-out names

  // The current hop, reset before each.
  std::string url;
  std::string host;                  // named when it does not resolve
  std::optional<std::string> proxy;  // named when it cannot be reached
  bool vet = false;  // vet_connect applies (no proxy in between)
  int status = 0;
  Headers headers;
  bool final_head = false;  // the head of a non-1xx response was read completely
  std::optional<std::uint64_t> content_length;
  std::string body;
  bool redirect = false;       // a redirect response: its body is not read
  bool body_exceeded = false;  // stopped at the body limit
  std::optional<Error> vet_error;
  bool callback_failed = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { detach(); }

  void detach() {
    if (attached) curl().multi_remove_handle(multi.get(), easy.get());
    attached = false;
  }

  void reset_hop(std::string hop_url, bool vet_hop) {
    detach();
    url = std::move(hop_url);
    vet = vet_hop;
    status = 0;
    headers.clear();
    final_head = false;
    content_length.reset();
    body.clear();
    redirect = false;
    body_exceeded = false;
    vet_error.reset();
    callback_failed = false;
    done = false;
    result = CURLE_OK;
    error_text[0] = '\0';
  }

  // Whether the transfer ended only because a callback chose to stop reading.
  [[nodiscard]] bool stopped_on_purpose() const {
    return result == CURLE_WRITE_ERROR && !callback_failed && final_head && (redirect || body_exceeded);
  }

  // Why the transfer failed, in words that say what to look at: the time-out, the refused
  // connection, the name that did not resolve, the TLS handshake, the proxy.
  [[nodiscard]] std::string failure_cause() const {
    const std::string detail = error_text[0] != '\0' ? error_text : curl().easy_strerror(result);
    switch (result) {
      case CURLE_OPERATION_TIMEDOUT:
        return "timed out after " + seconds_text(timeout);
      case CURLE_COULDNT_RESOLVE_HOST:
        return "could not resolve host " + host;
      case CURLE_COULDNT_RESOLVE_PROXY:
        return "could not resolve proxy " + proxy_shown(proxy.value_or(""));
      case CURLE_COULDNT_CONNECT: {
        long os_errno = 0;
        curl().easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &os_errno);
        const std::string reason = connect_failure(os_errno, detail);
        return proxy ? "could not connect to proxy " + proxy_shown(*proxy) + ": " + reason : reason;
      }
      case CURLE_PROXY: {
        long reply = CURLPX_OK;
        curl().easy_getinfo(easy.get(), CURLINFO_PROXY_ERROR, &reply);
        return "proxy refused the connection: " + proxy_refusal(reply, detail);
      }
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
        return "TLS handshake failed: " + detail;
      default:
        return detail;
    }
  }

  enum class Drive { Enough, Ended, Cancelled, Expired };

  // Moves the transfer on until `enough()` holds, it ends, `deadline` passes or the
  // token is cancelled (which wakes the wait at once).
  template <class Enough>
  Drive drive(Enough enough, Clock::time_point deadline) {
    CURLM* m = multi.get();
    std::stop_callback wake(cancel.stop_token(), [m] { curl().multi_wakeup(m); });
    for (;;) {
      if (cancel.cancelled()) return Drive::Cancelled;
      int running = 0;
      CURLMcode code = curl().multi_perform(m, &running);
      int queued = 0;
      while (CURLMsg* message = curl().multi_info_read(m, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
          done = true;
          result = message->data.result;
        }
      }
      if (enough()) return Drive::Enough;
      if (!done && code == CURLM_OK && running == 0) {
        done = true;  // gone without a word; cannot happen with a sane libcurl
        result = CURLE_RECV_ERROR;
      }
      if (!done && code == CURLM_OK) {
        const auto now = Clock::now();
        if (now >= deadline) return Drive::Expired;
        int slice = kPollSliceMs;
        if (deadline - now < std::chrono::milliseconds(kPollSliceMs)) {
          slice = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        }
        code = curl().multi_poll(m, nullptr, 0, slice, nullptr);
      }
      if (code != CURLM_OK && !done) {
        done = true;
        result = CURLE_RECV_ERROR;
        std::snprintf(error_text, sizeof error_text, "%s", curl().multi_strerror(code));
      }
      if (done) return enough() ? Drive::Enough : Drive::Ended;
    }
  }

  // The head of a final (non-redirect) answer is complete: the caller may look at it.
  [[nodiscard]] bool answer_head_ready() const { return final_head && !redirect && !body_exceeded; }

  // Reads the rest of the body into `body`, stopping past `limit` bytes.
  Result<void> read_rest(std::size_t limit, Clock::time_point deadline) {
    body_limit = std::min(body_limit, limit);
    if (body.size() > body_limit) {
      body_exceeded = true;  // it arrived before anybody asked for a smaller limit
      return {};
    }
    if (!done) {
      switch (drive([] { return false; }, deadline)) {
        case Drive::Cancelled: return std::unexpected(body_error(url, std::string(kCancelled)));
        case Drive::Expired: return std::unexpected(body_error(url, std::string(kTimedOut)));
        case Drive::Enough:
        case Drive::Ended: break;
      }
    }
    if (result != CURLE_OK && !stopped_on_purpose()) return std::unexpected(body_error(url, failure_cause()));
    return {};
  }
};

namespace {

// ---- libcurl callbacks -----------------------------------------------------------------

void finish_head(Transfer& t) {
  if (t.status >= 100 && t.status < 200) return;  // an interim response; the real one follows
  t.final_head = true;
  for (const auto& [name, value] : t.headers) {
    if (name == "content-length") t.content_length = parse_length(value);
  }
  if (t.decode) {
    // Decoded bodies are not the declared length; the limit applies to decoded bytes.
    for (const auto& [name, value] : t.headers) {
      if (name == "content-encoding" && !equals_ignore_ascii_case(trim_ascii(value), "identity")) {
        t.content_length.reset();
      }
    }
  }
  bool has_location = false;
  for (const auto& [name, value] : t.headers) has_location = has_location || name == "location";
  t.redirect = is_followed_redirect(t.status) && has_location;
  if (!t.redirect && t.content_length && *t.content_length > t.body_limit) {
    t.body_exceeded = true;
  }
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  std::string_view line(data, total);
  try {
    if (line.starts_with("HTTP/")) {
      t.status = 0;
      t.headers.clear();
      t.final_head = false;
      t.content_length.reset();
      std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        int code = 0;
        std::size_t i = space + 1;
        for (int digits = 0; digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '9'; ++digits, ++i) {
          code = code * 10 + (line[i] - '0');
        }
        t.status = code;
      }
      return total;
    }
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
    if (content.empty()) {
      finish_head(t);
      // Nothing of a redirect's body or of an oversized declared body is read.
      return (t.final_head && (t.redirect || t.body_exceeded)) ? 0 : total;
    }
    if ((content.front() == ' ' || content.front() == '\t') && !t.headers.empty()) {
      t.headers.back().second += ' ';
      t.headers.back().second += trim_ascii(content);
      return total;
    }
    std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) return total;
    t.headers.emplace_back(lower(trim_ascii(content.substr(0, colon))),
                           std::string(trim_ascii(content.substr(colon + 1))));
    return total;
  } catch (...) {
    t.callback_failed = true;
    return 0;
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  if (t.redirect) return 0;
  const std::size_t limit = t.body_limit;
  if (t.body.size() > limit || total > limit - t.body.size()) {
    // The bytes up to the limit are kept: a reader of the body's first part reads exactly
    // that many, not whatever the last whole piece of the network left.
    if (t.body.size() < limit) {
      try {
        t.body.append(data, limit - t.body.size());
      } catch (...) {
        t.callback_failed = true;
      }
    }
    t.body_exceeded = true;
    return 0;
  }
  try {
    // A declared length within the limit is taken at once: grown by doubling, a page of
    // 1.5 MB would be copied a dozen times and touch twice its size in fresh pages.
    if (t.body.empty() && t.content_length && *t.content_length <= std::min(limit, kMaxBodyReserve)) {
      t.body.reserve(static_cast<std::size_t>(*t.content_length));
    }
    t.body.append(data, total);
  } catch (...) {
    t.callback_failed = true;
    return 0;
  }
  return total;
}

curl_socket_t on_open_socket(void* user, curlsocktype purpose, struct curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && t.vet && t.vet_connect) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address->family == AF_INET) {
      raw = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
    } else if (address->family == AF_INET6) {
      raw = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
    }
    if (raw == nullptr || inet_ntop(address->family, raw, text, sizeof text) == nullptr) {
      if (!t.vet_error) t.vet_error = Error("refusing a connection to a non-IP address");
      return CURL_SOCKET_BAD;
    }
    try {
      auto verdict = t.vet_connect(text);
      if (!verdict) {
        if (!t.vet_error) t.vet_error = verdict.error();
        return CURL_SOCKET_BAD;
      }
    } catch (...) {
      if (!t.vet_error) t.vet_error = Error("connection check failed");
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}


// Starts one hop on the transfer's handles: options, headers, callbacks.
void start_hop(Transfer& t, const ClientConfig& config, const Headers& headers, const std::optional<std::string>& proxy,
               std::chrono::milliseconds remaining) {
  CURL* h = t.easy.get();
  curl().easy_reset(h);
  t.header_list.reset();
  auto add = [&](const std::string& line) {
    curl_slist* next = curl().slist_append(t.header_list.get(), line.c_str());
    if (next != nullptr) {
      (void)t.header_list.release();
      t.header_list.reset(next);
    }
  };
  // curl adds "Accept: */*" on its own; the module sends only what it chose.
  if (!has_header(headers, "accept")) add("Accept:");
  for (const auto& [name, value] : headers) add(value.empty() ? name + ";" : name + ": " + value);

  curl().easy_setopt(h, CURLOPT_URL, t.url.c_str());
  curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl().easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  curl().easy_setopt(h, CURLOPT_ERRORBUFFER, t.error_text);
  if (!has_header(headers, "user-agent")) curl().easy_setopt(h, CURLOPT_USERAGENT, config.user_agent.c_str());
  curl().easy_setopt(h, CURLOPT_HTTPHEADER, t.header_list.get());
  // The two codings every server and limiter knows (SearXNG's refuses a client that
  // names neither); libcurl's own list would add the newer ones it was built with.
  if (config.decode_content) curl().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl().easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl().easy_setopt(h, CURLOPT_NOPROXY, "");  // NO_PROXY was applied above
  curl().easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl().easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl().easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl().easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl().easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
}

}  // namespace

// The proxy that a request to `url` goes through: the client's own proxy, else the one
// the environment names for the URL's scheme unless NO_PROXY exempts the host. Upper-case
// HTTP_PROXY is ignored under CGI (REQUEST_METHOD set), where a client-supplied "Proxy:"
// header would otherwise become the proxy.
std::optional<std::string> effective_proxy(const ClientConfig& config, const Url& url) {
  if (config.proxy) return *config.proxy;
  std::string proxy;
  if (url.scheme == "http") {
    proxy = getenv_text("http_proxy");
    if (proxy.empty() && std::getenv("REQUEST_METHOD") == nullptr) proxy = getenv_text("HTTP_PROXY");
  } else if (url.scheme == "https") {
    proxy = getenv_text("https_proxy");
    if (proxy.empty()) proxy = getenv_text("HTTPS_PROXY");
  }
  if (proxy.empty()) proxy = getenv_text("all_proxy");
  if (proxy.empty()) proxy = getenv_text("ALL_PROXY");
  if (proxy.empty()) return std::nullopt;
  std::string no_proxy = getenv_text("no_proxy");
  if (no_proxy.empty()) no_proxy = getenv_text("NO_PROXY");
  if (!no_proxy.empty() && no_proxy_matches(url.hostname_for_lookup(), no_proxy)) return std::nullopt;
  return proxy;
}

Response::Response() = default;
Response::~Response() = default;
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

Result<void> Response::read_body(std::size_t limit, Clock::time_point deadline) {
  if (!transfer) return {};
  // Whatever happens, the transfer is over once this returns; dropping it closes the connection.
  std::unique_ptr<Transfer> t = std::move(transfer);
  auto read = t->read_rest(limit, deadline);
  body = std::move(t->body);
  body_exceeded = body_exceeded || t->body_exceeded;
  return read;
}

Result<HttpClient> HttpClient::create(ClientConfig config) {
  if (config.proxy) {
    if (auto problem = validate_proxy(*config.proxy)) return std::unexpected(*problem);
  }
  if (config.max_redirects < 0) config.max_redirects = 0;
  auto impl = std::make_shared<Impl>();
  impl->config = std::move(config);
  return HttpClient(std::move(impl));
}

const ClientConfig& HttpClient::config() const { return impl_->config; }

Result<Response> HttpClient::get(const Request& request) const {
  const ClientConfig& config = impl_->config;
  const auto deadline = Clock::now() + config.timeout;

  UrlParseResult parsed = parse_url(request.url);
  if (!parsed.url) return std::unexpected(Error("invalid URL '" + request.url + "'", {parsed.error}));
  Url url = std::move(*parsed.url);
  if (!is_http_scheme(url.scheme)) {
    return std::unexpected(send_error(request.url, "URL scheme is not allowed"));
  }
  if (!request.query.empty()) {
    std::string query = url.query.value_or("");
    for (const auto& [key, value] : request.query) {
      if (!query.empty()) query += '&';
      query += url_encode(key);
      query += '=';
      query += url_encode(value);
    }
    url.query = std::move(query);
  }
  Headers headers;
  for (const auto& h : request.headers) {
    if (!valid_header(h)) return std::unexpected(Error("invalid request header '" + h.first + "'"));
    headers.push_back(h);
  }

  if (!curl().load_error.empty()) return std::unexpected(send_error(url.href(), curl().load_error));
  auto t = std::make_unique<Transfer>();
  t->body_limit = request.body_limit;
  t->cancel = request.cancel;
  t->vet_connect = request.vet_connect;
  t->decode = config.decode_content;
  t->timeout = config.timeout;
  t->multi.reset(curl().multi_init());
  t->easy.reset(curl().easy_init());
  if (!t->multi || !t->easy) return std::unexpected(send_error(url.href(), "could not create a transfer handle"));

  for (int redirects = 0;;) {
    const std::string href = url.href_without_fragment();
    if (request.cancel.cancelled()) return std::unexpected(send_error(href, std::string(kCancelled)));
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      return std::unexpected(send_error(href, "timed out after " + seconds_text(config.timeout)));
    }

    const std::optional<std::string> proxy = effective_proxy(config, url);
    t->reset_hop(href, !proxy.has_value());
    t->host = url.hostname_for_lookup();
    t->proxy = proxy;
    start_hop(*t, config, headers, proxy, remaining);
    if (curl().multi_add_handle(t->multi.get(), t->easy.get()) != CURLM_OK) {
      return std::unexpected(send_error(href, "could not start the transfer"));
    }
    t->attached = true;

    // Only until the head of the answer is complete: the body is read by whoever wants it.
    const auto driven = t->drive([&] { return t->answer_head_ready(); }, Clock::time_point::max());
    if (driven == Transfer::Drive::Cancelled) return std::unexpected(send_error(href, std::string(kCancelled)));

    if (driven != Transfer::Drive::Enough && t->result != CURLE_OK && !t->stopped_on_purpose()) {
      if (t->vet_error) return std::unexpected(*t->vet_error);
      return std::unexpected(send_error(href, t->failure_cause()));
    }

    if (t->redirect) {
      std::string location;
      for (const auto& [name, value] : t->headers) {
        if (name == "location") {
          location = value;
          break;
        }
      }
      UrlParseResult next = parse_url(location, &url);
      if (next.url) {
        const bool followable = is_http_scheme(next.url->scheme);
        if (followable && redirects >= config.max_redirects) {
          return std::unexpected(Error("error following redirect for url (" + href + ")", {"too many redirects"}));
        }
        // Every target is vetted, whatever its scheme, so that the verdict on a target
        // that cannot be followed is the vetting's own.
        if (request.vet_redirect) {
          if (auto verdict = request.vet_redirect(*next.url); !verdict) return std::unexpected(verdict.error());
        }
        if (!followable) {
          return std::unexpected(
              Error("error following redirect for url (" + href + ")", {"URL scheme is not allowed"}));
        }
        // Credentials meant for one origin are not handed to another.
        if (next.url->origin() != url.origin()) {
          std::erase_if(headers, [](const auto& hdr) {
            return equals_ignore_ascii_case(hdr.first, "authorization") ||
                   equals_ignore_ascii_case(hdr.first, "cookie") ||
                   equals_ignore_ascii_case(hdr.first, "proxy-authorization");
          });
        }
        url = std::move(*next.url);
        ++redirects;
        continue;
      }
      // An unusable Location: the redirect response itself is the answer.
    }

    Response response;
    response.status = t->status;
    if (response.status == 0) {
      long status = 0;
      curl().easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
      response.status = static_cast<int>(status);
    }
    response.url = url.href();
    response.headers = t->headers;
    response.content_length = t->content_length;
    if (driven == Transfer::Drive::Enough) {
      response.transfer = std::move(t);  // the body is still to come
    } else {
      response.body = std::move(t->body);
      response.body_exceeded = t->body_exceeded;
    }
    return response;
  }
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string status_text(int status) {
  std::string text = std::to_string(status);
  std::string_view phrase = reason_phrase(status);
  if (!phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

Result<std::string> read_response_bytes_limited(Response& response, std::size_t limit, Clock::time_point deadline) {
  auto exceeded = [&] { return fail("Response exceeded " + std::to_string(limit) + " byte limit"); };
  // Refused on the declared length alone: the body is never read.
  if (response.content_length && *response.content_length > limit) return exceeded();
  if (auto read = response.read_body(limit, deadline); !read) return std::unexpected(std::move(read.error()));
  if (response.body_exceeded || response.body.size() > limit) return exceeded();
  return std::move(response.body);
}

Result<BodyPrefix> read_response_prefix(Response& response, std::size_t limit, Clock::time_point deadline) {
  if (auto read = response.read_body(limit, deadline); !read) return std::unexpected(std::move(read.error()));
  BodyPrefix prefix{std::move(response.body), response.body_exceeded};
  if (prefix.bytes.size() > limit) {
    prefix.bytes.resize(limit);
    prefix.cut = true;
  }
  // Refused on its declared length before a byte of it came: there is nothing to read.
  if (prefix.cut && prefix.bytes.empty()) return fail("Response exceeded " + std::to_string(limit) + " byte limit");
  return prefix;
}

Result<std::string> read_response_text_limited(Response&& response, std::size_t limit, Clock::time_point deadline) {
  auto read = read_response_bytes_limited(response, limit, deadline);
  if (!read) return read;
  // In the character set the answer declares; UTF-8 (the usual case) is not copied.
  return decode_text_body(std::move(*read), response.header("content-type").value_or(""));
}

Result<std::string> read_response_text_limited(Response&& response, std::size_t limit) {
  return read_response_text_limited(std::move(response), limit, Clock::time_point::max());
}

Result<std::string> fetch_page_text(const HttpClient& client, Request request, std::string_view failure_prefix) {
  request.body_limit = kPageBodyLimit;
  auto response = client.get(request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (!response->success()) {
    return fail(std::string(failure_prefix) + ": HTTP " + status_text(response->status));
  }
  return read_response_text_limited(std::move(*response), kPageBodyLimit);
}

Result<std::string> fetch_prepared(PreparedRequest prepared, const CancelToken& cancel,
                                   std::string_view failure_prefix) {
  auto client = HttpClient::create(std::move(prepared.client));
  if (!client) return std::unexpected(std::move(client.error()));
  prepared.request.cancel = cancel;
  return fetch_page_text(*client, std::move(prepared.request), failure_prefix);
}

}  // namespace discovery::net
