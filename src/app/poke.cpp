#include "app/poke.hpp"

#include "base/async.hpp"

namespace movrel_desktop_lib::app {

base::rt::Task<void> SettingsPoke::wait() { co_await base::wait_async(signal_); }

}  // namespace movrel_desktop_lib::app
