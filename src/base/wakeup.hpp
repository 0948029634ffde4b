#pragma once
// The hook between the plain-thread primitives (channels, one-shot replies, notify, watch) and
// tasks on the runtime: a waiting task hands one of these to the primitive, which fires it from
// whatever thread makes the awaited thing happen. No Asio here on purpose.
#include <memory>

namespace movrel_desktop_lib::base::detail {

class Wakeup {
 public:
  virtual ~Wakeup() = default;
  // Resumes the waiting task. False when it was no longer waiting (already fired, cancelled,
  // or its runtime is gone), so a caller handing out a single wake-up can try the next waiter.
  virtual bool fire() = 0;
  virtual bool waiting() const = 0;
};

using WakeupPtr = std::shared_ptr<Wakeup>;

}  // namespace movrel_desktop_lib::base::detail
