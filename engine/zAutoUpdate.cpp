#include "engine/zAutoUpdate.h"

#include <unistd.h>

#include <array>

#include "core/zDBContainer.h"
#include "core/zHash.h"
#include "core/zLibCrypto.h"
#include "core/zLogSystem.h"
#include "core/zQuarantine.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "core/zxml.h"
#include "engine/zEngineStart.h"
#include "engine/zLibArchive.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"

namespace {

// Why a transfer failed, in words (message keys), for the error the user reads before its code.
String InternetErrorWords(Cardinal ACode) {
  switch (ACode) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return u"$QVT2849";
    case ERROR_INTERNET_CANNOT_CONNECT:
      return u"$QVT2850";
    case ERROR_INTERNET_TIMEOUT:
      return u"$QVT2851";
    case ERROR_INTERNET_SECURE_FAILURE:
      return u"$QVT2852";
    case ERROR_INTERNET_CONNECTION_ABORTED:
      return u"$QVT2853";
    case ERROR_INTERNET_INVALID_URL:
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
      return u"$QVT2854";
    default:
      return String();
  }
}

constexpr const char16_t* kIndexArchive = u"qvtupd.zip";
constexpr const char16_t* kBaseFolder = u"Base\\";
constexpr const char16_t* kPublicKeyName = u"qvtupd.pub";
// The signed index archive the installed databases came from, kept beside them.
constexpr const char16_t* kInstalledIndex = u"qvtupd.cur";
// "file.dta" is a few kilobytes; anything far larger is not an index. The archive that holds it
// is bounded alike, a signature and a public key are a few hundred bytes.
constexpr la_int64_t kMaxIndexSize = 16 * 1024 * 1024;
constexpr Int64 kMaxIndexArchive = 32 * 1024 * 1024;
constexpr la_int64_t kMaxSignatureSize = 4096;
constexpr Int64 kMaxPublicKeySize = 1024 * 1024;
// The bound of a download whose index entry gives no size.
constexpr Int64 kMaxUnsizedFile = Int64(1) << 30;

// The data of the current entry, at most ALimit bytes; false when it is longer or damaged.
bool ReadEntry(struct archive* a, struct archive_entry* e, la_int64_t ALimit, std::string& AOut) {
  if (qarchive::archive_entry_size_is_set(e) && qarchive::archive_entry_size(e) > ALimit)
    return false;
  AOut.clear();
  std::array<char, 8192> buf{};
  la_ssize_t n;
  while ((n = qarchive::archive_read_data(a, buf.data(), buf.size())) > 0) {
    AOut.append(buf.data(), static_cast<size_t>(n));
    if (static_cast<la_int64_t>(AOut.size()) > ALimit) return false;
  }
  return n == 0;
}

// A database container must also pass its own check (checksum and body) under one of the key rows.
bool ContainerIsSound(const String& AFileName) {
  if (!EndsText(u".qvt", AFileName)) return true;
  TBytes data;
  if (!LoadStreamFromFile(&data, AFileName)) return false;
  for (int row = DB_ROW_GENERAL; row <= DB_ROW_CUSTOM; ++row) {
    TQVTDBFile f;
    if (f.OpenData(data, row) == TDBOpenResult::Ok) return true;
  }
  return false;
}

