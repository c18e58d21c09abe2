#include <cstdio>
#include <memory>
#include <string>

#include "app/Program.h"
#include "platform/web/WebWindowSystem.h"

// Runs on a thread of its own (the build's PROXY_TO_PTHREAD), so that the UI thread may wait for
// events while the page's main thread goes on. The page reads the failure line from stderr.
int main() {
  return RunVelmora([] { return std::make_unique<WebWindowSystem>(); },
                    [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}
