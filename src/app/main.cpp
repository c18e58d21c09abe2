#include <cstdio>
#include <memory>

#include "app/Program.h"
#include "platform/sdl/SdlWindowSystem.h"

int main() {
  return RunVelmora([] { return std::make_unique<SdlWindowSystem>(); }, stderr);
}
