/*
 * Collects the IPv4 TCP and UDP ports of the computer, ties them to the processes that own them
 * and reports them. Refresh reads each protocol through the best table call present: extended,
 * else ex-from-stack, else basic, which names no owner. The readers hand raw rows to AddTcpRow or
 * AddUdpRow, and AddPortItem then adds the owner's file and the known-port description. The
 * process lists it searches exist only while Refresh runs. Deleting an item means ending the
 * process that holds the port.
 */
#include "investigation/zInvOpenPorts.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/zEngineContext.h"
#include "core/zHTMLXML.h"
#include "core/zLogSystem.h"
#include "core/zLookupDB.h"
#include "core/zPathMacros.h"
#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "engine/zAntiRootkit.h"
#include "investigation/IPHelperDef.h"
#include "investigation/zHTMLTemplate.h"
#include "rtl/SysUtils.h"

namespace {

constexpr win::ULONG kAfInet = 2;
constexpr uint32_t kMaxRows = 65536;              // tables of this many rows or more are refused
constexpr win::DWORD kMaxExtendedSize = 2097153;  // an extended table must need less than this
constexpr win::DWORD kBasicStartSize = 10000;
constexpr win::DWORD kMaxBasicSize = 64u << 20;  // the doubling of a basic table stops here

constexpr size_t kTcpRowSize = 20;       // state, local address and port, remote address and port
constexpr size_t kTcpOwnerRowSize = 24;  // the same, then the process id
constexpr size_t kUdpRowSize = 8;        // local address and port
constexpr size_t kUdpOwnerRowSize = 12;  // the same, then the process id

// The address is in network byte order, so its bytes are already in reading order: 127, 0, 0, 1
// gives 127.0.0.1.
String DottedAddress(const uint8_t* AField) {
  return IntToStr(AField[0]) + u"." + IntToStr(AField[1]) + u"." + IntToStr(AField[2]) + u"." +
         IntToStr(AField[3]);
}

// A port kept in network byte order in the low 16 bits of a 32-bit field.
Cardinal PortOf(const uint8_t* AField) { return (Cardinal(AField[0]) << 8) | AField[1]; }

// The rows of a table read into ABuffer (ASize bytes): the count, then rows of ARowSize bytes.
// Answers the number of rows to take: none for a count of 65536 or more; never more than fit.
size_t RowsOf(const uint8_t* ABuffer, size_t ASize, size_t ARowSize) {
  if (!ABuffer || ASize < 4) return 0;
  const uint32_t count = GetLE32(ABuffer);
  if (count >= kMaxRows) return 0;
  // The 4 bytes of the count are taken off first. A buffer of 10000 bytes with TCP rows of 20
  // holds at most 9996 / 20 = 499 rows, even if the count says more.
  return std::min<size_t>(count, (ASize - 4) / ARowSize);
}

// The ex-from-stack tables come without a size: the count alone bounds them.
size_t RowsOfAllocated(const uint8_t* ATable) {
  if (!ATable) return 0;
  const uint32_t count = GetLE32(ATable);
  return count >= kMaxRows ? 0 : count;
}

}  // namespace

String PortStateText(Integer AState) {
  // The order is that of the TCP state numbers, which start at 1: state 2 takes index 1,
  // LISTENING. Other numbers give a question mark.
  static const char16_t* const kTexts[] = {
      u"CLOSED",    u"LISTENING",  u"SYN_SENT", u"SYN_RECEIVED", u"ESTABLISHED", u"FIN_WAIT",
      u"FIN_WAIT2", u"CLOSE_WAIT", u"CLOSING",  u"LAST_ACK",     u"TIME_WAIT"};
  if (AState < 1 || AState > 11) return u"?";
  return kTexts[AState - 1];
}

// The state as the list window shows it, translated (the reports keep the protocol's names).
String PortStateShown(Integer AState) {
  if (AState < 1 || AState > 11) return u"?";
  // The marker number is computed, so the eleven texts must stay consecutive: state 1 is $QVT2831,
  // state 11 is $QVT2841.
  return u"$QVT" + IntToStr(Int64(2830 + AState));
}

String PortFlagsText(Byte AFlags) {
  static const char16_t* const kTexts[] = {u"$QVT0955", u"$QVT0999", u"Trojan",
                                           u"Worm",     u"Backdoor", u"Riskware"};
  String result;
  // Bit 0 is left out because it tells UDP entries from TCP ones and is no category. Flags 10 has
  // bits 1 and 3 set and gives $QVT0955 and Trojan, joined by a comma, before translation.
  for (int bit = 1; bit <= 6; ++bit) {
    if (!(AFlags & (1u << bit))) continue;
    if (!result.empty()) result += u", ";
    result += kTexts[bit - 1];
  }
  return TranslateStr(result);
}

