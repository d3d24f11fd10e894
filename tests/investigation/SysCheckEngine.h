#pragma once
// What the system check's report needs of the engine on the current machine, for its tests: the
// folders, the logger, the templates, a parser with one rule that matches nothing (the full
// parse, as with the shipped database), the detected-objects list and the XML logger.

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "engine/zVirFileList.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zParserAR.h"
#include "investigation/zXMLLogger.h"

namespace syscheckengine {

inline void PrepareEngine() {
  InitSystemFolders();
  BindWow64Entries();
  SetRedirectorsMode(0);
  InitThreadLogging();
  InitHTMLTemplate();
  EngineContext().ParserAR = MakeOwnedNew<TParserAR>(u"C:\\BASE\\");
  TParserARRule reset;
  reset.ParseMode = PAR_RESET;
  reset.SampleTxt = u"no such line";
  EngineContext().ParserAR->ParserARRules.push_back(reset);
  EngineContext().VirFileList = MakeOwnedNew<TVirFileList>();
  EngineContext().XMLLogger = MakeOwnedNew<TXMLLogger>();
}

inline void ReleaseEngine() {
  EngineContext().ParserAR.reset();
  EngineContext().VirFileList.reset();
  EngineContext().XMLLogger.reset();
}

}  // namespace syscheckengine
