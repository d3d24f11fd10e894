// Linked into every test binary as an object of its own, so that each binary runs alone, from any
// folder and without a prepared environment: windows are created on Qt's offscreen platform unless
// the caller chose a platform explicitly.
#include <cstdlib>

namespace {

struct TestEnvironment {
  TestEnvironment() { ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0); }
};

const TestEnvironment environment;

}  // namespace
