#include "core/zLogSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/zEngineContext.h"
#include "core/zRunShortfalls.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zStopSignal.h"
#include "core/zTranslateDB.h"
#include "platform/Notices.h"
#include "platform/PathMap.h"
#include "platform/StopQuery.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/FileHooks.h"
#include "rtl/SysUtils.h"

bool DebugLogEnabled = false;

namespace {

void SetShortString(uint8_t* dst, size_t capacity, const AnsiString& s) {
  size_t n = std::min(capacity, s.size());
  dst[0] = static_cast<uint8_t>(n);
  std::memcpy(dst + 1, s.data(), n);
  std::memset(dst + 1 + n, 0, capacity - n);
}

std::function<void()>& AppMessagesHandler() {
  static std::function<void()> handler;
  return handler;
}

bool WriteAll(int fd, const AnsiString& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = EIO;
    if (w <= 0) return false;
    p += w;
    left -= static_cast<size_t>(w);
  }
  return true;
}

// The spool log of this thread, opened at its first line and kept open: every line is one write
// of its own, so it is on its way to the file before the next line is made. A name that changes
// closes the file and opens the new one; a file that could not be opened is tried again with the
// next line.
struct TSpoolFile {
  String Name;
  int Fd = -1;
  rtl::FileOpener* Opener = nullptr;  // closes Fd: a file of the examined machine
  bool Owned = false;                 // false: the program's standard output or error
  bool NewFile = false;               // created by this run: the first line carries the mark
  String LossSaid;                    // the name whose lost lines were said on standard error

  void Close() {
    if (Fd >= 0 && Owned) {
      if (Opener)
        Opener->Close(Fd);
      else
        ::close(Fd);
    }
    Fd = -1;
    Opener = nullptr;
    Owned = false;
    NewFile = false;
  }
  ~TSpoolFile() { Close(); }
};

TSpoolFile& ThreadSpoolFile() {
  thread_local TSpoolFile file;
  return file;
}

// A spool log on a host path ("/..."): the program's own file, never looked up on the examined
// machine. When it is the program's standard output or error (/dev/stdout, /proc/self/fd/1, the
// file the shell redirected it to), the lines go through the descriptor the program was given, so
// the shell's position in that file and its other output stay intact. Any other file is appended
// to, never truncated; a missing one is created exclusively, never through a link. A FIFO without
// a reader loses the line instead of blocking the program.
void OpenHostSpoolFile(const std::string& path, TSpoolFile& AFile) {
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0) {
    for (int std : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat given {};
      if (::fstat(std, &given) == 0 && given.st_dev == named.st_dev &&
          given.st_ino == named.st_ino) {
        AFile.Fd = std;
        return;
      }
    }
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) {
    fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    AFile.NewFile = fd >= 0;
  }
  if (fd < 0) return;
  if (int fl = ::fcntl(fd, F_GETFL); fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  AFile.Fd = fd;
  AFile.Owned = true;
}

// A file of the examined machine: opened for appending when it is there, else created. Answers
// the Windows error when it cannot be opened.
uint32_t OpenMachineSpoolFile(const String& fileName, TSpoolFile& AFile) {
  rtl::FileOpener& opener = rtl::GetFileOpener();
  uint32_t err = 0;
  int fd = opener.Open(fileName, fmOpenWrite | fmShareDenyNone, err);
  if (fd < 0 && (err == 2 || err == 3)) {
    fd = opener.Open(fileName, fmCreate, err);
    AFile.NewFile = fd >= 0;
  }
  if (fd < 0) return err ? err : 31;
  // Every line goes to the end of the file, wherever another writer left it.
  if (int fl = ::fcntl(fd, F_GETFL); fl >= 0) ::fcntl(fd, F_SETFL, fl | O_APPEND);
  AFile.Fd = fd;
  AFile.Opener = &opener;
  AFile.Owned = true;
  return 0;
}

