#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Canvas.h"
#include "Types.h"

class TApplication;
class TTimer;
class WindowSystem;
struct WindowEvent;

enum class TBorderStyle { bsDialog };
enum class TPosition { poDesktopCenter };

struct TFont {
  std::string Name;
  int Height = 0;  // negative: character height in pixels, as designed
  TColor Color = 0;
};

// A window as designed: the values a form class hands to TForm.
struct TFormDefinition {
  std::string Caption;
  int ClientWidth = 0;
  int ClientHeight = 0;
  TBorderStyle BorderStyle = TBorderStyle::bsDialog;
  TColor Color = clBlack;
  TPosition Position = TPosition::poDesktopCenter;
  bool KeyPreview = false;
  TFont Font;
  // The screen the definition was made on: its pixels per inch and the height of a line of
  // Font there. Where a line measures otherwise, the client size is scaled by that ratio.
  int PixelsPerInch = 96;
  int TextHeight = 13;
};

// A top-level window with a canvas over its client area. Built, shown and destroyed by
// TApplication on the UI thread; OnCreate runs once construction has finished, OnDestroy at the
// start of destruction, after the window was hidden.
class TForm : public TObject {
 public:
  using Clock = std::chrono::steady_clock;

  TForm(TApplication& Application, const TFormDefinition& Definition);
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  // Outer size, frame and title bar included; fixed once the window is up.
  int Width() const { return outer_.Width; }
  int Height() const { return outer_.Height; }
  int ClientWidth() const { return Canvas.Width(); }
  int ClientHeight() const { return Canvas.Height(); }
  TColor Color() const { return color_; }
  const std::string& Caption() const { return caption_; }

  // Clears the client area to Color and shows it at once; waits for a frame being drawn.
  void Repaint();

  std::function<void(TObject* Sender)> OnCreate;
  std::function<void(TObject* Sender)> OnDestroy;
  std::function<void(TObject* Sender, TVirtualKey& Key, TShiftState Shift)> OnKeyDown;

  TCanvas Canvas;

  // For TApplication.
  void DoCreate();
  void BeginDestroy();
  void HandleEvent(const WindowEvent& event);
  std::optional<Clock::time_point> NextTimerDeadline() const;
  void FireDueTimers(Clock::time_point now);

  // For TTimer.
  void AddTimer(TTimer& timer);
  void RemoveTimer(TTimer& timer);
  Clock::time_point Now() const;

 private:
  TForm(TApplication& Application, const TFormDefinition& Definition, TSize Client);
  void Present(bool full);

  WindowSystem& windows_;
  const std::string caption_;
  const TColor color_;
  TSize outer_;
  bool destroying_ = false;
  std::vector<TTimer*> timers_;
};
