/*
 * Turns the text of a network description into a list of neurons and evaluates them in one forward
 * pass. Inputs and neurons share a single index space, inputs first, so weights are stored as
 * indexes into FValues and a neuron may weigh only what stands before it. LoadFromWizardFile must
 * succeed before inputs are set, Compute run and outputs read, in that order;
 * InstallWizardNeuroRunner hooks that sequence into the expert-system rules.
 */
#include "engine/zNeuralNetwork.h"

#include <charconv>
#include <cmath>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "engine/zESUserScript.h"
#include "rtl/SysUtils.h"

namespace {

// Limits of one description (a profile holds at most 64 KB of text).
constexpr size_t kMaxNeurons = 2048;
constexpr size_t kMaxInputs = 2048;

// A number written with a decimal point, whatever the locale; false for anything else.
bool ParseNumber(const String& AText, double& AValue) {
  const String t = Trim(AText);
  std::string a;
  for (char16_t c : t) {
    // Refused before narrowing: U+0131 cut to 8 bits would be 0x31, the digit 1.
    if (c > 0x7F) return false;
    a += char(c);
  }
  if (a.empty()) return false;
  const char* b = a.c_str();
  if (*b == '+') ++b;
  const auto r = std::from_chars(b, a.c_str() + a.size(), AValue);
  // The number must use up the text, so 1.5x fails; from_chars also reads inf and nan, which
  // isfinite refuses.
  return r.ec == std::errc() && r.ptr == a.c_str() + a.size() && std::isfinite(AValue);
}

std::vector<String> SplitNames(const String& AText) {
  std::vector<String> names;
  size_t start = 0;
  while (start <= AText.size()) {
    size_t end = AText.find(u',', start);
    if (end == String::npos) end = AText.size();
    const String n = Trim(AText.substr(start, end - start));
    if (!n.empty()) names.push_back(n);
    start = end + 1;
  }
  return names;
}

// AKind is the TActivation value as a number, so the cases depend on the order of that enum; 0,
// sigmoid, falls to the default.
double Activate(int AKind, double x) {
  switch (AKind) {
    case 1:
      return std::tanh(x);
    case 2:
      return x;
    case 3:
      return x > 0 ? x : 0;
    case 4:
      return x >= 0 ? 1 : 0;
    default:
      return 1 / (1 + std::exp(-x));
  }
}

}  // namespace

TNeuralNetwork::TNeuralNetwork() = default;
TNeuralNetwork::~TNeuralNetwork() = default;
void TNeuralNetwork::Compute() {}

TNeuralNetworkINI::TNeuralNetworkINI() = default;

TWizardNeuralNetwork::TWizardNeuralNetwork() = default;
TWizardNeuralNetwork::~TWizardNeuralNetwork() = default;

void TWizardNeuralNetwork::Clear() {
  fInputsList.Clear();
  fOutputsList.Clear();
  FNeurons.clear();
  FValues.clear();
}

// AUpperName must already be upper case. With 3 inputs the second neuron has index 3 + 1 = 4.
int TWizardNeuralNetwork::ValueIndex(const String& AUpperName) const {
  for (int i = 0; i < fInputsList.Count(); ++i)
    if (UpperCase(fInputsList[i]) == AUpperName) return i;
  for (size_t i = 0; i < FNeurons.size(); ++i)
    if (FNeurons[i].Name == AUpperName) return int(size_t(fInputsList.Count()) + i);
  return -1;
}

