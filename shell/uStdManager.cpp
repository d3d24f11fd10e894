#include "shell/uStdManager.h"

#include "core/zEngineContext.h"
#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zLookupDB.h"
#include "core/zMsgDlg.h"
#include "core/zRegistry.h"
#include "core/zTranslateDB.h"
#include "core/zxml.h"
#include "engine/zVirFileList.h"
#include "investigation/zInvestigateGUI.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "rtl/SysUtils.h"

namespace {

TStdManagerService& Service() {
  static TStdManagerService s;
  return s;
}

bool MatchAt(const String& t, size_t ti, const String& m, size_t mi, int depth) {
  if (depth > 64) return false;
  while (mi < m.size()) {
    char16_t c = m[mi];
    if (c == u'*') {
      while (mi < m.size() && m[mi] == u'*') mi++;
      if (mi == m.size()) return true;
      for (size_t k = ti; k <= t.size(); k++)
        if (MatchAt(t, k, m, mi, depth + 1)) return true;
      return false;
    }
    if (ti >= t.size()) return false;
    if (c == u'?') {
      ti++;
      mi++;
      continue;
    }
    if (c == u'[') {
      size_t close = m.find(u']', mi + 1);
      if (close != String::npos) {
        size_t p = mi + 1;
        bool negate = p < close && m[p] == u'!';
        if (negate) p++;
        bool hit = false;
        while (p < close) {
          char16_t lo = m[p], hi = lo;
          if (p + 2 < close && m[p + 1] == u'-') {
            hi = m[p + 2];
            p += 3;
          } else {
            p++;
          }
          if (t[ti] >= lo && t[ti] <= hi) hit = true;
        }
        if (hit == negate) return false;
        ti++;
        mi = close + 1;
        continue;
      }
    }
    if (t[ti] != c) return false;
    ti++;
    mi++;
  }
  return ti == t.size();
}

}  // namespace

bool MatchesFileMask(const String& AText, const String& AMask) {
  return MatchAt(AnsiUpperCase(AText), 0, AnsiUpperCase(AMask), 0, 0);
}

void SetStdManagerService(TStdManagerService AService) { Service() = std::move(AService); }

TStdManager::TStdManager() {
  // tbRepair has no action: it is there for a configuration that shows it, hidden otherwise.
  tbRepair.Visible = false;
  tbRefresh.Hint = u"$QVT0544";
  tbSaveHTMLLog.Hint = u"$QVT1032";
  tbRVWReport.Hint = u"$QVT1797";
  tbInetSearch.Hint = u"$QVT0747";
  tbFilter.Hint = u"$QVT0315";
  tbCopyToQurantine.Hint = u"$QVT0360";
  tbQuarantineAll.Hint = u"$QVT0370";
  tbEnableItem.Hint = u"$QVT0889";
  tbDisableItem.Hint = u"$QVT0241";
  tbDelete.Hint = u"$QVT1096";
  // A button's caption is its hint's text.
  for (TButtonState* b : ToolButtons()) b->Caption = b->Hint;
  // Each web search says what it searches and where (off where no host is set).
  pmiGoogle.Tag = 1;
  pmiYandex.Tag = 2;
  pmiRambler.Tag = 3;
  for (TMenuItemState* m : {&pmiGoogle, &pmiYandex, &pmiRambler}) {
    m->Caption = WebSearchCaption(m->Tag);
    m->Enabled = WebSearchOffered(m->Tag);
  }
  InvestigateDataset.Filtered = true;
  InvestigateDataset.OnGetRecordCount = [this](TInvestigateDataset&, Integer& n) {
    n = (Investigate && Investigate->Items) ? Investigate->Items->Count() : 0;
  };
  InvestigateDataset.OnGetFieldData = [this](TInvestigateDataset&, TField& f, Integer i, void* b) {
    return Investigate && GetItemFieldData(*Investigate, i, f, b);
  };
  InvestigateDataset.OnFilterRecord = [this](TInvestigateDataset& d, bool& a) {
    FilterRecord(d, a);
  };
  InvestigateDataset.AfterScroll = [this](TInvestigateDataset&) { UpdateButtons(); };
  InvestigateDataset.AfterRefresh = [this](TInvestigateDataset&) { UpdateButtons(); };
  InvestigateDataset.AfterOpen = [this](TInvestigateDataset&) { UpdateButtons(); };
}

