#pragma once
// A blocking notice to the user at the stop level, with the system's single default button.
// It returns once the user has dismissed it.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace movrel_desktop_lib::platform::alert {

class Alert {
 public:
  virtual ~Alert() = default;
  virtual void show(std::string_view title, std::string_view message) = 0;
};

// Linux: the title and the message go to standard error, which returns at once.
class StderrAlert final : public Alert {
 public:
  void show(std::string_view title, std::string_view message) override;
};

// Records every alert, for tests and simulated runs.
class SimAlert final : public Alert {
 public:
  struct Shown {
    std::string title;
    std::string message;
  };
  void show(std::string_view title, std::string_view message) override {
    std::lock_guard lock(mu_);
    shown_.push_back({std::string(title), std::string(message)});
  }
  std::vector<Shown> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Shown> shown_;
};

}  // namespace movrel_desktop_lib::platform::alert
