#include "shell/uInfectedView.h"

#include <algorithm>
#include <memory>
#include <random>

#include "core/zGUIShared.h"
#include "core/zLogSystem.h"
#include "core/zMsgDlg.h"
#include "core/zQuarantine.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zLibArchive.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/SafeFile.h"
#include "platform/WinFile.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "shell/uAutoQurantine.h"
#include "shell/uMain.h"
#include "shell/uQurantineByList.h"

namespace {

TInfectedViewService& Service() {
  static TInfectedViewService s;
  return s;
}

const String kSection = u"InfectedFile";

void InfoBox(const String& AText) {
  TranslatedMessageDlg(AText, mtInformation, MsgDlgBit(mbOK), 0);
}
void ErrorBox(const String& AText) { TranslatedMessageDlg(AText, mtError, MsgDlgBit(mbOK), 0); }
bool Confirmed(const String& AText, bool ANoByDefault = false) {
  const Cardinal buttons = mbYesNo | (ANoByDefault ? MsgDlgDefault(mbNo) : 0);
  return TranslatedMessageDlg(AText, mtConfirmation, buttons, 0) == mrYes;
}

String OrQuestionMark(const String& AValue) { return AValue.empty() ? String(u"?") : AValue; }

// The lines logged while it lives, passed on as ever: what a step said of its own outcome.
class TLogCapture {
 public:
  TLogCapture() : FLogger(ThreadLogger()) {
    if (!FLogger) return;
    FOuter = FLogger->OnAddToLog;
    FLogger->OnAddToLog = [this](const String& AMsg, Integer ALevel) {
      Lines.push_back(AMsg);
      if (FOuter) FOuter(AMsg, ALevel);
    };
  }
  ~TLogCapture() {
    if (FLogger) FLogger->OnAddToLog = FOuter;
  }
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;
  std::vector<String> Lines;