TStdManager::~TStdManager() = default;

std::vector<TButtonState*> TStdManager::ToolButtons() {
  return {&tbRefresh,    &tbSaveHTMLLog,     &tbRVWReport,     &tbInetSearch,
          &tbFilter,     &tbCopyToQurantine, &tbQuarantineAll, &tbDivEnable,
          &tbEnableItem, &tbDisableItem,     &tbRepair,        &tbDelete};
}

TButtonState* TStdManager::FindButton(const String& AName) {
  String name = UpperCase(Trim(AName));
  for (TButtonState* b : ToolButtons())
    if (UpperCase(b->Name) == name) return b;
  return nullptr;
}

bool TStdManager::ConfiguredOff(const TButtonState& AButton) const {
  return FConfiguredOff.count(UpperCase(AButton.Name)) > 0;
}

void TStdManager::LoadConfig(const String& AXMLText) {
  TXMLParser xml;
  xml.ParseXML(AXMLText);
  TXMLToken* manager = xml.SearchToken(u"MANAGER");
  TXMLToken* fields = xml.SearchToken(u"MANAGER\\FIELDS");
  TXMLToken* columns = xml.SearchToken(u"MANAGER\\COLUMNS");
  if (!manager || !fields || !columns) return;
  Caption = manager->ReadString(u"Caption", String());
  LogFileName = manager->ReadString(u"LogFileName", u"log.htm");
  LogTitle = manager->ReadString(u"LogTitle", String());
  HelpKeyword = manager->ReadString(u"HelpKeyword", String());
  SearchKeyAttrName = manager->ReadString(u"SearchKeyAttr", u"BinFile");

  InvestigateDataset.FieldDefs.clear();
  FTranslatedFields.clear();
  FYesNoFields.clear();
  if (fields->ReadBool(u"StdFileFields", true)) AddStdFileFieldDefs(InvestigateDataset);
  for (int i = 0; i < fields->SubNodes().Count(); i++) {
    TXMLToken* f = fields->SubNodes().GetToken(i);
    if (f->TokenType() != xttTag || f->UpperTokenName() != u"FIELD") continue;
    String name = Trim(f->ReadString(u"Name", String()));
    String type = UpperCase(Trim(f->ReadString(u"Type", String())));
    if (name.empty() || type.empty()) continue;
    // A field whose texts are message keys (a kind the collector names by its key) is shown
    // translated; the item keeps the key.
    if (f->ReadBool(u"Translate", false)) FTranslatedFields.insert(UpperCase(name));
    // A switch (1 or 0) is shown as Yes or No in the user's language.
    if (f->ReadBool(u"YesNo", false)) FYesNoFields.insert(UpperCase(name));
    if (type.rfind(u"BOOL", 0) == 0)
      AddFieldDef(InvestigateDataset, name, ftBoolean, 0);
    else if (type.rfind(u"INT", 0) == 0)
      AddFieldDef(InvestigateDataset, name, ftInteger, 0);
    else if (type.rfind(u"LARGEINT", 0) == 0)
      AddFieldDef(InvestigateDataset, name, ftLargeint, 0);
    else if (type.rfind(u"STR", 0) == 0)
      AddFieldDef(InvestigateDataset, name, ftWideString, f->ReadInteger(u"Size", 100));
  }

  Columns.clear();
  for (int i = 0; i < columns->SubNodes().Count(); i++) {
    TXMLToken* c = columns->SubNodes().GetToken(i);
    if (c->TokenType() != xttTag || c->UpperTokenName() != u"COL") continue;
    TGridColumn col;
    col.FieldName = Trim(c->ReadString(u"Field", String()));
    if (col.FieldName.empty()) continue;
    col.Title = c->ReadString(u"Caption", String());
    col.Width = c->ReadInteger(u"Width", 50);
    String align = UpperCase(Trim(c->ReadString(u"DataAlign", String())));
    col.Alignment = align == u"CENTER"  ? taCenter
                    : align == u"RIGHT" ? taRightJustify
                                        : taLeftJustify;
    Columns.push_back(col);
  }

  if (TXMLToken* buttons = xml.SearchToken(u"MANAGER\\BUTTONS")) {
    for (int i = 0; i < buttons->SubNodes().Count(); i++) {
      TXMLToken* b = buttons->SubNodes().GetToken(i);
      if (b->TokenType() != xttTag || b->UpperTokenName() != u"BUTTON") continue;
      if (TButtonState* btn = FindButton(b->ReadString(u"Name", String()))) {
        btn->Enabled = b->ReadBool(u"Enabled", false);
        btn->Visible = b->ReadBool(u"Visible", false);
        // A button that does something else in this list is named for what it does (the open
        // ports' Delete ends the owning process).
        const String caption = b->ReadString(u"Caption", String());
        if (!caption.empty()) btn->Caption = btn->Hint = caption;
        if (btn->Enabled)
          FConfiguredOff.erase(UpperCase(btn->Name));
        else
          FConfiguredOff.insert(UpperCase(btn->Name));
      }
    }
  }

  FilterTree.clear();
  SelectedNode = nullptr;
  if (TXMLToken* tree = xml.SearchToken(u"MANAGER\\FILTER_TREE")) {
    pnlFilter.Visible = tree->ReadBool(u"Visible", false);
    FilterPanelWidth = tree->ReadInteger(u"Width", 200);
    Splitter.Visible = pnlFilter.Visible;
    SplitterLeft = FilterPanelWidth + 5;
    if (pnlFilter.Visible) {
      String defField = tree->ReadString(u"Field", String());
      bool defExpand = tree->ReadBool(u"Expand", false);
      std::function<void(TXMLToken*, TFilterNode*, std::vector<std::unique_ptr<TFilterNode>>&,
                         bool)>
          load = [&](TXMLToken* parentTok, TFilterNode* parent,
                     std::vector<std::unique_ptr<TFilterNode>>& into, bool expandAll) {
            for (int i = 0; i < parentTok->SubNodes().Count(); i++) {
              TXMLToken* t = parentTok->SubNodes().GetToken(i);
              if (t->TokenType() != xttTag || t->UpperTokenName() != u"ITEM") continue;
              auto node = std::make_unique<TFilterNode>();
              node->Parent = parent;
              node->Rule = std::make_unique<TFilterRule>();
              node->Rule->FilterField = t->ReadString(u"Field", defField);
              node->Rule->FilterMask = t->ReadString(u"Filter", String());
              node->Caption = TranslateStr(t->ReadString(u"Name", String()));
              bool expand = expandAll || t->ReadBool(u"Expand", defExpand);
              node->Expanded = expand;
              if (t->ReadBool(u"Selected", false)) SelectedNode = node.get();
              TFilterNode* raw = node.get();
              into.push_back(std::move(node));
              load(t, raw, raw->Children, expand);
            }
          };
      load(tree, nullptr, FilterTree, false);
    }
  } else {
    pnlFilter.Visible = false;
    Splitter.Visible = false;
  }
}

