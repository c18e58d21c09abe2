#pragma once

#include <functional>
#include <memory>

#include "Form.h"

class WindowSystem;

// The application object: owns the main form and runs the message loop on the UI thread.
class TApplication {
 public:
  explicit TApplication(WindowSystem& Windows);
  // Destroys the main form (hidden first, then its OnDestroy) if it still exists.
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  void Initialize() {}
  // The main form owns the task-bar button; a top-level window always does here.
  bool MainFormOnTaskBar = false;

  // Builds the main form, of class T, points `Reference` at it, then fires its OnCreate.
  // `Reference` is cleared again when the form is destroyed. The program has one form.
  template <class T>
  void CreateForm(T*& Reference) {
    auto form = std::make_unique<T>(*this);
    Reference = form.get();
    mainForm_ = std::move(form);
    clearReference_ = [&Reference] { Reference = nullptr; };
    mainForm_->DoCreate();
  }

  // The message loop: returns once the main form was closed or Terminate was called.
  void Run();
  // Dispatches what is pending, due timers included, without waiting.
  void ProcessMessages();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }

  // The program's shutdown of its windows: hide, OnDestroy, then destruction.
  void DestroyForms();

  TForm* MainForm() const { return mainForm_.get(); }
  WindowSystem& Windows() const { return windows_; }

 private:
  void Dispatch(const WindowEvent& event);

  WindowSystem& windows_;
  std::unique_ptr<TForm> mainForm_;
  std::function<void()> clearReference_;
  bool terminated_ = false;
};

// The one application object of the process, while it exists.
extern TApplication* Application;
