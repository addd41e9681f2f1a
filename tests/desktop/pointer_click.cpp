// Kept out of the unity batch: the X headers' macros (None, Status, Bool) clash with other headers.
#include "tests/desktop/pointer_click.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace pos::test {

bool click_on_screen(int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  const bool ok = XTestQueryExtension(d, &event, &error, &major, &minor) &&
                  XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime) &&
                  XTestFakeButtonEvent(d, 1, True, CurrentTime) && XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
  XCloseDisplay(d);
  return ok;
}

}  // namespace pos::test