// The PEM text of a key or certificate file; false when it cannot be read or is far too large
// for one.
bool ReadPublicKey(const String& AFileName, std::string& AOut) {
  try {
    if (!FileExistsW(AFileName)) return false;
    TFileStream f(AFileName, fmOpenRead | fmShareDenyNone);
    const Int64 size = f.Size();
    if (size <= 0 || size > kMaxPublicKeySize) return false;
    AOut.resize(static_cast<size_t>(size));
    f.ReadBuffer(AOut.data(), size);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

struct EVPKeyDeleter {
  void operator()(EVP_PKEY* k) const { qcrypto::EVP_PKEY_free(k); }
};
struct EVPMDCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { qcrypto::EVP_MD_CTX_free(c); }
};

// Position-keyed byte transform of the stored proxy password (an obfuscation: the stored form is
// fixed at 64 bytes as hexadecimal, so it hides the password from a glance, not from a reader).
uint8_t PassKey(size_t i) { return static_cast<uint8_t>((i * 73 + 0x5A) ^ (0xC3 >> (i % 5))); }

int HexVal(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// An index as the log names it: its date (when it has one) and its version.
String DescribeIndex(const TUpdateIndex& AIndex) {
  String s = AIndex.Date != 0 ? AIndex.DateText + u" " : String();
  return s + u"(" + FormatFloat(u"0.00", AIndex.CurVer) + u")";
}

// YYYYMMDDHHNNSS as an index writes its Date.
String UpdateDateText(Int64 ADate) {
  auto two = [](Int64 v) { return (v < 10 ? u"0" : u"") + IntToStr(Integer(v)); };
  const Int64 sec = ADate % 100, min = ADate / 100 % 100, hour = ADate / 10000 % 100,
              day = ADate / 1000000 % 100, month = ADate / 100000000 % 100,
              year = ADate / 10000000000;
  return IntToStr(Integer(year)) + u"-" + two(month) + u"-" + two(day) + u" " + two(hour) + u":" +
         two(min) + u":" + two(sec);
}

// A database header's date (days since 30 December 1899) as YYYYMMDDHHNNSS; 0 when it is none.
Int64 DatabaseDateStamp(TDateTime ADate) {
  if (!(ADate > 0 && ADate < 2958466)) return 0;  // up to the last day of 9999
  Word y, mo, d, h, mi, sec, ms;
  DecodeDateTime(ADate, y, mo, d, h, mi, sec, ms);
  return ((((Int64(y) * 100 + mo) * 100 + d) * 100 + h) * 100 + mi) * 100 + sec;
}

}  // namespace

Int64 InstalledDatabasesDate(const String& ABaseFolder, String& AFileName) {
  AFileName.clear();
  TStringList names;
  if (!ListFilesByMask(ABaseFolder, u"*.qvt", &names)) return 0;
  Int64 newest = 0;
  for (int i = 0; i < names.Count(); ++i) {
    // The header alone (30 bytes) of each database container.
    try {
      TFileStream f(NormalizeDir(ABaseFolder) + names[i], fmOpenRead | fmShareDenyNone);
      uint8_t head[30];
      if (f.Read(head, sizeof head) != sizeof head) continue;
      TQVTDBHeader h;
      if (!h.Read(head, sizeof head) || !h.HasMagic()) continue;
      const Int64 stamp = DatabaseDateStamp(h.Date);
      if (stamp > newest) {
        newest = stamp;
        AFileName = names[i];
      }
    } catch (const Exception&) {
    }
  }
  return newest;
}

namespace {}  // namespace

// ---- TQVTAutoUpdater
// ------------------------------------------------------------------------------

TQVTAutoUpdater::~TQVTAutoUpdater() = default;

bool TQVTAutoUpdater::GetFileInfo(const String& AFileName, TFileDescr& FileDescr) {
  FileDescr = TFileDescr();
  try {
    if (!FileExistsW(AFileName)) return false;
    TFileStream f(AFileName, fmOpenRead | fmShareDenyNone);
    FileDescr.Name = AFileName;
    FileDescr.Size = static_cast<Integer>(f.Size());
    FileDescr.MD5Txt = CalkStreamMD5(f);
    return true;
  } catch (...) {
    return false;
  }
}

void TQVTAutoUpdater::AddError(const String& AText) {
  if (Trim(AText).empty()) return;
  if (!Trim(LastError).empty()) LastError += u",";
  LastError += AText;
}

bool IsSafeUpdateFileName(const String& AName) {
  if (AName.empty() || AName == u"." || AName == u"..") return false;
  for (char16_t c : AName)
    if (c == u'\\' || c == u'/' || c == u':' || c < 0x20) return false;
  return Trim(AName) == AName;
}

bool TQVTAutoUpdater::Execute() {
  FAuthentic = false;
  // However the run ends: a server keeps a copy of the index archive for its clients (only one
  // whose signature held), the download folder loses the archive and goes when it is empty.
  auto finish = [this] {
    if (ServerMode && FAuthentic) {
      win::CreateDirectoryW((DestPath + kBaseFolder).c_str(), nullptr);
      win::CopyFileW((TempPath + kIndexArchive).c_str(),
                     (DestPath + kBaseFolder + kIndexArchive).c_str(), false);
    }
    win::DeleteFileW((TempPath + kIndexArchive).c_str());
    win::RemoveDirectoryW(TempPath.c_str());
    FileLoader.reset();
  };
  bool result = false;
  try {
    result = Run();
  } catch (const Exception& e) {
    // A download that cannot be written: the caller sees the error, the log says it too.
    finish();
    AddToLog(u"$QVT0644 " + e.Message, ltError);
    throw;
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (!result) AddToLog(u"$QVT0644 " + LastError, ltError);
  return result;
}

bool TQVTAutoUpdater::Run() {
  ResStatus = 0;
  Step(1);
  LastError.clear();
  FileLoader = CreateLoader ? CreateLoader() : nullptr;
  if (!FileLoader) {
    auto http = std::make_unique<THTTPFileLoader>();
    if (!CAFile.empty()) {
      std::string pem;
      if (!ReadPublicKey(CAFile, pem)) {
        AddError(u"$QVT2469 " + DisplayFileName(CAFile));
        return false;
      }
      http->SetTrustedCertificates(pem);
    }
    http->SetDownloadMode(HTTPDownloadMode);
    http->SetProxyServer(ProxyServer);
    http->SetProxyServerLogin(ProxyUser);
    http->SetProxyServerPasswd(ProxyPass);
    FileLoader = std::move(http);
  }
  FileLoader->OnFileCopyProgress = [this](TCustomFileLoader*, Integer ASize, Integer AFullSize) {
    if (OnFileOperation) OnFileOperation(TekFileName, ASize, AFullSize);
  };
  TekFileName = kIndexArchive;
  SafeForceDirectories(TempPath);

  // Why a load failed, in words (the system's reason, a note of the loader's own): the step where
  // it stopped and the error code go to the debug log, and into the text only when no words say
  // more.
  auto loadFailure = [this](const String& AURL, const String& AMore) {
    const String code = u"[" + IntToStr(FileLoader->LoadStep) + u", " +
                        IntToHex(FileLoader->GetLastErrorCode, 8) + u"]";
    AddToDebugLog(u"[UPDATE] Load failed " + code + u": " + AURL);
    // (a transfer that stalled or was stopped is said by the loader's own note)
    const String words = FileLoader->Stalled || FileLoader->Stopped
                             ? String()
                             : InternetErrorWords(Cardinal(FileLoader->GetLastErrorCode));
    const String reason =
        (words.empty() ? String() : u" - " + words) + AMore + LoadFailureNote(*FileLoader);
    return reason.empty() ? u" " + code : reason;
  };
  auto httpNote = [this] {
    const Integer status = FileLoader->HTTPStatus;
    return status >= 400 ? u" (HTTP " + IntToStr(status) + u")" : String();
  };

  FileLoader->MaxSize = kMaxIndexArchive;
  if (!FileLoader->LoadFile(ServerPath + kIndexArchive, TempPath + kIndexArchive, 2000)) {
    const bool leftHttps = FileLoader->GetLastErrorCode == ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
    AddError(u"$QVT0659 " + ServerPath +
             loadFailure(ServerPath + kIndexArchive, leftHttps ? u" - $QVT2467" : u""));
    return false;
  }
  Step(2);
  TUpdateArchive archive;
  {
    TBytes data;
    if (!LoadStreamFromFile(&data, TempPath + kIndexArchive) ||
        !ReadUpdateArchive(data.data(), data.size(), archive)) {
      AddError(qarchive::Available() ? u"$QVT0658" + httpNote() : qarchive::NotLoadedText());
      return false;
    }
  }
  // The index is read only once it is known to come from the project: its signature is checked
  // first, with the public key that came with the program (or the one the settings name).
  if (!archive.Signed) {
    AddError(u"$QVT2460");
    return false;
  }
  const String keyFile = PublicKeyFile.empty() ? UpdatePublicKeyFile() : PublicKeyFile;
  std::string keyPem;
  if (!ReadPublicKey(keyFile, keyPem)) {
    AddError(u"$QVT2462 " + keyFile);
    return false;
  }
  switch (VerifyUpdateSignature(archive.Index, archive.Signature, keyPem)) {
    case TIndexSignature::Valid:
      break;
    case TIndexSignature::BadKey:
      // Without libcrypto no key reads: the log has said why.
      AddError(qcrypto::Available() ? u"$QVT2462 " + keyFile : qcrypto::NotLoadedText());
      return false;
    case TIndexSignature::Invalid:
      AddError(u"$QVT2461");
      return false;
  }

  TUpdateIndex index;
  String indexError;
  const bool parsed = ParseUpdateIndex(archive.Index, index, indexError);
  // An index older than the one the databases came from is a replay: whatever it names would
  // put older databases back. Refused before anything is downloaded or kept.
  {
    TUpdateIndex installed;
    if (ReadInstalledIndex(keyPem, installed) && IsOlderUpdateIndex(index, installed)) {
      AddError(u"$QVT2464 " + DescribeIndex(index) + u", $QVT2465 " + DescribeIndex(installed));
      return false;
    }
    // The databases themselves are a floor from the first start, with no record yet (a fresh
    // install, a record lost): an index made before the newest of them is older than they are.
    String newestName;
    const Int64 newest = InstalledDatabasesDate(DestPath + kBaseFolder, newestName);
    if (newest != 0 && index.Date < newest) {
      AddError(u"$QVT2464 " + DescribeIndex(index) + u", $QVT2497 " + UpdateDateText(newest) +
               u" (" + newestName + u")");
      return false;
    }
  }
  FAuthentic = true;
  if (index.HasRoot) {
    CurrentVer = index.CurVer;
    if (index.MinVer != 0 && LocalVer != 0 && index.MinVer > LocalVer) {
      AddError(u"$QVT1166 $QVT1107 " + FormatFloat(u"0.00", index.MinVer) + u", $QVT0543");
      return false;
    }
  }
  if (!index.HasBase) {
    AddError(u"$QVT0250");
    return false;
  }
  Step(3);
  if (!parsed) {
    AddError(indexError);
    return false;
  }

  std::vector<const TUpdateIndexEntry*> needed;
  Integer total = 0;
  for (const auto& e : index.Files) {
    TekFileName = e.Name;
    TFileDescr local;
    bool need = !GetFileInfo(DestPath + kBaseFolder + e.Name, local) ||
                UpperCase(Trim(local.MD5Txt)) != e.MD5;
    if (!need) continue;
    total += e.Size;
    needed.push_back(&e);
  }
  if (needed.empty()) {
    KeepInstalledIndex();
    ResStatus = 1;
    Step(4);
    return true;
  }
  if (OnAnalizComplete) OnAnalizComplete(total);

  // A file counts as fetched when it has the signed index's digests (SHA-256 where the index
  // gives one) and, for a database container, passes the container's own check.
  auto verified = [&](const TUpdateIndexEntry& e) {
    const String file = TempPath + e.Name;
    TFileDescr d;
    return GetFileInfo(file, d) && UpperCase(d.MD5Txt) == e.MD5 &&
           (e.SHA256.empty() || UpperCase(CalkFileSHA256(file)) == e.SHA256) &&
           ContainerIsSound(file);
  };
  for (const TUpdateIndexEntry* e : needed) {
    TekFileName = e->Name;
    if (verified(*e)) continue;  // fetched by an earlier run that did not finish
    FileLoader->MaxSize = e->Size > 0 ? Int64(e->Size) : kMaxUnsizedFile;
    if (!FileLoader->LoadFile(ServerPath + e->ServerName, TempPath + e->Name, e->Size)) {
      // An error page that passes the size is the server's refusal, not an oversized file.
      if (FileLoader->HTTPStatus >= 400)
        AddError(u"$QVT0645 " + e->Name + httpNote());
      else if (FileLoader->GetLastErrorCode == ERROR_FILE_TOO_LARGE)
        AddError(u"$QVT2463 " + e->Name);
      else
        AddError(u"$QVT0645 " + e->Name + loadFailure(ServerPath + e->ServerName, String()));
      return false;
    }
    if (!verified(*e)) {
      // A damaged download is not kept: the next run fetches it again.
      win::DeleteFileW((TempPath + e->Name).c_str());
      AddError(u"$QVT0252 - " + e->Name + httpNote());
      return false;
    }
  }

  Step(4);
  const String baseDir = DestPath + kBaseFolder;
  win::CreateDirectoryW(baseDir.c_str(), nullptr);
  for (const TUpdateIndexEntry* e : needed) {
    TekFileName = e->Name;
    if (!verified(*e)) {
      AddError(u"$QVT0251 - " + e->Name);
      return false;
    }
    // The new file goes in beside the old one and replaces it in one step; a copy that fails
    // leaves the old database in place and ends the run as a failure.
    const String target = baseDir + e->Name;
    const String staged = target + u".new";
    win::DeleteFileW(staged.c_str());
    bool ok = win::CopyFileW((TempPath + e->Name).c_str(), staged.c_str(), false);
    if (ok) {
      win::SetFileAttributesW(target.c_str(), win::FILE_ATTRIBUTE_NORMAL);
      ok = win::MoveFileExW(staged.c_str(), target.c_str(), win::MOVEFILE_REPLACE_EXISTING);
    }
    if (!ok) {
      win::DeleteFileW(staged.c_str());
      AddError(u"$QVT0251 - " + e->Name);
      return false;
    }
    win::DeleteFileW((TempPath + e->Name).c_str());
  }
  KeepInstalledIndex();
  ResStatus = 2;
  return true;
}

bool TQVTAutoUpdater::ReadInstalledIndex(const std::string& AKeyPem, TUpdateIndex& AOut) {
  const String file = DestPath + kBaseFolder + kInstalledIndex;
  if (!FileExistsW(file)) return false;
  TBytes data;
  TUpdateArchive archive;
  String error;
  if (!LoadStreamFromFile(&data, file) || data.size() > size_t(kMaxIndexArchive) ||
      !ReadUpdateArchive(data.data(), data.size(), archive) || !archive.Signed ||
      VerifyUpdateSignature(archive.Index, archive.Signature, AKeyPem) != TIndexSignature::Valid ||
      !ParseUpdateIndex(archive.Index, AOut, error)) {
    // Damaged, or signed with another key (the program moved to a new one): nothing to compare
    // with, and the log says so.
    AddToLog(u"$QVT2466 " + LogFileName(file), ltError);
    AOut = TUpdateIndex();
    return false;
  }
  return true;
}

bool TQVTAutoUpdater::KeepInstalledIndex() {
  // Beside the databases, replaced in one step: a record cut short never stands for the real one.
  const String baseDir = DestPath + kBaseFolder;
  const String target = baseDir + kInstalledIndex;
  const String staged = target + u".new";
  win::CreateDirectoryW(baseDir.c_str(), nullptr);
  win::DeleteFileW(staged.c_str());
  bool ok = win::CopyFileW((TempPath + kIndexArchive).c_str(), staged.c_str(), false) &&
            win::MoveFileExW(staged.c_str(), target.c_str(), win::MOVEFILE_REPLACE_EXISTING);
  if (!ok) {
    win::DeleteFileW(staged.c_str());
    AddToLog(u"$QVT2468 " + LogFileName(target), ltError);
  }
  return ok;
}

// ---- The update index ---------------------------------------------------------------------------

bool ReadUpdateArchive(const void* AData, size_t ASize, TUpdateArchive& AOut) {
  AOut = TUpdateArchive();
  struct archive* a = qarchive::archive_read_new();
  if (!a) return false;
  qarchive::archive_read_support_format_zip(a);
  bool haveIndex = false, ok = true;
  if (qarchive::archive_read_open_memory(a, AData, ASize) != ARCHIVE_OK) {
    ok = false;
  } else {
    struct archive_entry* e = nullptr;
    int rc;
    while (ok && (rc = qarchive::archive_read_next_header(a, &e)) == ARCHIVE_OK) {
      const char* name = qarchive::archive_entry_pathname(e);
      if (!name) continue;
      // The first entry of each name counts; a second one could only be a forgery's decoy.
      if (!haveIndex && SameText(AnsiString(name), AnsiString("file.dta"))) {
        ok = ReadEntry(a, e, kMaxIndexSize, AOut.Index);
        haveIndex = ok;
      } else if (!AOut.Signed && SameText(AnsiString(name), AnsiString("file.sig"))) {
        ok = ReadEntry(a, e, kMaxSignatureSize, AOut.Signature);
        AOut.Signed = ok;
      }
      if (haveIndex && AOut.Signed) break;
    }
    if (ok && !(haveIndex && AOut.Signed) && rc != ARCHIVE_EOF) ok = false;
  }
  qarchive::archive_read_free(a);
  if (!ok || !haveIndex) {
    AOut = TUpdateArchive();
    return false;
  }
  return true;
}

TIndexSignature VerifyUpdateSignature(const std::string& AIndex, const std::string& ASignature,
                                      const std::string& APublicKeyPem) {
  std::unique_ptr<BIO, void (*)(BIO*)> bio(
      qcrypto::BIO_new_mem_buf(APublicKeyPem.data(), static_cast<int>(APublicKeyPem.size())),
      [](BIO* b) { qcrypto::BIO_free(b); });
  if (!bio) return TIndexSignature::BadKey;
  std::unique_ptr<EVP_PKEY, EVPKeyDeleter> key(
      qcrypto::PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  qcrypto::ERR_clear_error();
  if (!key) return TIndexSignature::BadKey;
  const int type = qcrypto::EVP_PKEY_get_id(key.get());
  const EVP_MD* md =
      type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448 ? nullptr : qcrypto::EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, EVPMDCtxDeleter> ctx(qcrypto::EVP_MD_CTX_new());
  if (!ctx || qcrypto::EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1) {
    qcrypto::ERR_clear_error();
    return TIndexSignature::BadKey;
  }
  const int rc = qcrypto::EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(ASignature.data()), ASignature.size(),
      reinterpret_cast<const unsigned char*>(AIndex.data()), AIndex.size());
  qcrypto::ERR_clear_error();
  return rc == 1 ? TIndexSignature::Valid : TIndexSignature::Invalid;
}

Int64 UpdateIndexDate(const String& AText) {
  const String t = Trim(AText);
  // YYYY-MM-DD, then optionally a blank (or "T") and HH:NN:SS.
  auto num = [&](size_t at, size_t len, Int64& v) {
    if (at + len > t.size()) return false;
    v = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (t[i] < u'0' || t[i] > u'9') return false;
      v = v * 10 + (t[i] - u'0');
    }
    return true;
  };
  Int64 y, mo, d, h = 0, mi = 0, sec = 0;
  if (!num(0, 4, y) || t.size() < 10 || t[4] != u'-' || !num(5, 2, mo) || t[7] != u'-' ||
      !num(8, 2, d))
    return 0;
  if (t.size() > 10) {
    if (t.size() != 19 || (t[10] != u' ' && t[10] != u'T') || !num(11, 2, h) || t[13] != u':' ||
        !num(14, 2, mi) || t[16] != u':' || !num(17, 2, sec))
      return 0;
  }
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return 0;
  return ((((y * 100 + mo) * 100 + d) * 100 + h) * 100 + mi) * 100 + sec;
}

bool IsOlderUpdateIndex(const TUpdateIndex& ANew, const TUpdateIndex& AInstalled) {
  if (AInstalled.Date != 0 && ANew.Date < AInstalled.Date) return true;
  return ANew.CurVer < AInstalled.CurVer;
}

bool ParseUpdateIndex(const std::string& ABytes, TUpdateIndex& AOut, String& AError) {
  AOut = TUpdateIndex();
  AError.clear();
  TXMLParser xml;
  xml.ParseXML(AnsiToString(ABytes));
  if (TXMLToken* root = xml.SearchToken(u"QVT")) {
    AOut.HasRoot = true;
    AOut.MinVer = root->ReadFloat(u"MinVer", 0);
    AOut.CurVer = root->ReadFloat(u"CurVer", 0);
    AOut.DateText = Trim(root->ReadString(u"Date", u""));
    AOut.Date = UpdateIndexDate(AOut.DateText);
  }
  TXMLToken* base = xml.SearchToken(u"QVT\\BASE");
  if (!base) return true;
  AOut.HasBase = true;
  for (int i = 0; i < base->SubNodes().Count(); ++i) {
    TXMLToken* t = base->SubNodes().GetToken(i);
    if (!t || t->UpperTokenName() != u"FILE") continue;
    TUpdateIndexEntry e;
    e.Name = t->ReadString(u"Name", u"");
    if (e.Name.empty()) {
      AError = u"$QVT0250";
      return false;
    }
    // A name that would reach outside the database folder makes the whole index unusable.
    if (!IsSafeUpdateFileName(e.Name)) {
      AError = u"$QVT0250 - " + e.Name;
      return false;
    }
    e.MD5 = UpperCase(Trim(t->ReadString(u"MD5", u"")));
    e.SHA256 = UpperCase(Trim(t->ReadString(u"SHA256", u"")));
    e.ServerName = t->ReadString(u"ServerName", u"");
    if (e.ServerName.empty()) e.ServerName = e.Name;
    e.Size = t->ReadInteger(u"Size", 0);
    AOut.Files.push_back(std::move(e));
  }
  return true;
}

// ---- Update settings --------------------------------------------------------------------------

String UpdateSettingsFileName() {
  // The executable's own name, as the program's start has it (or as the process runs it).
  const String program = ShellSettings().ProgramFile;
  if (!program.empty()) return ChangeFileExt(program, u".ini");
  std::string exe = "qvt";
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n > 0) {
    exe.assign(buf, static_cast<size_t>(n));
    auto slash = exe.find_last_of('/');
    if (slash != std::string::npos) exe = exe.substr(slash + 1);
  }
  return ShellSettings().ProgramFolder + ChangeFileExt(UTF8ToString(exe), u".ini");
}