bool TStdManager::HasField(const String& AName) const {
  return InvestigateDataset.FindField(AName) != nullptr;
}

Integer TStdManager::FieldIntOf(Integer AItemIndex, const String& AName) const {
  if (!Investigate || !Investigate->Items || !Investigate->Items->ValidateIndex(AItemIndex))
    return -1;
  return Investigate->Items->Items(AItemIndex)->GetAttrAsInt(AName);
}

void TStdManager::Prepare() {
  Caption = TranslateStr(Caption);
  for (auto& c : Columns) c.Title = TranslateStr(c.Title);  // TranslateGridTitles
  for (TButtonState* b : ToolButtons()) {
    b->Hint = TranslateStr(b->Hint);
    b->Caption = TranslateStr(b->Caption);
  }
  for (TMenuItemState* m : {&pmiGoogle, &pmiYandex, &pmiRambler})
    m->Caption = TranslateStr(m->Caption);
  if (Investigate) {
    try {
      // The collector's items name the same files and folders again and again.
      platform::ResolveScope resolveOnce(platform::ResolveExtent::Run);
      Investigate->Refresh();
    } catch (const Exception& e) {
      LastError = e.Message;
    }
  }
  InvestigateDataset.Close();
  InvestigateDataset.Open();
  // On this computer an empty window says why: Windows places are not here, or nothing was found.
  if (platform::Current().kind == platform::MachineKind::Host) {
    const bool empty = !Investigate || !Investigate->Items || Investigate->Items->Count() == 0;
    if (WindowsOnly)
      Notice = u"$QVT2500";
    else if (empty)
      Notice = u"$QVT2501";
  }
  // A list the examined machine cannot have says why it is empty.
  if (Notice.empty() && Investigate && !Investigate->NotAvailable.empty())
    Notice = Investigate->NotAvailable;
  Notice = TranslateStr(Notice);
  if (!HasField(u"Enabled")) {
    tbEnableItem.Visible = false;
    tbDisableItem.Visible = false;
    tbDivEnable.Visible = false;
  }
  UpdateButtons();
}

