#pragma once
// Brave Search's ordinary result page, fetched as a browser would; web results are the
// containers marked data-type="web" (news, video and ad blocks carry other types).
#include "providers/page_engine.hpp"
#include "providers/registry.hpp"

namespace discovery::providers::brave {

extern const WebProvider kDescriptor;
// Its search (`page_engine_search`): the result page, asked as a browser asks, and its web
// results; its parser is `kEngine.parse`.
extern const PageEngine kEngine;

}  // namespace discovery::providers::brave
