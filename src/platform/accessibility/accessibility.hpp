#pragma once
// Whether this process is trusted to read other applications through accessibility. Asking with the
// prompt makes the system offer the user its settings; the answer is still the state of that moment.
#include <memory>
#include <mutex>

namespace movrel_desktop_lib::platform::accessibility {

class Trust {
 public:
  virtual ~Trust() = default;
  virtual bool is_trusted(bool prompt) = 0;
};

// A scripted trust state; counts plain checks and prompts. With `grant_on_prompt`, a prompt stands
// for the user allowing the program at once.
class SimTrust final : public Trust {
 public:
  explicit SimTrust(bool trusted = true) : trusted_(trusted) {}

  void set_trusted(bool trusted) {
    std::lock_guard lock(mu_);
    trusted_ = trusted;
  }
  void set_grant_on_prompt(bool grant) {
    std::lock_guard lock(mu_);
    grant_on_prompt_ = grant;
  }
  int checks() const {
    std::lock_guard lock(mu_);
    return checks_;
  }
  int prompts() const {
    std::lock_guard lock(mu_);
    return prompts_;
  }

  bool is_trusted(bool prompt) override {
    std::lock_guard lock(mu_);
    if (prompt) {
      ++prompts_;
      if (grant_on_prompt_) trusted_ = true;
    } else {
      ++checks_;
    }
    return trusted_;
  }

 private:
  mutable std::mutex mu_;
  bool trusted_;
  bool grant_on_prompt_ = false;
  int checks_ = 0;
  int prompts_ = 0;
};

}  // namespace movrel_desktop_lib::platform::accessibility
