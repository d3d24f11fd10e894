#pragma once
// Secure deletion: a file (or a folder) is overwritten, truncated, renamed and deleted by a
// formula, a text of one-letter steps run left to right. Every write goes through a stream opened
// with write-through. A protection callback decides whether a file may be touched at all and may
// take the deletion over.

#include <functional>

#include "core/zScriptServices.h"
#include "platform/WinTypes.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

// The protection callback: with fpoCheck it answers whether the file may be opened for change;
// with fpoProtectedDelete it deletes the file its own way (AFullFileName empty, AFileAttr 0).
using TOnProtectFileCheck = std::function<bool(const String& AFileName, const String& AFullFileName,
                                               Cardinal AFileAttr, TFileProtectOperations AOps)>;

// A handle stream opened by a 16-bit mode: 0xFF00 creates (or empties) the file for reading and
// writing without sharing; any other mode opens an existing file with write-through, the access
// from bits 0-1 (0 read, 1 write and delete, 2 both, 3 refused) and the sharing from bits 4-7
// (0, 1 none, 2 read, 3 write, 4 both, others refused). Failure raises EFCreateError or EFOpenError.
class TNoChacheFileStream : public TStream {
 public:
  TNoChacheFileStream(const String& FileName, Word Mode);
  TNoChacheFileStream(const String& FileName, Word Mode, Cardinal Rights);
  ~TNoChacheFileStream() override;
  TNoChacheFileStream(const TNoChacheFileStream&) = delete;
  TNoChacheFileStream& operator=(const TNoChacheFileStream&) = delete;
  Int64 Read(void* buffer, Int64 count) override;
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 Size() override;
  void SetSize(Int64 newSize) override;
  win::HANDLE Handle() const { return FHandle; }
  bool Flush();

 protected:
  void CloseHandle();
  win::HANDLE FHandle = nullptr;
};

class ENoCacheStreamProtection : public Exception {
 public:
  using Exception::Exception;
};

// The write-through stream plus the protection check at opening: a file whose full name or
// information cannot be found, or that the callback refuses, raises ENoCacheStreamProtection.
class TNoCacheFileStreamProt : public TNoChacheFileStream {
 public:
  TNoCacheFileStreamProt(const String& FileName, Word Mode, const TOnProtectFileCheck& AOnProtectFileCheck);
};

// The formula as the routines run it: upper-cased, blanks removed, trimmed.
String PrepareSecureFormula(const String& AFormula);

bool DeleteFileSecure(const String& AFileName, const String& AFormula, bool AStreams,
                      const TOnProtectFileCheck& AOnProtectFileCheck);
bool DeleteDirectorySecure(const String& AFolder, const String& AFormula);

// The new name of the rename step: every character but "." replaced by a random letter "A".."W".
String RandomSecureName(const String& AName);