TOpenPortsInvestigate::TOpenPortsInvestigate() : TBaseInvestigate() {}

bool TOpenPortsInvestigate::Refresh() {
  DefQRComment = u"$QVT0966";
  Items->Clear();
  // The old items are gone by now, so a failed load leaves an empty list and not the ports of an
  // earlier refresh.
  if (!LoadIPHelper()) return false;
  // The process lists live for this refresh only; the mode is native again whatever happens.
  struct TCleanup {
    TOpenPortsInvestigate& Self;
    ~TCleanup() {
      SetRedirectorsMode(0);
      // Both pointers are tested because an exception may come before they are all created.
      // ClearList needs the object and the list alive, so it runs before the resets.
      if (Self.FSysProcessInfo && Self.FProcessList)
        Self.FSysProcessInfo->ClearList(*Self.FProcessList);
      Self.FProcessList.reset();
      Self.FNativeProcessList.reset();
      Self.FSysProcessInfo.reset();
    }
  } cleanup{*this};
  FProcessList = std::make_unique<TSysInfoList>();
  FNativeProcessList = std::make_unique<TNamedNumberList>();
  FSysProcessInfo = CreateSysProcessInfo();
  FSysProcessInfo->CreateProcessList(*FProcessList);
  if (IsNTPlatform()) CreateProcessListByQSI(*FNativeProcessList);

  SetRedirectorsMode(3);
  // The two tests are repeated for UDP below; both passes take the same kind of table.
  if (HasExtendedTables())
    ReadExtendedTcp();
  else if (HasExTables())
    ReadExTcp();
  else
    ReadBasicTcp();
  // Set again so that the UDP pass does not depend on the mode in which the TCP pass ended.
  SetRedirectorsMode(3);
  if (HasExtendedTables())
    ReadExtendedUdp();
  else if (HasExTables())
    ReadExUdp();
  else
    ReadBasicUdp();
  return true;
}

void TOpenPortsInvestigate::AddTcpRow(const uint8_t* ARow, bool AWithOwner) {
  auto item = std::make_unique<TInvestigateItem>();
  // Row offsets: state at 0, local address at 4, local port at 8, remote address at 12, remote
  // port at 16 and, only in owner rows, the process id at 20. Reading the id from a basic row
  // would run into the next row.
  const Integer state = Integer(GetLE32(ARow));
  item->SetAttrAsString(u"IPProtocol", u"TCP");
  item->SetAttrAsBool(u"IsTcp", true);
  item->SetAttrAsBool(u"IsUdp", false);
  item->SetAttrAsInt(u"State", state);
  item->SetAttrAsString(u"StateTxt", PortStateText(state));
  item->SetAttrAsString(u"StateShown", PortStateShown(state));
  item->SetAttrAsString(u"LocalHost", DottedAddress(ARow + 4));
  item->SetAttrAsDword(u"LocalPort", PortOf(ARow + 8));
  item->SetAttrAsString(u"RemoteHost", DottedAddress(ARow + 12));
  item->SetAttrAsDword(u"RemotePort", PortOf(ARow + 16));
  // Without an owner the id is 0, which DeleteItem refuses to end.
  item->SetAttrAsDword(u"ProcessID", AWithOwner ? GetLE32(ARow + 20) : 0);
  if (AWithOwner)
    AddPortItem(std::move(item));
  else
    AddItem(std::move(item));  // the basic table names no owner: no file, no known-port lookup
}

void TOpenPortsInvestigate::AddUdpRow(const uint8_t* ARow, bool AWithOwner) {
  auto item = std::make_unique<TInvestigateItem>();
  item->SetAttrAsString(u"IPProtocol", u"UDP");
  item->SetAttrAsBool(u"IsTcp", false);
  item->SetAttrAsBool(u"IsUdp", true);
  // UDP has no connection state. It is stored as 2, listening, because AddPortItem looks up known
  // ports for that state only.
  item->SetAttrAsInt(u"State", 2);
  item->SetAttrAsString(u"StateTxt", u"LISTENING");
  item->SetAttrAsString(u"StateShown", PortStateShown(2));
  item->SetAttrAsString(u"LocalHost", DottedAddress(ARow));
  item->SetAttrAsDword(u"LocalPort", PortOf(ARow + 4));
  item->SetAttrAsDword(u"ProcessID", AWithOwner ? GetLE32(ARow + 8) : 0);
  // Rows without an owner take this way too, unlike those of the basic TCP table, so the
  // known-port lookup is made for UDP with each kind of table.
  AddPortItem(std::move(item));
}

