#include "investigation/zInvestigationInit.h"

#include "engine/zEngineStart.h"
#include "investigation/zParserAR.h"
#include "investigation/zXMLLogger.h"

void RegisterInvestigationEngineObjects() {
  TEngineStartFactories f;
  f.CreateParserAR = [](const String& ADatabasePath) {
    return MakeOwnedNew<TParserAR>(ADatabasePath);
  };
  f.ReloadParserAR = [](TParserAR& AParser) { return AParser.LoadBinDatabase(); };
  f.CreateXMLLogger = []() { return MakeOwnedNew<TXMLLogger>(); };
  SetEngineStartFactories(std::move(f));
}