// Lines of the spool log that do not reach its file (a full or read-only disk, a folder that is
// not there) are lost: said once per file on standard error, where the log cannot go, and counted
// as a write the run did not do.
void SpoolLinesLost(TSpoolFile& AFile, const String& AFileName, uint32_t AError) {
  NoteNotWritten();
  if (AFile.LossSaid == AFileName) return;
  AFile.LossSaid = AFileName;
  const String name =
      !AFileName.empty() && AFileName[0] == u'/' ? AFileName : DisplayFileName(AFileName);
  const String text =
      TranslateStr(u"$QVT6908 " + EscapeControlChars(name) + u" (" + ErrorCodeText(AError) + u")");
  std::fprintf(stderr, "qvt: %s\n", UTF8Encode(text).c_str());
  std::fflush(stderr);
}

// Appends one line to the spool file; every failure is swallowed and loses the line. A spool file
// beside the program is written under its own name only (never through a link): the refusal is a
// log line of its own, which reaches the terminal once instead of the spool file it is about.
void WriteSpoolLine(const String& fileName, const String& text) {
  static thread_local bool writing = false;
  if (writing) {
    static bool told = false;
    if (!told) {
      told = true;
      std::fprintf(stderr, "qvt: %s\n", UTF8Encode(text).c_str());
      std::fflush(stderr);
    }
    return;
  }
  struct Writing {
    Writing() { writing = true; }
    ~Writing() { writing = false; }
  } inWrite;
  try {
    TSpoolFile& file = ThreadSpoolFile();
    if (file.Fd >= 0 && file.Name != fileName) file.Close();
    if (file.Fd < 0) {
      file.Name = fileName;
      uint32_t error = 0;
      if (!fileName.empty() && fileName[0] == u'/') {
        errno = 0;
        OpenHostSpoolFile(UTF8Encode(fileName), file);
        if (file.Fd < 0) error = rtl::ErrnoToWinError(errno ? errno : EIO);
      } else {
        error = OpenMachineSpoolFile(fileName, file);
      }
      if (file.Fd < 0) {
        SpoolLinesLost(file, fileName, error);
        return;
      }
    }
    const TEncoding encoding = LogTextEncoding();
    AnsiString line = LogTextBytes(text + u"\r\n");
    // A UTF-16 log is known by its byte-order mark; a UTF-8 one stays plain for the terminal.
    if (file.NewFile && encoding == TEncoding::UTF16LE) line.insert(0, "\xFF\xFE");
    file.NewFile = false;
    // A line that did not get through is lost; the next one opens the file again.
    if (!WriteAll(file.Fd, line)) {
      const int e = errno ? errno : EIO;
      file.Close();
      SpoolLinesLost(file, fileName, rtl::ErrnoToWinError(e));
    }
  } catch (...) {
  }
}

}  // namespace

AnsiString TDumpDebug::Text(const uint8_t* shortString) {
  return AnsiString(reinterpret_cast<const char*>(shortString + 1), shortString[0]);
}

TLogger::TLogger() {
  const AnsiString frame = "$$$";
  SetShortString(DumpDebug.SignBegin, 20, frame + "QVTDMP_START");
  SetShortString(DumpDebug.SignEnd, 20, frame + "QVTDMP_END");
  DumpDebug.LogPoz = 1;
}

void TLogger::AddToLog(const String& AMsg, Integer InfoType) {
  if (OnAddToLog) OnAddToLog(AMsg, InfoType);
}

void TLogger::AddToDebugLog(const String& AMsg) {
  Integer slot = std::clamp(DumpDebug.LogPoz, 1, 3);
  SetShortString(DumpDebug.LastLog[slot - 1], 100, StringToAnsi(AMsg.substr(0, 100)));
  DumpDebug.LogPoz = slot == 3 ? 1 : slot + 1;
  if (OnAddToDebugLog) OnAddToDebugLog(AMsg);
}

void TLogger::GetLog(TStrings& ALog) {
  if (OnGetLog) OnGetLog(ALog);
}

void TzProgress::ProgressStep(Integer AStep) {
  FCurr += AStep;
  if (FMax < FCurr) FMax = FCurr;
  if (OnProgress) OnProgress(FMax, FCurr);
}

void TzProgress::AddProgressMax(Integer AStepCount) {
  if (AStepCount <= 0) return;
  FMax += AStepCount;
  if (FMax < FCurr) FMax = FCurr;
  if (OnProgress) OnProgress(FMax, FCurr);
}

void TzProgress::SetCurrent(Integer v) {
  if (v == FCurr) return;
  FCurr = v;
  if (OnProgress) OnProgress(FMax, v);
}

