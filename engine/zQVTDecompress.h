#pragma once
// The archive and container kernel: TQVTDecompress recognises archives and containers among the
// scanned files (ZIP and ZIP self-extractors, RAR and RAR self-extractors, CAB, GZIP, TAR, CHM,
// OLE compound files, mail, UU-encoded text, joined executables) and hands each member to
// OnQVTFileExtracted with the chain of levels that names it. Members that fit the memory budget are
// handed on in memory (TQVTArcInfo::Data) and read from there by the next level; larger ones go
// through the temporary file of their nesting level. ZIP, CAB and TAR are read through libarchive
// (ZIP members packed by Deflate64 or Implode through our own decoders), GZIP through zlib (one
// layer per level); RAR through the RAR entry points of zUnrar, which the unpacker library database
// switches on; CHM, OLE compound files and mail by our own readers. Every format is held to one
// budget of unpacked bytes and one ratio check (ChargeMember), and whatever is left unread is
// reported at level 2 as not fully checked. Member names are data only: they never choose a path.

#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "engine/zMemoryDLL.h"
#include "rtl/RtlTypes.h"

class TFileScanner;
class TArcLevel;
class TOLEFile;
class TMemberSink;
class TStream;
class TUnrarArchive;
namespace platform {
struct HostFile;
class OwnFolder;
}  // namespace platform

// One library of the unpacker library database ("extract.qvt").
struct TUnpackCodeLib {
  AnsiString Name;  // upper-cased and trimmed
  TBytes BinFile;   // the library image as stored; freed once the library is mapped
  TLibInfo LibInfo;
};
using TUnpackCodeArray = std::vector<TUnpackCodeLib>;

// One unpacking level.
struct TQVTArcInfo {
  String MainArcName;   // the file unpacked at this level
  String ArcType;       // "ZIP", "ZIP-SFX", "RAR", "RAR-SFX", "CAB", "GZIP", "TAR", "CHM", ...
  String AArcFileName;  // the member's name inside that container
  String TmpFileName;   // the temporary file that holds the member's bytes
  // The member's bytes when the kernel holds them in memory (valid while the member is handed
  // on); TmpFileName then names no file until SaveMemberFile writes it.
  const TBytes* Data = nullptr;
};

// The extraction chain, outermost level first; empty for a file on disk.
using TQVTArcInfoArray = std::vector<TQVTArcInfo>;

using TOnQVTFileExtracted = std::function<bool(const TQVTArcInfoArray& QVTArcInfo)>;
using TOnQVTFileCheckName = std::function<bool(const String& AFileName)>;
using TOnQVTExtractLog = std::function<bool(const String& AMsg, Integer InfoType)>;

// Display name of a member: C:\in\mail.eml/{E-MAIL:base64}/setup.zip/{ZIP}/run.exe (on the host
// machine the outer file as a host path, DisplayFileName: /in/mail.eml/{E-MAIL:base64}/...),
// control characters of every piece shown escaped (EscapeControlChars).
String GetArcChainName(const TQVTArcInfoArray& chain);

// The bytes of a member handed on: a stream over its memory, or its temporary file opened for
// reading. Raises the file error when the file cannot be opened.
std::unique_ptr<TStream> OpenMemberStream(const TQVTArcInfo& AMember);
// Fingerprints a member handed on (memory or file), as the scan does; FileName is the
// temporary file's name part.
bool CheckMember(TFileScanner& AScanner, const TQVTArcInfo& AMember);

class TQVTDecompress {
 public:
  // Ratio check (the mail-bomb guard): a member, or all members of one container together, above
  // this size and more than kBombRatio times its packed bytes.
  static constexpr Int64 kBombSize = 10000000;
  static constexpr double kBombRatio = 100.0;
  static constexpr Int64 kCHMEntryLimit = 10 * kBombSize;
  // One depth limit for every format: an unpacker does nothing while more levels are open.
  static constexpr Integer kMaxIterationLevel = 70;

  explicit TQVTDecompress(const String& ABasePath);
  ~TQVTDecompress();
  TQVTDecompress(const TQVTDecompress&) = delete;
  TQVTDecompress& operator=(const TQVTDecompress&) = delete;

  // Runs every unpacker whose signature matches the fingerprint FileScanner has just taken of
  // AFileName. QVTArcInfo is the chain of AFileName itself. True when the file is no executable
  // and nothing escaped; false for executables and when an unpacker failed (ArchiveError).
  bool ScanFile(const String& AFileName, const TFileScanner& FileScanner,
                const TQVTArcInfoArray& QVTArcInfo);
  // The same for a file the caller holds open (a folder walk's): AFileName is read through that
  // open instead of being opened again.
  bool ScanFile(const String& AFileName, const TFileScanner& FileScanner,
                const TQVTArcInfoArray& QVTArcInfo, const platform::HostFile* AOpened);
  // True when ScanFile would unpack the file (one of its signature tests matches).
  static bool IsContainer(const TFileScanner& FileScanner);

