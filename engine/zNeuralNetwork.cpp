#include "engine/zNeuralNetwork.h"

#include "core/zEngineContext.h"
#include "engine/zESUserScript.h"

TNeuralNetwork::TNeuralNetwork() = default;
TNeuralNetwork::~TNeuralNetwork() = default;
void TNeuralNetwork::Compute() {}

TNeuralNetworkINI::TNeuralNetworkINI() = default;

TWizardNeuralNetwork::TWizardNeuralNetwork() = default;
TWizardNeuralNetwork::~TWizardNeuralNetwork() = default;

void TWizardNeuralNetwork::LoadFromWizardFile(const String&, const TStrings&) {}

void TWizardNeuralNetwork::fSetInputValues(const String&, double) {}

double TWizardNeuralNetwork::fGetOutputValues(const String&) const { return 0; }

void InstallWizardNeuroRunner() {
  SetESNeuroRunner([](const String& AProfile, const std::function<Integer(const String&)>& AInput,
                      const std::function<void(const String&, double)>& AOutput) {
    TWizardNeuralNetwork* net = EngineContext().WizardNeuralNetwork.get();
    if (!net) return;
    TStringList lines;
    lines.SetText(AProfile);
    net->LoadFromWizardFile(String(), lines);
    for (const String& name : net->InputsList()) net->fSetInputValues(name, double(AInput(name)));
    net->Compute();
    for (const String& name : net->OutputsList()) AOutput(name, net->fGetOutputValues(name));
  });
}