 private:
  TLogger* FLogger;
  TAddToLogEvent FOuter;
};

// A record's file as the log names it: a file of this computer by its host path, a file of an
// image or a simulated machine by its path there (and so is a record that does not say).
String RecordFileText(const String& ASrc, const TRecordOrigin& AOrigin) {
  const bool host = AOrigin.Machine == TRecordMachine::ThisComputer && !AOrigin.HostPath.empty();
  return EscapeControlChars(host ? AOrigin.HostPath : ASrc);
}

// A path a restore may write to: a full drive or network path of a file, without "." or ".."
// parts, streams, devices or wildcards.
bool IsRestorablePath(const String& APath) {
  size_t start;
  if (APath.size() >= 3 && ((APath[0] | 0x20) >= u'a' && (APath[0] | 0x20) <= u'z') &&
      APath[1] == u':' && (APath[2] == u'\\' || APath[2] == u'/'))
    start = 3;
  else if (APath.size() >= 5 && APath[0] == u'\\' && APath[1] == u'\\' && APath[2] != u'?' &&
           APath[2] != u'.')
    start = 2;
  else
    return false;
  for (size_t i = start; i < APath.size(); ++i) {
    const char16_t c = APath[i];
    if (c < 32 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' ||
        c == u'|')
      return false;
  }
  const String rest = ReplaceAll(APath.substr(start), u"/", u"\\");
  size_t from = 0;
  for (;;) {
    const size_t end = std::min(rest.find(u'\\', from), rest.size());
    const String part = rest.substr(from, end - from);
    // Windows drops trailing dots and blanks: a part of only those names a parent or nothing.
    if (!part.empty() && part.find_first_not_of(u". ") == String::npos) return false;
    if (end == rest.size()) return !part.empty();
    from = end + 1;
  }
}

// The first folder of the path that is a link (a symbolic link or junction), empty when none is:
// a link put there since the file was quarantined would lead the restore somewhere else.
String LinkedParent(const String& APath) {
  const String path = ReplaceAll(APath, u"/", u"\\");
  for (size_t at = path.find(u'\\', 3); at != String::npos; at = path.find(u'\\', at + 1)) {
    const String folder = path.substr(0, at);
    const win::DWORD a = win::GetFileAttributesW(folder.c_str());
    if (a == win::INVALID_FILE_ATTRIBUTES) break;  // the rest is made anew
    if (a & win::FILE_ATTRIBUTE_REPARSE_POINT) return folder;
  }
  return String();
}

// The drive of the path is a volume of the examined machine's own disk (an image's, a simulated
// machine's), not one of this computer's folders (the host's "/", the program's and the
// temporary drives).
bool OnExaminedDisk(const String& APath) {
  const platform::Machine& m = platform::Current();
  if (m.kind == platform::MachineKind::Host || APath.size() < 2 || APath[1] != u':') return false;
  const platform::Volume* v = m.FindVolume(APath[0]);
  if (!v || v->own || v->userView || v->hostRoot == "/") return false;
  if (m.kind == platform::MachineKind::Image) return true;
  std::string rel;
  return platform::PathBelow(m.folder, v->hostRoot, rel);
}

String NewTempName(const String& AFileName) {
  static std::mt19937 gen{std::random_device{}()};
  return AFileName + u"." + IntToHex(uint32_t(gen()), 8) + u".tmp";
}

// Writes the archive into a TNewFileStream.
la_ssize_t WriteToStream(struct archive* a, void* AStream, const void* ABuffer, size_t ALength) {
  auto* out = static_cast<TNewFileStream*>(AStream);
  if (out->Write(ABuffer, Int64(ALength)) != Int64(ALength)) {
    qarchive::archive_set_error(a, EIO, "write failed");
    return -1;
  }
  return la_ssize_t(ALength);
}

struct TArchiveWriter {
  void operator()(struct archive* a) const { qarchive::archive_write_free(a); }
};

// Adds one file under AEntryName; false (nothing added) when it cannot be opened. A file of a
// record is opened only when it is a regular file, never through a link. Raises when the archive
// cannot be written any more.
bool AddFileEntry(struct archive* a, const String& AFileName, const String& AEntryName,
                  bool ARecordFile) {
  std::unique_ptr<TStream> in;
  if (ARecordFile) {
    String why;
    in = OpenQuarantineData(AFileName, why);
    if (!in) return false;
  } else {
    try {
      in = std::make_unique<TFileStream>(AFileName, fmOpenRead | fmShareDenyNone);
    } catch (const Exception&) {
      return false;
    }
  }
  const Int64 size = in->Size();
  std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> e(
      qarchive::archive_entry_new(),
      [](struct archive_entry* x) { qarchive::archive_entry_free(x); });
  qarchive::archive_entry_set_pathname_utf8(
      e.get(), UTF8Encode(ReplaceAll(AEntryName, u"\\", u"/")).c_str());
  qarchive::archive_entry_set_filetype(e.get(), AE_IFREG);
  qarchive::archive_entry_set_perm(e.get(), 0644);
  qarchive::archive_entry_set_size(e.get(), la_int64_t(size));
  win::WIN32_FILE_ATTRIBUTE_DATA d;
  if (win::GetFileAttributesExW(AFileName.c_str(), win::GetFileExInfoStandard, &d)) {
    const uint64_t t =
        (uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
    if (t > 116444736000000000ull)
      qarchive::archive_entry_set_mtime(e.get(), time_t((t - 116444736000000000ull) / 10000000), 0);
  }
  if (qarchive::archive_write_header(a, e.get()) != ARCHIVE_OK)
    throw EWriteError(UTF8ToString(
        qarchive::archive_error_string(a) ? qarchive::archive_error_string(a) : "header"));
  std::vector<uint8_t> buf(65536);
  Int64 left = size;
  while (left > 0) {
    const Int64 n = std::min<Int64>(left, Int64(buf.size()));
    in->ReadBuffer(buf.data(), n);  // a file that shrank meanwhile cannot complete its entry
    if (qarchive::archive_write_data(a, buf.data(), size_t(n)) != la_ssize_t(n))
      throw EWriteError(UTF8ToString(
          qarchive::archive_error_string(a) ? qarchive::archive_error_string(a) : "data"));
    left -= n;
  }
  return true;
}

}  // namespace

// ---- the window's state
// --------------------------------------------------------------------------

TInfectedView::TInfectedView() {
  gbDirList.Caption = u" $QVT0691 ";
  pmDirRefresh.Caption = pmFilesRefresh.Caption = u"$QVT0544";
  mbDeleteFolder.Caption = u"$QVT1090";
  mbClearQurantine.Caption = u"$QVT0625";
  Columns = {u"$QVT1109", u"$QVT0804", u"$QVT0302", u"$QVT0892", u"$QVT6585"};
  ColumnTags = {0, 4, 1, 2, 3};
  pmCheckAll.Caption = u"$QVT0177";
  pmUncheckAll.Caption = u"$QVT1005";
  pmInvertChecks.Caption = u"$QVT7020";
  sbDeleteFiles.Caption = u"$QVT1082";
  sbDeleteFiles.Hint = u"$QVT1089";
  sbCreateArchive.Caption = u"$QVT0069";
  sbCreateArchive.Hint = u"$QVT1024";
  sbRunAutoqurantine.Caption = u"$QVT0037";
  sbRunAutoqurantine.Hint = u"$QVT0186";
  sbRunAddByList.Caption = u"$QVT0218";
  sbRunAddByList.Hint = u"$QVT0356 ";
  sbRestoreFile.Caption = u"$QVT0134";
  sbRestoreFile.Hint = u"$QVT0136";
  mbDeleteFolder.Enabled = mbClearQurantine.Enabled = false;
}

String TInfectedView::TekInfectedDir() const {
  const Integer i = lbDirList.ItemIndex;
  return i >= 0 && size_t(i) < lbDirList.Items.size() ? lbDirList.Items[size_t(i)] : String();
}

bool TInfectedView::IsDayFolderName(const String& AName) {
  if (AName.size() != 10) return false;
  for (size_t i = 0; i < AName.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? AName[i] != u'-' : (AName[i] < u'0' || AName[i] > u'9')) return false;
  }
  return true;
}

