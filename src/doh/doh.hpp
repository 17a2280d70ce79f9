#pragma once
// Host-name resolution through public DNS-over-HTTPS JSON services.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "net/http.hpp"

namespace discovery {

class DohResolver {
 public:
  static Result<DohResolver> create(const std::string& user_agent, std::string primary_url,
                                    std::string fallback_url,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Primary A, primary AAAA, fallback A, fallback AAAA; the first non-empty list wins,
  // otherwise the last attempt's outcome.
  [[nodiscard]] Result<std::vector<std::string>> resolve(std::string_view host,
                                                         const net::CancelToken& cancel = {}) const;
  [[nodiscard]] Result<std::vector<std::string>> resolve_via(std::string_view endpoint,
                                                             std::string_view host,
                                                             std::string_view record_type,
                                                             const net::CancelToken& cancel = {}) const;

  [[nodiscard]] const net::HttpClient& client() const { return client_; }
  [[nodiscard]] std::string primary_host() const;   // host of the primary endpoint
  [[nodiscard]] std::string fallback_host() const;  // host of the fallback endpoint

 private:
  DohResolver(net::HttpClient client, std::string primary, std::string fallback)
      : client_(std::move(client)), primary_(std::move(primary)), fallback_(std::move(fallback)) {}
  net::HttpClient client_;
  std::string primary_;
  std::string fallback_;
};

// The JSON-API request for one record type of one name at one service.
net::Request doh_request(std::string_view endpoint, std::string_view host, std::string_view record_type);

// Addresses from a DoH JSON body: A (1) and AAAA (28) answers whose data is an address.
Result<std::vector<std::string>> parse_doh_answers(std::string_view body);

}  // namespace discovery
