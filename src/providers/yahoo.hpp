#pragma once
// Yahoo's web result page (Bing's index behind it), fetched as a browser would: a general
// index that still answers scripted clients where DuckDuckGo and Brave turn them away.
#include "providers/page_engine.hpp"
#include "providers/registry.hpp"

namespace discovery::providers::yahoo {

extern const WebProvider kDescriptor;
// Its search (`page_engine_search`): the result page and its web results, with Yahoo's
// redirect links turned back into their targets; its parser is `kEngine.parse`.
extern const PageEngine kEngine;

}  // namespace discovery::providers::yahoo
