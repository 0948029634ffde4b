#pragma once
// The priority class of the calling thread. Long background work (transcription, the model search)
// asks for the "utility" class, so that recording, uploads and the window keep the processor first.
// Linux has no such classes; the thread's nice value stands in. Linux keeps a nice value per
// thread, so only the calling thread is lowered, and a nice value once raised is not lowered again
// without privilege: the layer only ever lowers priority.
//
//   base::spawn_named("transcribe", [hub] { platform::qos::utility_self(); ... });
namespace movrel_desktop_lib::platform::qos {

inline constexpr int kUtilityNice = 10;

// Lowers the calling thread to at least kUtilityNice (a thread already lower stays as it is).
// False when the system refused; the thread then runs on at its old priority.
bool utility_self();
// The calling thread's nice value.
int nice_self();

}  // namespace movrel_desktop_lib::platform::qos