String TInfectedView::SizeText(Int64 ABytes) {
  if (ABytes < 1024) return IntToStr(ABytes) + u" $QVT6586";
  if (ABytes < 1024 * 1024) return FormatFloat(u"0.0", double(ABytes) / 1024.0) + u" $QVT1191";
  return FormatFloat(u"# ##0.00", double(ABytes) / 1024.0 / 1024.0) + u" $QVT1190";
}

bool TInfectedView::Execute(const String& AFolder, const String& AFolderCaption,
                            bool AModalVisible) {
  InfectedFolderCaption = TranslateStr(AFolderCaption);
  Caption = InfectedFolderCaption;
  StatusBarText.clear();
  InfectedFolder = GetQuarantineDir(AFolder, true);
  RefreshDirList();
  if (!AModalVisible) return true;
  return Service() ? Service()(*this) : false;
}

void TInfectedView::RefreshDirList() {
  std::vector<String> days;
  win::WIN32_FIND_DATAW fd;
  win::HANDLE h = win::FindFirstFileW((InfectedFolder + u"*").c_str(), &fd);
  if (h != win::INVALID_HANDLE_VALUE) {
    do {
      const String name(fd.cFileName);
      // A link in place of a day is not followed: what it points to is no part of the store.
      if ((fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) &&
          !(fd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) && IsDayFolderName(name))
        days.push_back(name);
    } while (win::FindNextFileW(h, &fd));
    win::FindClose(h);
  }
  std::sort(days.begin(), days.end());
  lbDirList.Items = days;
  lbDirList.ItemIndex = days.empty() ? -1 : Integer(days.size()) - 1;
  mbDeleteFolder.Enabled = mbClearQurantine.Enabled = !days.empty();
  RefreshFileList(TekInfectedDir());
}

void TInfectedView::SelectDay(Integer AIndex) {
  if (AIndex < 0 || size_t(AIndex) >= lbDirList.Items.size()) return;
  lbDirList.ItemIndex = AIndex;
  RefreshFileList(TekInfectedDir());
}

