#include <cstdio>
#include <memory>
#include <string>

#include "app/Program.h"
#include "platform/sdl/SdlWindowSystem.h"

int main() {
  return RunVelmora([] { return std::make_unique<SdlWindowSystem>(); },
                    [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}
