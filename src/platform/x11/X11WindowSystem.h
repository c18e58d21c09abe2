#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <vector>

#include "X11Handles.h"
#include "X11Presenter.h"
#include "platform/WindowSystem.h"
#include "platform/posix/StartDeadline.h"
#include "platform/posix/UiWake.h"

// The real window on an X server, through XCB: one window, offered to the window manager as a
// fixed dialog, centred with its frame. Constructed, used and destroyed on the UI thread, which
// alone uses the connection made here; only FrameReady is also called from the render thread,
// which then sends the frame itself, under the canvas lock, over the presenter's own connection.
class X11WindowSystem final : public WindowSystem {
 public:
  // Connects to the X server DISPLAY names. Throws PlatformError when it cannot. Ends the
  // process with one line when the server takes longer than 10 seconds to show the window.
  X11WindowSystem();
  ~X11WindowSystem() override;
  X11WindowSystem(const X11WindowSystem&) = delete;
  X11WindowSystem& operator=(const X11WindowSystem&) = delete;

  int TextHeight() override;
  TSize OpenWindow(const WindowSpec& request) override;
  void HideWindow() override;
  void Present(TCanvas& canvas, bool full) override;
  void FrameReady(TCanvas& canvas) override;
  Clock::time_point Now() override { return Clock::now(); }
  std::optional<WindowEvent> NextEvent(std::optional<Clock::time_point> until) override;

 private:
  struct Atoms {
    xcb_atom_t wmProtocols, wmDeleteWindow, netWmPing, netWmPid, netWmName, utf8String, netWmIcon,
        netWmWindowType, netWmWindowTypeDialog, motifWmHints, netFrameExtents, netSupported,
        netSupportingWmCheck, resourceManager;
  };
  struct Frame {
    FrameExtents extents;
    bool published = false;  // by the window manager as _NET_FRAME_EXTENTS
  };

  std::optional<WindowEvent> OnEvent(const xcb_generic_event_t& event);
  std::optional<WindowEvent> OnClientMessage(const xcb_client_message_event_t& message);
  void ReadKeyboardMapping();
  xcb_keysym_t KeysymOf(xcb_keycode_t keycode) const;

  void SetProperties(const WindowSpec& request, TPoint at);
  void ShowAndWait();
  TSize SettleFrame(TSize client);
  Frame WaitForFrame();
  bool WindowManagerRuns();
  bool RootSays(xcb_atom_t property, std::optional<xcb_atom_t> contains);
  std::optional<FrameExtents> PublishedFrame();
  std::optional<FrameExtents> FrameFromTree();
  std::optional<TPoint> ClientOrigin();
  void MoveWindow(TPoint corner);
  void MoveClientTo(TPoint wanted);
  std::optional<TPoint> WaitForMove(TPoint from);

  std::optional<StartDeadline> starting_;  // from the connection until the window is shown
  UniqueConnection connection_;
  xcb_screen_t* screen_ = nullptr;
  Atoms atoms_{};
  xcb_window_t window_ = XCB_NONE;
  // The core keyboard mapping: for each key code from minKeycode_, perKeycode_ keysyms.
  xcb_keycode_t minKeycode_ = 0;
  int perKeycode_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  std::unique_ptr<X11Presenter> presenter_;  // used by whichever thread holds the canvas lock
  std::unique_ptr<UiWake> wake_;             // for SIGINT and SIGTERM
};

// The virtual-key code of an X keysym, as the form's key handler expects it; 0 where there is
// none.
TVirtualKey VirtualKeyFromXKeysym(std::uint32_t keysym);

// The modifier state of an X key event's state mask.
TShiftState ShiftStateFromX(std::uint16_t state);
