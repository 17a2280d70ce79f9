#pragma once
// Magnet links offered by one web page, for torrent-extract, its tool and the torrent
// search's enrichment of its first results.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "net/cancel.hpp"

namespace discovery {

// The magnet links of one page (or the given magnet link itself), at most max_links
// (a maximum of 0 behaves as 1). Anchors come first, then links found anywhere in the
// page source. Errors come only from the guard, the client and sending the request; an
// error status or an unreadable body gives an empty list.
// Whether the address given to extract from is itself a magnet link (answered without
// fetching anything).
bool is_magnet_address(std::string_view input);

Result<std::vector<std::string>> extract_magnet_links(std::string_view input, std::size_t max_links,
                                                      const net::CancelToken& cancel = {});

// Every magnet link in free text, normalized, in order of appearance, repeats included.
std::vector<std::string> extract_magnet_links_from_text(std::string_view text);

// The pure part of extract_magnet_links: distinct links of an HTML page, anchors first.
std::vector<std::string> magnet_links_in_page(std::string_view html, std::size_t max_links);

}  // namespace discovery
