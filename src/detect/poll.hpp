#pragma once
// One detection sample: the processes that show a sign of a call, and whether the two sources every
// sample needs (the power assertions and the list of processes using audio) could be read. Windows,
// titles and tabs never make a sample incomplete.
#include <cstdint>
#include <vector>

#include "detect/rules/observation.hpp"

namespace movrel_desktop_lib::detect {

struct Poll {
  std::vector<rules::ProcessObservation> processes;  // sorted by pid
  bool complete = false;
};

// What the poller sends: the sample stamped with the monotonic time read just before it was taken.
struct Observed {
  std::vector<rules::ProcessObservation> processes;
  std::uint64_t at_ms = 0;
  bool complete = false;
};

// What the poller asks for each sample; lives on the poller thread.
class Sampler {
 public:
  virtual ~Sampler() = default;
  virtual Poll poll() = 0;
};

}  // namespace movrel_desktop_lib::detect
