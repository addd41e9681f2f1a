#pragma once
// A real click of the first button on the display, as a user's hand makes it (through XTEST), so
// pages see a user's gesture.

namespace pos::test {

// Clicks at (x, y) of the default screen; false without a display or the extension.
bool click_on_screen(int x, int y);

}  // namespace pos::test
