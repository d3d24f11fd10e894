/*
 * Walks a folder one entry at a time over the Windows find functions and offers that walk to
 * scripts as a class. FindFirst opens the handle and fills FSearchRec, FindNext replaces the
 * record, and the property getters read whatever record is held. For scripts, each member is a
 * lambda that fetches the native object from the script instance; the three methods test the
 * host's stop before they touch the disk.
 */
#include "scripting/zFileSearch.h"

#include "core/zPathMacros.h"
#include "core/zSharedFunctions.h"
#include "pascal/PascalScope.h"
#include "scripting/zQvtUserScript.h"
#include "scripting/zScriptLibrary.h"

// The critical-error and open-file boxes that Windows may show during a search do not exist in
// the stand-in, so there is no error mode to switch around the call.

TFileSearch::~TFileSearch() { FindClose(); }

bool TFileSearch::FindFirst(const String& AFileMask) {
  FindClose();
  FSearchRec = win::WIN32_FIND_DATAW();
  FHandle = win::FindFirstFileW(AFileMask.c_str(), &FSearchRec);
  FFileFound = FHandle != win::INVALID_HANDLE_VALUE;
  // Reset again so that the getters do not report anything a failed call left in the record.
  if (!FFileFound) FSearchRec = win::WIN32_FIND_DATAW();
  return FFileFound;
}

bool TFileSearch::FindNext() {
  if (FHandle == win::INVALID_HANDLE_VALUE) {
    FFileFound = false;
    return false;
  }
  // Read into a local record first: when the listing ends, Found turns false but the properties
  // still describe the last entry. The handle stays open until FindClose, a new FindFirst or the
  // destructor.
  win::WIN32_FIND_DATAW next;
  FFileFound = win::FindNextFileW(FHandle, &next) != 0;
  if (FFileFound) FSearchRec = next;
  return FFileFound;
}

bool TFileSearch::FindClose() {
  if (FHandle != win::INVALID_HANDLE_VALUE) win::FindClose(FHandle);
  // Marking the handle invalid makes a second close, or the destructor's, do nothing.
  FHandle = win::INVALID_HANDLE_VALUE;
  FFileFound = false;
  return true;
}

String TFileSearch::FileName() const {
  const win::WCHAR* n = FSearchRec.cFileName;
  // Bounded by MAX_PATH because a name that filled the array would have no terminator to stop at.
  size_t len = 0;
  while (len < win::MAX_PATH && n[len]) ++len;
  return String(n, len);
}

Int64 TFileSearch::FileSize() const {
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
  // give 4294967296 + 5 = 4294967301.
  return Int64((uint64_t(FSearchRec.nFileSizeHigh) << 32) | FSearchRec.nFileSizeLow);
}

TDateTime TFileSearch::FileTime() const {
  return FileTimeToLocalDateTime(FSearchRec.ftCreationTime);
}
TDateTime TFileSearch::FileLastWriteTime() const {
  return FileTimeToLocalDateTime(FSearchRec.ftLastWriteTime);
}
TDateTime TFileSearch::FileLastAccessTime() const {
  return FileTimeToLocalDateTime(FSearchRec.ftLastAccessTime);
}

void RegisterFileSearchClass(TQvtUserScript& AHost, pascal::Scope& AScope) {
  using pascal::Call;
  using pascal::Value;
  auto cls = AScope.AddClass(u"TFileSearch", u"TComponent", [](const pascal::ClassInfo&) {
    // The shared pointer to void keeps the deleter of TFileSearch, so dropping the last reference
    // still closes an open search.
    return std::static_pointer_cast<void>(std::make_shared<TFileSearch>());
  });
  // The lambdas take this raw pointer; capturing cls would let the class own itself through its
  // own methods and never be freed.
  const pascal::ClassInfo* info = cls.get();
  // The instance, checked: nil, freed objects and other classes end the run as a run-time error.
  auto self = [info](Call& c) { return c.Self.NativeOf<TFileSearch>(*info); };
  TQvtUserScript* host = &AHost;
  cls->AddMethod(u"function FindFirst(AFileMask : string) : boolean", [host, self](Call& c) {
    host->CheckStop();
    const String mask = ExpandPathMacros(c[0].AsString());
    return Value(self(c)->FindFirst(mask));
  });
  cls->AddMethod(u"function FindNext : boolean", [host, self](Call& c) {
    host->CheckStop();
    return Value(self(c)->FindNext());
  });
  cls->AddMethod(u"function FindClose : boolean", [host, self](Call& c) {
    host->CheckStop();
    return Value(self(c)->FindClose());
  });
  cls->AddProperty(u"property Found: Boolean", [self](Call& c) { return Value(self(c)->Found()); });
  cls->AddProperty(u"property ISDir: Boolean", [self](Call& c) { return Value(self(c)->ISDir()); });
  cls->AddProperty(u"property FileName: string",
                   [self](Call& c) { return Value(self(c)->FileName()); });
  cls->AddProperty(u"property FileAttr: Integer",
                   [self](Call& c) { return Value(self(c)->FileAttr()); });
  cls->AddProperty(u"property FileSize: Int64",
                   [self](Call& c) { return Value(static_cast<long long>(self(c)->FileSize())); });
  cls->AddProperty(u"property FileTime: TDateTime",
                   [self](Call& c) { return Value(self(c)->FileTime()); });
  cls->AddProperty(u"property FileLastWriteTime: TDateTime",
                   [self](Call& c) { return Value(self(c)->FileLastWriteTime()); });
  cls->AddProperty(u"property FileLastAccessTime: TDateTime",
                   [self](Call& c) { return Value(self(c)->FileLastAccessTime()); });
}

void RegisterFileSearch() { SetFileSearchRegistrar(RegisterFileSearchClass); }