void TInfectedView::RefreshFileList(const String& ADay) {
  StatusBarText.clear();
  StatusBar.clear();
  lvFiles.clear();
  Selected = -1;
  if (ADay.empty()) return;
  const String dir = InfectedFolder + ADay + u"\\";
  Int64 total = 0;
  win::WIN32_FIND_DATAW fd;
  win::HANDLE h = win::FindFirstFileW((dir + u"*.ini").c_str(), &fd);
  if (h != win::INVALID_HANDLE_VALUE) {
    do {
      if (fd.dwFileAttributes & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT))
        continue;
      TInfectedRecord r;
      r.IniFile = dir + fd.cFileName;
      TRecordOrigin origin;
      try {
        TMemIniFile rec(r.IniFile);
        r.Src = rec.ReadString(kSection, u"Src", u"");
        r.Virus = rec.ReadString(kSection, u"Virus", u"");
        r.Infected = rec.ReadString(kSection, u"Infected", u"");
        r.Size = rec.ReadString(kSection, u"Size", u"");
        origin = ReadRecordOrigin(rec);
      } catch (const Exception& e) {
        AddToLog(u"$QVT2108 " + LogFileName(r.IniFile) + u" (" + e.Message + u")", ltError);
      }
      r.Shown = OrQuestionMark(RecordFileText(r.Src, origin));
      r.Machine = TranslateStr(RecordOriginText(origin));
      r.Src = OrQuestionMark(r.Src);
      r.Virus = OrQuestionMark(r.Virus);
      r.Infected = OrQuestionMark(r.Infected);
      r.Size = OrQuestionMark(r.Size);
      // A size that is no number of bytes (the raw-volume copy's -1, say) is shown as written.
      const Int64 bytes = StrToInt64Def(r.Size, -1);
      r.SizeShown = bytes >= 0 ? TranslateStr(SizeText(bytes)) : r.Size;
      total += std::max<Int64>(bytes, 0);
      lvFiles.push_back(std::move(r));
    } while (win::FindNextFileW(h, &fd));
    win::FindClose(h);
  }
  SortBy(SortKey);
  StatusBarText = TranslateStr(u"$QVT0350: " + IntToStr(Integer(lvFiles.size())) + u", $QVT1171: " +
                               SizeText(total));
  StatusBar = StatusBarText;
}

void TInfectedView::SortBy(Integer ATag) {
  SortKey = ATag;
  const String selected = Selected >= 0 && size_t(Selected) < lvFiles.size()
                              ? lvFiles[size_t(Selected)].IniFile
                              : String();
  auto key = [ATag](const TInfectedRecord& r) -> const String& {
    return ATag == 1 ? r.Virus : ATag == 2 ? r.Infected : ATag == 4 ? r.Machine : r.Shown;
  };
  std::stable_sort(lvFiles.begin(), lvFiles.end(),
                   [ATag, &key](const TInfectedRecord& a, const TInfectedRecord& b) {
                     if (ATag == 3) return StrToInt64Def(a.Size, 0) < StrToInt64Def(b.Size, 0);
                     return AnsiCompareText(key(a), key(b)) < 0;
                   });
  Selected = -1;
  for (size_t i = 0; i < lvFiles.size() && !selected.empty(); ++i)
    if (lvFiles[i].IniFile == selected) Selected = Integer(i);
}

void TInfectedView::Select(Integer ARow) {
  Selected = ARow >= 0 && size_t(ARow) < lvFiles.size() ? ARow : -1;
}

bool TInfectedView::PickRows(std::vector<size_t>& ARows, String& AName) const {
  ARows.clear();
  AName.clear();
  for (size_t i = 0; i < lvFiles.size(); ++i)
    if (lvFiles[i].Checked) ARows.push_back(i);
  if (ARows.empty() && Selected >= 0 && size_t(Selected) < lvFiles.size())
    ARows.push_back(size_t(Selected));
  // A question on one file names that file.
  if (ARows.size() == 1) AName = lvFiles[ARows[0]].Shown;
  if (!ARows.empty()) return true;
  InfoBox(u"$QVT2812");
  return false;
}

Integer TInfectedView::RecordCount(const String& ADay) const {
  Integer n = 0;
  win::WIN32_FIND_DATAW fd;
  win::HANDLE h = win::FindFirstFileW((InfectedFolder + ADay + u"\\*.ini").c_str(), &fd);
  if (h == win::INVALID_HANDLE_VALUE) return 0;
  do {
    if (!(fd.dwFileAttributes &
          (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT)))
      ++n;
  } while (win::FindNextFileW(h, &fd));
  win::FindClose(h);
  return n;
}

Integer TInfectedView::CheckedCount() const {
  return Integer(std::count_if(lvFiles.begin(), lvFiles.end(),
                               [](const TInfectedRecord& r) { return r.Checked; }));
}

String TInfectedView::CheckedStatus() const {
  Integer count = 0;
  Int64 size = 0;
  for (const TInfectedRecord& r : lvFiles)
    if (r.Checked) {
      ++count;
      size += std::max<Int64>(StrToInt64Def(r.Size, 0), 0);
    }
  if (count == 0) return StatusBarText;
  return StatusBarText +
         TranslateStr(u". $QVT1811 " + IntToStr(count) + u", $QVT1171: " + SizeText(size));
}

void TInfectedView::CheckChanged() { StatusBar = CheckedStatus(); }

