/*
 * Deletes files and folders for scripts, either plainly or by an overwriting erase when a formula
 * is given. Script names have their path macros expanded before use, and the mask deletion walks a
 * folder tree, removing matching files and then the subfolders left empty. Plain deletions follow
 * the host's setting for resetting access rights, while secure file erasure asks the host's
 * protection callback. The mask walk polls the host's stop request at every entry, so a long run
 * can be interrupted.
 */
#include "scripting/zScriptFuncsDeletion.h"

#include <vector>

#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRunShortfalls.h"
#include "core/zSecureDelete.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "pascal/PascalScope.h"
#include "pascal/PascalValue.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

String Arg(Call& c, size_t i) { return c[i].AsString(); }
String Quoted(const String& s) { return u"\"" + s + u"\""; }

// The host's protection callback as the secure erase takes it.
TOnProtectFileCheck ProtectCallback(TQvtUserScript& h) {
  // The lambda holds the host by reference, so it must not be kept beyond the host's life; here it
  // is passed straight into the erase call.
  return [&h](const String& AFileName, const String&, Cardinal, TFileProtectOperations AOps) {
    return h.ProtectFileOperation(AFileName, AOps);
  };
}

// The mode text selects the views: "32" and "64" are searched anywhere in it, so "32,64" tries
// both. The result is true if at least one view deleted the file. With neither number nothing is
// deleted and the result is false.
Value DeleteFileFn(TQvtUserScript& h, Call& c) {
  String name = Arg(c, 0), mode = Arg(c, 1);
  h.AddToLog(u"$QVT1081: " + LogFileName(name));
  String e = ExpandPathMacros(name);
  String n = NormalizeFileName(e);
  bool res = false;
  {
    TRedirectorsModeGuard restore;
    if (mode.find(u"32") != String::npos) {
      SetRedirectorsMode(0);
      if (QVTDeleteFile(n, h.isAutoResetACL)) res = true;
    }
    // Outside WOW64 there is no second view of the file system, so this pass is skipped.
    if (mode.find(u"64") != String::npos && IsWow64()) {
      SetRedirectorsMode(3);
      if (QVTDeleteFile(n, h.isAutoResetACL)) res = true;
    }
    // Recorded whether or not the deletion worked, and in the normalized form too if that differs.
    h.DeletedFilesList().Add(e);
    if (n != e) h.DeletedFilesList().Add(n);
  }
  return Value(res);
}

// Removes a folder (an empty one without a formula); one that stays though nothing is left in it
// (or, with a formula, at all) is said with the reason. A folder that still holds something is
// kept as asked, unsaid.
void RemoveFolderSaid(const String& AFolder, const String& AFormula) {
  if (!DirExists(AFolder)) return;
  const TRefusalWatch watch;
  bool removed = true;
  win::DWORD e = 0;
  if (!AFormula.empty()) {
    DeleteDirectorySecure(AFolder, AFormula);
    removed = !DirExists(AFolder);
  } else if (!win::RemoveDirectoryW(AFolder.c_str())) {
    e = win::GetLastError();
    // A folder that is not empty counts as settled here, which keeps it out of the refusal
    // message; other errors are reported if the folder is still there.
    removed = e == win::ERROR_DIR_NOT_EMPTY;
  }
  if (!removed && DirExists(AFolder))
    SayChangeRefused(u"$QVT7223 " + DisplayFileName(AFolder), RefusalWhy(watch, e));
}

Value DeleteDirectoryFn(TQvtUserScript&, Call& c) {
  RemoveFolderSaid(NormalizeDirNoDelim(ExpandPathMacros(Arg(c, 0))), Arg(c, 1));
  return Value();
}

