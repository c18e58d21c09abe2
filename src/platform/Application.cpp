/*
 * Runs the UI thread's loop: waits for an event until the main form's next timer deadline, hands
 * it to the form, then fires due timers. Close only sets a flag, which ends Run at its next check.
 */
#include "Application.h"

#include "WindowSystem.h"

TApplication* Application = nullptr;

TApplication::TApplication(WindowSystem& Windows) : windows_(Windows) {
  Application = this;
  windows_.SetModalTick([this] {
    if (mainForm_) mainForm_->FireDueTimers(windows_.Now());
  });
}

TApplication::~TApplication() {
  // Comes first, so that an OnDestroy handler still finds Application set.
  DestroyForms();
  // The callback captured `this` and would outlive it.
  windows_.SetModalTick({});
  Application = nullptr;
}

void TApplication::Run() {
  while (!terminated_) {
    const auto until = mainForm_ ? mainForm_->NextTimerDeadline() : std::nullopt;
    if (auto event = windows_.NextEvent(until)) Dispatch(*event);
    // Timers come after events, as the lowest-priority messages do.
    if (mainForm_ && !terminated_) mainForm_->FireDueTimers(windows_.Now());
  }
}

void TApplication::ProcessMessages() {
  while (auto event = windows_.NextEvent(windows_.Now())) Dispatch(*event);
  if (mainForm_) mainForm_->FireDueTimers(windows_.Now());
}

void TApplication::Dispatch(const WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::Close) {
    Terminate();
    return;
  }
  if (mainForm_) mainForm_->HandleEvent(event);
}

void TApplication::DestroyForms() {
  // A second call does nothing, so the destructor may follow an explicit one.
  if (!mainForm_) return;
  mainForm_->BeginDestroy();
  mainForm_.reset();
  if (clearReference_) clearReference_();
}
