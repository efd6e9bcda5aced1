// Build-time tool: draws the program's bell with its own artwork code and writes icon.png and
// icon.ico into the folder given, for the Windows executable's icon resource.
#include <cstdio>
#include <exception>

#include "app/desktop/icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons <folder>\n");
    return 2;
  }
  try {
    auto [png, ico] = veltano::save_icons(std::filesystem::path(argv[1]));
    std::printf("%s\n%s\n", png.string().c_str(), ico.string().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_icons: %s\n", e.what());
    return 1;
  }
}