void TInfectedView::SetChecked(size_t ARow, bool AChecked) {
  if (ARow >= lvFiles.size()) return;
  lvFiles[ARow].Checked = AChecked;
  CheckChanged();
}

void TInfectedView::CheckAll() {
  for (TInfectedRecord& r : lvFiles) r.Checked = true;
  CheckChanged();
}

void TInfectedView::UncheckAll() {
  for (TInfectedRecord& r : lvFiles) r.Checked = false;
  CheckChanged();
}

void TInfectedView::InvertChecks() {
  for (TInfectedRecord& r : lvFiles) r.Checked = !r.Checked;
  CheckChanged();
}

// ---- restore
// ---------------------------------------------------------------------------------------

TRestoreResult TInfectedView::RestoreRecord(const TInfectedRecord& ARecord) {
  String src, data;
  bool encrypted = false, sealed = false;
  TRecordOrigin origin;
  std::unique_ptr<TMemIniFile> rec;
  try {
    rec = std::make_unique<TMemIniFile>(ARecord.IniFile);
    src = rec->ReadString(kSection, u"Src", u"");
    encrypted = StrToIntDef(rec->ReadString(kSection, u"Encrypted", u"0"), 0) != 0;
    origin = ReadRecordOrigin(*rec);
    sealed = RecordSealed(*rec);
  } catch (const Exception& e) {
    AddToLog(u"$QVT2233 " + LogFileName(ARecord.IniFile) + u" (" + e.Message + u")", ltError);
    return TRestoreResult::Failed;
  }
  // A file goes back onto the machine it was taken from, and onto no other.
  if (origin.Machine != TRecordMachine::Unknown && !IsExaminedMachine(origin)) {
    AddToLog(u"$QVT6582 " + RecordFileText(src, origin) + u" (" + RecordOriginText(origin) + u")",
             ltError);
    return TRestoreResult::Refused;
  }
  // A file of this computer by its host path: the program's drives are new in every run. So is
  // one that a record of an earlier version names by its host path (a script quarantined it
  // under "/tmp/..."). The path must be absolute and normal: a record never leads a file out of
  // the folder it names.
  const bool hostNamed = origin.Machine == TRecordMachine::ThisComputer && !origin.HostPath.empty();
  const bool oldHostNamed =
      origin.Machine == TRecordMachine::Unknown && !src.empty() && src[0] == u'/';
  if (hostNamed || oldHostNamed) {
    const String hostPath = hostNamed ? origin.HostPath : src;
    if (!IsNormalHostPath(hostPath)) {
      AddToLog(u"$QVT2232 " + EscapeControlChars(hostPath) + u" ($QVT6910)", ltError);
      return TRestoreResult::Refused;
    }
    src = platform::HostPathToDrivePath(platform::StringToHostName(hostPath));
  }
  if (!IsRestorablePath(src) || !QuarantineDataFileName(ARecord.IniFile, data)) {
    AddToLog(u"$QVT2232 " + DisplayFileName(src.empty() ? ARecord.IniFile : src), ltError);
    return TRestoreResult::Refused;
  }
  // A store on the examined disk holds that machine's records only: one that names another drive
  // (this computer's, say) was not written there by a quarantine of that machine.
  if (OnExaminedDisk(ARecord.IniFile) && !OnExaminedDisk(src)) {
    AddToLog(u"$QVT2232 " + LogFileName(src) + u" (the record lies on the examined disk, " +
                 DisplayFileName(ARecord.IniFile) + u", and names a place outside it)",
             ltError);
    return TRestoreResult::Refused;
  }
  // The file of an image or a simulated machine goes back onto that machine's own disk, never
  // onto the drives it is given for this computer's folders.
  if ((origin.Machine == TRecordMachine::Image || origin.Machine == TRecordMachine::Simulated) &&
      !OnExaminedDisk(src)) {
    AddToLog(u"$QVT2232 " + LogFileName(src) + u" (" + RecordOriginText(origin) + u")", ltError);
    return TRestoreResult::Refused;
  }
  if (const String link = LinkedParent(src); !link.empty()) {
    AddToLog(u"$QVT2239 " + LogFileName(link) + u" (" + LogFileName(src) + u")", ltError);
    return TRestoreResult::Refused;
  }
  // Whatever stands at the name now (a newer file, a folder, a link) stays as it is.
  if (win::GetFileAttributesW(src.c_str()) != win::INVALID_FILE_ATTRIBUTES) {
    AddToLog(u"$QVT2230 " + LogFileName(src), ltPlain);
    return TRestoreResult::Exists;
  }
  // Only the data the record describes goes back (its size and digests, which the seal covers):
  // a data file replaced or changed since is refused before anything is asked or written.
  String why;
  std::unique_ptr<TStream> in = OpenQuarantineData(data, why);
  if (!in) {
    AddToLog(u"$QVT2233 " + LogFileName(src) + u" (the data file " + LogFileName(data) + u": " +
                 why + u")",
             ltError);
    return TRestoreResult::Failed;
  }
  try {
    if (!RecordDataMatches(*rec, *in, why)) {
      AddToLog(
          u"$QVT7212 " + DisplayFileName(src) + u" (" + DisplayFileName(data) + u": " + why + u")",
          ltError);
      return TRestoreResult::Refused;
    }
  } catch (const Exception& e) {
    AddToLog(u"$QVT2233 " + LogFileName(src) + u" (" + e.Message + u")", ltError);
    return TRestoreResult::Failed;
  }
  // A record that does not say its machine (one of an earlier version) may be of any: the file is
  // written only where the user agrees to, named by the host path it lands at. So is one that
  // says this computer but that this computer's program did not write (a store copied from
  // elsewhere, or one on an examined disk): its machine is its own word.
  const String lands = EscapeControlChars(HostFileName(src).empty() ? src : HostFileName(src));
  if (origin.Machine == TRecordMachine::Unknown && !Confirmed(u"$QVT6583 " + lands + u"?")) {
    AddToLog(u"$QVT6584 " + LogFileName(src), ltPlain);
    return TRestoreResult::Refused;
  }
  if (origin.Machine == TRecordMachine::ThisComputer && !sealed &&
      !Confirmed(u"$QVT6911 " + lands + u"?")) {
    AddToLog(u"$QVT6912 " + LogFileName(src), ltPlain);
    return TRestoreResult::Refused;
  }
  try {
    SafeForceDirectories(ExtractFilePath(src));
    TNewFileStream out(src);
    CopyStreamScrambled(*in, out, encrypted, 0);
    win::FILETIME written;
    win::HANDLE dh = win::CreateFileW(data.c_str(), win::FILE_READ_ATTRIBUTES, win::FILE_SHARE_READ,
                                      nullptr, win::OPEN_EXISTING, 0, nullptr);
    if (dh != win::INVALID_HANDLE_VALUE) {
      if (win::GetFileTime(dh, nullptr, nullptr, &written))
        win::SetFileTime(out.Handle(), nullptr, nullptr, &written);
      win::CloseHandle(dh);
    }
    out.Commit();
  } catch (const Exception& e) {
    AddToLog(u"$QVT2233 " + LogFileName(src) + u" (" + e.Message + u")", ltError);
    return TRestoreResult::Failed;
  }
  AddToLog(u"$QVT2231 " + LogFileName(src), ltPlain);
  return TRestoreResult::Restored;
}