namespace {
// A file the settings name: a host path, a drive path (as it stands), or a path relative to the
// program's folder.
String SettingsFilePath(const String& AValue) {
  const String v = Trim(AValue);
  if (v.empty()) return v;
  if (v[0] == u'/') {
    const String drive = platform::UserHostPathToDrivePath(UTF8Encode(v), false);
    return drive.empty() ? v : drive;
  }
  if (v.size() > 1 && v[1] == u':') return v;
  return ShellSettings().ProgramFolder + v;
}
}  // namespace

String UpdatePublicKeyFile(const String& AIniFile) {
  const String ini = AIniFile.empty() ? UpdateSettingsFileName() : AIniFile;
  const String key = SettingsFilePath(TIniFile(ini).ReadString(u"Update", u"PublicKey", u""));
  return key.empty() ? ShellSettings().ProgramFolder + kPublicKeyName : key;
}

String UpdateCAFile(const String& AIniFile) {
  const String ini = AIniFile.empty() ? UpdateSettingsFileName() : AIniFile;
  return SettingsFilePath(TIniFile(ini).ReadString(u"Update", u"CAFile", u""));
}

TUpdateSettings LoadUpdateSettings(const String& AIniFile) {
  TUpdateSettings s;
  TIniFile ini(AIniFile);
  Integer mode = ini.ReadInteger(u"Update", u"Mode", 0) & 0xFF;
  s.Mode = static_cast<Byte>(mode > 4 ? 0 : mode);
  s.Proxy = ini.ReadString(u"Update", u"Proxy", u"");
  s.ProxyUser = ini.ReadString(u"Update", u"ProxyUser", u"");
  s.ProxyPass = DecodeProxyPassword(ini.ReadString(u"Update", u"ProxyPass", u""));
  s.Server = Trim(ini.ReadString(u"Update", u"Server", u""));
  return s;
}

