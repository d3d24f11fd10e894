#pragma once
// The answers of a test that drives the running program's windows (header only: such binaries
// link Qt and the program's windows). While a `Looking` of it lives, the watch looks at the top
// modal dialog every few milliseconds and answers each dialog once, as a user would:
// - when it meets one: its name noted in `opened`, a message box's ("MessageForm") text in
//   `boxes`, then `met` called;
// - a moment later, inside the dialog's own loop: the step of its name (`steps`); unless the step
//   closed it, `each`, then the answer of its name (`answers`: it closes the dialog or leaves it
//   open), else a message box answered with `answer` and any other dialog rejected.
// The step, `each` and the answer are those in place when the dialog is met; `answer` is read
// when the box is answered.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/ui/zQtText.h"

namespace testsupport {

class ModalWatch {
 public:
  using Step = std::function<void(QDialog*)>;

  explicit ModalWatch(int AMessageAnswer) : answer(AMessageAnswer) {}
  ModalWatch(const ModalWatch&) = delete;
  ModalWatch& operator=(const ModalWatch&) = delete;

  int answer;                           // of every message box without an answer of its own
  std::map<std::string, Step> steps;    // by the dialog's name: done in it first
  Step each;                            // then in every dialog its step left open
  std::map<std::string, Step> answers;  // by the dialog's name: its answer
  Step met;                             // every dialog as it is met
  std::vector<std::string> opened;      // the names of the dialogs met, in order
  std::vector<String> boxes;            // the texts of the message boxes met, in order

  // A dialog at the address of one met before is a new one: of every dialog met, or of that one
  // (which the program shows again).
  void Forget() { seen_.clear(); }
  void Forget(QDialog* ADialog) {
    std::erase_if(seen_, [ADialog](const QPointer<QDialog>& p) { return p == ADialog; });
  }

  // The watch looks while this lives: made inside the program's run (its timer needs the run's
  // application object).
  class Looking {
   public:
    explicit Looking(ModalWatch& AWatch) {
      QObject::connect(&timer_, &QTimer::timeout, [&AWatch] { AWatch.Look(); });
      timer_.start(5);
    }
    Looking(const Looking&) = delete;
    Looking& operator=(const Looking&) = delete;

   private:
    QTimer timer_;
  };

 private:
  static Step Of(const std::map<std::string, Step>& AMap, const std::string& AName) {
    auto it = AMap.find(AName);
    return it == AMap.end() ? nullptr : it->second;
  }

  // Meets the top modal dialog unless it was met before (a dialog is the top one again once the
  // boxes it opened have closed).
  void Look() {
    QDialog* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d) return;
    for (const QPointer<QDialog>& seen : seen_)
      if (seen == d) return;
    seen_.emplace_back(d);
    const std::string name = d->objectName().toStdString();
    const bool box = name == "MessageForm";
    opened.push_back(name);
    if (box)
      if (auto* label = d->findChild<QLabel*>(QStringLiteral("Message")))
        boxes.push_back(StrQ(label->text()));
    if (met) met(d);
    QTimer::singleShot(
        0, d, [this, d, box, step = Of(steps, name), every = each, own = Of(answers, name)] {
          if (step) step(d);
          if (!d->isVisible()) return;  // the step answered it
          if (every) every(d);
          if (own)
            own(d);
          else if (box)
            d->done(answer);
          else
            d->reject();
        });
  }

  std::vector<QPointer<QDialog>> seen_;
};

}  // namespace testsupport
