// Host-name resolution through public DNS-over-HTTPS JSON services: primary A, primary
// AAAA, fallback A, fallback AAAA, one after another; the first non-empty list wins.
#include "doh/doh.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/text.hpp"

namespace discovery {

namespace {

// A DNS answer is small; the bound only keeps a hostile service from filling memory.
constexpr std::size_t kDohBodyLimit = 1'500'000;
constexpr std::uint64_t kTypeA = 1;
constexpr std::uint64_t kTypeAaaa = 28;

// The address in standard textual form, when `text` is a dotted IPv4 or an IPv6 address.
std::optional<std::string> normalise_address(const std::string& text) {
  // Sixteen bytes are enough for both families: inet_pton writes 4 for IPv4 and 16 for IPv6.
  unsigned char bytes[16];
  char out[INET6_ADDRSTRLEN];
  // inet_pton accepts a bare address and nothing else, so a name, such as the target of a CNAME
  // answer, fails both tries and gives nullopt. Writing the parsed bytes back with inet_ntop makes
  // two spellings of one IPv6 address come out as the same text.
  for (int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, text.c_str(), bytes) == 1 && inet_ntop(family, bytes, out, sizeof out) != nullptr) {
      return std::string(out);
    }
  }
  return std::nullopt;
}

Error wrong_type(const std::string& member, const char* expected) {
  return Error("invalid DoH response: \"" + member + "\" is not " + expected);
}

}  // namespace

// An object without "Answer" is a valid reply with no addresses, so it gives an empty list, while
// "Answer": null is present but no array and gives an error. resolve moves on after either one;
// the difference shows only when this was its last attempt.
Result<std::vector<std::string>> parse_doh_answers(std::string_view body) {
  nlohmann::json document;
  try {
    // Only the parse needs the try: below, each find and get follows a check of the value's type,
    // so none of them throws.
    document = parse_json(body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error(describe_json_error(e)));
  }
  if (!document.is_object()) return std::unexpected(Error("invalid DoH response: not a JSON object"));
  std::vector<std::string> addresses;
  auto answers = document.find("Answer");
  if (answers == document.end()) return addresses;
  if (!answers->is_array()) return std::unexpected(wrong_type("Answer", "an array"));

  // Every answer is checked before any is used: one malformed member spoils the body.
  struct Record {
    std::uint64_t type = 0;
    std::string data;
  };
  std::vector<Record> records;
  for (const auto& answer : *answers) {
    if (!answer.is_object()) return std::unexpected(wrong_type("Answer[]", "an object"));
    // The defaults cover absent members: type 0 is neither A nor AAAA, so the second loop skips
    // the record, and empty data is not an address.
    Record record;
    if (auto type = answer.find("type"); type != answer.end()) {
      // The parser stores integers without a minus sign as unsigned, so 28 passes, while -1, 1.0
      // and "1" are refused, as is 4294967296, one above the 32-bit range.
      if (!type->is_number_unsigned() || type->get<std::uint64_t>() > 0xFFFFFFFFull) {
        return std::unexpected(wrong_type("type", "an unsigned 32-bit number"));
      }
      record.type = type->get<std::uint64_t>();
    }
    if (auto data = answer.find("data"); data != answer.end()) {
      if (!data->is_string()) return std::unexpected(wrong_type("data", "a string"));
      record.data = data->get<std::string>();
    }
    records.push_back(std::move(record));
  }
  for (const auto& record : records) {
    // Answers of other types, such as the CNAME records that lead to an address, are skipped and
    // are no error. Both address types are kept whichever one was asked for.
    if (record.type != kTypeA && record.type != kTypeAaaa) continue;
    if (auto address = normalise_address(record.data)) addresses.push_back(std::move(*address));
  }
  return addresses;
}

// One client, with one user agent and one timeout, serves both endpoints. The URLs are stored as
// given; a bad one shows only when an attempt uses it.
Result<DohResolver> DohResolver::create(const std::string& user_agent, std::string primary_url,
                                        std::string fallback_url, std::chrono::milliseconds timeout) {
  net::ClientConfig config;
  config.user_agent = user_agent;
  config.timeout = timeout;  // no proxy of its own: the environment's apply, never Tor
  auto client = net::HttpClient::create(std::move(config));
  if (!client) return std::unexpected(client.error());
  return DohResolver(std::move(*client), std::move(primary_url), std::move(fallback_url));
}

net::Request doh_request(std::string_view endpoint, std::string_view host, std::string_view record_type) {
  net::Request request;
  request.url = std::string(endpoint);
  request.query = {{"name", std::string(host)}, {"type", std::string(record_type)}};
  request.headers = {{"Accept", "application/dns-json"}};
  request.body_limit = kDohBodyLimit;
  return request;
}

// Sending, status, reading and parsing can each fail, and the first failure is returned. A name
// without addresses is a success with an empty list, so callers must test for both.
Result<std::vector<std::string>> DohResolver::resolve_via(std::string_view endpoint, std::string_view host,
                                                          std::string_view record_type,
                                                          const net::CancelToken& cancel) const {
  net::Request request = doh_request(endpoint, host, record_type);
  request.cancel = cancel;
  auto response = client_.get(request);
  if (!response) return std::unexpected(response.error());
  if (!response->success()) {
    return fail("DoH resolver " + std::string(endpoint) + " returned HTTP " + net::status_text(response->status));
  }
  auto body = net::read_response_text_limited(std::move(*response), kDohBodyLimit);
  if (!body) return std::unexpected(body.error());
  return parse_doh_answers(*body);
}

Result<std::vector<std::string>> DohResolver::resolve(std::string_view host, const net::CancelToken& cancel) const {
  const std::pair<const std::string*, std::string_view> attempts[] = {
      {&primary_, "A"}, {&primary_, "AAAA"}, {&fallback_, "A"}, {&fallback_, "AAAA"}};
  // The loop stops one short of the end. An error and an empty list are treated alike here, so the
  // errors of the first three attempts are dropped.
  for (std::size_t i = 0; i + 1 < std::size(attempts); ++i) {
    auto result = resolve_via(*attempts[i].first, host, attempts[i].second, cancel);
    if (result && !result->empty()) return result;
  }
  // The last attempt is returned whatever it gives: addresses, an empty list or its error. Index 3
  // must stay the last entry of attempts, so a longer or shorter table needs it changed too.
  return resolve_via(*attempts[3].first, host, attempts[3].second, cancel);
}

std::string DohResolver::primary_host() const { return endpoint_host(primary_); }
std::string DohResolver::fallback_host() const { return endpoint_host(fallback_); }

}  // namespace discovery