void TOpenPortsInvestigate::ReadExtendedTcp() {
  std::vector<uint8_t> buf;
  // TRUE asks for sorted rows. If the table cannot be read, nothing is added and Refresh goes on
  // with UDP.
  if (!platform::ReadSizedTable(
          [](win::LPVOID ATable, win::DWORD* ASize) {
            return IPH_GetExtendedTcpTable(ATable, ASize, win::TRUE, kAfInet,
                                           win::TCP_TABLE_OWNER_PID_ALL, 0);
          },
          kMaxExtendedSize, buf))
    return;
  const size_t rows = RowsOf(buf.data(), buf.size(), kTcpOwnerRowSize);
  // The rows start right after the 4-byte count, so row 2 lies at 4 + 2 * 24 = 52.
  for (size_t i = 0; i < rows; ++i) AddTcpRow(buf.data() + 4 + i * kTcpOwnerRowSize, true);
}

void TOpenPortsInvestigate::ReadExtendedUdp() {
  std::vector<uint8_t> buf;
  if (!platform::ReadSizedTable(
          [](win::LPVOID ATable, win::DWORD* ASize) {
            return IPH_GetExtendedUdpTable(ATable, ASize, win::TRUE, kAfInet,
                                           win::UDP_TABLE_OWNER_PID, 0);
          },
          kMaxExtendedSize, buf))
    return;
  const size_t rows = RowsOf(buf.data(), buf.size(), kUdpOwnerRowSize);
  for (size_t i = 0; i < rows; ++i) AddUdpRow(buf.data() + 4 + i * kUdpOwnerRowSize, true);
}

void TOpenPortsInvestigate::ReadExTcp() {
  const win::HANDLE heap = IPH_ProcessHeap();
  win::LPVOID table = nullptr;
  // The call allocates the table itself on the given heap. Its result and the pointer are both
  // checked before the count is read.
  if (IPH_AllocateAndGetTcpExTableFromStack(&table, win::TRUE, heap, 0, kAfInet) ==
          win::ERROR_SUCCESS &&
      table) {
    const auto* p = static_cast<const uint8_t*>(table);
    const size_t rows = RowsOfAllocated(p);
    for (size_t i = 0; i < rows; ++i) AddTcpRow(p + 4 + i * kTcpOwnerRowSize, true);
  }
  // The items hold their own copies of the row values, so the table can be released once the loop
  // is over, with the same heap it came from.
  IPH_FreeExTable(heap, table);
}

void TOpenPortsInvestigate::ReadExUdp() {
  const win::HANDLE heap = IPH_ProcessHeap();
  win::LPVOID table = nullptr;
  if (IPH_AllocateAndGetUdpExTableFromStack(&table, win::TRUE, heap, 0, kAfInet) ==
          win::ERROR_SUCCESS &&
      table) {
    const auto* p = static_cast<const uint8_t*>(table);
    const size_t rows = RowsOfAllocated(p);
    for (size_t i = 0; i < rows; ++i) AddUdpRow(p + 4 + i * kUdpOwnerRowSize, true);
  }
  IPH_FreeExTable(heap, table);
}

void TOpenPortsInvestigate::ReadBasicTcp() {
  win::DWORD size = kBasicStartSize;
  std::vector<uint8_t> buf(size, 0);
  win::DWORD result = IPH_GetTcpTable(buf.data(), &size, win::TRUE);
  // On a buffer that is too small the call writes the size it needs into size, and the doubling
  // adds room for connections opened in between: 12000 needed gives 24000. As only sizes up to 32
  // MB are doubled, no buffer exceeds 64 MB and the multiplication cannot overflow.
  while (result == win::ERROR_INSUFFICIENT_BUFFER && size > 0 && size <= kMaxBasicSize / 2) {
    size *= 2;
    buf.assign(size, 0);
    result = IPH_GetTcpTable(buf.data(), &size, win::TRUE);
  }
  if (result != win::ERROR_SUCCESS) return;
  // The whole buffer bounds the rows here, not the size the call reported.
  const size_t rows = RowsOf(buf.data(), buf.size(), kTcpRowSize);
  for (size_t i = 0; i < rows; ++i) AddTcpRow(buf.data() + 4 + i * kTcpRowSize, false);
}

