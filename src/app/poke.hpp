#pragma once
// The settings task's wake-up: a poke ends the task's current wait; one given while the task is
// busy ends its next wait at once; several count as one. The sign-in and the sign-in resume poke it
// so that new settings arrive without waiting out the quiet period.
#include "base/notify.hpp"
#include "base/rt.hpp"

namespace movrel_desktop_lib::app {

class SettingsPoke {
 public:
  void poke() { signal_.notify(); }
  base::rt::Task<void> wait();

 private:
  base::Notify signal_;
};

}  // namespace movrel_desktop_lib::app
