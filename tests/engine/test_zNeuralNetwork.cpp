// The neural network read from a profile's text: a small network computes what its weights say,
// names compare without case, and a description that breaks the format is refused whole with a
// log line naming the line.

#include <gtest/gtest.h>

#include <cmath>

#include "core/zLogSystem.h"
#include "engine/zNeuralNetwork.h"
#include "rtl/SysUtils.h"

namespace {

TStringList Lines(const char16_t* AText) {
  TStringList l;
  l.SetText(AText);
  return l;
}

class NeuralNetwork : public ::testing::Test {
 protected:
  NeuralNetwork() {
    InitThreadLogging();
    ThreadLogger()->OnAddToLog = [this](const String& m, Integer level) {
      log.push_back({m, level});
    };
  }
  ~NeuralNetwork() override { ThreadLogger()->OnAddToLog = nullptr; }

  TWizardNeuralNetwork net;
  std::vector<std::pair<String, Integer>> log;
};

TEST_F(NeuralNetwork, ComputesTheDescribedNetwork) {
  net.LoadFromWizardFile(u"",
                         Lines(u"; a comment\n"
                               u"[Network]\nName=test\nInputs = A, b\nOutputs=Res, H, missing\n"
                               u"[Neuron.H]\nActivation=sigmoid\nBias=-1\na=2\nB=+0.5e0\n"
                               u"# another comment\n"
                               u"[neuron.res]\nactivation=LINEAR\nh=100\nBias=-10\n"));
  ASSERT_TRUE(net.Loaded());
  EXPECT_EQ(net.InputsList().Count(), 2);
  EXPECT_EQ(net.OutputsList().Count(), 3);
  net.fSetInputValues(u"a", 1);
  net.fSetInputValues(u"B ", 2);
  net.fSetInputValues(u"unknown", 5);  // ignored
  net.Compute();
  const double h = 1 / (1 + std::exp(-(-1 + 2 * 1 + 0.5 * 2)));
  EXPECT_NEAR(net.fGetOutputValues(u"H"), h, 1e-12);
  EXPECT_NEAR(net.fGetOutputValues(u"RES"), 100 * h - 10, 1e-9);
  EXPECT_EQ(net.fGetOutputValues(u"missing"), 0.0);  // an output that names no neuron
  EXPECT_EQ(net.fGetOutputValues(u"a"), 0.0);        // not an output
  EXPECT_TRUE(log.empty());

  // Loading again starts every input at 0; the other activations.
  net.LoadFromWizardFile(u"", Lines(u"Inputs=x\nOutputs=t,r,s\n[Neuron.t]\nActivation=tanh\nx=1\n"
                                    u"[Neuron.r]\nActivation=relu\nx=-1\n[Neuron.s]\n"
                                    u"Activation=step\nBias=-0.5\nx=1\n"));
  ASSERT_TRUE(net.Loaded());
  net.Compute();
  EXPECT_EQ(net.fGetOutputValues(u"t"), 0.0);
  EXPECT_EQ(net.fGetOutputValues(u"s"), 0.0);
  net.fSetInputValues(u"x", -2);
  net.Compute();
  EXPECT_NEAR(net.fGetOutputValues(u"t"), std::tanh(-2.0), 1e-12);
  EXPECT_EQ(net.fGetOutputValues(u"r"), 2.0);
  EXPECT_EQ(net.fGetOutputValues(u"s"), 0.0);
}

TEST_F(NeuralNetwork, ATrivialDescriptionLoadsAndAnswersZero) {
  net.LoadFromWizardFile(u"", Lines(u"inputs=size\r\noutputs=RES"));
  EXPECT_TRUE(net.Loaded());
  net.fSetInputValues(u"size", 4096);
  net.Compute();
  EXPECT_EQ(net.fGetOutputValues(u"RES"), 0.0);
  net.LoadFromWizardFile(u"", Lines(u""));
  EXPECT_TRUE(net.Loaded());
}

TEST_F(NeuralNetwork, ABrokenDescriptionIsRefusedWhole) {
  struct Case {
    const char16_t* Text;
    int Line;
  };
  const Case cases[] = {
      {u"Inputs=a\n[Neuron.h]\nb=1", 3},                  // a weight of nothing known
      {u"Inputs=a\n[Neuron.h]\nh=1", 3},                  // of itself
      {u"Inputs=a\n[Neuron.h]\nBias=1,5", 3},             // a decimal comma
      {u"Inputs=a\n[Neuron.h]\na=", 3},                   // no number
      {u"Inputs=a\n[Neuron.h]\na=inf", 3},                // not finite
      {u"Inputs=a\n[Neuron.h]\nActivation=cubic", 3},     // an unknown activation
      {u"Inputs=a\n[Neuron.h]\n[Neuron.H]", 3},           // twice the same neuron
      {u"Inputs=a\n[Neuron.a]", 2},                       // a neuron named as an input
      {u"Inputs=a, A", 1},                                // an input twice
      {u"Inputs=a\n[Neuron.h]\n[Network]\nInputs=b", 4},  // inputs after a neuron
      {u"[Layers]\nx=1", 1},                              // an unknown section
      {u"[Network\nInputs=a", 1},                         // a section without its end
      {u"Inputs=a\nWeights=1", 2},                        // an unknown network key
      {u"Inputs=a\njust words", 2},                       // a line that is no key
      {u"[Neuron.]", 1},                                  // a neuron without a name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UTF8Encode(c.Text));
    log.clear();
    net.LoadFromWizardFile(u"profile", Lines(c.Text));
    EXPECT_FALSE(net.Loaded());
    EXPECT_EQ(net.InputsList().Count(), 0);
    EXPECT_EQ(net.OutputsList().Count(), 0);
    net.Compute();
    EXPECT_EQ(net.fGetOutputValues(u"h"), 0.0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first, u"$QVT3932 profile, $QVT3933 " + IntToStr(c.Line));
    EXPECT_EQ(log[0].second, ltError);
  }
}

}  // namespace
