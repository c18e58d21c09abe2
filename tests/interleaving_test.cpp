// Many short runs of the whole program on the headless backend with the real render thread, each
// with its own random schedule of key presses (auto-repeat bursts included), exposes, clock jumps
// and a close at a random moment. VELMORA_INTERLEAVINGS sets how many runs, and
// VELMORA_INTERLEAVING_SEED the first run's seed; a failing run names the seed that replays it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "CountingAllocator.h"
#include "ProgramHarness.h"
#include "platform/Random.h"
#include "starfield/Starfield.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {
using namespace std::chrono_literals;
using Clock = WindowSystem::Clock;

// When the close comes.
enum class CloseAt {
  BeforeStart,        // before the start timer's first tick
  FirstTickDue,       // together with that tick, which is then dispatched while closing
  StartedNotRunning,  // the thread was started but its body has not run yet
  WhileBuilding,      // while the render thread places its stars
  MidFrame,           // while a frame holds the canvas (when the UI thread can take it then)
  InPause,            // in the pause after a frame
  Anytime,            // queued by the render thread behind whatever else is pending
  Late,               // on the clock, some time after the start
};
constexpr std::array kCloseNames = {"before the start",
                                    "with the first tick due",
                                    "after the start, before the thread ran",
                                    "while the stars are built",
                                    "mid-frame",
                                    "in a pause",
                                    "at any moment",
                                    "late"};
constexpr int kCloseKinds = static_cast<int>(kCloseNames.size());

// Something the render thread does to the window before a given pause.
struct Poke {
  int pause;
  enum class Kind { Keys, Expose, Advance } kind;
  TVirtualKey key;
  int count;  // key presses in the burst, or milliseconds to move the clock on
};

struct Schedule {
  FrameExtents frame;
  int textHeight;
  std::vector<std::pair<Clock::duration, WindowEvent>> timed;  // on the headless clock
  std::vector<Poke> pokes;
  CloseAt closeAt;
  Clock::duration closeTime{};  // BeforeStart, FirstTickDue, StartedNotRunning, Late
  int closePoint = 0;           // the star draw, frame or pause it comes at
};

constexpr std::array<TVirtualKey, 9> kKeys = {vkLeft, vkRight, vkUp,    vkDown,  vkEscape,
                                              vkTab,  'A',     vkSpace, vkReturn};
constexpr std::array<FrameExtents, 3> kFrames = {
    FrameExtents{0, 0, 0, 0}, FrameExtents{1, 1, 20, 1}, FrameExtents{4, 4, 29, 4}};

Schedule MakeSchedule(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Schedule s;
  s.frame = kFrames[below(kFrames.size())];
  // Mostly a window scaled down, whose repaints cost less; the designed size a quarter of the time.
  s.textHeight = std::array{4, 5, 8, 13}[below(4)];
  for (int n = below(6); n > 0; --n) {
    const auto at = Clock::duration(std::chrono::milliseconds(below(200)));
    if (below(4) == 0) {
      s.timed.push_back({at, {WindowEvent::Kind::Expose}});
      continue;
    }
    const WindowEvent key{WindowEvent::Kind::Key, kKeys[below(kKeys.size())],
                          static_cast<TShiftState>(below(2) ? ssShift : 0)};
    for (int repeat = 1 + below(6), i = 0; i < repeat; ++i)
      s.timed.push_back({at + std::chrono::milliseconds(i * 30), key});
  }
  for (int n = below(9); n > 0; --n) {
    const int pause = 1 + below(15);
    switch (below(3)) {
      case 0:
        s.pokes.push_back({pause, Poke::Kind::Keys, kKeys[below(kKeys.size())], 1 + below(12)});
        break;
      case 1: s.pokes.push_back({pause, Poke::Kind::Expose, 0, 0}); break;
      default: s.pokes.push_back({pause, Poke::Kind::Advance, 0, 1 + below(100)}); break;
    }
  }
  s.closeAt = static_cast<CloseAt>(below(kCloseKinds));
  switch (s.closeAt) {
    case CloseAt::BeforeStart: s.closeTime = std::chrono::milliseconds(below(50)); break;
    case CloseAt::FirstTickDue: s.closeTime = 50ms; break;
    case CloseAt::StartedNotRunning:
    case CloseAt::Late: s.closeTime = std::chrono::milliseconds(51 + below(250)); break;
    case CloseAt::WhileBuilding:
      s.closePoint = below(3 * DotCount);  // three draws place a star
      break;
    default: s.closePoint = 1 + below(12); break;
  }
  return s;
}

long EnvNumber(const char* name, long otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtol(text, nullptr, 10) : otherwise;
}

// A few seconds' worth in each build; runs under a sanitizer cost several times as much.
#if defined(__SANITIZE_THREAD__)
constexpr long kDefaultRuns = 150;
#elif defined(__SANITIZE_ADDRESS__)
constexpr long kDefaultRuns = 300;
#else
constexpr long kDefaultRuns = 1500;
#endif

