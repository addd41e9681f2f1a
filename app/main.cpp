// radidev-pos: the point-of-sale program.
#include "app/start.hpp"

int main() { return pos::app_run(); }