bool TStdManager::Execute() {
  Prepare();
  if (Service()) Service()(*this);
  return ModalResult == mrOk;
}

void TStdManager::FilterRecord(TInvestigateDataset& ADataSet, bool& Accept) {
  Accept = true;
  if (tbFilter.Down && HasField(u"CheckResult")) {
    TField& f = ADataSet.FieldByName(u"CheckResult");
    Variant v = f.Value();
    Integer cr = VarIsNull(v) ? -1 : v.AsInteger();
    Accept = cr != 0;
  }
  if (pnlFilter.Visible && SelectedNode && SelectedNode->Rule) {
    String text;
    if (TField* f = ADataSet.FindField(SelectedNode->Rule->FilterField)) text = f->AsString();
    if (Accept) Accept = MatchesFileMask(text, SelectedNode->Rule->FilterMask);
  }
}

void TStdManager::UpdateButtons() {
  if (!InvestigateDataset.Active()) return;
  // Quarantine all copies the files the entries name: offered where at least one names a file
  // that is there.
  tbQuarantineAll.Enabled = AnyFileToQuarantine() && !ConfiguredOff(tbQuarantineAll);
  if (FNoTarget) {
    for (TButtonState* b :
         {&tbRVWReport, &tbCopyToQurantine, &tbEnableItem, &tbDisableItem, &tbDelete})
      b->Enabled = false;
    return;
  }
  String binFile;
  if (TField* f = InvestigateDataset.FindField(u"BinFile")) binFile = f->AsString();
  bool hasFile = !binFile.empty();
  // Quarantine copies the entry's file: offered for an entry that names one (a list without
  // files, the network shares, never offers it), not for a known good one.
  Integer cr = -1;
  if (TField* f = InvestigateDataset.FindField(u"CheckResult")) {
    Variant v = f->Value();
    cr = VarIsNull(v) ? -1 : v.AsInteger();
  }
  tbCopyToQurantine.Enabled = hasFile && cr != 0 && !ConfiguredOff(tbCopyToQurantine);
  tbDelete.Enabled = hasFile && !ConfiguredOff(tbDelete) && !TargetFileGone();
  // The reputation look-up asks by the file's digest: offered for a file that was read.
  String md5;
  if (const TInvestigateItem* item = CurrentItem()) md5 = Trim(item->GetAttrAsString(u"MD5"));
  tbRVWReport.Enabled = md5.size() > 10 && !ConfiguredOff(tbRVWReport);
  if (TField* f = InvestigateDataset.FindField(u"Enabled")) {
    Variant v = f->Value();
    const bool off = !VarIsNull(v) && v.AsInteger() == 0;
    tbEnableItem.Enabled = off && !ConfiguredOff(tbEnableItem);
    tbDisableItem.Enabled = !off && !ConfiguredOff(tbDisableItem);
  }
}

bool TStdManager::AnyFileToQuarantine() const {
  if (!Investigate || !Investigate->Items) return false;
  for (Integer i = 0; i < Investigate->Items->Count(); ++i) {
    const TInvestigateItem* item = Investigate->Items->Items(i);
    if (Trim(item->GetAttrAsString(u"BinFile")).empty()) continue;
    if (item->AttrExists(u"BinFileExists") && item->GetAttrAsInt(u"BinFileExists") == 0) continue;
    return true;
  }
  return false;
}

bool TStdManager::TargetFileGone() {
  // A Delete that removes the row's own file has nothing to remove once that file is gone.
  const String uid = CurrentUID();
  const TInvestigateItem* item =
      uid.empty() || !Investigate ? nullptr : Investigate->Items->GetItemByUID(uid);
  if (!item || !item->AttrExists(u"BinFileExists") || item->GetAttrAsInt(u"BinFileExists") != 0)
    return false;
  const String file = Investigate->DeleteItemTarget(uid).File;
  return !file.empty() && SameText(file, item->GetAttrAsString(u"BinFile"));
}

