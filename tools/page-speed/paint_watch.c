/* Waits until a window on the X display shows painted content (at least three distinct pixel
 * values: text, not only a background) and prints the milliseconds since the CLOCK_MONOTONIC
 * instant given in nanoseconds, then the window's size. Exit 1 when nothing is painted in time.
 *
 *   paint_watch <start_ns> <timeout_s> */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int ignore(Display* d, XErrorEvent* e) { (void)d; (void)e; return 0; }

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int painted(Display* d, Window w, int width, int height) {
  XImage* img = XGetImage(d, w, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long seen[3];
  int n = 0;
  for (int y = 0; y < height && n < 3; y += 1) {
    for (int x = 0; x < width && n < 3; x += 1) {
      unsigned long p = XGetPixel(img, x, y);
      int known = 0;
      for (int i = 0; i < n; ++i) known |= seen[i] == p;
      if (!known) seen[n++] = p;
    }
  }
  XDestroyImage(img);
  return n >= 3;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long long start = atoll(argv[1]);
  const long long deadline = now_ns() + atoll(argv[2]) * 1000000000LL;
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XSetErrorHandler(ignore);
  const struct timespec pause = {0, 5 * 1000000};
  while (now_ns() < deadline) {
    Window root_ret, parent, *children = NULL;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) {
      for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a)) continue;
        if (a.class != InputOutput || a.map_state != IsViewable || a.width < 40 || a.height < 20) continue;
        if (painted(d, children[i], a.width, a.height)) {
          printf("%.1f %dx%d\n", (now_ns() - start) / 1e6, a.width, a.height);
          return 0;
        }
      }
      if (children) XFree(children);
    }
    nanosleep(&pause, NULL);
  }
  return 1;
}
