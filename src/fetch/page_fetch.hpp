#pragma once
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "transport/transport.hpp"

namespace discovery {

// One public page as "Title: …\nURL: …\n\n<main text>".
Result<std::string> web_fetch_page(const TransportLayer& transport, std::string_view url);

}  // namespace discovery