// One folder of a DeleteFileMask walk, depth first. Reparse points (junctions, links) are neither
// entered nor removed, so the walk stays inside the named tree.
void WalkDelete(TQvtUserScript& h, const String& AFolder, const std::vector<String>& AMasks,
                bool ARecurse, bool ATop, const String& AFormula) {
  // Files and nested folders are handled first and the folder itself last, because a plain removal
  // succeeds only on an empty folder.
  String folder = NormalizeDir(AFolder);
  std::vector<String> files, dirs;
  win::WIN32_FIND_DATAW fd;
  win::HANDLE find = win::FindFirstFileW((folder + u"*.*").c_str(), &fd);
  if (find != win::INVALID_HANDLE_VALUE) {
    // Closes the search when the block ends, including when a stop request or a nested walk
    // throws. It also ends the search before the folder is removed below, since an open search
    // handle can hold the folder in place.
    struct Closer {
      win::HANDLE H;
      ~Closer() { win::FindClose(H); }
    } closer{find};
    do {
      String name(fd.cFileName);
      if (name == u"." || name == u"..") continue;
      h.CheckStop();
      if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
        // Subfolders are not compared with the masks: with recursion on, each one is walked and
        // then tried for removal, and with recursion off they are left alone.
        if (ARecurse && !(fd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT))
          WalkDelete(h, folder + name, AMasks, ARecurse, false, AFormula);
      } else if (MatchesMaskList(name, AMasks)) {
        String full = folder + name;
        AddToDebugLog(u"DeleteFileMask: delete file " + Quoted(full) + u" formula " +
                      Quoted(AFormula));
        if (!AFormula.empty())
          DeleteFileSecure(full, AFormula, true, ProtectCallback(h));
        else
          QVTDeleteFile(full, h.isAutoResetACL);
        // Added after the attempt regardless of its outcome, so the list holds names that were
        // tried, not only files that are gone.
        h.DeletedFilesList().Add(full);
      }
    } while (win::FindNextFileW(find, &fd));
  }
  // The folder named by the script stays; only the folders below it are removed.
  if (ATop) return;
  AddToDebugLog(u"DeleteFileMask: delete dir " + Quoted(folder) + u" [1]");
  // Windows refuses to remove a folder marked read-only, so the attributes are cleared first.
  ClearFileAttributes(folder);
  AddToDebugLog(u"DeleteFileMask: delete dir " + Quoted(folder) + u" [2]");
  if (h.isAutoResetACL) ResetFileSecurity(folder);
  AddToDebugLog(u"DeleteFileMask: delete dir " + Quoted(folder) + u" [3]");
  RemoveFolderSaid(NormalizeDirNoDelim(folder), AFormula);
}

// True means that the walk was started or there was no folder to walk, not that files were
// deleted. A mask text without a usable mask gives false.
Value DeleteFileMaskFn(TQvtUserScript& h, Call& c) {
  String folder = Trim(NormalizeDir(ExpandPathMacros(Arg(c, 0))));
  String maskText = Trim(Arg(c, 1));
  if (maskText.empty()) return Value(false);
  String formula = Trim(Arg(c, 3));
  // blanks, commas and semicolons all separate masks
  String t = ReplaceAll(maskText, u";", u",");
  t = ReplaceAll(t, u"  ", u" ");
  // The added comma closes the last mask, so the loop needs no special case for it. "*.tmp; *.bak"
  // becomes "*.tmp,,*.bak,", and the empty piece between the two commas is dropped.
  t = ReplaceAll(t, u" ", u",") + u",";
  std::vector<String> masks;
  size_t start = 0;
  for (size_t p = t.find(u','); p != String::npos; start = p + 1, p = t.find(u',', start)) {
    String piece = AnsiLowerCase(Trim(t.substr(start, p - start)));
    if (!piece.empty()) masks.push_back(piece);
  }
  h.AddToLog(u"$QVT1081:" + LogFileName(folder) + u" " + maskText);
  if (masks.empty()) return Value(false);
  // a folder that expands to nothing would make the walk run in the current folder
  if (folder.empty()) return Value(true);
  WalkDelete(h, folder, masks, c[2].AsBoolean(), true, formula);
  return Value(true);
}

Value DeleteFileSecureFn(TQvtUserScript& h, Call& c) {
  try {
    return Value(
        DeleteFileSecure(ExpandPathMacros(Arg(c, 0)), Arg(c, 1), true, ProtectCallback(h)));
  } catch (const pascal::EScriptAbort&) {
    // An abort of the script has to travel on to end the run; other exceptions are logged and
    // become false.
    throw;
  } catch (const Exception& e) {
    h.AddToLog(u"DeleteFileSecure: error " + Quoted(e.Message));
    return Value(false);
  }
}

}  // namespace

void AddDeletionScriptFunctions(TScriptBranchTable& t) {
  t[u"DELETEFILE"] = {DeleteFileFn};
  t[u"DELETEDIRECTORY"] = {DeleteDirectoryFn};
  t[u"DELETEFILEMASK"] = {DeleteFileMaskFn};
  t[u"DELETEFILESECURE"] = {DeleteFileSecureFn};
}