void TWizardNeuralNetwork::LoadFromWizardFile(const String& FileName, const TStrings& ALines) {
  Clear();
  FLoaded = false;
  enum { kNetwork, kNeuron } section = kNetwork;
  bool inputsGiven = false;
  int badLine = 0;
  // badLine holds a 1-based line number and 0 means no error, so setting it also ends this loop
  // after a continue or a break out of an inner loop.
  for (int i = 0; i < ALines.Count() && badLine == 0; ++i) {
    const String line = Trim(ALines[i]);
    if (line.empty() || line[0] == u';' || line[0] == u'#') continue;
    if (line.front() == u'[') {
      if (line.back() != u']') {
        badLine = i + 1;
        break;
      }
      const String name = UpperCase(Trim(line.substr(1, line.size() - 2)));
      if (name == u"NETWORK") {
        section = kNetwork;
      } else if (StartsStr(u"NEURON.", name) && name.size() > 7) {
        const String neuron = Trim(name.substr(7));
        // A name already taken is refused because ValueIndex would find only its first holder.
        if (FNeurons.size() >= kMaxNeurons || ValueIndex(neuron) >= 0) {
          badLine = i + 1;
          break;
        }
        // Added before its keys are read: FNeurons.back() is then the neuron being described.
        FNeurons.push_back({neuron, TActivation::Sigmoid, 0, {}});
        section = kNeuron;
      } else {
        badLine = i + 1;
      }
      continue;
    }
    const size_t eq = line.find(u'=');
    if (eq == String::npos || eq == 0) {
      badLine = i + 1;
      break;
    }
    const String key = UpperCase(Trim(line.substr(0, eq)));
    const String value = Trim(line.substr(eq + 1));
    if (section == kNetwork) {
      if (key == u"INPUTS") {
        // The inputs come before the neurons that weigh them.
        if (inputsGiven || !FNeurons.empty()) {
          badLine = i + 1;
          break;
        }
        inputsGiven = true;
        for (const String& n : SplitNames(value)) {
          if (fInputsList.Count() >= int(kMaxInputs) || ValueIndex(UpperCase(n)) >= 0) {
            badLine = i + 1;
            break;
          }
          fInputsList.Add(n);
        }
      } else if (key == u"OUTPUTS") {
        // Not checked against the neurons, whose sections may still follow; fGetOutputValues looks
        // the name up.
        for (const String& n : SplitNames(value)) fOutputsList.Add(n);
      } else if (key != u"NAME" && key != u"DESCRIPTION") {
        badLine = i + 1;
      }
      continue;
    }
    TNeuron& n = FNeurons.back();
    double v = 0;
    if (key == u"ACTIVATION") {
      const String a = UpperCase(value);
      if (a == u"SIGMOID")
        n.Activation = TActivation::Sigmoid;
      else if (a == u"TANH")
        n.Activation = TActivation::Tanh;
      else if (a == u"LINEAR")
        n.Activation = TActivation::Linear;
      else if (a == u"RELU")
        n.Activation = TActivation::Relu;
      else if (a == u"STEP")
        n.Activation = TActivation::Step;
      else
        badLine = i + 1;
    } else if (key == u"BIAS") {
      if (ParseNumber(value, v))
        n.Bias = v;
      else
        badLine = i + 1;
    } else {
      // A weight: of an input or of a neuron computed before this one.
      const int at = ValueIndex(key);
      // The neuron itself is the last one in the list, hence the - 1: with 3 inputs and 2 neurons
      // so far, indexes 0 to 3 pass and 4, its own, is refused. A name given twice adds two
      // weights, and both count in the sum.
      if (at < 0 || size_t(at) >= size_t(fInputsList.Count()) + FNeurons.size() - 1 ||
          !ParseNumber(value, v))
        badLine = i + 1;
      else
        n.Weights.push_back({size_t(at), v});
    }
  }
  if (badLine != 0) {
    Clear();
    AddToLog(u"$QVT3932 " + (FileName.empty() ? String() : FileName + u", ") + u"$QVT3933 " +
                 IntToStr(badLine),
             ltError);
    return;
  }
  // Sized only now that the neuron count is final; fSetInputValues and Compute index it without a
  // check.
  FValues.assign(size_t(fInputsList.Count()) + FNeurons.size(), 0.0);
  FLoaded = true;
}

void TWizardNeuralNetwork::fSetInputValues(const String& InputName, double InputValue) {
  const String name = UpperCase(Trim(InputName));
  for (int i = 0; i < fInputsList.Count(); ++i)
    if (UpperCase(fInputsList[i]) == name) {
      FValues[size_t(i)] = std::isfinite(InputValue) ? InputValue : 0.0;
      return;
    }
}

// Section order means a weight reads a value that is already final in this pass. Bias -4 and
// weight 3 on an input of 2 sum to 2, and the sigmoid gives about 0.88.
void TWizardNeuralNetwork::Compute() {
  const size_t first = size_t(fInputsList.Count());
  for (size_t i = 0; i < FNeurons.size(); ++i) {
    const TNeuron& n = FNeurons[i];
    double sum = n.Bias;
    for (const auto& [at, w] : n.Weights) sum += FValues[at] * w;
    const double v = Activate(int(n.Activation), sum);
    // A result that is not finite becomes 0, so later neurons get no infinity or NaN from it.
    FValues[first + i] = std::isfinite(v) ? v : 0.0;
  }
}

// The name must be listed under Outputs; one that names an input returns that input's value.
double TWizardNeuralNetwork::fGetOutputValues(const String& OutputName) const {
  const String name = UpperCase(Trim(OutputName));
  bool isOutput = false;
  for (int i = 0; i < fOutputsList.Count() && !isOutput; ++i)
    isOutput = UpperCase(fOutputsList[i]) == name;
  if (!isOutput) return 0;
  const int at = ValueIndex(name);
  return at < 0 || size_t(at) >= FValues.size() ? 0 : FValues[size_t(at)];
}

void InstallWizardNeuroRunner() {
  SetESNeuroRunner([](const String& AProfile, const std::function<Integer(const String&)>& AInput,
                      const std::function<void(const String&, double)>& AOutput) {
    TWizardNeuralNetwork* net = EngineContext().WizardNeuralNetwork.get();
    if (!net) return;
    TStringList lines;
    lines.SetText(AProfile);
    // The profile is parsed again on each call, so no input value carries over from an earlier
    // one. A refused profile hands back no output.
    net->LoadFromWizardFile(String(), lines);
    if (!net->Loaded()) return;
    for (const String& name : net->InputsList()) net->fSetInputValues(name, double(AInput(name)));
    net->Compute();
    for (const String& name : net->OutputsList()) AOutput(name, net->fGetOutputValues(name));
  });
}