const TInvestigateItem* TStdManager::CurrentItem() const {
  const String uid = CurrentUID();
  return uid.empty() || !Investigate ? nullptr : Investigate->Items->GetItemByUID(uid);
}

String TStdManager::CurrentUID() const {
  if (FNoTarget) return String();
  Integer i = InvestigateDataset.ActiveIndex();
  if (!Investigate || !Investigate->Items || !Investigate->Items->ValidateIndex(i)) return String();
  return Investigate->Items->Items(i)->UID;
}

void TStdManager::RunItemOp(const std::function<Integer(const String&)>& AOp, bool ARefresh) {
  String uid = CurrentUID();
  if (uid.empty() || !Investigate) return;
  try {
    if (AOp(uid) == INV_OP_FAILED) {
      LastError = u"$QVT2021";
      TranslatedMessageDlg(LastError, mtError, MsgDlgBit(mbOK), 0);
    }
  } catch (const ERegistryException& e) {
    LastError = e.Message;
    TranslatedMessageDlg(e.Message, mtError, MsgDlgBit(mbOK), 0);
  }
  // On an image the change reaches its hive file now; a hive that cannot be written is said.
  if (!CommitMachineRegistry() && LastError.empty()) LastError = u"$QVT2021";
  if (ARefresh && InvestigateDataset.Active()) InvestigateDataset.Refresh();
  UpdateButtons();
  Changed();
}

void TStdManager::GoToItem(Integer AItemIndex) {
  if (!InvestigateDataset.Active()) return;
  InvestigateDataset.GotoBookmark(AItemIndex);
  FNoTarget = false;
  UpdateButtons();
}

namespace {

// What an item stands for, across a refresh that gives every item a new UID.
String ItemIdentity(const TInvestigateItem& AItem) {
  String id;
  for (const char16_t* a : {u"RegRoot", u"RegKey", u"CLSID", u"ExtKey", u"ServiceName", u"Name",
                            u"X1", u"X2", u"X3", u"BinFile", u"Is64", u"ProcessID", u"LocalPort"})
    id += AItem.GetAttrAsString(StringView(a)) + u"|";
  return id;
}

}  // namespace

void TStdManager::tbRefreshClick() {
  // The row of the item that was the target stays the target (the item, wherever its row is now);
  // when it is gone or filtered out, no row is.
  String identity;
  const Integer i = InvestigateDataset.ActiveIndex();
  if (!FNoTarget && Investigate && Investigate->Items && Investigate->Items->ValidateIndex(i))
    identity = ItemIdentity(*Investigate->Items->Items(i));
  LastError.clear();
  try {
    platform::ResolveScope resolveOnce(platform::ResolveExtent::Run);
    if (Investigate) Investigate->Refresh();
  } catch (const Exception& e) {
    LastError = e.Message;
  }
  InvestigateDataset.Close();
  InvestigateDataset.Open();
  FNoTarget = true;
  if (!identity.empty() && Investigate && Investigate->Items)
    for (Integer k = 0; k < Investigate->Items->Count(); ++k)
      if (ItemIdentity(*Investigate->Items->Items(k)) == identity) {
        for (Integer row : VisibleRows())
          if (row == k) {
            GoToItem(k);
            break;
          }
        break;
      }
  UpdateButtons();
  Changed();
}

bool TStdManager::tbSaveHTMLLogClick() {
  return Investigate && SaveInvestigateHTMLReport(*Investigate, LogFileName, LogTitle);
}

void TStdManager::tbRVWReportClick() {
  // The page opens, or a box says why the look-up cannot run; there is no entry to report on.
  RunItemOp(
      [this](const String& uid) {
        const TInvestigateItem* item = Investigate->Items->GetItemByUID(uid);
        if (item)
          LookUpReputationOfMD5(Trim(item->GetAttrAsString(u"MD5")),
                                item->GetAttrAsString(u"BinFile"));
        return INV_OP_DONE;
      },
      false);
}

void TStdManager::InetSearchClick(Integer ATag) {
  RunItemOp(
      [this, ATag](const String& uid) {
        Investigate->WebSearchByName(SearchKeyAttrName, uid, ATag);
        return INV_OP_DONE;
      },
      false);
}

