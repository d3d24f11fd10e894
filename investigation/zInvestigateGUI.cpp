/*
 * Ties a collector's item list to a dataset for display and to an HTML page. Field definitions
 * have to be added before the dataset opens, since its fields are made from them at that point.
 * GetItemFieldData then answers one cell at a time from the item whose index equals the record
 * index, and quarantine goes the other way, from the active record back to its item. The report
 * bypasses the dataset: the collector writes its items into a page, which is saved and then
 * opened.
 */
#include "investigation/zInvestigateGUI.h"

#include <cstring>

#include "core/zGUIShared.h"
#include "core/zHTMLXML.h"
#include "core/zMsgDlg.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

void AddFieldDef(TInvestigateDataset& ADataset, const String& AName, TFieldType AType,
                 Integer ASize) {
  // The first definition of a name wins, compared without case: a list that defines "size" before
  // the standard fields are added keeps its own type and length.
  if (ADataset.IndexOfFieldDef(AName) >= 0) return;
  ADataset.FieldDefs.push_back(TFieldDef{AName, AType, ASize});
}

void AddStdFileFieldDefs(TInvestigateDataset& ADataset) {
  struct Def {
    const char16_t* Name;
    TFieldType Type;
    Integer Size;
  };
  // Except for UID, the name is also the attribute asked of the item, so renaming a field changes
  // what is looked up. Sizes limit text only: a BinFile path longer than 300 characters is cut in
  // the cell.
  static const Def defs[] = {
      {u"UID", ftWideString, 40},          {u"Is64", ftInteger, 0},
      {u"Is64txt", ftWideString, 5},       {u"BinFile", ftWideString, 300},
      {u"NationalName", ftInteger, 0},     {u"BinFileExists", ftInteger, 0},
      {u"CheckResult", ftInteger, 0},      {u"Size", ftLargeint, 0},
      {u"Attr", ftWideString, 4},          {u"CreateDate", ftWideString, 30},
      {u"ChangeDate", ftWideString, 30},   {u"MD5", ftWideString, 32},
      {u"SHA1", ftWideString, 60},         {u"Signed", ftInteger, 0},
      {u"SignN", ftWideString, 255},       {u"SignS", ftWideString, 255},
      {u"Descr", ftWideString, 255},       {u"LegalCopyright", ftWideString, 255},
      {u"ProductName", ftWideString, 255}, {u"OriginalFilename", ftWideString, 255},
      {u"FileVersion", ftWideString, 255}, {u"IsPE", ftInteger, 0},
      {u"IsPE64", ftInteger, 0},           {u"IsDLL", ftInteger, 0},
  };
  for (const auto& d : defs) AddFieldDef(ADataset, d.Name, d.Type, d.Size);
}

namespace {

// The buffer needs room for ASize + 1 characters of two bytes each. With ASize 5, a text of 8
// characters gives 5 characters and the zero, 12 bytes in all.
void CopyWide(const String& AText, Integer ASize, void* ABuffer) {
  size_t n = AText.size();
  if (ASize >= 0 && n > size_t(ASize)) n = size_t(ASize);
  auto* p = static_cast<uint8_t*>(ABuffer);
  for (size_t i = 0; i < n; i++) PutLE16(p + 2 * i, Word(AText[i]));
  PutLE16(p + 2 * n, 0);
}

void CopyAnsi(const String& AText, Integer ASize, void* ABuffer) {
  // Converted before the cut, so ASize counts ANSI bytes here, not UTF-16 units.
  AnsiString a = StringToAnsi(AText);
  size_t n = a.size();
  if (ASize >= 0 && n > size_t(ASize)) n = size_t(ASize);
  auto* p = static_cast<char*>(ABuffer);
  std::memcpy(p, a.data(), n);
  p[n] = 0;
}

}  // namespace

