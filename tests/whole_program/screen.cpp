#include "whole_program/screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

namespace movrel_desktop_lib::testing::whole {

namespace {

// A property of `type` read whole, or empty.
std::vector<unsigned char> property(Display* d, Window w, const char* name, Atom type, int& format, unsigned long& count) {
  Atom actual = None;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  count = 0;
  const Atom atom = XInternAtom(d, name, False);
  if (XGetWindowProperty(d, w, atom, 0, 1 << 20, False, type, &actual, &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return {};
  }
  const std::size_t bytes = format == 32 ? count * sizeof(long) : count * static_cast<std::size_t>(format / 8);
  std::vector<unsigned char> out(data, data + bytes);
  XFree(data);
  return out;
}

std::vector<Window> client_list(Display* d) {
  int format = 0;
  unsigned long count = 0;
  const auto raw = property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW, format, count);
  std::vector<Window> out;
  for (unsigned long i = 0; i < count; ++i) out.push_back(reinterpret_cast<const Window*>(raw.data())[i]);
  return out;
}

std::string title_of(Display* d, Window w) {
  int format = 0;
  unsigned long count = 0;
  const auto utf8 = property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False), format, count);
  if (!utf8.empty()) return std::string(utf8.begin(), utf8.end());
  const auto plain = property(d, w, "WM_NAME", XA_STRING, format, count);
  return std::string(plain.begin(), plain.end());
}

int pid_of(Display* d, Window w) {
  int format = 0;
  unsigned long count = 0;
  const auto raw = property(d, w, "_NET_WM_PID", XA_CARDINAL, format, count);
  return count == 1 ? static_cast<int>(reinterpret_cast<const long*>(raw.data())[0]) : 0;
}

// A window may go between listing and reading; its errors are not the test's.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

Screen::Screen() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) {
    ADD_FAILURE() << "no display: the test runs under its display wrapper";
    return;
  }
  XSetErrorHandler(ignore_errors);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) ADD_FAILURE() << "the display has no XTEST";
}

Screen::~Screen() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::vector<TopWindow> Screen::windows() {
  std::vector<TopWindow> out;
  if (display_ == nullptr) return out;
  XSync(display_, False);
  for (const Window w : client_list(display_)) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display_, w, &attrs)) continue;
    TopWindow top;
    top.id = w;
    top.title = title_of(display_, w);
    top.pid = pid_of(display_, w);
    top.viewable = attrs.map_state == IsViewable;
    Window child = None;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &top.x, &top.y, &child);
    top.width = attrs.width;
    top.height = attrs.height;
    if (top.viewable) out.push_back(std::move(top));
  }
  return out;
}

std::optional<TopWindow> Screen::wait_for_window(const std::function<bool(const TopWindow&)>& which,
                                                 std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  do {
    for (const auto& w : windows()) {
      if (which(w)) return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

bool Screen::wait_gone(const std::function<bool(const TopWindow&)>& which, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  do {
    bool seen = false;
    for (const auto& w : windows()) seen = seen || which(w);
    if (!seen) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::vector<unsigned long> Screen::pixels(const TopWindow& w) {
  std::vector<unsigned long> out;
  if (display_ == nullptr || w.width <= 0 || w.height <= 0) return out;
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), w.x, w.y, static_cast<unsigned>(w.width),
                            static_cast<unsigned>(w.height), AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  for (int y = 0; y < w.height; y += 2) {
    for (int x = 0; x < w.width; x += 2) out.push_back(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return out;
}

std::optional<std::pair<int, int>> Screen::ink_columns(const TopWindow& w, int top, int bottom) {
  top = std::clamp(top, 0, w.height);
  bottom = std::clamp(bottom, top, w.height);
  if (display_ == nullptr || w.width <= 0 || bottom == top) return std::nullopt;
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), w.x, w.y, static_cast<unsigned>(w.width),
                            static_cast<unsigned>(w.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long background = XGetPixel(image, 0, w.height - 1);
  std::optional<std::pair<int, int>> span;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < w.width; ++x) {
      if (XGetPixel(image, x, y) == background) continue;
      span = span ? std::pair{std::min(span->first, x), std::max(span->second, x)} : std::pair{x, x};
    }
  }
  XDestroyImage(image);
  return span;
}

bool Screen::wait_painted(const TopWindow& w, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  do {
    // Text and controls bring many shades; an empty page has one or two.
    std::vector<unsigned long> shades;
    for (const unsigned long pixel : pixels(w)) {
      if (std::find(shades.begin(), shades.end(), pixel) == shades.end()) shades.push_back(pixel);
      if (shades.size() >= 8) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool Screen::wait_settled(const TopWindow& w, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  auto last = pixels(w);
  auto same_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    auto now = pixels(w);
    if (now != last) {
      last = std::move(now);
      same_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - same_since >= std::chrono::seconds(1)) {
      return true;
    }
  }
  return false;
}

void Screen::click(Point p) {
  if (display_ == nullptr) return;
  XTestFakeMotionEvent(display_, -1, p.x, p.y, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  settle();
}

void Screen::key(const std::string& name, bool shift) {
  if (display_ == nullptr) return;
  const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(name.c_str()));
  ASSERT_NE(code, 0) << "no key " << name;
  const KeyCode shift_code = XKeysymToKeycode(display_, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(display_, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display_, shift_code, False, CurrentTime);
  settle();
}

void Screen::focus(const TopWindow& w) {
  if (display_ == nullptr) return;
  XRaiseWindow(display_, w.id);
  XSetInputFocus(display_, w.id, RevertToParent, CurrentTime);
  settle();
}

bool Screen::save_png(const std::filesystem::path& file) {
  if (display_ == nullptr) return false;
  XSync(display_, False);
  const int screen = DefaultScreen(display_);
  cairo_surface_t* root = cairo_xlib_surface_create(display_, DefaultRootWindow(display_),
                                                    DefaultVisual(display_, screen), DisplayWidth(display_, screen),
                                                    DisplayHeight(display_, screen));
  const bool written = cairo_surface_write_to_png(root, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(root);
  return written;
}

void Screen::settle() { XSync(display_, False); }

}  // namespace movrel_desktop_lib::testing::whole