void TStdManager::tbFilterClick() {
  if (InvestigateDataset.Active()) InvestigateDataset.Refresh();
  Changed();
}

void TStdManager::tbCopyToQurantineClick() {
  if (!Investigate) return;
  try {
    QuarantineCurrentItem(*Investigate, InvestigateDataset, String());
  } catch (const ERegistryException& e) {
    LastError = e.Message;
  }
}

void TStdManager::tbQuarantineAllClick() {
  if (!Investigate) return;
  try {
    QuarantineAllItems(*Investigate);
  } catch (const ERegistryException& e) {
    LastError = e.Message;
  }
}

void TStdManager::SwitchCurrentItem(bool AEnable) {
  const String uid = CurrentUID();
  if (uid.empty() || !Investigate) return;
  // Named where the entry is on: before it is switched off, after it is switched on (a switch
  // moves the entry to a place of another name, which the caption of a switched-off entry says).
  String caption = Investigate->ItemCaption(uid);
  Integer result = INV_OP_NOT_OFFERED;
  RunItemOp(
      [this, AEnable, &result](const String& uid) {
        result = AEnable ? Investigate->EnableItem(uid) : Investigate->DisableItem(uid);
        return result;
      },
      !AEnable);
  const bool done = result == INV_OP_DONE;
  if (AEnable && done)
    if (const String on = Investigate->ItemCaption(uid); !on.empty()) caption = on;
  if (result == INV_OP_NOT_OFFERED || caption.empty()) return;
  const char16_t* key =
      AEnable ? (done ? u"$QVT6835 " : u"$QVT6837 ") : (done ? u"$QVT6834 " : u"$QVT6836 ");
  AddToLog(key + caption, done ? ltInfo : ltError);
}

void TStdManager::tbEnableItemClick() { SwitchCurrentItem(true); }

void TStdManager::tbDisableItemClick() { SwitchCurrentItem(false); }

void TStdManager::tbDeleteClick() {
  // Nothing is deleted behind the user's back: what goes is named and the answer must be Yes.
  if (!tbDelete.Enabled || !tbDelete.Visible || CurrentUID().empty() || !Investigate) return;
  const String uid = CurrentUID();
  // A collector whose Delete does something else (the open ports end the owning process) asks
  // its own question; the others say what goes (the file, the registry key or value, the entry)
  // and what stays.
  String question = Investigate->DeleteItemQuestion(uid);
  const TBaseInvestigate::TDeleteTarget target = Investigate->DeleteItemTarget(uid);
  if (question.empty() && !target.Kind.empty())
    question = u"$QVT1096 " + target.Kind + u" " + target.Name + u"?" +
               (target.Stays.empty() ? String() : u" " + target.Stays) +
               (target.File.empty() ? String() : u" $QVT6830");
  if (question.empty()) {
    String what;
    if (TField* f = InvestigateDataset.FindField(u"BinFile")) what = f->AsString();
    question = u"$QVT1096 " + what + u"?";
  }
  if (!ConfirmLoss(question)) return;
  Integer result = INV_OP_FAILED;
  RunItemOp(
      [this, &result](const String& id) {
        result = Investigate->DeleteItem(id);
        return result;
      },
      false);
  if (!target.Kind.empty() && !(target.LogsItself && result == INV_OP_DONE))
    AddToLog(
        (result == INV_OP_DONE ? u"$QVT2807 " : u"$QVT2808 ") + target.Kind + u" " + target.Name,
        result == INV_OP_DONE ? ltInfo : ltError);
  // The list is read again, so that it shows what is left; no other row becomes the target on
  // its own.
  if (result == INV_OP_DONE) tbRefreshClick();
}

void TStdManager::HelpClick() { ShowHelpTopic(HelpKeyword); }

void TStdManager::GridTitleClick(Integer AColumn) {
  if (AColumn < 0 || AColumn >= Integer(Columns.size()) || !Investigate || !Investigate->Items)
    return;
  Investigate->Items->Sort(Columns[size_t(AColumn)].FieldName, false);
  if (InvestigateDataset.Active()) InvestigateDataset.Refresh();
  Changed();
}

void TStdManager::SelectFilterNode(TFilterNode* ANode) {
  SelectedNode = ANode;
  if (InvestigateDataset.Active()) {
    InvestigateDataset.Refresh();
    Changed();
  }
}

