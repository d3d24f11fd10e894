#pragma once
// What the investigation layer gives engine start: the factories of the command-line parser
// (TParserAR) and the XML logger (TXMLLogger), which the engine holds only by name, and the pieces
// of the HTML report template (InitHTMLTemplate). The program calls
// RegisterInvestigationEngineObjects once before InitEngine, and FreeHTMLTemplate at its end.

void RegisterInvestigationEngineObjects();
