// fuzz-libs: engine
// The neural network on any profile text (as the signature database's "neural.qvt" expands it):
// read, every input set from the input's own bytes, computed twice, every output read; a profile
// that loads gives finite outputs, one that is refused has none.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/zNeuralNetwork.h"
#include "rtl/CodePages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TStringList lines;
  lines.SetText(AnsiToString(std::string(reinterpret_cast<const char*>(data), size)));
  TWizardNeuralNetwork net;
  net.LoadFromWizardFile(u"fuzz", lines);
  if (!net.Loaded() && (net.InputsList().Count() != 0 || net.OutputsList().Count() != 0)) abort();
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < net.InputsList().Count(); ++i)
      net.fSetInputValues(net.InputsList()[i], size ? double(data[size_t(i) % size]) - 128 : 0);
    net.Compute();
    for (int i = 0; i < net.OutputsList().Count(); ++i)
      if (!std::isfinite(net.fGetOutputValues(net.OutputsList()[i]))) abort();
  }
  return 0;
}