void TInfectedView::sbRestoreFileClick() {
  std::vector<size_t> rows;
  String name;
  if (!PickRows(rows, name)) return;
  if (!Confirmed(name.empty() ? String(u"$QVT0136?") : u"$QVT0134 " + name + u"?")) return;
  // The box says why a file did not go back (the line its restore logged), for one file as for
  // several; the records stay in the store.
  std::vector<String> reasons;
  for (size_t i : rows) {
    TLogCapture said;
    if (RestoreRecord(lvFiles[i]) == TRestoreResult::Restored) continue;
    reasons.push_back(said.Lines.empty() ? u"$QVT2233 " + lvFiles[i].Shown : said.Lines.back());
  }
  if (reasons.empty()) return;
  if (rows.size() == 1) {
    ErrorBox(reasons[0]);
    return;
  }
  constexpr size_t kShown = 10;
  String text = u"$QVT7021: " + IntToStr(Integer(reasons.size())) + u" $QVT7022 " +
                IntToStr(Integer(rows.size()));
  for (size_t i = 0; i < reasons.size() && i < kShown; ++i) text += u"\r\n" + reasons[i];
  if (reasons.size() > kShown)
    text += u"\r\n$QVT7023 " + IntToStr(Integer(reasons.size() - kShown));
  ErrorBox(text);
}

// ---- delete
// ----------------------------------------------------------------------------------------

