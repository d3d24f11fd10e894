#pragma once
// The calling thread's command-line parser for tests of what splits command lines: one rule that
// matches nothing, so that lines are split as with a database (the full parse), without reading
// one.

#include "core/zEngineContext.h"
#include "investigation/zParserAR.h"

namespace testsupport {

inline void InstallFullParseParser() {
  EngineContext().ParserAR = MakeOwnedNew<TParserAR>(u"C:\\BASE\\");
  TParserARRule reset;
  reset.ParseMode = PAR_RESET;
  reset.SampleTxt = u"no such line";
  EngineContext().ParserAR->ParserARRules.push_back(reset);
}

}  // namespace testsupport
