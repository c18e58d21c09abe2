#pragma once

// Ends the process with "velmora: lost the connection to the display" and status 1, from
// whichever thread finds the display's connection gone, on X11 or Wayland.
[[noreturn]] void ReportConnectionLost();
