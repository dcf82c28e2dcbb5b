// frmTavrin (the lock window) and frmAdminLogin (the login dialog) as Qt windows; their logic
// is LockScreen's.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <vector>

#include "session/Views.h"

namespace tavrin::lockscreen {

class LockScreen;

class LockWindow final : public session::LockView {
 public:
  // `coverScreens`: plain backdrops cover every screen around the lock (where the windowing
  // system itself does not hide the desktop).
  explicit LockWindow(std::function<LockScreen&()> logic, bool coverScreens = true)
      : logic_(std::move(logic)), coverScreens_(coverScreens) {}
  ~LockWindow() override;

  void Load() override;
  void Unload() override;
  bool IsLoaded() const override { return !window_.isNull(); }
  void SetCaption(const std::string& caption) override;
  std::string Caption() const override { return caption_; }
  void SetMessage(const std::string& text) override;
  std::string Message() const override { return message_; }
  platform::WindowId NativeWindow() const override;
  std::vector<platform::WindowId> Backdrops() const override;
  void Place() override;
  platform::WindowId FocusTarget() const override;
  platform::WindowId PointerArea() const override;

  // The plain colour that covers the screens around the lock.
  static constexpr const char* kBackdropColour = "#1c2733";
  // The caption bar the lock's windows draw themselves (no window manager draws one), and
  // their border.
  static constexpr int kCaptionHeight = 22;
  static constexpr const char* kCaptionColour = "#0a246a";
  static constexpr const char* kBorderColour = "#404040";

 private:
  void CoverScreens();

  std::function<LockScreen&()> logic_;
  bool coverScreens_;
  QPointer<QMainWindow> window_;
  std::vector<QPointer<QWidget>> backdrops_;  // the lock's screen first
  QPointer<QLabel> label_;
  QPointer<QLabel> captionLabel_;  // the caption drawn inside the lock
  std::string caption_ = "Tavrin";
  std::string message_;
};

class LoginDialog final : public session::LoginDialogView {
 public:
  explicit LoginDialog(std::function<LockScreen&()> logic) : logic_(std::move(logic)) {}
  void Run(bool earlyLoginMode) override;
  void Close() override;
  bool IsOpen() const override { return !open_.isNull(); }

 private:
  std::function<LockScreen&()> logic_;
  QPointer<QDialog> open_;
};

}  // namespace tavrin::lockscreen
