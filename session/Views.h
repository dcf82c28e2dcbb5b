// What the session core and the lock screen do to their windows, as ports: the Qt windows
// implement them in the program, recording fakes in the tests. "Modal" operations return when
// the window has closed; timers keep ticking meanwhile.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Prompts.h"

namespace tavrin::session {

// frmMain.
class MainView {
 public:
  virtual ~MainView() = default;
  virtual void SetTitle(const std::string& title) = 0;
  virtual std::string Title() const = 0;
  virtual void SetTimeLeftText(const std::string& text) = 0;
  virtual void ShowNormal() = 0;  // visible, normal size, focused
  virtual void Hide() = 0;
  virtual void Minimize() = 0;
  virtual bool IsMinimized() const = 0;
  virtual void SetAdminMenuEnabled(bool enabled) = 0;  // "&Administrator" and "E&xit"
  // Label1: the seconds of a database loss, top right; hidden when there is none.
  virtual void SetLossCounter(const std::string& text, bool visible) = 0;
  virtual platform::WindowId NativeWindow() const = 0;
  // Unloads every window and ends the program.
  virtual void Quit() = 0;
};

// frmMessage: one at a time.
class MessageView {
 public:
  virtual ~MessageView() = default;
  // Shows `text` modal; returns when the window closed (OK, its own timer, or Close()).
  virtual void Run(const std::string& text) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

// frmTavrin, with the plain backdrops that cover every screen under it while locked.
class LockView {
 public:
  virtual ~LockView() = default;
  virtual void Load() = 0;  // create (again), show, focus
  virtual void Unload() = 0;
  virtual bool IsLoaded() const = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual std::string Caption() const = 0;
  virtual void SetMessage(const std::string& text) = 0;
  virtual std::string Message() const = 0;
  virtual platform::WindowId NativeWindow() const = 0;
  virtual std::vector<platform::WindowId> Backdrops() const = 0;
  // Puts the lock back in its place (centred on its screen) when anything moved it.
  virtual void Place() = 0;
  // The window that should have the keyboard: the lock's open dialog, else the lock.
  virtual platform::WindowId FocusTarget() const = 0;
  // Where the pointer may go: the lock window, or the backdrop of its screen while a dialog
  // reaching out of the lock is open (its buttons must stay within reach).
  virtual platform::WindowId PointerArea() const = 0;
};

// frmAdminLogin: opened modal; closed by its buttons or by the lock screen.
class LoginDialogView {
 public:
  virtual ~LoginDialogView() = default;
  virtual void Run(bool earlyLoginMode) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

// The prompts port belongs to the platform: the session names it as its own.
using platform::Icon;
using platform::Prompts;

}  // namespace tavrin::session
