#pragma once

namespace pos {

// Puts the calling thread below the till's: ten steps of niceness past the program's own (its
// first thread's, so a program started low puts it lower still, never higher). A sale that wakes
// while such threads fill every processor takes one at once rather than a share of it; alone on
// the machine they run as fast as before. For a thread that does nothing else from then on: an
// unprivileged thread cannot take its priority back.
void below_the_till();

}  // namespace pos
