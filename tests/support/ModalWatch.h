#pragma once
// The answers of a test that drives the running program's windows (header only: such binaries
// link Qt): while it lives, it looks at the top modal dialog every few milliseconds and answers
// each one once, a message box ("MessageForm") with the answer set, any other window through the
// step given for its name (then closed). The names of the dialogs met are kept in order.

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class ModalWatch {
 public:
  explicit ModalWatch(int AMessageAnswer) : answer(AMessageAnswer) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(5);
  }
  ModalWatch(const ModalWatch&) = delete;
  ModalWatch& operator=(const ModalWatch&) = delete;

  int answer;                                                  // of every message box
  std::map<std::string, std::function<void(QDialog*)>> steps;  // by the window's name
  std::vector<std::string> opened;

 private:
  void Look() {
    QDialog* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d) return;
    for (const QPointer<QDialog>& seen : answered_)
      if (seen == d) return;
    answered_.emplace_back(d);
    const std::string name = d->objectName().toStdString();
    opened.push_back(name);
    QTimer::singleShot(0, d, [this, d, name] {
      auto step = steps.find(name);
      if (step != steps.end() && step->second) step->second(d);
      if (name == "MessageForm")
        d->done(answer);
      else
        d->reject();
    });
  }

  QTimer timer_;
  std::vector<QPointer<QDialog>> answered_;
};

}  // namespace testsupport
