#pragma once
// What happened to the last ask per application key, so a call that wants an ask is put to the user
// once, again only after an unanswered ask was snoozed, and never again after a "no" while the call
// lasts. Times are the detection pipeline's adjusted times.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>

#include "detect/rules.hpp"

namespace movrel_desktop_lib::detect::ask {

inline constexpr std::uint64_t kSnoozeMs = 60'000;

struct Asked {
  bool operator==(const Asked&) const = default;
};
struct Declined {
  bool operator==(const Declined&) const = default;
};
struct Snoozed {
  std::uint64_t until_ms = 0;
  bool operator==(const Snoozed&) const = default;
};
using State = std::variant<Asked, Declined, Snoozed>;

class AskBook {
 public:
  bool should_ask(const rules::DetectedCall& call, std::uint64_t now_ms) const;
  void asked(const rules::DetectedCall& call);
  // An unanswered ask: snoozed for a minute, unless the user said no meanwhile.
  void expired(const rules::DetectedCall& call, std::uint64_t now_ms);
  void decline(const std::string& app_key);
  void forget(const std::string& app_key);

  const State* state(const std::string& app_key) const;

 private:
  std::unordered_map<std::string, State> states_;
};

}  // namespace movrel_desktop_lib::detect::ask
