#pragma once
// The file fingerprint: TFileScanner reads a file once (at most 2000 + 2000 + 200 + 200 + 128
// bytes) and fills TQVTFileInfo with its size, executable and PE facts and four position-weighted
// byte sums, together with the start buffer Buf1, the overlay buffer Buf6 and the end buffer
// BufEnd.

#include <cstdint>

#include "platform/WinTypes.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

struct TQVTFileInfo {
  String FileName;  // the name without its folder, lower case
  int32_t Size = 0;
  bool IsEXEFile = false;
  bool IsPEFile = false;
  bool IsDLL = false;
  bool Is64 = false;
  int32_t StorageType = 0;  // 1: OLE compound file
  int32_t PE_EntryPoint = 0;
  int32_t PE_HeaderSize = 0;  // where the sections' raw data end (start of any overlay)
  uint32_t Sign[4] = {0, 0, 0, 0};
};

// Positioned reads of one open file; the scanner's only access to the file's bytes.
class TFileSource {
 public:
  virtual ~TFileSource() = default;
  // The file's size in bytes; false when it cannot be found.
  virtual bool GetSize(int64_t& size) = 0;
  // Reads up to len bytes at offset into buf; got receives the count (fewer at the end of the
  // file). False on a read error.
  virtual bool ReadAt(int64_t offset, uint8_t* buf, size_t len, size_t& got) = 0;
};

// Positioned reads of a host file opened by the platform (a walk or OpenHostFile), whose size
// the open found; the descriptor stays the caller's.
class THostFileSource : public TFileSource {
 public:
  THostFileSource(int fd, int64_t size) : fd_(fd), size_(size) {}
  bool GetSize(int64_t& size) override {
    size = size_;
    return true;
  }
  bool ReadAt(int64_t offset, uint8_t* buf, size_t len, size_t& got) override;

 private:
  int fd_;
  int64_t size_;
};

// A read-only stream over the same kind of descriptor (the archive kernel reads a file the scan
// has open through it); each stream keeps its own position.
class THostFileStream : public TStream {
 public:
  THostFileStream(int fd, int64_t size) : fd_(fd), size_(size) {}
  Int64 Read(void* buffer, Int64 count) override;
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 Size() override { return size_; }

 private:
  int fd_;
  int64_t size_;
  int64_t pos_ = 0;
};

// Installs the scanner as the source of the PE facts of the XML file attributes
// (SetXMLFileScanHandler, core/zHTMLXML); done by the engine's start.
void InstallXMLFileFacts();

class TFileScanner {
 public:
  static constexpr size_t kBufSize = 4097;
  static constexpr size_t kStartLen = 2000;
  static constexpr size_t kOverlayLen = 128;

  // Why the last check by name answered false.
  enum class TFailure { None, Open, Read, TooLarge };

  TQVTFileInfo PEFileInfo;
  uint8_t Buf1[kBufSize];  // the first 2000 bytes of the file, the rest zero
  uint8_t Buf6[kBufSize];  // 128 bytes at PE_HeaderSize, the rest zero
  // The last bytes of the file (those of the last window, at most 2000; the whole file when it
  // is shorter), EndLen of them: where a ZIP's end record lies.
  uint8_t BufEnd[kStartLen];
  size_t EndLen = 0;
  TFailure LastFailure = TFailure::None;
  uint32_t LastOpenError = 0;  // the Windows error of a failed open

  TFileScanner();

  // Fingerprints the named file. False when it cannot be opened or read, or is 2 GiB or larger.
  bool CheckFile(const String& AFileName);
  // The same for the first ALength bytes of the file (all of it for -1).
  bool CheckFilePart(const String& AFileName, int64_t ALength);
  // Where the program of the last fingerprint ends: the end of its sections' data, or of its
  // signature where that follows them; -1 for a file that is no PE file.
  int64_t ProgramEnd() const;
  // Fingerprints an open file (a handle with read access); FileName is left as it is.
  bool CheckFile(win::HANDLE hFile);
  bool CheckFile(TFileSource& source);
  // Fingerprints bytes in memory (an archive member, a process image); FileName is left as it is.
  bool CheckBuffer(const uint8_t* data, size_t size);
  // The lower-cased name part of a path, as CheckFile by name sets FileName.
  void SetFileName(const String& AFileName);

 private:
  void Clear();
};
