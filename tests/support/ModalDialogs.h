#pragma once
// The modal dialogs a running program opens, each handed out once, for the tests that answer them
// from a timer while the program waits in them (header only: such binaries link Qt).

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <vector>

namespace testsupport {

class ModalDialogs {
 public:
  // The top modal dialog when it was not handed out before, else null.
  QDialog* Next() {
    QDialog* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d) return nullptr;
    for (const QPointer<QDialog>& seen : seen_)
      if (seen == d) return nullptr;
    seen_.emplace_back(d);
    return d;
  }
  // A dialog at the address of one handed out before is handed out again.
  void Forget() { seen_.clear(); }

 private:
  std::vector<QPointer<QDialog>> seen_;
};

}  // namespace testsupport