bool SaveUpdateSettings(const String& AIniFile, const TUpdateSettings& ASettings, String* AWhy) {
  return UpdateSettingsFile(
      AIniFile,
      [&ASettings](TCustomIniFile& ini) {
        ini.WriteInteger(u"Update", u"Mode", ASettings.Mode);
        ini.WriteString(u"Update", u"Proxy", ASettings.Proxy);
        ini.WriteString(u"Update", u"ProxyUser", ASettings.ProxyUser);
        ini.WriteString(u"Update", u"ProxyPass", EncodeProxyPassword(ASettings.ProxyPass));
      },
      AWhy);
}

String EncodeProxyPassword(const String& APassword) {
  AnsiString bytes = StringToAnsi(APassword);
  String out;
  for (size_t i = 0; i < 64; ++i) {
    uint8_t b = i < bytes.size() && i < APassword.size() ? static_cast<uint8_t>(bytes[i]) : 0;
    out += IntToHex(static_cast<uint8_t>(b ^ PassKey(i)), 2);
  }
  return UpperCase(out);
}

String DecodeProxyPassword(const String& AStored) {
  String s = Trim(AStored);
  if (s.size() != 128) return s;
  AnsiString bytes;
  for (size_t i = 0; i < 64; ++i) {
    int hi = HexVal(s[2 * i]), lo = HexVal(s[2 * i + 1]);
    uint8_t v = hi < 0 || lo < 0 ? 0 : static_cast<uint8_t>(hi * 16 + lo);
    uint8_t b = static_cast<uint8_t>(v ^ PassKey(i));
    if (b == 0) break;
    bytes += static_cast<char>(b);
  }
  return AnsiToString(bytes);
}

