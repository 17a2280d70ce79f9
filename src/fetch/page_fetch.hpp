#pragma once
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "fetch/page_text.hpp"
#include "transport/transport.hpp"

namespace discovery {

// One public page as "Title: …\nURL: …\n\n<main text>": with the default reading, its plain
// text cut after 15,000 bytes; otherwise the piece and the form the reading asks for.
Result<std::string> web_fetch_page(const TransportLayer& transport, std::string_view url,
                                   const PageReading& reading = {});

}  // namespace discovery
