#pragma once
// The neural network of the keylogger score and the expert-system rules: a feed-forward network
// read from the text of a neural profile (the signature database's "neural.qvt").
//
// The description is INI text (lines "[Section]" and "Name=Value"; blank lines and lines that
// begin with ";" or "#" are comments; names compare without case):
//
//   [Network]
//   Inputs=size, IC, P5        ; the input names, comma-separated
//   Outputs=RES                ; the output names: neurons (an output naming none reads 0)
//   [Neuron.Hook]              ; one neuron; neurons are computed in the order of their sections
//   Activation=sigmoid         ; sigmoid (the default), tanh, linear, relu or step
//   Bias=-4
//   P5=3                       ; the weight of an input or of a neuron of an earlier section
//
// Keys before the first section belong to [Network]; "Name" and "Description" there are free
// text. Numbers are written with a decimal point. A description that breaks these rules is
// refused as a whole: the network then has no inputs and no outputs, Loaded() is false and the
// log says which line it could not read.

#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class TNeuralNetwork {
 public:
  TNeuralNetwork();
  virtual ~TNeuralNetwork();
  virtual void Compute();  // does nothing
};

class TNeuralNetworkINI : public TNeuralNetwork {
 public:
  TNeuralNetworkINI();
};

class TWizardNeuralNetwork : public TNeuralNetworkINI {
 public:
  TWizardNeuralNetwork();
  ~TWizardNeuralNetwork() override;

  // Reads a network description (FileName only names it; the lines are the description). Every
  // input starts at 0.
  virtual void LoadFromWizardFile(const String& FileName, const TStrings& ALines);
  // Sets an input by name; a name that is not an input is ignored.
  void fSetInputValues(const String& InputName, double InputValue);
  // Computes every neuron from the inputs set.
  void Compute() override;
  // The value of an output after Compute (0 for a name that is not an output, and before).
  double fGetOutputValues(const String& OutputName) const;

  // The last description was read (an empty one too).
  bool Loaded() const { return FLoaded; }
  const TStringList& InputsList() const { return fInputsList; }
  const TStringList& OutputsList() const { return fOutputsList; }

 private:
  enum class TActivation { Sigmoid, Tanh, Linear, Relu, Step };
  struct TNeuron {
    String Name;  // upper case
    TActivation Activation = TActivation::Sigmoid;
    double Bias = 0;
    std::vector<std::pair<size_t, double>> Weights;  // index into FValues, weight
  };
  void Clear();
  // The index of a name in FValues (inputs first, then the neurons so far); -1 when none.
  int ValueIndex(const String& AUpperName) const;

  TStringList fInputsList;
  TStringList fOutputsList;
  std::vector<TNeuron> FNeurons;
  std::vector<double> FValues;  // the inputs, then one value per neuron
  bool FLoaded = true;
};

// Installs the neural step of the expert-system rules' ExecuteNeuro (engine/zESUserScript.h): the
// profile goes to the calling thread's network, its inputs are read, it computes, its outputs are
// handed back. Engine start calls it.
void InstallWizardNeuroRunner();