String FormatConnectionModeText(Integer AMode, const String& AProxyServer,
                                const String& AProxyUser) {
  const String proxy = u"\"" + AProxyServer + u"\"";
  const String user = u"\"" + AProxyUser + u"\"";
  String text;
  switch (AMode) {
    case 0:
      text = u"$QVT0319";
      break;
    case 1:
      text = u"$QVT0880";
      break;
    case 2:
      text = u"$QVT1140 " + proxy;
      break;
    case 3:
      text = u"$QVT1142 " + proxy + u", $QVT0781=" + user;
      break;
    case 4:
      text = u"$QVT1141 " + proxy + u", $QVT0781=" + user;
      break;
    default:
      text = u"$QVT0512";
      break;
  }
  return TranslateStr(text);
}

// ---- Where updates come from ------------------------------------------------------------------

String DefaultUpdateURL(bool AHttps, const String& AServer) {
  String host = Trim(AServer);
  if (host.empty()) return String();
  if (StartsText(u"http://", host) || StartsText(u"https://", host)) {
    if (!EndsStr(u"/", host)) host += u"/";
    return host;
  }
  return String(AHttps ? u"https://" : u"http://") + host + u"/secur/qvt_up5/";
}

String NoUpdateSourceText(const String& AIniFile) {
  const String ini = AIniFile.empty() ? UpdateSettingsFileName() : AIniFile;
  return u"$QVT7032 " + DisplayFileName(ini);
}

