#pragma once
// The login item on Linux: an XDG autostart entry "<app id>.desktop" that starts the program with
// "--autostarted". Enabled means the entry exists and is not hidden.
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace movrel_desktop_lib::shell::autostart {

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
std::filesystem::path default_dir();

Result<bool> enabled(const std::filesystem::path& dir, std::string_view app_id);
// Written whole and renamed into place; `exe` is quoted as the entry format asks.
Result<void> enable(const std::filesystem::path& dir, std::string_view app_id, std::string_view name,
                    const std::filesystem::path& exe);
Result<void> disable(const std::filesystem::path& dir, std::string_view app_id);

// The entry's Exec value for `exe`: quoted, with `"`, `` ` ``, `$` and `\` escaped.
std::string exec_line(const std::filesystem::path& exe);

}  // namespace movrel_desktop_lib::shell::autostart