void TInfectedView::sbDeleteFilesClick() {
  std::vector<size_t> rows;
  String name;
  if (!PickRows(rows, name)) return;
  // What goes is the copy in the store, never the file at the place the record names: the
  // question says so, names the files and answers No on Enter.
  String question;
  if (rows.size() == 1) {
    question = u"$QVT7601 " + name + u"$QVT7602";
  } else {
    std::vector<String> names;
    for (size_t i : rows) names.push_back(lvFiles[i].Shown);
    question = u"$QVT7603" + IntToStr(Integer(rows.size())) + u"$QVT7604" + QuestionList(names);
  }
  if (!Confirmed(question, true)) return;
  for (size_t i : rows) {
    const TInfectedRecord& r = lvFiles[i];
    String data;
    if (QuarantineDataFileName(r.IniFile, data) &&
        win::GetFileAttributesW(data.c_str()) != win::INVALID_FILE_ATTRIBUTES &&
        !win::DeleteFileW(data.c_str()))
      AddToLog(u"$QVT2109 " + LogFileName(data), ltError);
    if (!win::DeleteFileW(r.IniFile.c_str()))
      AddToLog(u"$QVT2109 " + LogFileName(r.IniFile), ltError);
  }
  RefreshFileList(TekInfectedDir());
}

bool TInfectedView::DeleteDayFolder(const String& AFolder) {
  const String dir = NormalizeDir(AFolder);
  const String prog = NormalizeDir(AnsiLowerCase(Trim(ShellSettings().ProgramFolder)));
  const String bare = NormalizeDirNoDelim(dir);
  // Only a day folder of this store, which lies in the program's folder.
  const bool ours = !prog.empty() && AnsiLowerCase(dir).compare(0, prog.size(), prog) == 0 &&
                    AnsiSameText(ExtractFilePath(bare), InfectedFolder) &&
                    IsDayFolderName(ExtractFileName(bare));
  if (!ours) {
    ErrorBox(u"$QVT0635 " + AFolder + u" $QVT0476");
    return false;
  }
  return DeleteQuarantineFolder(dir, false, false);
}

void TInfectedView::mbDeleteFolderClick() {
  const String day = TekInfectedDir();
  if (Trim(day).empty()) return;
  if (Confirmed(u"$QVT0165 " + day + u" ($QVT6588 " + IntToStr(RecordCount(day)) + u")?", true)) {
    if (DeleteDayFolder(InfectedFolder + day))
      InfoBox(u"$QVT0690 " + day + u" $QVT1105");
    else
      ErrorBox(u"$QVT0685 " + day);
  }
  RefreshDirList();
}

void TInfectedView::mbClearQurantineClick() {
  if (lbDirList.Items.empty()) {
    ErrorBox(u"$QVT0526 ");
    return;
  }
  Integer records = 0;
  for (const String& day : lbDirList.Items) records += RecordCount(day);
  if (!Confirmed(u"$QVT0625 ($QVT6587 " + IntToStr(Integer(lbDirList.Items.size())) +
                     u", $QVT6588 " + IntToStr(records) + u")?",
                 true))
    return;
  bool all = true;
  for (const String& day : lbDirList.Items)
    if (!DeleteDayFolder(InfectedFolder + day)) {
      all = false;
      break;
    }
  if (all)
    InfoBox(u"$QVT0627");
  else
    ErrorBox(u"$QVT0670 ");
  RefreshDirList();
}

// ---- archive
// ---------------------------------------------------------------------------------------

void TInfectedView::sbCreateArchiveClick() {
  if (CheckedCount() == 0) {
    ErrorBox(u"$QVT0120");
    return;
  }
  const String name = ExecuteFileSaveDialog(u"$QVT0782", u"$QVT0068", u"virus.zip", u"zip");
  if (name.empty()) return;
  if (!CreateArchive(name, ShellGlobals().QrPWD, String())) ErrorBox(u"$QVT2235 " + name);
}

