#include "engine/zFileSignCheck.h"

#include <chrono>
#include <thread>

#include "core/zDBContainer.h"
#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zStopSignal.h"
#include "core/zWinTrust.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

bool DecodeFileSignRecords(const uint8_t* data, size_t size, uint32_t count, TFileSignList& out) {
  size_t pos = 0;
  uint32_t prevSize = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos >= size) return false;
    const uint8_t b = data[pos];
    uint32_t value = 0;
    size_t codeLen = 0;
    if (b < 0x40) {
      value = b;
      codeLen = 1;
    } else if (b < 0x80) {
      if (size - pos < 2) return false;
      value = uint32_t(b & 0x3F) * 256 + data[pos + 1];
      codeLen = 2;
    } else if (b < 0xC0) {
      if (size - pos < 3) return false;
      value = uint32_t(b & 0x3F) * 65536 + GetLE16(data + pos + 1);
      codeLen = 3;
    } else {
      if (size - pos < 5) return false;
      value = GetLE32(data + pos + 1);
      codeLen = 5;
    }
    if (size - pos - codeLen < 4) return false;
    TFileSign sign;
    sign.FileSize = prevSize + value;  // wraps modulo 2^32
    sign.FileCRC = GetLE32(data + pos + codeLen);
    out.push_back(sign);
    prevSize = sign.FileSize;
    pos += codeLen + 4;
  }
  return true;
}

void EncodeFileSignRecord(uint32_t delta, uint32_t crc, TBytes& out) {
  if (delta < 0x40) {
    out.push_back(uint8_t(delta));
  } else if (delta < 0x4000) {
    out.push_back(uint8_t(0x40 | (delta >> 8)));
    out.push_back(uint8_t(delta));
  } else if (delta < 0x400000) {
    out.push_back(uint8_t(0x80 | (delta >> 16)));
    out.push_back(uint8_t(delta));
    out.push_back(uint8_t(delta >> 8));
  } else {
    out.push_back(0xC0);
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(delta >> (8 * i)));
  }
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(crc >> (8 * i)));
}

uint8_t ParseGoodCheckMode(const String& Value) {
  Integer v = 0;
  if (!TryStrToInt(Trim(Value), v)) return FSC_DEFAULT_MODE;
  return uint8_t(v);
}

TFileSignCheck::TFileSignCheck(const String& ADatabasePath)
    : FDatabasePath(NormalizeDir(ADatabasePath)), Buf(FILE_SIGN_BUF_SIZE) {
  InstallFileSignCheckHandler();
}

TFileSignCheck::~TFileSignCheck() = default;

uint32_t TFileSignCheck::SignCount() const {
  uint64_t n = FSignList.size();
  for (const auto& c : FileSignListClusters) n += c.FileSignList.size();
  return uint32_t(n);
}

void TFileSignCheck::AddError(const String& Text) {
  if (!FLastError.empty()) FLastError += u";";
  FLastError += Text;
}

bool TFileSignCheck::LoadBinDatabase() {
  FSignList.clear();
  for (auto& c : FileSignListClusters) {
    c.FileSignList.clear();
    c.SignCount = 0;
  }
  FLastError.clear();
  bool ok = true;
  TStringList files;
  ListFilesByMask(FDatabasePath, u"signf*.qvt", &files);
  for (int i = 0; i < files.Count(); ++i)
    if (!LoadBinDatabaseFile(FDatabasePath + files[i], true)) ok = false;
  ClasterizateDatabase();
  return ok;
}

bool TFileSignCheck::LoadBinDatabaseFile(const String& AFileName, bool /*AMainBase*/) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_GENERAL, [this](const String& e) { AddError(e); })) return false;
  if (db.Header.RecCount < 0) {
    AddError(DBErrorDamaged(AFileName));
    return false;
  }
  TFileSignList records;
  // Each record takes at least five bytes: a count the body cannot hold is a damaged file.
  if (uint64_t(db.Header.RecCount) * 5 > db.Remaining() ||
      !DecodeFileSignRecords(db.Data.data() + db.Pos(), db.Remaining(), uint32_t(db.Header.RecCount),
                             records)) {
    AddError(DBErrorDamaged(AFileName));
    return false;
  }
  FSignList.insert(FSignList.end(), records.begin(), records.end());
  return true;
}

void TFileSignCheck::ClasterizateDatabase() {
  for (const TFileSign& s : FSignList) FileSignListClusters[s.FileCRC & 0xFF].FileSignList.push_back(s);
  for (auto& c : FileSignListClusters) c.SignCount = uint32_t(c.FileSignList.size());
  FSignList.clear();
  FSignList.shrink_to_fit();
}

bool TFileSignCheck::CalkFileCRC(const String& AFileName, uint32_t& CRC, uint32_t& Size) {
  CRC = 0;
  Size = 0;
  if (AFileName.empty()) return false;
  try {
    TFileStream f(AFileName, fmOpenRead | fmShareDenyNone);
    const Int64 total = f.Size();
    if (total < 0 || total >= (Int64(1) << 32)) return false;
    uint32_t sum = 0;
    uint32_t position = 1;
    Int64 left = total;
    while (left > 0) {
      if (EngineStopRequested()) return false;  // a stop ends a long file at its next block
      const Int64 want = left < Int64(Buf.size()) ? left : Int64(Buf.size());
      const Int64 got = f.Read(Buf.data(), want);
      if (got != want) return false;
      for (Int64 i = 0; i < got; ++i) sum += uint32_t(Buf[size_t(i)]) * position++;
      left -= got;
    }
    CRC = sum;
    Size = uint32_t(total);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

Integer TFileSignCheck::CheckFile(const String& AFileName, bool ACheckFileTrust) {
  Integer result = -1;
  const Integer delay = ShellSettings().SleepScanTime;
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  if (FOnFileSignCheck && (FCheckMode & FSC_CALLBACK_BEFORE)) {
    FOnFileSignCheck(AFileName, result);
    if (result == 0) return 0;
  }
  if (FCheckMode & FSC_LIST) {
    uint32_t crc = 0, size = 0;
    if (!CalkFileCRC(AFileName, crc, size)) return result;
    for (const TFileSign& s : FileSignListClusters[crc & 0xFF].FileSignList)
      if (s.FileSize == size && s.FileCRC == crc) return 0;
  }
  if (FOnFileSignCheck && (FCheckMode & FSC_CALLBACK_AFTER)) {
    FOnFileSignCheck(AFileName, result);
    if (result == 0) return 0;
  }
  if ((FCheckMode & FSC_TRUST) && result != 0 && ACheckFileTrust) {
    if (WinTrustCheckFile(AFileName, -1)) result = 0;
  }
  return result;
}

namespace {

Integer CheckThroughContext(const String& FileName, bool CheckTrust) {
  TFileSignCheck* check = EngineContext().FileSignCheck.get();
  if (!check) return -1;
  return check->CheckFile(FileName, CheckTrust);
}

}  // namespace

void InstallFileSignCheckHandler() { SetCheckFileSignHandler(&CheckThroughContext); }
