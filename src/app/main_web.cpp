#include <cstdio>
#include <memory>
#include <string>

#include "app/Program.h"
#include "platform/web/WebWindowSystem.h"
#include "uMain.h"

// Runs on a thread of its own (the build's PROXY_TO_PTHREAD), so that the UI thread may wait for
// events while the page's main thread goes on. The page reads the failure line from stderr.
int main() {
  const TFormDefinition& design = TfrmMain::Definition;
  return RunVelmora(
      [&] {
        return std::make_unique<WebWindowSystem>(TSize{design.ClientWidth, design.ClientHeight},
                                                 design.TextHeight);
      },
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}