void TOpenPortsInvestigate::ReadBasicUdp() {
  win::DWORD size = kBasicStartSize;
  std::vector<uint8_t> buf(size, 0);
  win::DWORD result = IPH_GetUdpTable(buf.data(), &size, win::TRUE);
  // The same growth as for TCP: the size may be raised by the call, is then doubled, and ends at
  // 64 MB.
  while (result == win::ERROR_INSUFFICIENT_BUFFER && size > 0 && size <= kMaxBasicSize / 2) {
    size *= 2;
    buf.assign(size, 0);
    result = IPH_GetUdpTable(buf.data(), &size, win::TRUE);
  }
  if (result != win::ERROR_SUCCESS) return;
  const size_t rows = RowsOf(buf.data(), buf.size(), kUdpRowSize);
  for (size_t i = 0; i < rows; ++i) AddUdpRow(buf.data() + 4 + i * kUdpRowSize, false);
}

void TOpenPortsInvestigate::AddPortItem(std::unique_ptr<TInvestigateItem> AItem) {
  // 1. The owning process's file: the process list, else the native list.
  if (AItem->AttrExists(u"ProcessID")) {
    const Cardinal pid = AItem->GetAttrAsDword(u"ProcessID");
    String name;
    if (FProcessList)
      for (int i = 0; i < FProcessList->Count(); ++i) {
        // The first process with this id wins, even if its name has no folder; the test below
        // deals with that.
        const TProcessInfo* p = FProcessList->Process(i);
        if (p && p->PID == pid) {
          name = p->ExeFileName;
          break;
        }
      }
    // A name without a backslash is no full path, so the native list is asked for a better one. If
    // it does not know the id, the bare name is kept.
    if ((name.empty() || name.find(u'\\') == String::npos) && FNativeProcessList)
      for (const TNamedNumber& n : *FNativeProcessList)
        if (n.Number == pid) {
          name = n.Name;
          break;
        }
    // (the process list names the file in lower case: kept as the file system spells it)
    if (!name.empty()) AItem->SetAttrAsString(u"BinFile", PathAsSpelledOnDisk(name));
  }
  // 2. Listening ports the known-ports database describes (bit 0: the entry is for UDP).
  const TIpPortsDB* db = EngineContext().IpPortsDB.get();
  if (db && !db->PortDescrList.empty() && AItem->GetAttrAsInt(u"State") == 2) {
    const bool udp = AItem->GetAttrAsBool(u"IsUdp");
    const Cardinal port = AItem->GetAttrAsDword(u"LocalPort");
    // The first entry with the same port and protocol is used. For UDP port 4444 an entry needs
    // bit 0 set, for example flags 9; an entry with flags 8 describes the TCP port.
    for (const TPortDescr& d : db->PortDescrList)
      if (d.Port == port && ((d.Flags & 1) != 0) == udp) {
        AItem->SetAttrAsString(u"Prim", d.Cmt);
        AItem->SetAttrAsInt(u"Flags", d.Flags);
        AItem->SetAttrAsString(u"FlagsTxt", PortFlagsText(d.Flags));
        break;
      }
  }
  // 3. The file facts of the owner.
  AddItem(std::move(AItem));
}

namespace {

// "C:\Apps\x.exe (PID 1000), $QVT2651 TCP 4444": the owner and the port it holds.
String OwnerOfPortText(const TInvestigateItem& AItem) {
  // Without a known file the text starts at the PID, so the question and the log line still name
  // the process.
  const String file = AItem.GetAttrAsString(u"BinFile");
  return (file.empty() ? String() : DisplayFileName(file) + u" ") + u"(PID " +
         IntToStr(Int64(AItem.GetAttrAsDword(u"ProcessID"))) + u"), $QVT2651 " +
         AItem.GetAttrAsString(u"IPProtocol") + u" " +
         IntToStr(Int64(AItem.GetAttrAsDword(u"LocalPort")));
}

}  // namespace

String TOpenPortsInvestigate::DeleteItemQuestion(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  // An unknown item gives an empty question.
  if (!item || !item->Validate(u"ProcessID:N")) return String();
  return u"$QVT2650 " + OwnerOfPortText(*item) + u"$QVT2652";
}

// Ends the owning process and logs the outcome either way. It does not take the item off the list,
// so the port stays listed until the next Refresh.
Integer TOpenPortsInvestigate::DeleteItem(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"ProcessID:N")) return INV_OP_FAILED;
  const Integer pid = item->GetAttrAsInt(u"ProcessID");
  // The idle and system processes are never ended.
  bool ended = false;
  // Ids up to 4 are turned down here, which also covers the 0 stored for rows without an owner;
  // the answer is then INV_OP_FAILED, with an error line in the log.
  if (pid > 4) {
    std::unique_ptr<TSysProcessInfo> info = CreateSysProcessInfo();
    ended = info->KillProcessByPID(Cardinal(pid), false);
  }
  AddToLog((ended ? u"$QVT2653 " : u"$QVT2654 ") + OwnerOfPortText(*item),
           ended ? ltInfo : ltError);
  return ended ? INV_OP_DONE : INV_OP_FAILED;
}