// Names the run in progress when something ends the process in the middle of it: a crash, or a
// sanitizer's report.
char replayNote[160] = "";

void WriteReplayNote() {
  [[maybe_unused]] const auto written = write(STDERR_FILENO, replayNote, std::strlen(replayNote));
}

// The signals a crash raises (Windows has no bus error).
#ifdef SIGBUS
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
#else
constexpr int kFatalSignals[] = {SIGSEGV, SIGILL, SIGFPE, SIGABRT};
#endif

extern "C" void OnFatalSignal(int signal) {
  WriteReplayNote();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void WriteReplayNoteOnDeath() {
  for (const int signal : kFatalSignals) std::signal(signal, OnFatalSignal);
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(WriteReplayNote);
#endif
}

// Where the stop met the render thread, as the program's own counts show it.
enum class Seen {
  NoThread,          // the thread never started
  BeforeFirstFrame,  // it started and ended before drawing a frame
  MidFrame,          // the UI thread stopped it while a frame held the canvas
  InPause,           // the stop came in a pause after a frame: no pause followed it
  AfterFrame,        // the frame in progress was finished and paused on
};
constexpr std::array kSeenNames = {"with no thread", "before the first frame", "mid-frame",
                                   "in a pause", "after a frame"};
constexpr int kSeenKinds = static_cast<int>(kSeenNames.size());

// What each kind of close must lead to when the program is right; nothing where the moment is
// left to chance (a close queued behind others, or on the clock).
constexpr std::optional<Seen> Aim(CloseAt closeAt) {
  switch (closeAt) {
    case CloseAt::BeforeStart:
    case CloseAt::FirstTickDue: return Seen::NoThread;
    case CloseAt::StartedNotRunning:
    case CloseAt::WhileBuilding: return Seen::BeforeFirstFrame;
    case CloseAt::MidFrame: return Seen::MidFrame;
    case CloseAt::InPause: return Seen::InPause;
    default: return std::nullopt;
  }
}

struct Tally {
  std::array<int, kCloseKinds> aimed{};  // runs of each kind of close
  std::array<int, kCloseKinds> hit{};    // of those, the runs whose stop landed where aimed
  std::array<int, kSeenKinds> seen{};    // runs by where their stop landed
};

void RunOnce(std::uint64_t seed, Tally& tally) {
  const Schedule s = MakeSchedule(seed);
  const std::string replay = "replay with VELMORA_INTERLEAVING_SEED=" + std::to_string(seed) +
                             " VELMORA_INTERLEAVINGS=1 (close " +
                             kCloseNames[static_cast<int>(s.closeAt)] + ")";
  SCOPED_TRACE(replay);

  ProgramRun run(s.frame, s.textHeight);
  run.describe = [&] { return replay; };
  const Clock::time_point start = run.ws.Now();
  // Ahead of timed events due at the same moment, so that a close with the first tick due
  // reaches the loop before that tick does.
  if (s.closeAt == CloseAt::BeforeStart || s.closeAt == CloseAt::FirstTickDue ||
      s.closeAt == CloseAt::StartedNotRunning || s.closeAt == CloseAt::Late)
    run.ws.Schedule(start + s.closeTime, {WindowEvent::Kind::Close});
  for (const auto& [at, event] : s.timed) run.ws.Schedule(start + at, event);
  if (s.closeAt == CloseAt::StartedNotRunning) run.starts = ProgramRun::Starts::Defer;

  const auto waitForStop = [&] {
    if (!WaitUntil([] { return StopRequested.load(); }))
      ADD_FAILURE() << "the close never reached the window";
  };
  std::mt19937 stars(static_cast<std::mt19937::result_type>(seed));
  int draws = 0;  // render thread only
  SetRandomSource([&](int n) {
    if (s.closeAt == CloseAt::WhileBuilding && draws++ == s.closePoint) {
      run.CloseNow();
      waitForStop();
    }
    return static_cast<int>(stars() % static_cast<unsigned>(n));
  });
  bool closedMidFrame = false;
  run.onFrame = [&](int frame) {
    if (s.closeAt != CloseAt::MidFrame || frame != s.closePoint) return;
    // The UI thread may be waiting for this very canvas to repaint; give it a moment only.
    run.CloseNow();
    closedMidFrame = WaitUntil([] { return StopRequested.load(); }, 5ms);
  };
  run.onPause = [&](int pause) {
    if (pause == s.closePoint && s.closeAt == CloseAt::InPause) {
      run.CloseNow();
      waitForStop();
    }
    if (pause == s.closePoint && s.closeAt == CloseAt::Anytime) run.ws.Close();
    for (const Poke& poke : s.pokes) {
      if (poke.pause != pause) continue;
      switch (poke.kind) {
        case Poke::Kind::Keys:
          for (int i = 0; i < poke.count; ++i) run.ws.PressKey(poke.key);
          break;
        case Poke::Kind::Expose: run.ws.Expose(); break;
        case Poke::Kind::Advance: run.ws.Advance(std::chrono::milliseconds(poke.count)); break;
      }
    }
  };

  ASSERT_EQ(run.Run(), 0);
  SetRandomSource({});
  EXPECT_EQ(run.errors, "");

  const bool startsThread = s.closeAt != CloseAt::BeforeStart && s.closeAt != CloseAt::FirstTickDue;
  EXPECT_EQ(run.threadStarts, startsThread ? 1 : 0);
  EXPECT_LE(run.uiSleeps, startsThread ? 1 : 0) << "closing waited longer than its bound";
  EXPECT_LE(run.pausesAfterStop, 1) << "the thread drew on after the frame the stop came in";
  EXPECT_EQ(run.runningWhenWindowWent, std::optional<bool>(false))
      << "the window went while the render thread was in its loop";
  EXPECT_FALSE(run.pausedAfterWindowWent);
  EXPECT_FALSE(ThreadRunning);
  EXPECT_EQ(frmMain, nullptr);
  EXPECT_EQ(run.uiViolation, "");
  EXPECT_FALSE(run.centreOutsideOnRenderThread) << "the render thread saw the centre outside";
  switch (s.closeAt) {
    case CloseAt::StartedNotRunning: EXPECT_EQ(run.uiSleeps, 1); [[fallthrough]];
    case CloseAt::WhileBuilding:
      EXPECT_EQ(run.renderPauses, 0) << "a thread stopped before its first frame drew one";
      break;
    case CloseAt::InPause:
      EXPECT_EQ(run.renderPauses, s.closePoint) << "the thread drew a frame after the stop";
      EXPECT_EQ(run.pausesAfterStop, 0);
      break;
    case CloseAt::MidFrame:
      if (!closedMidFrame) break;
      EXPECT_EQ(run.renderPauses, s.closePoint) << "the frame's pause, then nothing more";
      EXPECT_EQ(run.pausesAfterStop, 1) << "the frame in progress was not finished and paused";
      break;
    default: break;
  }

  const Seen seen = run.threadStarts == 0      ? Seen::NoThread
                    : run.renderPauses == 0    ? Seen::BeforeFirstFrame
                    : run.pausesAfterStop == 0 ? Seen::InPause
                    : closedMidFrame           ? Seen::MidFrame
                                               : Seen::AfterFrame;
  ++tally.seen[static_cast<int>(seen)];
  ++tally.aimed[static_cast<int>(s.closeAt)];
  if (Aim(s.closeAt) == seen) ++tally.hit[static_cast<int>(s.closeAt)];
}

TEST(Interleavings, EveryCloseEndsCleanly) {
  const long runs = EnvNumber("VELMORA_INTERLEAVINGS", kDefaultRuns);
  const auto firstSeed = static_cast<std::uint64_t>(EnvNumber("VELMORA_INTERLEAVING_SEED", 1));
  Tally tally;
  WriteReplayNoteOnDeath();
  { SCOPED_TRACE("gtest keeps its trace stack once it has one"); }
  for (long i = 0; i < runs && !HasFailure(); ++i) {
    const std::uint64_t seed = firstSeed + static_cast<std::uint64_t>(i);
    // What one run allocates it frees: stars, their table, the window and everything else.
    std::snprintf(replayNote, sizeof replayNote,
                  "\nended in the run of seed %llu: replay with VELMORA_INTERLEAVING_SEED=%llu "
                  "VELMORA_INTERLEAVINGS=1\n",
                  static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    const long allocatedBefore = LiveAllocations();
    RunOnce(seed, tally);
    if (!HasFailure()) {  // a failure's own record stays allocated
      EXPECT_EQ(LiveAllocations(), allocatedBefore)
          << "allocations left behind; replay with VELMORA_INTERLEAVING_SEED=" << seed
          << " VELMORA_INTERLEAVINGS=1";
    }
  }
  replayNote[0] = '\0';
  std::printf("%ld runs from seed %llu; the stop landed", runs,
              static_cast<unsigned long long>(firstSeed));
  for (int kind = 0; kind < kSeenKinds; ++kind)
    std::printf(" %s in %d;", kSeenNames[kind], tally.seen[kind]);
  std::printf("\n");
  // Every close aimed at a moment lands there, but for one mid-frame: the UI thread takes it
  // within its moment only where it is not waiting for that very canvas, about half the time.
  // A quarter of a dozen such runs or more must then land mid-frame (a chance of about 1 in 500
  // for fewer, were it half).
  for (int kind = 0; kind < kCloseKinds && !HasFailure(); ++kind) {
    if (!Aim(static_cast<CloseAt>(kind))) continue;
    const int aimed = tally.aimed[kind];
    if (static_cast<CloseAt>(kind) != CloseAt::MidFrame) {
      EXPECT_EQ(tally.hit[kind], aimed) << "closes " << kCloseNames[kind] << " landed elsewhere";
    } else if (aimed >= 12) {
      EXPECT_GE(tally.hit[kind] * 4, aimed)
          << tally.hit[kind] << " of " << aimed << " mid-frame closes landed mid-frame";
    }
  }
}

}  // namespace
