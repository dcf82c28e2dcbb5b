// Asks the window with an exact title to close, as another program or the window manager
// would: askclose TITLE. Exit status 1 when there is no such window.
#include <cstdio>

#include "platform/x11/X11Desktop.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto desktop = tavrin::platform::X11Desktop::Connect(nullptr);
  if (!desktop) return 3;
  const auto window = desktop->FindWindow(argv[1]);
  if (window == 0) return 1;
  return desktop->CloseWindow(window) ? 0 : 1;
}