void InitThreadLogging() {
  TEngineContext& ctx = EngineContext();
  ctx.SpoolLogFileName.clear();
  ThreadSpoolFile().Close();
  ctx.Logger = MakeOwnedNew<TLogger>();
  ctx.Progress = MakeOwnedNew<TzProgress>();
  // What the machine refuses, or does only in part, is an error line of the log.
  platform::SetNoticeHandler([](const String& AText) { AddToLog(AText, ltError); });
  // The stand-in's own long work (an event log's structure) ends early at a stop signal.
  platform::SetStopQuery([] { return StopSignalled(); });
}

void TellTerminal(const String& AMessage) {
  String text = TranslateStr(AMessage);
  for (char16_t& c : text)
    if (c == u'\r' || c == u'\n') c = u' ';
  std::fprintf(stderr, "qvt: %s\n", UTF8Encode(Trim(text)).c_str());
  std::fflush(stderr);
}

TLogger* ThreadLogger() { return EngineContext().Logger.get(); }
TzProgress* ThreadProgress() { return EngineContext().Progress.get(); }

void AddToLog(const String& AMsg, Integer InfoType) {
  if (EngineContextEnded()) {
    std::fprintf(stderr, "qvt: %s\n", UTF8Encode(UnmarkVerbatim(AMsg)).c_str());
    return;
  }
  TEngineContext& ctx = EngineContext();
  if (ctx.Logger) ctx.Logger->AddToLog(AMsg, InfoType);
  if (!ctx.SpoolLogFileName.empty()) WriteSpoolLine(ctx.SpoolLogFileName, TranslateStr(AMsg));
}

void AddToDebugLog(const String& AMsg) {
  if (!DebugLogEnabled || EngineContextEnded()) return;
  TEngineContext& ctx = EngineContext();
  if (ctx.Logger) ctx.Logger->AddToDebugLog(AMsg);
}

TEncoding LogTextEncoding() {
  if (ShellSettings().UnicodeDef) return TEncoding::UTF8;
  switch (ShellSettings().LogEncoding) {
    case TLogEncoding::Ansi:
      return TEncoding::ANSI;
    case TLogEncoding::Utf16LE:
      return TEncoding::UTF16LE;
    default:
      return TEncoding::UTF8;
  }
}

AnsiString LogTextBytes(const String& AText) {
  TEncoding encoding = LogTextEncoding();
  // A host name that is not text keeps its own bytes in a UTF-8 log, so that the line names that
  // file and no other (its lossy form could be the name of another file).
  if (encoding == TEncoding::UTF8) return platform::StringToHostName(AText);
  const TBytes b = EncodeText(AText, encoding);
  const size_t skip = encoding == TEncoding::UTF16LE && b.size() >= 2 ? 2 : 0;
  return AnsiString(b.begin() + std::ptrdiff_t(skip), b.end());
}

AnsiString LogFileBytes(const String& AText) {
  const TEncoding encoding = LogTextEncoding();
  const AnsiString bom = encoding == TEncoding::UTF16LE ? AnsiString("\xFF\xFE")
                         : encoding == TEncoding::UTF8  ? AnsiString("\xEF\xBB\xBF")
                                                        : AnsiString();
  return bom + LogTextBytes(AText);
}

void SaveLogText(const String& AFileName, const TStrings& ALines) {
  const AnsiString bytes = LogFileBytes(ALines.Text());
  TFileStream f(AFileName, fmCreate);
  f.WriteBuffer(bytes.data(), Int64(bytes.size()));
}

void ApplySpoolLogOption(const String& AValue) {
  String name = Trim(AValue);
  if (!name.empty() && name[0] != u'/' && ExtractFilePath(name).find(u':') == String::npos)
    name = ShellSettings().ProgramFolder + name;
  EngineContext().SpoolLogFileName = name;
  AddToDebugLog(u"SpoolLog enabled, file=" + name);
}

void ProcessAppMessages() {
  auto& h = AppMessagesHandler();
  if (h) h();
}

void SetProcessAppMessagesHandler(std::function<void()> handler) {
  AppMessagesHandler() = std::move(handler);
}

bool HasProcessAppMessagesHandler() { return bool(AppMessagesHandler()); }
