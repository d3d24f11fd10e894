/*
 * Hands engine start the callbacks that create the command-line parser and the XML logger, and the
 * link through which log items are added or cleared by tag.
 */
#include "investigation/zInvestigationInit.h"

#include "engine/zEngineStart.h"
#include "engine/zXMLLogLink.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zParserAR.h"
#include "investigation/zXMLLogger.h"

void RegisterInvestigationEngineObjects() {
  InitHTMLTemplate();  // the report pieces, before any report can be written
  TEngineStartFactories f;
  f.CreateParserAR = [](const String& ADatabasePath) {
    return MakeOwnedNew<TParserAR>(ADatabasePath);
  };
  // Creating the parser only stores the database path; the rules are read here. The old ones are
  // cleared first, so a failed load leaves none.
  f.ReloadParserAR = [](TParserAR& AParser) { return AParser.LoadBinDatabase(); };
  f.CreateXMLLogger = []() { return MakeOwnedNew<TXMLLogger>(); };
  SetEngineStartFactories(std::move(f));
  SetXMLLogLink({[](TXMLLogger& ALogger, const String& ATag, const String& AData) {
                   return ALogger.AddItem(ATag, AData);
                 },
                 [](TXMLLogger& ALogger, const String& ATag) { ALogger.ClearByName(ATag); }});
}
