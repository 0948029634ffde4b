#pragma once
// Error texts of the update backend name feed and package addresses; every such text passes
// through this filter before it is logged or shown.
#include <string>
#include <string_view>

namespace movrel_desktop_lib::update {

// Every address starting "http://" or "https://" (any case) becomes "<feed>", up to the first
// Unicode white space or one of " ' ) < > ] (kept) or the end of the text.
std::string without_urls(std::string_view text);

}  // namespace movrel_desktop_lib::update
