/*
 * Finds control-panel applets by their extension in the Windows and system folders and records
 * where each one lies and whether it is switched on. The folder alone decides that state: an
 * applet inside the DisabledCPL subfolder counts as off, so switching is a file move and needs no
 * registry entry. A refresh scans the four folders natively and, in a WOW64 process, once more in
 * a second redirector mode. Item operations look the item up by its UID, work in the file view the
 * item belongs to and leave the redirectors native.
 */
#include "investigation/zInvCPL.h"

#include <memory>

#include "core/zHTMLXML.h"
#include "core/zRedirectors.h"
#include "core/zSharedFunctions.h"
#include "core/zTranslateDB.h"
#include "investigation/zHTMLTemplate.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"

namespace {

// Both the scan and the move use this name. If it changed, applets already switched off under the
// old name would no longer be found or moved back.
const String kDisabledFolder = u"DisabledCPL";

}  // namespace

bool TCPLInvestigate::Refresh() {
  DefQRComment = u"$QVT0966";
  Items->Clear();
  const auto scanAll = [this]() {
    ScanFolder(GetWindowsDir(), u"", true);
    ScanFolder(GetWindowsDir(), kDisabledFolder, false);
    ScanFolder(GetSystemDir(), u"", true);
    ScanFolder(GetSystemDir(), kDisabledFolder, false);
  };
  // Under WOW64 one system path can lead to different files depending on the redirector mode, so
  // the same four scans are repeated there. The last call puts the native mode back whether or not
  // the second pass ran.
  if (SetRedirectorsMode(0)) scanAll();
  if (IsWow64() && SetRedirectorsMode(3)) scanAll();
  SetRedirectorsMode(0);
  return true;
}

void TCPLInvestigate::ScanFolder(const String& AFolder, const String& ASubFolder, bool AEnabled) {
  // The mask and the file names are appended directly to this path, so it has to end with a
  // delimiter. With C:\Windows and DisabledCPL the mask becomes C:\Windows\DisabledCPL\*.cpl.
  const String path = NormalizeDir(AFolder + u"\\" + ASubFolder);
  win::WIN32_FIND_DATAW fd;
  const String mask = path + u"*.cpl";
  win::HANDLE h = win::FindFirstFileW(mask.c_str(), &fd);
  // A missing folder and one without applets both end here, which is normal for the DisabledCPL
  // folders. There is no handle to close in that case.
  if (h == win::INVALID_HANDLE_VALUE) return;
  do {
    // A folder is no applet (and "." and ".." never match the mask anyway).
    if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) continue;
    auto item = std::make_unique<TInvestigateItem>();
    item->SetAttrAsString(u"BinFile", path + String(fd.cFileName));
    item->SetAttrAsInt(u"Enabled", AEnabled ? 1 : 0);
    AddItem(std::move(item));
  } while (win::FindNextFileW(h, &fd));
  win::FindClose(h);
}

TBaseInvestigate::TDeleteTarget TCPLInvestigate::DeleteItemTarget(const String& AItemUID) {
  TDeleteTarget t = FileDeleteTarget(AItemUID);
  t.Stays.clear();  // the applet is the file
  return t;
}

Integer TCPLInvestigate::DeleteItem(const String& AItemUID) {
  const TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"BinFile:S")) return INV_OP_FAILED;
  // Destructors run in reverse order: the view guard declared next ends first, and this object
  // then has the last word on the mode.
  TNativeRedirectorsAtEnd native;  // the mode is native after the operation
  TItemViewGuard view(*item);
  const String file = item->GetAttrAsString(u"BinFile");
  // The copy has to succeed before anything is deleted; otherwise the applet stays where it is.
  if (Trim(file).empty() || !KeepCopyBeforeDelete(*item, file)) return INV_OP_FAILED;
  win::DeleteFileW(file.c_str());
  // Done once the applet is gone (also by an earlier call); one still there is a failure.
  return win::GetFileAttributesW(file.c_str()) == win::INVALID_FILE_ATTRIBUTES ? INV_OP_DONE
                                                                               : INV_OP_FAILED;
}

