#pragma once
// Bing's RSS rendering of a web search: one GET; feed items become results.
#include "providers/page_engine.hpp"
#include "providers/registry.hpp"

namespace discovery::providers::bing {

extern const WebProvider kDescriptor;
// Its search (`page_engine_search`): the feed and its items (RSS, else Atom), each carrying
// the endpoint followed by "?format=rss"; its parser is `kEngine.parse`.
extern const PageEngine kEngine;

}  // namespace discovery::providers::bing
