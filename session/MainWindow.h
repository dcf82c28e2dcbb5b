// frmMain: the user's view of the session, and the holder of the session's menus.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <functional>

#include "session/Views.h"

namespace tavrin::session {

class Session;

class MainWindow final : public QMainWindow, public MainView {
 public:
  MainWindow();
  void Attach(Session* session) { session_ = session; }

  void SetTitle(const std::string& title) override;
  std::string Title() const override;
  void SetTimeLeftText(const std::string& text) override;
  void ShowNormal() override;
  void Hide() override;
  void Minimize() override;
  bool IsMinimized() const override;
  void SetAdminMenuEnabled(bool enabled) override;
  void SetLossCounter(const std::string& text, bool visible) override;
  platform::WindowId NativeWindow() const override;
  void Quit() override;

  QMenu* administratorMenu() const { return administrator_; }
  QAction* exitAction() const { return exit_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildMenus();
  void BuildLabels();
  void FunctionLabel(const QString& text, int column, std::function<void()> action);

  Session* session_ = nullptr;
  QMenu* administrator_ = nullptr;
  QAction* exit_ = nullptr;
  QLabel* timeLeft_ = nullptr;
  QLabel* lossCounter_ = nullptr;
  bool quitting_ = false;
};

// The hidden top-level window titled exactly "Tavrin", kept for the whole run so that the
// watchdog finds the program; a close request to it is a close of the program.
class AppWindow final : public QWidget {
 public:
  explicit AppWindow(Session* session);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  Session* session_;
};

}  // namespace tavrin::session
