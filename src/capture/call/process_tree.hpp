#pragma once
// Which process objects a call tap records: the call application's own processes (itself, its
// descendants, what runs from inside its bundle, and what it is responsible for), or, for the
// whole system, everything except this program.
//
// The namespace keeps the name the rest of the system and the log targets use
// (capture::mac::process_tree); the folder says which source the file belongs to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/source.hpp"
#include "platform/coreaudio/hardware.hpp"

namespace movrel_desktop_lib::capture::mac::process_tree {

namespace ca = platform::coreaudio;

struct AudioProc {
  std::uint32_t object = 0;
  std::int32_t pid = 0;
  std::string bundle_id;  // empty when it cannot be read
  bool running_output = false;
  bool running_input = false;
  bool operator==(const AudioProc&) const = default;
};

struct TapPlan {
  std::vector<ca::ObjectId> processes;
  bool exclude = false;  // true: everything except `processes`
  std::vector<AudioProc> procs;  // what the plan was computed from; the tap does not keep it
};

// None when the process id cannot be read or is negative.
std::optional<AudioProc> try_list_audio_procs(ca::AudioHardware& hw, ca::ObjectId object);
// Every listed process object; a failed listing gives an empty list.
std::vector<AudioProc> list_audio_procs(ca::AudioHardware& hw);

std::optional<std::string> live_exe_path(ca::ProcessInfo& info, std::int32_t pid);
// The enclosing "….app" folder of a path, without a trailing "/".
std::optional<std::string> app_bundle_dir(std::string_view path);
// True when `path` lies inside `bundle`: the bundle's text followed by "/" or ending the path, so
// "/Applications/X.app" does not claim "/Applications/X.apple.app/…".
bool inside_bundle(std::string_view path, std::string_view bundle);

// What the membership test knows about the call application.
struct AppFacts {
  std::int32_t pid = 0;
  std::optional<std::string> bundle_dir;
  bool own_responsible = false;  // the application is its own responsible process
};
AppFacts app_facts(ca::ProcessInfo& info, std::int32_t pid);
bool tap_processes(ca::ProcessInfo& info, const AppFacts& app, std::int32_t q);

TapPlan live_plan(ca::AudioHardware& hw, ca::ProcessInfo& info, const CallTarget& target);

}  // namespace movrel_desktop_lib::capture::mac::process_tree