bool GetItemFieldData(TBaseInvestigate& AInvestigate, Integer ARecIndex, TField& AField,
                      void* ABuffer) {
  if (!AInvestigate.Items || !AInvestigate.Items->ValidateIndex(ARecIndex)) return false;
  if (AField.FieldName.empty() || !ABuffer) return false;
  TInvestigateItem* item = AInvestigate.Items->Items(ARecIndex);
  // The buffer holds what the field's type and size give room for (the configuration of a list
  // window chooses both): a text field of a negative size, or a UID field that is not text (room
  // for a number only), gets no value.
  const bool text = AField.DataType == ftWideString || AField.DataType == ftString;
  if (text && AField.Size < 0) return false;
  if (UpperCase(AField.FieldName) == u"UID") {
    if (!text) return false;
    if (AField.DataType == ftString)
      CopyAnsi(item->UID, AField.Size, ABuffer);
    else
      CopyWide(item->UID, AField.Size, ABuffer);
    return true;
  }
  auto* p = static_cast<uint8_t*>(ABuffer);
  switch (AField.DataType) {
    case ftString:
      CopyAnsi(item->GetAttrAsString(AField.FieldName), AField.Size, ABuffer);
      break;
    case ftWideString:
      CopyWide(item->GetAttrAsString(AField.FieldName), AField.Size, ABuffer);
      break;
    case ftSmallint:
    case ftWord:
      PutLE16(p, Word(item->GetAttrAsInt(AField.FieldName)));
      break;
    case ftInteger:
      PutLE32(p, Cardinal(item->GetAttrAsInt(AField.FieldName)));
      break;
    case ftBoolean: {
      String s = item->GetAttrAsString(AField.FieldName);
      // True is a 16-bit word with all bits set; any text other than exactly "1" or "Y", an empty
      // one included, gives 0.
      PutLE16(p, (s == u"1" || s == u"Y") ? 0xFFFF : 0);
      break;
    }
    case ftFloat:
    case ftCurrency:
      PutLEDouble(p, double(item->GetAttrAsInt(AField.FieldName)));
      break;
    case ftLargeint: {
      String s = item->GetAttrAsString(AField.FieldName);
      // Zeroed first, so the buffer holds a defined number even when the text is empty or not an
      // integer and false is returned.
      PutLE64(p, 0);
      if (s.empty()) return false;
      Int64 v = 0;
      if (!TryStrToInt64(s, v)) return false;
      PutLE64(p, UInt64(v));
      break;
    }
    default:
      break;
  }
  return true;
}

bool QuarantineAllItems(TBaseInvestigate& AInvestigate) {
  if (TranslatedMessageDlg(u"$QVT0368", mtConfirmation, mbYesNo, 0) != mrYes) return false;
  AInvestigate.AddAllToQurantine(String());
  return true;
}

void QuarantineCurrentItem(TBaseInvestigate& AInvestigate, TInvestigateDataset& ADataset,
                           const String& AComment) {
  // This is -1 when there is no active record, so it must be validated before the item is fetched.
  Integer index = ADataset.ActiveIndex();
  if (!AInvestigate.Items || !AInvestigate.Items->ValidateIndex(index)) return;
  TInvestigateItem* item = AInvestigate.Items->Items(index);
  // A missing check result counts as -1.
  if (item->GetAttrAsInt(u"CheckResult") == 0) return;
  // An entry that names no file has nothing to copy: nothing is asked.
  if (Trim(item->GetAttrAsString(u"BinFile")).empty()) return;
  String question = u"$QVT0359 " + item->GetAttrAsString(u"BinFile") + u" $QVT0090?";
  if (TranslatedMessageDlg(question, mtConfirmation, mbYesNo, 0) != mrYes) return;
  AInvestigate.QurantineItem(item->UID, AComment);
}

String BuildInvestigateHTMLReport(TBaseInvestigate& AInvestigate, const String& ATitle) {
  InitHTMLTemplate();
  // The flag lives outside this function and other report code may read it, so the old value is
  // put back on both ways out, the normal return and an exception.
  bool savedLinks = HTMLScriptLinks;
  HTMLScriptLinks = false;
  TStringList page;
  try {
    if (HTMLBodyTemplate) page.AddStrings(*HTMLBodyTemplate);
    page.Add(TranslateStr(u"<H2 align=center>" + ATitle + u"</H2>"));
    AInvestigate.CreateHTMLReport(page, false);
    page.Add(u"</BODY></HTML>");
    // The head goes in last because the code page it names is chosen for the finished text;
    // characters added afterwards might not fit that choice.
    AddHTMLHead(page, ShellSettings().UnicodeDef);
  } catch (...) {
    HTMLScriptLinks = savedLinks;
    throw;
  }
  HTMLScriptLinks = savedLinks;
  return page.Text();
}

bool SaveInvestigateHTMLReport(TBaseInvestigate& AInvestigate, const String& ASuggestedName,
                               const String& ATitle) {
  String page;
  // Built before a file name is asked for, so a failure here is reported under the suggested name
  // and no dialog opens.
  try {
    page = BuildInvestigateHTMLReport(AInvestigate, ATitle);
  } catch (const Exception& e) {
    SayFileNotWritten(ASuggestedName, e.Message);
    return false;
  }
  const String fileName = ExecuteHTMLSaveDialog(ASuggestedName);
  if (fileName.empty()) return false;
  // The head names the code page chosen for the page; the same choice writes it. A page that
  // could not be written is said (box and log), never left for a saved one.
  try {
    SaveReportFile(fileName, page, ReportCodePage(page, ShellSettings().UnicodeDef));
  } catch (const Exception& e) {
    SayFileNotWritten(fileName, e.Message);
    return false;
  }
  // The outcome of opening is not looked at: true means the page was saved.
  ShellOpenFile(fileName, true);
  return true;
}
