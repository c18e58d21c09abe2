/*
 * Turns environment variables into the list of SDL drivers to try and one line of text for when
 * none starts. PlanDisplays puts its question about the X server before it looks at the drivers,
 * and the one answer serves every PlanX11 call. Failure texts are gathered for planned drivers
 * too, since whether they start is known only later.
 */
#include "DisplayChoice.h"

#include <SDL2/SDL.h>

#include <cstdlib>

namespace {
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// A variable set to an empty string counts as not set.
bool Named(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// A name from the environment, quoted, as it can stand in one line for a person: control bytes
// would break the line and a name of any length would bury it.
std::string Quoted(const std::string& name) {
  constexpr std::size_t kLongest = 60;
  std::string shown = "\"";
  for (const char c : name) {
    if (shown.size() > kLongest) {
      shown += "...";
      break;
    }
    shown += c >= 0x20 && c < 0x7f ? c : '?';
  }
  return shown + "\"";
}

// Plans x11 only if the server accepted, but returns a failure text in each case. An `answer` must
// come with a DISPLAY value, which the last line dereferences.
std::string PlanX11(const DisplayEnvironment& environment, std::optional<X11Answer> answer,
                    DisplayPlan& plan) {
  if (!answer) return "cannot open an X display: DISPLAY is not set";
  if (*answer == X11Answer::Accepted) plan.drivers.emplace_back("x11");
  const char* why = *answer == X11Answer::Refused  ? ": its X server refused the connection"
                    : *answer == X11Answer::Silent ? ": no answer from it"
                                                   : "";
  return "cannot open display " + Quoted(*environment.x11Display) + why;
}

// Splits at commas and drops empty pieces, keeping the order: ",x11,,dummy" gives x11 and dummy.
// Spaces are not trimmed.
std::vector<std::string> RequestedDrivers(const std::optional<std::string>& list) {
  std::vector<std::string> drivers;
  if (!list) return drivers;
  std::size_t start = 0;
  while (start <= list->size()) {
    std::size_t end = list->find(',', start);
    if (end == std::string::npos) end = list->size();
    if (end > start) drivers.push_back(list->substr(start, end - start));
    // When no comma was left, `end` is the size, so this steps past it and ends the loop.
    start = end + 1;
  }
  return drivers;
}

bool SameDriver(const std::string& a, const char* b) {
  return SDL_strcasecmp(a.c_str(), b) == 0;
}
}  // namespace

DisplayEnvironment DisplayEnvironment::FromProcess() {
  return {Variable("SDL_VIDEODRIVER"), Variable("DISPLAY")};
}

DisplayPlan PlanDisplays(const DisplayEnvironment& environment,
                         const std::function<X11Answer(const std::string&)>& x11Answer) {
  DisplayPlan plan;
  std::optional<X11Answer> x11;
  if (Named(environment.x11Display)) x11 = x11Answer(*environment.x11Display);
  // Without a DISPLAY to ask about there is no answer, and the flag stays false.
  plan.dropX11Display = x11 && *x11 != X11Answer::Accepted;
  std::vector<std::string> failures;
  const std::vector<std::string> requested = RequestedDrivers(environment.videoDriver);
  // An unset variable, an empty one and one of commas alone all come here.
  if (requested.empty()) failures.push_back(PlanX11(environment, x11, plan));
  for (const std::string& driver : requested) {
    if (SameDriver(driver, "x11")) {
      failures.push_back(PlanX11(environment, x11, plan));
    } else if (!SameDriver(driver, "wayland")) {
      // Passed on as written, with no check that SDL knows it.
      plan.drivers.push_back(driver);
      failures.push_back("cannot start video driver " + Quoted(driver) + " (SDL_VIDEODRIVER)");
    }
  }
  if (failures.empty()) failures.emplace_back("no video driver for SDL (SDL_VIDEODRIVER)");
  for (const std::string& failure : failures)
    plan.failure += (plan.failure.empty() ? "" : "; ") + failure;
  return plan;
}