Integer TOpenPortsInvestigate::EnableItem(const String&) { return INV_OP_NOT_OFFERED; }
Integer TOpenPortsInvestigate::DisableItem(const String&) { return INV_OP_NOT_OFFERED; }

bool TOpenPortsInvestigate::CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) {
  ALines.Add(u"<TABLE " + HTMLTableAttrs + u">");
  ALines.Add(u"<TR " + HTMLHeaderRowColor + u">");
  for (const char16_t* caption : {u"$QVT0783", u"$QVT1051", u"Remote Host", u"Remote Port",
                                  u"$QVT0797", u"$QVT1834", u"$QVT0802", u"$QVT0581", u"$QVT0852"})
    AddHTMLHeaderCell(ALines, caption);
  auto cell = [](const TInvestigateItem& item, const char16_t* name) {
    return u"<TD>" + HTMLCellText(item.GetAttrAsString(StringView(name)), true);
  };
  // Called once per protocol, so that TCP and UDP rows stand below their own heading although they
  // share one item list.
  auto rows = [&](bool tcp) {
    for (int i = 0; i < Items->Count(); ++i) {
      const TInvestigateItem& item = *Items->Items(i);
      if (!item.GetAttrAsBool(tcp ? TAttrName(u"IsTcp") : TAttrName(u"IsUdp"))) continue;
      const Integer check = item.GetAttrAsInt(u"CheckResult");
      // A check result of 0 marks a good file; only such rows can be hidden.
      if (AHideGoodFiles && check == 0) continue;
      String color, info, links;
      AppendCheckResultColor(check, color);
      MakeItemFileInfoHTML(item, info);
      if (tcp)
        MakeItemScriptLinks(
            &item,
            HTML_LINK_DELETE | HTML_LINK_QUARANTINE | HTML_LINK_TERMINATE | HTML_LINK_BOOTDELETE,
            links);
      else
        MakeFileScriptLinks(item.GetAttrAsString(u"BinFile"), true, u"32", links);
      String row = u"<TR " + color + u">" + cell(item, u"LocalPort") + cell(item, u"StateTxt");
      if (tcp)
        row += cell(item, u"RemoteHost") + cell(item, u"RemotePort");
      else
        row += u"<TD>" + HTMLCellText(u"--", true) + u"<TD>" + HTMLCellText(u"--", true);
      row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"BinFile"), true) + u" [" +
             item.GetAttrAsString(u"ProcessID") + u"] " + info + links;
      row += u"<TD>" + item.GetAttrAsString(u"Is64txt");
      row += cell(item, u"Prim") + cell(item, u"Descr") + cell(item, u"LegalCopyright");
      ALines.Add(row);
    }
  };
  ALines.Add(u"<TR bgColor=" + HTMLPlainRowColor + u"><TD colspan=9><b>$QVT0784</b>");
  rows(true);
  ALines.Add(u"<TR bgColor=" + HTMLPlainRowColor + u"><TD colspan=9><b>$QVT0786</b>");
  rows(false);
  // The first total counts the whole list, including rows hidden above.
  ALines.Add(u"<TR bgColor=" + HTMLTotalRowColor + u"><TD colspan=9> $QVT0541 - " +
             IntToStr(Items->Count()) + u", $QVT0586 - " + IntToStr(GoodFilesCount()));
  ALines.Add(u"</TABLE>");
  // Headings, flag texts and totals may still hold markers, so translation comes after the last
  // line.
  TranslateStrings(&ALines);
  return false;
}

bool TOpenPortsInvestigate::CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteXMLSection(ALines, AHideGoodFiles, u"PORTS", false, true,
                  [](const TInvestigateItem& item, String& text) {
                    item.AppendAttrAsXMLValue(text, u"StateTxt", u"State");
                    item.AppendAttrAsXMLValue(text, u"ProcessID", u"PID");
                    // The protocol is written as a number: 1 for TCP, 2 for UDP.
                    AppendWithBlank(text, String(u"PortType=\"") +
                                              (item.GetAttrAsBool(u"IsTcp") ? u"1" : u"2") + u"\"");
                    item.AppendAttrAsXMLValue(text, u"LocalPort");
                    item.AppendAttrAsXMLValue(text, u"RemotePort");
                    item.AppendAttrAsXMLValue(text, u"RemoteHost");
                  });
  return false;
}
