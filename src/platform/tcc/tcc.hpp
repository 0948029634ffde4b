#pragma once
// The privacy database's preflight question ("may this process use service X?"), reached through a
// private framework that may be missing. The answer is the system's raw integer: 0 allowed,
// 1 denied, 2 not yet asked; anything else is not a known answer.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace movrel_desktop_lib::platform::tcc {

using PreflightFn = std::function<std::int32_t(std::string_view service)>;

class Framework {
 public:
  virtual ~Framework() = default;
  // Loads the framework and finds its preflight function; none when either is missing.
  virtual std::optional<PreflightFn> find_preflight() = 0;
};

// A scripted framework. The function it hands out keeps answering with the current script, so a
// test can change the answer after the process looked the function up once.
class SimFramework final : public Framework {
 public:
  explicit SimFramework(std::int32_t answer = 0) { state_->answer = answer; }

  void set_present(bool present);
  void set_answer(std::int32_t answer);
  int lookups() const;
  int calls() const;
  std::string last_service() const;

  std::optional<PreflightFn> find_preflight() override;

 private:
  struct State {
    mutable std::mutex mu;
    bool present = true;
    std::int32_t answer = 0;
    int lookups = 0;
    int calls = 0;
    std::string last_service;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace movrel_desktop_lib::platform::tcc
