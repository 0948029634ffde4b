#pragma once
// The virtual display as a user meets it: the top-level windows the window manager lists, the keys
// and the pointer (through the X test extension, so the program sees real input events), and
// pictures of the whole screen. One per test, on the test's thread.
//
//   Screen screen;                                   // the display named by DISPLAY
//   auto sign_in = screen.wait_for_window(by_pid(pid), 30s);
//   screen.click(sign_in->centre());  screen.key("Return");
//   screen.save_png(out / "01-sign-in.png");
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;  // Xlib's display, kept out of this header

namespace movrel_desktop_lib::testing::whole {

struct Point {
  int x = 0;
  int y = 0;
};

struct TopWindow {
  unsigned long id = 0;
  std::string title;
  int pid = 0;
  int x = 0, y = 0, width = 0, height = 0;  // the client area on the root window
  bool viewable = false;

  Point centre() const { return {x + width / 2, y + height / 2}; }
  Point at(double fx, double fy) const {
    return {x + static_cast<int>(width * fx), y + static_cast<int>(height * fy)};
  }
};

class Screen {
 public:
  Screen();  // fails the test when there is no display
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool ok() const { return display_ != nullptr; }

  // The viewable top-level windows, in the window manager's stacking order (bottom first).
  std::vector<TopWindow> windows();
  std::optional<TopWindow> wait_for_window(const std::function<bool(const TopWindow&)>& which,
                                           std::chrono::milliseconds within);
  // True once no viewable window matches.
  bool wait_gone(const std::function<bool(const TopWindow&)>& which, std::chrono::milliseconds within);

  // Waits until the window shows more than a plain background: its page has painted. What the
  // user waits for before they act; no check is made of what it shows.
  bool wait_painted(const TopWindow& w, std::chrono::milliseconds within);

  // Waits until the window shows the same picture for a second: a page that loads in steps has
  // finished. Not for a page with a running clock.
  bool wait_settled(const TopWindow& w, std::chrono::milliseconds within);

  // The first and last columns of the window, within rows [top, bottom), where a pixel differs
  // from the window's bottom-left corner: where the content of that band sits.
  std::optional<std::pair<int, int>> ink_columns(const TopWindow& w, int top, int bottom);

  void click(Point p);
  // A key by its X name ("Return", "Tab", "Down", "Escape", "space"), with Shift when asked.
  void key(const std::string& name, bool shift = false);
  void focus(const TopWindow& w);

  // The whole root window as a PNG; false when it could not be written.
  bool save_png(const std::filesystem::path& file);

 private:
  void settle();
  std::vector<unsigned long> pixels(const TopWindow& w);
  ::_XDisplay* display_ = nullptr;
};

}  // namespace movrel_desktop_lib::testing::whole
