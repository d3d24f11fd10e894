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
#include "support/FullParse.h"

namespace syscheckengine {

inline void PrepareEngine() {
  InitSystemFolders();
  BindWow64Entries();
  SetRedirectorsMode(0);
  InitThreadLogging();
  InitHTMLTemplate();
  testsupport::InstallFullParseParser();
  EngineContext().VirFileList = MakeOwnedNew<TVirFileList>();
  EngineContext().XMLLogger = MakeOwnedNew<TXMLLogger>();
}

inline void ReleaseEngine() {
  EngineContext().ParserAR.reset();
  EngineContext().VirFileList.reset();
  EngineContext().XMLLogger.reset();
}

}  // namespace syscheckengine