std::vector<Integer> TStdManager::VisibleRows() {
  std::vector<Integer> rows;
  if (!InvestigateDataset.Active() || !Investigate || !Investigate->Items) return rows;
  // Walk the filtered records without disturbing the view's current record.
  Integer keep = InvestigateDataset.ActiveIndex();
  auto before = InvestigateDataset.BeforeScroll;
  auto after = InvestigateDataset.AfterScroll;
  InvestigateDataset.BeforeScroll = nullptr;
  InvestigateDataset.AfterScroll = nullptr;
  InvestigateDataset.First();
  while (!InvestigateDataset.Eof() && !InvestigateDataset.IsEmpty()) {
    rows.push_back(InvestigateDataset.ActiveIndex());
    InvestigateDataset.Next();
  }
  if (keep >= 0) InvestigateDataset.GotoBookmark(keep);
  InvestigateDataset.BeforeScroll = before;
  InvestigateDataset.AfterScroll = after;
  UpdateButtons();
  return rows;
}

String TStdManager::CellText(Integer AItemIndex, const TGridColumn& AColumn) {
  if (!Investigate || !Investigate->Items || !Investigate->Items->ValidateIndex(AItemIndex))
    return String();
  TField* f = InvestigateDataset.FindField(AColumn.FieldName);
  if (!f) return String();
  TBytes buf(size_t(f->DataSize()) + 2, 0);
  if (!GetItemFieldData(*Investigate, AItemIndex, *f, buf.data())) return String();
  switch (f->DataType) {
    case ftWideString: {
      String s;
      for (size_t i = 0; i + 1 < buf.size(); i += 2) {
        char16_t c = char16_t(GetLE16(buf.data() + i));
        if (!c) break;
        s.push_back(c);
      }
      if (FTranslatedFields.count(UpperCase(AColumn.FieldName))) return TranslateStr(s);
      // A file the item names that is not there says so, where the file's name is shown.
      if (SameText(AColumn.FieldName, u"BinFile") && !Trim(s).empty() &&
          FieldIntOf(AItemIndex, u"BinFileExists") == 0)
        return TranslateStr(u"$QVT0478") + u" " + s;
      return s;
    }
    case ftInteger: {
      const Integer v = Integer(GetLE32(buf.data()));
      // (an entry that cannot be switched has no such attribute: nothing is said of it)
      if (FYesNoFields.count(UpperCase(AColumn.FieldName)))
        return Investigate->Items->Items(AItemIndex)->AttrExists(AColumn.FieldName)
                   ? TranslateStr(v ? u"$QVT1585" : u"$QVT1586")
                   : String();
      return IntToStr(v);
    }
    case ftLargeint:
      return IntToStr(Int64(GetLE64(buf.data())));
    case ftBoolean:
      return TranslateStr(GetLE16(buf.data()) ? u"$QVT1585" : u"$QVT1586");
    default:
      return String();
  }
}

TStdCellColor TStdManager::CellColor(Integer AItemIndex) {
  // A file this run found (the detected objects: a virus or a suspicious file) is marked as the
  // process viewer marks it, in every list that names it (the port a flagged process holds).
  if (Investigate && Investigate->Items && Investigate->Items->ValidateIndex(AItemIndex))
    if (const TVirFileList* found = EngineContext().VirFileList.get()) {
      const String file = Investigate->Items->Items(AItemIndex)->GetAttrAsString(u"BinFile");
      if (!Trim(file).empty() && (found->IndexOf(1, file) >= 0 || found->IndexOf(2, file) >= 0))
        return scBad;
    }
  if (!HasField(u"CheckResult")) return scNormal;
  Integer cr = FieldIntOf(AItemIndex, u"CheckResult");
  if (cr == 0) return scGood;
  if (cr > 0) return scBad;
  return scNormal;
}

bool ShowStdManager(TBaseInvestigate& AInvestigate, const String& AConfigName, bool AWindowsOnly) {
  auto window = std::make_unique<TStdManager>();
  window->Investigate = &AInvestigate;
  window->WindowsOnly = AWindowsOnly;
  String config;
  if (EngineContext().ManagerConfigs)
    config = EngineContext().ManagerConfigs->GetConfig(AConfigName);
  window->LoadConfig(config);
  return window->Execute();
}

bool HasStdManagerService() { return bool(Service()); }
