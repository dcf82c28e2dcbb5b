// frmMessage: a fresh modal dialog for every message; only one is open at a time.
#pragma once

#include <QDialog>
#include <QPointer>

#include "session/Views.h"

namespace tavrin::session {

class MessageWindow final : public MessageView {
 public:
  void Run(const std::string& text) override;
  void Close() override;
  bool IsOpen() const override { return !open_.isNull(); }

 private:
  QPointer<QDialog> open_;
};

}  // namespace tavrin::session