Integer TCPLInvestigate::MoveItem(const String& AItemUID, bool AEnable) {
  TInvestigateItem* item = Items->GetItemByUID(AItemUID);
  if (!item || !item->Validate(u"Enabled:N, BinFile:S")) return INV_OP_FAILED;
  const bool enabled = item->GetAttrAsInt(u"Enabled") == 1;
  // Asking for the state the item already has is reported as a failure, and nothing is moved.
  if (enabled == AEnable) return INV_OP_FAILED;
  const String file = Trim(item->GetAttrAsString(u"BinFile"));
  const String name = ExtractFileName(file);
  const String folder = ExtractFileDir(file);
  if (name.empty() || folder.empty()) return INV_OP_FAILED;
  String target;
  if (AEnable) {
    // Back from "<folder>\DisabledCPL\" into "<folder>\".
    if (!SameText(ExtractFileName(folder), kDisabledFolder)) return INV_OP_FAILED;
    // For C:\Windows\DisabledCPL\a.cpl the folder is C:\Windows\DisabledCPL. Its own path part is
    // C:\Windows\, so the target is C:\Windows\a.cpl. The check above keeps an applet from being
    // lifted out of some other folder.
    target = ExtractFilePath(folder) + name;
  } else {
    // The reverse way: C:\Windows\a.cpl goes to C:\Windows\DisabledCPL\a.cpl.
    target = IncludeTrailingPathDelimiter(folder) + kDisabledFolder + u"\\" + name;
  }
  TNativeRedirectorsAtEnd native;  // the mode is native after the operation
  TItemViewGuard view(*item);
  if (!AEnable) {
    const String sub = ExtractFileDir(target);
    const win::DWORD a = win::GetFileAttributesW(sub.c_str());
    // The subfolder is created only when nothing of that name exists, since creating an existing
    // folder would fail and stop the move.
    if (a == win::INVALID_FILE_ATTRIBUTES && !win::CreateDirectoryW(sub.c_str(), nullptr))
      return INV_OP_FAILED;
  }
  // MoveFileW never replaces an existing file.
  if (!win::MoveFileW(file.c_str(), target.c_str())) return INV_OP_FAILED;
  // The item changes only after the move succeeded, so it keeps matching the disk and a later call
  // with the same UID finds the applet at its new place.
  item->SetAttrAsString(u"BinFile", target);
  item->SetAttrAsInt(u"Enabled", AEnable ? 1 : 0);
  return INV_OP_DONE;
}

Integer TCPLInvestigate::EnableItem(const String& AItemUID) { return MoveItem(AItemUID, true); }

Integer TCPLInvestigate::DisableItem(const String& AItemUID) { return MoveItem(AItemUID, false); }

bool TCPLInvestigate::CreateHTMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteHTMLTable(ALines, AHideGoodFiles, {u"$QVT0307", u"$QVT1834", u"$QVT0581", u"$QVT0852"},
                 [](const TInvestigateItem& item, String& row) {
                   row += HTMLFileCell(
                       item, HTML_LINK_DELETE | HTML_LINK_QUARANTINE | HTML_LINK_BOOTDELETE);
                   row += u"<TD>" + item.GetAttrAsString(u"Is64txt");
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"Descr"), true);
                   row += u"<TD>" + HTMLCellText(item.GetAttrAsString(u"LegalCopyright"), true);
                 });
  return false;
}

bool TCPLInvestigate::CreateXMLReport(TStrings& ALines, bool AHideGoodFiles) {
  WriteXMLSection(ALines, AHideGoodFiles, u"CPL", true, true,
                  [](const TInvestigateItem& item, String& text) {
                    item.AppendAttrAsXMLValue(text, u"Enabled");
                  });
  return false;
}
