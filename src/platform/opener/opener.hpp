#pragma once
// Hands an address to the system's handler for addresses (a browser, the settings application).
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movrel_desktop_lib::platform::opener {

class Opener {
 public:
  virtual ~Opener() = default;
  // The error is a plain text for logs.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

// Linux: starts "xdg-open" (found on PATH) with the address as its only argument, without a shell,
// and returns at once; a detached thread reaps it.
class XdgOpener final : public Opener {
 public:
  // `path_list` stands for PATH (colon-separated); none reads the environment at each call.
  explicit XdgOpener(std::optional<std::string> path_list = std::nullopt) : path_list_(std::move(path_list)) {}
  std::expected<void, std::string> open_url(std::string_view url) override;

 private:
  std::optional<std::string> path_list_;
};

// Records every address; can be made to fail.
class SimOpener final : public Opener {
 public:
  void set_failure(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    failure_ = std::move(error);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  std::expected<void, std::string> open_url(std::string_view url) override {
    std::lock_guard lock(mu_);
    opened_.emplace_back(url);
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

// The first executable regular file called `name` in the colon-separated directory list.
std::optional<std::string> find_program(std::string_view name, std::string_view path_list);

// Starts `program` (an absolute path) with `args`, without a shell, standard streams on /dev/null,
// and returns at once; a detached unnamed thread waits for it to end. The error is the start's.
std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace movrel_desktop_lib::platform::opener
