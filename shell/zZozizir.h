#pragma once
// The file-system snapshot: the state of chosen folder trees (every file's name, size, attribute
// byte and, in full mode, a checksum of its content), taken from the disk, saved to and loaded from
// a snapshot file (".frz": a 36-byte header, then the body deflated and scrambled, version 5
// written, versions 5 and 4 read), and compared with the disk as it is now.
//
// Folder walks follow no links (reparse points are skipped), never enter the host's /proc, /sys
// or /dev, never enter a host folder twice in one walk, and open regular files only. A snapshot
// file is read bounded: a damaged or truncated file is refused and the tree is not touched.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

namespace win {
struct WIN32_FIND_DATAW;
}

class TZozizir;
class TZozizirDir;

class TZozizirFile {
 public:
  // Without folder, as the disk spells it (lower-cased in the snapshots of earlier versions).
  String Name;
  Int64 Size = 0;
  uint8_t Attr = 0;  // low eight bits of the Windows attributes
  uint32_t CRC = 0;  // content checksum; 0 when not computed
  uint8_t RC = 0;    // "seen" while comparing
};

// The header of a snapshot file (36 bytes, little-endian).
struct TZozizirHDR {
  char SIGN[3] = {'K', 'T', 'F'};
  double DateTime = 0;
  double Version = 5.0;
  uint32_t RootDirCount = 0;
  uint8_t code_num = 0;
  uint32_t CRC = 0;
  uint32_t Mode = 0;  // bit 0: taken in fast mode
  uint32_t DopData = 0;

  static constexpr size_t Size = 36;
  void Write(uint8_t* p) const;
  void Read(const uint8_t* p);
};

// Change codes of a comparison.
enum : Integer {
  zcFileDeleted = 1,
  zcFileNew = 2,
  zcFileChanged = 3,
  zcDirDeleted = 4,
  zcDirNew = 5,
};

// Sender is the folder concerned (a TZozizirDir). A comparison names what it finds on the disk as
// the disk spells it, and what is gone as the snapshot holds it.
using TZozizirScanEvent =
    std::function<void(TZozizirDir* Sender, const String& ObjName, TZozizirFile* F1)>;
using TZozizirCmpEvent = std::function<void(TZozizirDir* Sender, const String& ObjName,
                                            Integer ACode, TZozizirFile* F1, TZozizirFile* F2)>;
using TZozizirFltEvent = std::function<bool(const String& ObjName)>;

class TZozizirDir {
 public:
  explicit TZozizirDir(TZozizir* AParentZozizir) : FParentZozizir(AParentZozizir) {}
  ~TZozizirDir() { Clear(); }
  TZozizirDir(const TZozizirDir&) = delete;
  TZozizirDir& operator=(const TZozizirDir&) = delete;

  std::vector<std::unique_ptr<TZozizirFile>> FilesArray;
  std::vector<std::unique_ptr<TZozizirDir>> SubDirsArray;
  TZozizirDir* Parent = nullptr;
  String DirName;  // root: full path ending with "\"; otherwise the bare name (case kept)
  uint8_t RC = 0;
  TZozizir* FParentZozizir = nullptr;

  // DirName preceded by the parent's FullDirName, in NormalizeDir form (ends with "\").
  String FullDirName() const;

  void Clear();
  bool Refresh(bool ASpeedMode);
  bool ScanFile(const String& AFileDir, const win::WIN32_FIND_DATAW& SR, TZozizirFile& Res,
                bool ASpeedMode);
  void SaveToStream(TStream& AStream) const;
  void LoadFromStream4(TStream& AStream);
  void LoadFromStream5(TStream& AStream);
  bool Compare(bool ASpeedMode);
  static bool CompareFiles(const TZozizirFile& F1, const TZozizirFile& F2, bool ASpeedMode);
};

class ESnapshotError : public Exception {
 public:
  using Exception::Exception;
};

class TZozizir {
 public:
  TZozizir() = default;
  ~TZozizir() { Clear(); }
  TZozizir(const TZozizir&) = delete;
  TZozizir& operator=(const TZozizir&) = delete;

  std::vector<std::unique_ptr<TZozizirDir>> DirsArray;
  String ScanMask;
  String ExcludeMask;
  TZozizirHDR ZozizirHDR;  // of the file last loaded (its CRC reads 0)
  bool LastRefreshMode = false;

  TZozizirScanEvent OnScanFile;
  TZozizirCmpEvent OnCmpFile;
  TZozizirFltEvent OnFilterFile;

  void Clear();
  bool AddRootDir(const String& ADirName);
  bool Refresh(bool ASpeedMode);
  bool Compare(bool ASpeedMode);
  // Replaces the stream's contents with the complete packed snapshot file. A mask longer than
  // 65535 code units raises ESnapshotError.
  bool SaveToStream(TMemoryStream& AStream) const;
  // A complete snapshot file as read from disk; false when it is refused or does not parse.
  bool LoadFromStream(TMemoryStream& AStream);
  // Header plus unpacked body.
  bool LoadFromStream4(TMemoryStream& AStream);
  bool LoadFromStream5(TMemoryStream& AStream);

  // Used by the folders during one walk: whether a host folder may be entered (not a kernel
  // folder of the host, not entered before in this walk).
  bool EnterHostFolder(const String& AWinDir);
  std::set<std::pair<uint64_t, uint64_t>> FVisited;
};

// Content checksum of a file: sum of byte x position (from 1), modulo 2^32. False when the file
// cannot be opened or read, or is not a regular file.
bool ZozizirFileCRC(const String& AFileName, uint32_t& ACRC);
// The checksum rule over a buffer, continuing from position APos (1 for the first byte).
uint32_t ZozizirSum(const uint8_t* AData, size_t ASize, uint32_t& APos, uint32_t ASum);
// The whole-file checksum: sum of offset x byte over the stream, offsets from 0.
uint32_t ZozizirFileChecksum(const uint8_t* AData, size_t ASize);
// Packing and unpacking of a complete file in place (header, then the deflated and scrambled
// body). Unpack answers false on a short file, a checksum mismatch or an inflate error.
void PackZozizirStream(TMemoryStream& AStream);
bool UnpackZozizirStream(TMemoryStream& AStream);
