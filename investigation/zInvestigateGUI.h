#pragma once
// Routines the list window uses on a collector and its item dataset: field definitions (the
// standard file fields), a cell's value from an item attribute, quarantine of the current item or
// of all items after a question, and the HTML page of the collector's items.

#include "investigation/zInvestigate.h"
#include "investigation/zInvestigateDataset.h"

// Adds a field definition unless one of that name exists.
void AddFieldDef(TInvestigateDataset& ADataset, const String& AName, TFieldType AType,
                 Integer ASize);
// UID, Is64, Is64txt, BinFile, ... IsDLL: the file facts every item carries.
void AddStdFileFieldDefs(TInvestigateDataset& ADataset);

// The value of AField for item ARecIndex written into ABuffer in the field's layout.
bool GetItemFieldData(TBaseInvestigate& AInvestigate, Integer ARecIndex, TField& AField,
                      void* ABuffer);

// Asks "$QVT0368"; on Yes quarantines every item with the collector's default comment. True when it
// ran.
bool QuarantineAllItems(TBaseInvestigate& AInvestigate);
// Items whose check result is 0 (known good) are left alone; otherwise asks and quarantines the
// dataset's current item.
void QuarantineCurrentItem(TBaseInvestigate& AInvestigate, TInvestigateDataset& ADataset,
                           const String& AComment);

// The page text of the collector's items (no script links, no forms), with the translated title.
String BuildInvestigateHTMLReport(TBaseInvestigate& AInvestigate, const String& ATitle);
// Offers the HTML save dialog with ASuggestedName; true when the page was saved. A page that
// could not be written is said in a box and in the log (SayFileNotWritten).
bool SaveInvestigateHTMLReport(TBaseInvestigate& AInvestigate, const String& ASuggestedName,
                               const String& ATitle);
