// radidev-pos: the point-of-sale program. With a display (and built with the window shell) it
// opens its windows; without one, or with RADIDEV_HEADLESS=1, it runs on standard input and output.
#include "app/shell/front_end_files.hpp"
#include "app/start.hpp"
#if RADIDEV_DESKTOP
#include "desktop/window_shell.hpp"
#endif

int main() {
  pos::ProgramHooks hooks;
#if RADIDEV_DESKTOP
  if (pos::window_shell_wanted()) hooks.make_shell = &pos::make_window_shell;
#endif
  return pos::app_run(hooks);
}
