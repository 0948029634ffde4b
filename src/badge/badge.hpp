#pragma once
// The floating badge (the window "badge"): shown while a recording runs and the user wants it, where
// the user last left it when that place is still on a screen (else the primary monitor's top right),
// grown with its page without leaving the screen, and a place the user drags it to saved once the
// drag settles.
//
// The badge's own moves echo back as move events; PLACED_AT_MS marks them, so only the user's moves
// are remembered. The values below are separate atomics, each read or written on its own.
//
//   badge::watch_badge_moves(app);        // once at start-up
//   badge::sync_badge(app, snapshot);     // for every snapshot sent
#include <atomic>
#include <chrono>
#include <cstdint>

#include "app/app.hpp"
#include "tray/snapshot.hpp"

namespace movrel_desktop_lib::badge {

// A move sooner than this after the badge's own placement is that placement's echo.
inline constexpr std::uint64_t kEchoGuardMs = 400;
// A drag saves one place, this long after its last move.
inline constexpr std::chrono::milliseconds kSaveDelay{600};

inline std::atomic<bool> SHOWN{false};
inline std::atomic<std::int32_t> BASE_X{0};  // physical pixels: last placed or moved to
inline std::atomic<std::int32_t> BASE_Y{0};
inline std::atomic<std::uint64_t> PLACED_AT_MS{0};  // wall-clock ms of the badge's own last move
inline std::atomic<std::uint64_t> MOVE_SEQ{0};      // the user's moves

// Shows the badge when wanted and not shown, hides it (back to the smallest height) when shown and not
// wanted. Runs on a blocking thread: it waits for the shell.
void sync_badge(const app::App& app, bool wanted);
// Wanted while recording (paused or not) with the badge asked for.
void sync_badge(const app::App& app, const tray::snapshot::AppSnapshot& snap);
// 184 points wide, 40 to 220 points high, the top kept at the base unless the bottom would leave the
// work area.
void fit_badge(const app::App& app, double height);
// The move rule on "badge"; nothing when the window is missing.
void watch_badge_moves(const app::App& app);

}  // namespace movrel_desktop_lib::badge