bool TInfectedView::CreateArchive(const String& AArchiveName, const String& APasswd,
                                  const String& AQrInfoFiles) {
  SafeForceDirectories(ExtractFilePath(AArchiveName));
  bool complete = true;
  try {
    std::unique_ptr<TNewFileStream> out;
    String temp;
    for (int attempt = 0; !out; ++attempt) {
      temp = NewTempName(AArchiveName);
      try {
        out = std::make_unique<TNewFileStream>(temp);
      } catch (const EFCreateError&) {
        // Another file of that name by chance: a new name; anything else ends the archive.
        if (attempt >= 8 || win::GetFileAttributesW(temp.c_str()) == win::INVALID_FILE_ATTRIBUTES)
          throw;
      }
    }
    std::unique_ptr<struct archive, TArchiveWriter> a(qarchive::archive_write_new());
    if (!a)
      throw EWriteError(qarchive::Available() ? String(u"out of memory")
                                              : qarchive::NotLoadedText());
    qarchive::archive_write_set_format_zip(a.get());
    qarchive::archive_write_set_bytes_per_block(a.get(), 65536);
    qarchive::archive_write_set_bytes_in_last_block(a.get(), 1);
    const AnsiString password = StringToAnsi(APasswd);
    // Never an archive in the clear when a password is asked for.
    if (!password.empty() &&
        (qarchive::archive_write_set_options(a.get(), "zip:encryption=zipcrypt") != ARCHIVE_OK ||
         qarchive::archive_write_set_passphrase(a.get(), password.c_str()) != ARCHIVE_OK))
      throw EWriteError(u"the archive cannot be encrypted");
    if (qarchive::archive_write_open(a.get(), out.get(), nullptr, WriteToStream, nullptr) !=
        ARCHIVE_OK)
      throw EWriteError(u"the archive cannot be opened");
    auto add = [&](const String& AFile, const String& AEntry, bool ARecordFile) {
      if (AddFileEntry(a.get(), AFile, AEntry, ARecordFile)) return;
      AddToLog(u"$QVT2234 " + LogFileName(AFile), ltError);
      complete = false;
    };
    for (const TInfectedRecord& r : lvFiles) {
      if (!r.Checked) continue;
      const String day = ExtractFileName(NormalizeDirNoDelim(ExtractFilePath(r.IniFile)));
      String data;
      if (QuarantineDataFileName(r.IniFile, data)) {
        add(data, day + u"\\" + ExtractFileName(data), true);
      } else {
        AddToLog(u"$QVT2234 " + LogFileName(r.IniFile) + u" (" + r.Infected + u")", ltError);
        complete = false;
      }
      add(r.IniFile, day + u"\\" + ExtractFileName(r.IniFile), true);
    }
    if (!Trim(AQrInfoFiles).empty()) {
      TStringList names;
      names.SetText(ReplaceAll(AQrInfoFiles, u";", u"\r\n"));
      for (const String& n : names) {
        const String file = Trim(n);
        if (!file.empty()) add(file, u"INFO\\" + ExtractFileName(file), false);
      }
    }
    if (qarchive::archive_write_close(a.get()) != ARCHIVE_OK)
      throw EWriteError(UTF8ToString(qarchive::archive_error_string(a.get())
                                         ? qarchive::archive_error_string(a.get())
                                         : "close"));
    a.reset();
    out->Commit();
    out.reset();
    if (!win::MoveFileExW(temp.c_str(), AArchiveName.c_str(),
                          win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH)) {
      const win::DWORD e = win::GetLastError();
      win::DeleteFileW(temp.c_str());
      throw EWriteError(u"error " + IntToStr(e));
    }
  } catch (const Exception& e) {
    AddToLog(u"$QVT2235 " + LogFileName(AArchiveName) + u" (" + e.Message + u")", ltError);
    return false;
  }
  AddToLog(u"$QVT2236 " + LogFileName(AArchiveName), ltPlain);
  return complete;
}

// ---- the other dialogs
// -------------------------------------------------------------------------------

void TInfectedView::sbRunAutoqurantineClick() {
  ShowAutoQuarantineDialog();
  RefreshDirList();
}

void TInfectedView::sbRunAddByListClick() {
  ShowQuarantineByListDialog();
  RefreshDirList();
}

// ---- launchers
// -------------------------------------------------------------------------------------

void SetInfectedViewService(TInfectedViewService AService) { Service() = std::move(AService); }
bool HasInfectedViewService() { return bool(Service()); }

bool ShowInfectedView(const String& AFolder, const String& AFolderCaption) {
  auto view = std::make_unique<TInfectedView>();
  return view->Execute(AFolder, AFolderCaption, true);
}

bool ArchiveQuarantineFolder(const String& AFolder, const String& AArchiveName,
                             const String& APasswd, const String& AQrInfoFiles) {
  auto view = std::make_unique<TInfectedView>();
  view->Execute(AFolder, String(), false);
  view->CheckAll();
  return view->CreateArchive(AArchiveName, APasswd, AQrInfoFiles);
}