  bool ZipDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo, bool IsSFX);
  bool RarDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo, bool IsSFX);
  bool CabDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo);
  bool GZDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo);
  bool TARDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo);
  bool CHMDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo);
  bool OLEDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo, bool IsSFX);
  bool EmailDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo);
  bool Base64Decompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo);
  bool PEJoinerDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo,
                          Cardinal Rel);
  bool ARJDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo);
  // An archive or compressed file of a format no reader here unpacks (7z, cpio, ISO 9660, LHA,
  // ALZ, xz, bzip2, zstd; a part of a split 7z archive): said to be not unpacked, not fully
  // checked.
  bool NoReaderDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo,
                          Integer AFormat);
  // The joiner's rule followed to the end of a program's overlay: every container after the
  // first one (and a cabinet at its start) is handed on as a joined member.
  bool OverlayDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo, Cardinal Rel);

  // Deletes the temporary files of every level the kernel can use: those it made and has not
  // removed yet (a name it never made is not asked of the disk).
  void DelTempFiles();

  // The unpacker library database "extract.qvt" of the database folder: loads its records and
  // maps every library named "UNRAR", which binds the RAR entry points to our RAR adapter (no
  // code of the database runs). Answers the load result.
  bool LoadBinDatabase();
  // Appends the records of one database file; false, appending nothing, for a missing, damaged
  // or too new file or a record the file cannot hold.
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase = true);
  // Frees every library, unmaps the mapped ones and sets the RAR entry points back to nil.
  void ClearDatabase();
  // Appends one library record as the database would, and maps the "UNRAR" records not yet
  // mapped (what LoadBinDatabase does after loading); the mapping answers whether one bound.
  void AddUnpackCode(const AnsiString& AName, TBytes ABinFile);
  bool MapUnpackLibraries();
  const TUnpackCodeArray& UnpackCode() const { return FUnpackCode; }
  void AddError(const String& s);

  const String& TempPath() const { return FTempPath; }
  void SetTempPath(const String& value);
  void SetOnQVTFileExtracted(TOnQVTFileExtracted value) { FOnQVTFileExtracted = std::move(value); }
  void SetOnQVTFileCheckName(TOnQVTFileCheckName value) { FOnQVTFileCheckName = std::move(value); }
  void SetOnQVTExtractLog(TOnQVTExtractLog value) { FOnQVTExtractLog = std::move(value); }
  Integer IterationLevel() const { return FIterationLevel; }
  // The temporary file name of a nesting level.
  String TempFileName(Integer level) const;

  bool StopF = false;
  bool DebugLogMode = false;
  bool DetectMailBomb = false;
  String DefaultPass;
  bool ArchiveError = false;
  // The budget of unpacked bytes: a member larger than MaxMemberSize is not extracted, and once
  // the members of one top-level file have reached MaxScanBytes the rest are not. With
  // DetectMailBomb, the ratio check stops a member as it is written. Every member or container
  // left unread (budget, ratio, depth, encryption, damage, a method no reader knows) is reported
  // at level 2 as not fully checked: NotFullyChecked is set (cleared by a top-level ScanFile) and
  // UncheckedCount counts the lines (the caller resets it when a run begins).
  Int64 MaxMemberSize = Int64(1) << 30;
  Int64 MaxScanBytes = Int64(4) << 30;
  bool NotFullyChecked = false;
  Integer UncheckedCount = 0;
  // The memory budget: the bytes of the members held in memory at once, every open level
  // together. A member that does not fit goes through its temporary file.
  Int64 MemoryBudget = Int64(64) << 20;
  static constexpr Int64 kDefaultMemoryBudget = Int64(64) << 20;
  // Writes a member held in memory into its temporary file (for the readers that need a file:
  // the clean-file check, quarantine); the file goes when the member's event ends. True when the
  // member's file is there.
  bool SaveMemberFile(const TQVTArcInfo& AMember);

 private:
  friend class TArcLevel;
  friend class TMemberSink;

  bool DoFileExtracted(const String& outer, const String& arcType, const TQVTArcInfoArray& chain,
                       const String& tmpFile, const String& memberName,
                       const TBytes* data = nullptr);
  // The bytes of a file being unpacked: the member in memory that the chain ends in, the file
  // the caller holds open, or the file opened by name.
  std::unique_ptr<TStream> OpenInput(const String& AFileName, const TQVTArcInfoArray& chain);
  // Creates a temporary file of the kernel exclusively (a file of that name goes first), in the
  // temporary folder opened once, under its exact name.
  void CreateTempFile(const String& name, platform::HostFile& out);
  bool OpenTempFolder();
  bool DoCheckName(const String& name);
  bool DoExtractLog(const String& text, Integer level);
  // Removes a temporary file the kernel made (or let a reader make): a name it never made is
  // left alone, one that cannot be removed stays noted for DelTempFiles.
  void DeleteTempFile(const String& name);
  void NoteTempFile(const String& name) { FTempMade.insert(name); }
  // Reports a member or container that was left unchecked, at level 2.
  void ReportUnchecked(const String& text);
  // Reports a container that could not be unpacked: an archive error, not fully checked.
  void ReportFailed(const String& what, const std::exception& ex);
  bool CanOpenLevel(const String& where);
  // The file an OLE embedded object (an "\1Ole10Native" stream) wraps, handed on as a member
  // of the compound file; false when the scan's budget is spent.
  bool UnwrapOle10Native(TArcLevel& level, const String& AFileName,
                         const TQVTArcInfoArray& QVTArcInfo, TOLEFile& ole, uint32_t entry,
                         const String& member);
  // A RAR 5 member that copies the member target: that member read from a second reading of
  // the archive and handed on under the copy's name; false when the scan's budget is spent.
  bool ExtractRarCopy(TArcLevel& level, const String& AFileName, const TQVTArcInfoArray& QVTArcInfo,
                      const String& arcType, const String& name, const String& target);
  // The member at arc's current header unpacked into the level's temporary file and handed on
  // as name (a failure said after where); unpacked, its size, counts in the scan's budget.
  void ExtractRarMember(TArcLevel& level, TUnrarArchive& arc, const String& AFileName,
                        const TQVTArcInfoArray& QVTArcInfo, const String& arcType,
                        const String& where, const String& name, Int64 unpacked);
  // The archive of AFileName read through libarchive; with rangeEnd, only the part of the file
  // from rangeStart to it (an archive after a stub or after another archive).
  bool LibArchiveDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo, int kind,
                            const String& arcType, Int64 rangeStart = 0, Int64 rangeEnd = -1);

  enum TUnpacker {
    upOverlay,
    upZip,
    upArj,
    upCab,
    upGzip,
    upTar,
    upChm,
    upRar,
    upOle,
    upMail,
    upUU,
    upNoReader
  };
  struct TUnpackerHit {
    TUnpacker Unpacker;
    Cardinal Rel;  // the overlay's offset; the format of upNoReader
  };
  static std::vector<TUnpackerHit> MatchUnpackers(const TFileScanner& FileScanner);

  // The ratio check: unpacked bytes above kBombSize and more than kBombRatio times the packed
  // bytes (+ 2).
  static bool IsBomb(Int64 unpacked, Int64 packed);
  // Charges count more bytes of a member (written so far) to the budget and the ratio check
  // before they are stored anywhere; packed is the member's packed size, -1 when the container
  // does not record it (its whole size stands for it then). Raises the budget exception.
  void ChargeMember(TArcLevel& level, Int64 written, Int64 count, Int64 packed);
  // Which limit those bytes would break (-1: none), changing nothing.
  int BudgetBreak(const TArcLevel& level, Int64 written, Int64 count, Int64 packed) const;
  // A GZIP member decoded in one piece into memory, when its announced size fits the budgets
  // (false: nothing was kept, the stream decoder takes it).
  bool InflateWhole(TStream& in, TMemberSink& out);
  // The same checks on a member's announced sizes before it is unpacked: true (reported) when
  // it is refused; an unknown (negative) size is refused as not known.
  bool RefuseAnnounced(TArcLevel& level, const String& member, Int64 unpacked, Int64 packed);
  // Writes one member into the level's temporary file through fill and hands it on; false when
  // the scan's budget is spent.
  // sizeHint: the member's announced size when known (-1 not known), to hold it in one piece.
  template <typename Fill>
  bool ExtractMember(TArcLevel& level, const String& AFileName, const String& arcType,
                     const TQVTArcInfoArray& chain, const String& member, Int64 packed, Fill fill,
                     Int64 sizeHint = -1);

  TUnpackCodeArray FUnpackCode;
  String FTempPath;
  String FDatabasePath;
  String FPrefix;
  TOnQVTFileExtracted FOnQVTFileExtracted;
  Integer FIterationLevel = 0;
  TOnQVTFileCheckName FOnQVTFileCheckName;
  TOnQVTExtractLog FOnQVTExtractLog;
  Int64 FScanBytes = 0;             // member bytes written since the top-level ScanFile began
  Int64 FMemoryHeld = 0;            // bytes of the members held in memory now
  std::vector<TArcLevel*> FLevels;  // the open levels, outermost first
  const platform::HostFile* FInput = nullptr;  // the open file of the top-level ScanFile
  String FInputName;
  std::unique_ptr<platform::OwnFolder> FTempFolder;  // opened for FTempFolderDir
  String FTempFolderDir;
  std::set<String> FTempMade;  // the temporary files made and not yet removed
  std::shared_ptr<struct libdeflate_decompressor> FInflater;  // made on first use
};

// True when text is at least as long as prefix and begins with it (case-sensitive).
bool StartsWithText(const AnsiString& prefix, const AnsiString& text);
