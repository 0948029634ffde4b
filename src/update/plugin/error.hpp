#pragma once
// The Linux updater's error: a plain text, as the update backend hands it on. Texts may name a
// feed or package address; whoever logs or shows one passes it through `update::without_urls`.
#include <string>
#include <utility>

namespace movrel_desktop_lib::update::plugin {

struct UpdateError {
  std::string text;
  const std::string& message() const { return text; }
};

inline UpdateError fail(std::string text) { return UpdateError{std::move(text)}; }

}  // namespace movrel_desktop_lib::update::plugin
