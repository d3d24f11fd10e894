#pragma once
// The one QApplication of a test binary that drives Qt windows (header only: such binaries link
// Qt). Windows are on the offscreen platform unless the caller chose one (TestEnvironment.cpp). It
// lives to the end of the process: destroying it after Qt's own globals crashes, and the input
// devices of synthetic key events are freed with the process.

#include <QApplication>

namespace testsupport {

inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "qvt_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace testsupport