bool& UpdateServerMode() {
  static bool mode = false;
  return mode;
}

bool RunAVUpdate(const String& AServerURL, Byte AConnectMode, const String& AProxyServer,
                 const String& AProxyUser, const String& AProxyPass) {
  if (AConnectMode > 4) return false;
  String url = Trim(AServerURL);
  // The default location is the one the settings name, as in the update window.
  if (url.empty())
    url = DefaultUpdateURL(true, LoadUpdateSettings(UpdateSettingsFileName()).Server);
  // No source set: nothing to try, which is said.
  if (url.empty()) {
    AddToLog(NoUpdateSourceText(), ltError);
    return false;
  }
  TQVTAutoUpdater u;
  u.ServerPath = url;
  u.ServerMode = UpdateServerMode();
  u.HTTPDownloadMode = static_cast<THTTPDownloadMode>(AConnectMode);
  if (AConnectMode >= 2) u.ProxyServer = AProxyServer;
  if (AConnectMode >= 3) {
    u.ProxyUser = AProxyUser;
    u.ProxyPass = AProxyPass;
  }
  String temp = Trim(ShellSettings().TempFolder);
  if (temp.empty()) temp = GetTempDir();
  if (temp.empty()) return false;
  u.TempPath = NormalizeDir(temp) + u"QVT\\";
  u.DestPath = ShellSettings().ProgramFolder;
  u.LocalVer = QVTLocalVersion;
  u.PublicKeyFile = UpdatePublicKeyFile();
  u.CAFile = UpdateCAFile();
  bool ok = u.Execute();
  if (ok && u.ResStatus != 1) ReloadDatabases();
  return ok;
}
