#pragma once
// Start-up builds the shell context on a thread of its own with an 8 MiB stack, and waits for it at
// once. The promise to the caller: the finished value, or the process ends — exit status 101 after
// one line on standard error when the build fails, an abort ("unable to create thread with 8MiB
// stack") when the thread cannot be started. There is no partial context.
//
//   auto context = shell::build_context(web_assets::embedded());   // then build the window shell
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "shell_config/shell_config.hpp"
#include "web_assets/web_assets.hpp"

namespace movrel_desktop_lib::shell {

inline constexpr std::size_t kContextStack = 8u << 20;

shell_config::ShellContext build_context(web_assets::EmbeddedAssets assets);

namespace detail {
// Runs `build` on a new thread named "shell-context" with `stack` bytes of stack and joins it.
// Returns the failure's text when `build` threw.
std::optional<std::string> run_on_context_thread(const std::function<void()>& build, std::size_t stack);
// The caller's side of a failure: the line on standard error, then exit status 101.
[[noreturn]] void context_failed(const std::string& why);
}  // namespace detail

}  // namespace movrel_desktop_lib::shell
