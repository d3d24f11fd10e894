#pragma once
// RAR extraction: TUnrarArchive over the four process-wide RAR entry points "RAROpenArchiveEx",
// "RARCloseArchive", "RARReadHeaderEx" and "RARProcessFile". They are nil until the unpacker
// library database maps its "UNRAR" library, which is the switch: the exports that library
// carries are bound to our own implementation of the four entry points over libarchive
// (RarImportTable), never to code from the database. While they are nil, OpenArchive answers
// false and RAR archives are left alone.

#include <vector>

#include "engine/zMemoryDLL.h"
#include "rtl/RtlTypes.h"

// Results of the entry points.
constexpr int ERAR_SUCCESS = 0;
constexpr int ERAR_END_ARCHIVE = 10;
constexpr int ERAR_NO_MEMORY = 11;
constexpr int ERAR_BAD_DATA = 12;
constexpr int ERAR_BAD_ARCHIVE = 13;
constexpr int ERAR_UNKNOWN_FORMAT = 14;
constexpr int ERAR_EOPEN = 15;
constexpr int ERAR_ECREATE = 16;
constexpr int ERAR_EREAD = 18;
constexpr int ERAR_EWRITE = 19;
constexpr int ERAR_MISSING_PASSWORD = 22;
// Open modes and operations.
constexpr Cardinal RAR_OM_EXTRACT = 1;
constexpr int RAR_SKIP = 0;
constexpr int RAR_TEST = 1;
constexpr int RAR_EXTRACT = 2;
// Header flags.
constexpr Cardinal RHDF_SPLITBEFORE = 0x01;  // the member goes on from the volume before
constexpr Cardinal RHDF_SPLITAFTER = 0x02;   // the member goes on in the next volume
constexpr Cardinal RHDF_ENCRYPTED = 0x04;
constexpr Cardinal RHDF_DIRECTORY = 0x20;

constexpr Cardinal kRarCommentBufSize = 32768;

// The open-archive record (zeroed before use).
struct TRAROpenArchiveDataEx {
  const char16_t* ArcName = nullptr;  // the archive, UTF-16
  Cardinal OpenMode = 0;
  Cardinal OpenResult = 0;
  char* CmtBuf = nullptr;
  Cardinal CmtBufSize = 0;
  Cardinal CmtSize = 0;
  Cardinal CmtState = 0;
  Cardinal Flags = 0;
};

// The header record filled for each member.
struct RARHeaderDataEx {
  char16_t FileNameW[1024] = {};  // zero-terminated, at most 1023 characters
  Cardinal Flags = 0;
  Cardinal PackSize = 0;
  Cardinal PackSizeHigh = 0;
  Cardinal UnpSize = 0;
  Cardinal UnpSizeHigh = 0;
  Cardinal FileAttr = 0;
  // The version of the method that packed the member (15, 20, 26, 29 for the RAR 4 block format,
  // 50 for RAR 5; 0 when not known) and the method (0x30 stored, 0x31 to 0x35 packed).
  Cardinal UnpVer = 0;
  Cardinal Method = 0;
  // A member that stands for another one: 4 a hard link, 5 a copy of a member stored before it
  // (RAR 5), 1 to 3 a symbolic link or junction (RAR 5, and the symbolic links of RAR 4); 0
  // none. RedirNameW: the member (or, for a symbolic link, the path) it names.
  Cardinal RedirType = 0;
  char16_t RedirNameW[1024] = {};
};

constexpr Cardinal RAR_REDIR_UNIXSYMLINK = 1;
constexpr Cardinal RAR_REDIR_WINSYMLINK = 2;
constexpr Cardinal RAR_REDIR_JUNCTION = 3;
constexpr Cardinal RAR_REDIR_HARDLINK = 4;
constexpr Cardinal RAR_REDIR_FILECOPY = 5;

using TRAROpenArchiveEx = void* (*)(TRAROpenArchiveDataEx* ArchiveData);
using TRARCloseArchive = int (*)(void* hArcData);
using TRARReadHeaderEx = int (*)(void* hArcData, RARHeaderDataEx* HeaderData);
using TRARProcessFile = int (*)(void* hArcData, int Operation, const char16_t* DestPath,
                                const char16_t* DestName);

// The four process-wide entry points (nil at start and after ClearRarEntryPoints).
extern TProcAddress RAROpenArchiveExProc;
extern TProcAddress RARCloseArchiveProc;
extern TProcAddress RARReadHeaderExProc;
extern TProcAddress RARProcessFileProc;

// The table of the four exports in their order, each bound to its adapter.
std::vector<TImportItem> RarImportTable();
void ClearRarEntryPoints();

class TUnrarArchive {
 public:
  explicit TUnrarArchive(const String& AFileName);
  ~TUnrarArchive();
  TUnrarArchive(const TUnrarArchive&) = delete;
  TUnrarArchive& operator=(const TUnrarArchive&) = delete;

  bool OpenArchive();
  Integer ReadHeader(RARHeaderDataEx& HeaderData);
  Integer SkipFile();
  Integer ExtractFile(const String& AFileName);
  bool CloseArchive();

  String FFileName;

 protected:
  void* hArcData = nullptr;
};
