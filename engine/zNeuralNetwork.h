#pragma once
// The neural network of the keylogger score and the expert-system rules. Only the stub is carried:
// it loads no weights, computes nothing and answers 0 for every output. The profile text given to
// LoadFromWizardFile is the network description a real network would read.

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

  // Loads a network description; the stub does nothing.
  virtual void LoadFromWizardFile(const String& FileName, const TStrings& ALines);
  // The stub keeps no input values.
  void fSetInputValues(const String& InputName, double InputValue);
  // 0 for any name.
  double fGetOutputValues(const String& OutputName) const;

  const TStringList& InputsList() const { return fInputsList; }
  const TStringList& OutputsList() const { return fOutputsList; }

 private:
  TStringList fInputsList;
  TStringList fOutputsList;
};

// Installs the neural step of the expert-system rules' ExecuteNeuro (engine/zESUserScript.h): the
// profile goes to the calling thread's network, its inputs are read, it computes, its outputs are
// handed back. Engine start calls it.
void InstallWizardNeuroRunner();
