/*
 * Decides whether a file carries a signature that leads to a trusted anchor. WinTrustCheckFile
 * hashes the file and looks for the hashes in the system's catalogs, then, if the mode allows,
 * checks the signature embedded in the PE file. Both ways end in VerifySignedMessage, which checks
 * the PKCS#7 signature, the signer's right to sign code and its chain. The anchor store and the
 * catalogs read are kept in one shared state between calls. Catalog results are kept by file size
 * and time alone, so after a change of anchors ResetWinTrustState must be called for them to be
 * judged anew.
 */
#include "core/zWinTrust.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "core/zDer.h"
#include "core/zLibCrypto.h"
#include "core/zPEFile.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zStopSignal.h"
#include "platform/WinFile.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

namespace {

// Identifiers are kept as dotted text because ObjIs compares that form; a new one must be written
// the same way.
constexpr const char* kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kCertTrustList = "1.3.6.1.4.1.311.10.1";
constexpr const char* kCodeSigningEku = "1.3.6.1.5.5.7.3.3";
constexpr const char* kTimeStampingEku = "1.3.6.1.5.5.7.3.8";
constexpr const char* kRfc3161CounterSign = "1.3.6.1.4.1.311.3.3.1";
constexpr uint16_t WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002;
// 64 MB, the same bound ParsePKCS7 sets; ReadCatalog tests it before reading the file into memory.
constexpr uint64_t kMaxCatalogSize = 64u << 20;
constexpr uint32_t kMaxCertificateTable = 32u << 20;

// Drops one reference only: a store is counted, and a time stamp context may hold another
// reference to it.
struct TStoreFree {
  void operator()(X509_STORE* s) const { qcrypto::X509_STORE_free(s); }
};
struct TP7Free {
  void operator()(PKCS7* p) const { qcrypto::PKCS7_free(p); }
};
using TP7Ptr = std::unique_ptr<PKCS7, TP7Free>;

struct TTrustState {
  std::unique_ptr<X509_STORE, TStoreFree> Store;
  String StorePath;
  // Set even when creating the store failed, so AnchorStore then returns null without trying again
  // until the path changes or the state is reset.
  bool StoreMade = false;
  // Catalogs read so far: path -> (size and write time, member tags when the signature holds).
  struct TCatalog {
    uint64_t Size = 0;
    uint64_t WriteTime = 0;
    // False also for a catalog that was too large, empty or unreadable; such results are
    // remembered like good ones.
    bool Valid = false;
    std::set<String> Tags;
  };
  // ReadCatalog hands out references into this map. Adding entries leaves them valid, clearing the
  // map does not.
  std::map<String, TCatalog> Catalogs;
};

TTrustState& State() {
  static TTrustState state;
  return state;
}

size_t AddPemFile(X509_STORE* store, const std::filesystem::path& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return 0;
  size_t added = 0;
  // One file may hold several certificates. The reader returns null at the end of the file and at
  // a block it can't read alike, so certificates after a bad block are not added.
  while (X509* cert = qcrypto::PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so ours is released whether or not the certificate was
    // added.
    if (qcrypto::X509_STORE_add_cert(store, cert) == 1) ++added;
    qcrypto::X509_free(cert);
  }
  std::fclose(f);
  // Reaching the end of the file leaves an error in OpenSSL's queue, which would otherwise be
  // found by a later, unrelated call.
  qcrypto::ERR_clear_error();
  return added;
}

// The returned store stays owned by the state. It is made on first use and made again when the
// anchors path differs from the one it was built with.
X509_STORE* AnchorStore() {
  TTrustState& st = State();
  if (st.StoreMade && st.StorePath == WinTrustAnchors()) return st.Store.get();
  st.Store.reset(qcrypto::X509_STORE_new());
  st.StorePath = WinTrustAnchors();
  st.StoreMade = true;
  if (!st.Store) return nullptr;
  // The running system's store, plus the anchors the setting names.
  qcrypto::X509_STORE_set_default_paths(st.Store.get());
  if (!st.StorePath.empty()) AddTrustAnchors(st.Store.get(), st.StorePath);
  qcrypto::ERR_clear_error();
  return st.Store.get();
}

// The last argument, 1, asks for digits instead of a name, so the result does not depend on which
// names OpenSSL knows.
bool ObjIs(const ASN1_OBJECT* obj, const char* oid) {
  char buf[128];
  if (!obj || qcrypto::OBJ_obj2txt(buf, sizeof buf, obj, 1) <= 0) return false;
  return std::strcmp(buf, oid) == 0;
}

// The leaf may be used for code signing: no extended key usage, or one that names code signing.
bool AllowsCodeSigning(X509* cert) {
  // OpenSSL sets this to -1 when the extension is absent and to -2 when it occurs more than once;
  // 0 or 1 with a null result means it was found but could not be decoded. Only -1 lets the
  // certificate pass without a list.
  int crit = 0;
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
      qcrypto::X509_get_ext_d2i(cert, NID_ext_key_usage, &crit, nullptr));
  if (!eku) return crit == -1;  // absent: any use; present but unreadable: no
  bool ok = false;
  for (int i = 0; i < qcrypto::StackCount(eku); ++i) {
    const ASN1_OBJECT* o = qcrypto::StackItem<ASN1_OBJECT>(eku, i);
    if (ObjIs(o, kCodeSigningEku) || qcrypto::OBJ_obj2nid(o) == NID_anyExtendedKeyUsage) ok = true;
  }
  qcrypto::EXTENDED_KEY_USAGE_free(eku);
  return ok;
}

// The certificate may be used for time stamps: an extended key usage that names time stamping.
bool AllowsTimeStamping(X509* cert) {
  // Stricter than the code-signing test: an absent extension refuses, and the "any usage"
  // identifier does not count. No criticality is asked for, since absent and unreadable end the
  // same way.
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
      qcrypto::X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
  if (!eku) return false;
  bool ok = false;
  for (int i = 0; i < qcrypto::StackCount(eku); ++i)
    if (ObjIs(qcrypto::StackItem<ASN1_OBJECT>(eku, i), kTimeStampingEku)) ok = true;
  qcrypto::EXTENDED_KEY_USAGE_free(eku);
  return ok;
}

// 0 stands for "no time", which the callers take as no valid stamp. The fields are in UTC, hence
// timegm and not mktime, which would shift them by the local zone.
time_t AsnTimeToUnix(const ASN1_TIME* t) {
  struct tm tmv;
  std::memset(&tmv, 0, sizeof tmv);
  // The null test matters: ASN1_TIME_to_tm takes a null pointer as the current time.
  if (!t || qcrypto::ASN1_TIME_to_tm(t, &tmv) != 1) return 0;
  return timegm(&tmv);
}

// The value of a signer's unsigned attribute by its object identifier (not every one has a NID).
ASN1_TYPE* UnsignedAttribute(PKCS7_SIGNER_INFO* si, const char* oid) {
  // The value returned still belongs to the signer info and must not be freed. Of several values
  // only the first is given.
  for (int i = 0; si && i < qcrypto::StackCount(si->unauth_attr); ++i) {
    X509_ATTRIBUTE* a = qcrypto::StackItem<X509_ATTRIBUTE>(si->unauth_attr, i);
    if (ObjIs(qcrypto::X509_ATTRIBUTE_get0_object(a), oid) && qcrypto::X509_ATTRIBUTE_count(a) > 0)
      return qcrypto::X509_ATTRIBUTE_get0_type(a, 0);
  }
  return nullptr;
}

// The bytes the signature's digest covers: the content octets of the inner content.
bool SignedContentBytes(PKCS7* p7, const uint8_t*& data, size_t& size) {
  // On success data points into p7 and is valid only as long as p7 lives.
  if (!p7 || !qcrypto::TypeIsSigned(p7) || !p7->d.sign || !p7->d.sign->contents) return false;
  PKCS7* inner = p7->d.sign->contents;
  if (qcrypto::TypeIsData(inner)) {
    if (!inner->d.data) return false;
    data = inner->d.data->data;
    size = size_t(inner->d.data->length);
    return true;
  }
  ASN1_TYPE* other = inner->d.other;
  if (!other) return false;
  if (other->type == V_ASN1_OCTET_STRING && other->value.octet_string) {
    data = other->value.octet_string->data;
    size = size_t(other->value.octet_string->length);
    return true;
  }
  // OpenSSL keeps a SEQUENCE here with its tag and length, but the PKCS#7 digest leaves those out,
  // so one header is taken off. Of 30 03 02 01 05 the digest covers 02 01 05.
  if (other->type != V_ASN1_SEQUENCE || !other->value.sequence) return false;
  TDerReader r(other->value.sequence->data, size_t(other->value.sequence->length));
  TDerItem seq;
  if (!r.Next(seq) || seq.Tag != 0x30) return false;
  data = seq.Data;
  size = seq.Size;
  return true;
}

// The whole DER encoding of the inner content (tag and length included).
bool InnerContentDer(PKCS7* p7, const ASN1_OBJECT*& type, const uint8_t*& data, size_t& size) {
  if (!p7 || !qcrypto::TypeIsSigned(p7) || !p7->d.sign || !p7->d.sign->contents) return false;
  PKCS7* inner = p7->d.sign->contents;
  type = inner->type;
  // Plain data is refused: the callers look for a structured content such as a catalog list or an
  // Authenticode digest.
  if (qcrypto::TypeIsData(inner) || !inner->d.other) return false;
  ASN1_TYPE* other = inner->d.other;
  if (other->type == V_ASN1_SEQUENCE && other->value.sequence) {
    data = other->value.sequence->data;
    size = size_t(other->value.sequence->length);
    return true;
  }
  // In this case the result is what the string wraps, without the string's own tag and length.
  if (other->type == V_ASN1_OCTET_STRING && other->value.octet_string) {
    data = other->value.octet_string->data;
    size = size_t(other->value.octet_string->length);
    return true;
  }
  return false;
}

// Null on input that is empty, over 64 MB or not parseable. The bound also keeps the size within a
// 32-bit long. Bytes after the structure are ignored, so padding behind a signature does no harm.
TP7Ptr ParsePKCS7(const uint8_t* data, size_t size) {
  if (size == 0 || size > (64u << 20)) return nullptr;
  // The decoder moves the pointer it is given, so it gets a copy.
  const unsigned char* p = data;
  TP7Ptr p7(qcrypto::d2i_PKCS7(nullptr, &p, long(size)));
  qcrypto::ERR_clear_error();
  return p7;
}

// Reads the ranges of a file in chunks into each of the digests, in one pass over the file: the
// buffer no larger than the largest range (a small file is not read through 64 KB).
bool DigestRanges(const String& fileName, const std::vector<TPEFileRange>& ranges,
                  const std::vector<const EVP_MD*>& mds, std::vector<TBytes>& outs) {
  using Ctx = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;
  // One context for each digest asked for, in the same order, so that outs[i] belongs to mds[i].
  std::vector<Ctx> ctxs;
  for (const EVP_MD* md : mds) {
    ctxs.emplace_back(qcrypto::EVP_MD_CTX_new(),
                      [](EVP_MD_CTX* c) { qcrypto::EVP_MD_CTX_free(c); });
    if (!ctxs.back() || qcrypto::EVP_DigestInit_ex(ctxs.back().get(), md, nullptr) != 1)
      return false;
  }
  try {
    TFileStream f(fileName, fmOpenRead | fmShareDenyNone);
    uint64_t largest = 0;
    for (const TPEFileRange& r : ranges) largest = std::max(largest, r.Size);
    // A range of 70000 bytes is read as 65536 and then 4464. If the ranges are all empty the
    // buffer is empty too, but then the read loop is not entered.
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(largest, 1 << 16)));
    // The digest is that of the ranges joined in list order, so the caller's order is part of the
    // result.
    for (const TPEFileRange& r : ranges) {
      if (f.Seek(Int64(r.Offset), soBeginning) != Int64(r.Offset)) return false;
      uint64_t left = r.Size;
      while (left > 0) {
        if (EngineStopRequested()) return false;  // a stop ends a long file at its next block
        const size_t want = size_t(std::min<uint64_t>(left, buf.size()));
        // A short read fails the whole call: a digest over part of a range must not be compared as
        // if it were the file's.
        if (f.Read(buf.data(), Int64(want)) != Int64(want)) return false;
        for (const Ctx& c : ctxs) qcrypto::EVP_DigestUpdate(c.get(), buf.data(), want);
        left -= want;
      }
    }
  } catch (const Exception&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
  outs.assign(ctxs.size(), TBytes());
  for (size_t i = 0; i < ctxs.size(); ++i) {
    unsigned int len = 0;
    // Room for the longest digest, cut to the real length afterwards: 20 bytes for SHA-1, 32 for
    // SHA-256.
    outs[i].assign(EVP_MAX_MD_SIZE, 0);
    if (qcrypto::EVP_DigestFinal_ex(ctxs[i].get(), outs[i].data(), &len) != 1) return false;
    outs[i].resize(len);
  }
  return true;
}

// The hash ranges of the file: the Authenticode ranges of a PE file, else the whole file.
bool HashRanges(const String& fileName, std::vector<TPEFileRange>& ranges, bool& isPE) {
  TPEFile pe;
  ranges.clear();
  isPE = pe.LoadFromFile(fileName);
  // A PE file whose ranges can't be found fails here; it is not hashed as a whole instead, which
  // would give a hash of another kind.
  if (isPE) return pe.AuthenticodeRanges(ranges);
  try {
    TFileStream f(fileName, fmOpenRead | fmShareDenyNone);
    ranges.push_back({0, uint64_t(f.Size())});
    return true;
  } catch (...) {
    return false;
  }
}

// Catalog tags and file tags are both made here and compared as text, so case and width must be
// the same for both: bytes 0A FF give "0AFF".
String HexUpper(const uint8_t* p, size_t n) {
  static const char16_t* digits = u"0123456789ABCDEF";
  String s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The member tags a catalog's list names: the subject identifiers (raw hash bytes, or the tag as
// UTF-16 text) of its trusted subjects.
void CatalogTags(const uint8_t* data, size_t size, std::set<String>& tags) {
  // Adds to the set without clearing it. A malformed list ends the reading quietly with the tags
  // found so far.
  TDerReader top(data, size);
  TDerItem ctl;
  if (!top.Next(ctl) || ctl.Tag != 0x30) return;
  TDerReader r(ctl.Data, ctl.Size);
  TDerItem item;
  int sequences = 0;
  while (r.Next(item)) {
    // Items of other types between the sequences are passed over uncounted, so an optional one
    // does not shift the position of the subjects.
    if (item.Tag != 0x30) continue;
    if (++sequences < 3) continue;  // subject usage, subject algorithm, then the subjects
    TDerReader subjects(item.Data, item.Size);
    TDerItem subject;
    while (subjects.Next(subject)) {
      if (subject.Tag != 0x30) continue;
      TDerReader sr(subject.Data, subject.Size);
      TDerItem id;
      if (!sr.Next(id) || id.Tag != 0x04 || id.Size == 0) continue;
      tags.insert(HexUpper(id.Data, id.Size));
      // The identifier does not say which form it has, so both readings are entered. A raw SHA-1
      // of 20 bytes gives its 40 digits and also a useless text of at most 10 characters, too
      // short to match a file's tag. A tag stored as UTF-16 matches through the text reading.
      if (id.Size % 2 == 0) {
        String text = UTF16LEToString(id.Data, id.Size, true);
        tags.insert(UpperCase(Trim(text)));
      }
    }
    // Only the third sequence holds the subjects; what follows it is not read.
    break;
  }
}

// The folder must end with a backslash, as names are appended directly. Depth counts the levels
// below it: with 1, the folder and its direct subfolders are searched. A folder that can't be
// opened adds nothing.
void ListCatalogFiles(const String& folder, int depth, std::vector<String>& out) {
  win::WIN32_FIND_DATAW fd;
  const String mask = folder + u"*";
  win::HANDLE h = win::FindFirstFileW(mask.c_str(), &fd);
  if (h == win::INVALID_HANDLE_VALUE) return;
  do {
    const String name = reinterpret_cast<const char16_t*>(fd.cFileName);
    if (name == u"." || name == u"..") continue;
    if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
      // Reparse points are not entered, so a link can't lead the search elsewhere or in a circle.
      if (depth > 0 && !(fd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT))
        ListCatalogFiles(folder + name + u"\\", depth - 1, out);
    } else if (EndsText(u".cat", name)) {
      out.push_back(folder + name);
    }
    // Ends the search once the list passes 100000 names. The list is shared by the nested calls,
    // so the outer ones stop too; the handle is still closed below.
    if (out.size() > 100000) break;
  } while (win::FindNextFileW(h, &fd));
  win::FindClose(h);
}

// Reads and verifies a catalog once and answers from the state while its size and write time stay
// the same. The reference holds until the catalogs are cleared.
const TTrustState::TCatalog& ReadCatalog(const String& path) {
  TTrustState& st = State();
  win::WIN32_FILE_ATTRIBUTE_DATA fa;
  // Both stay 0 when the attributes can't be read, and size 0 then makes the catalog invalid
  // below.
  uint64_t size = 0, time = 0;
  if (win::GetFileAttributesExW(path.c_str(), win::GetFileExInfoStandard, &fa)) {
    size = (uint64_t(fa.nFileSizeHigh) << 32) | fa.nFileSizeLow;
    time = (uint64_t(fa.ftLastWriteTime.dwHighDateTime) << 32) | fa.ftLastWriteTime.dwLowDateTime;
  }
  auto it = st.Catalogs.find(path);
  if (it != st.Catalogs.end() && it->second.Size == size && it->second.WriteTime == time)
    return it->second;
  // The entry is emptied before reading, so a changed catalog loses its old tags, and each early
  // return leaves it invalid.
  TTrustState::TCatalog& cat = st.Catalogs[path];
  cat = TTrustState::TCatalog();
  cat.Size = size;
  cat.WriteTime = time;
  if (size == 0 || size > kMaxCatalogSize) return cat;
  TBytes bytes;
  if (!ReadFileBytes(path, bytes)) return cat;
  cat.Valid = ReadCatalogTags(bytes.data(), bytes.size(), true, cat.Tags);
  return cat;
}

}  // namespace

// Adds the member tags to ATags, which is not cleared first. Without AVerify, true says only that
// the data is a readable catalog, nothing about who signed it.
bool ReadCatalogTags(const uint8_t* AData, size_t ASize, bool AVerify, std::set<String>& ATags) {
  TP7Ptr p7 = ParsePKCS7(AData, ASize);
  const ASN1_OBJECT* type = nullptr;
  const uint8_t* data = nullptr;
  size_t len = 0;
  if (!p7 || !InnerContentDer(p7.get(), type, data, len) || !ObjIs(type, kCertTrustList))
    return false;
  // Comes before the tags are taken, so a refused catalog leaves ATags as it was.
  if (AVerify && !VerifySignedMessage(p7.get())) return false;
  CatalogTags(data, len, ATags);
  return true;
}

// Returns how many certificates were added. For a directory the regular files directly in it are
// read, without its subfolders; a path that is no directory is tried as a single file, and 0 comes
// back if it can't be opened.
size_t AddTrustAnchors(X509_STORE* AStore, const String& AHostPath) {
  if (!AStore || AHostPath.empty()) return 0;
  std::error_code ec;
  const std::filesystem::path path(UTF8Encode(AHostPath));
  size_t added = 0;
  if (std::filesystem::is_directory(path, ec)) {
    for (const auto& e : std::filesystem::directory_iterator(path, ec))
      if (e.is_regular_file(ec)) added += AddPemFile(AStore, e.path());
  } else {
    added = AddPemFile(AStore, path);
  }
  return added;
}

// Gives the setting itself, to be read or assigned. AnchorStore compares it at each call, so a new
// path rebuilds the store at the next check.
String& WinTrustAnchors() {
  static String path;
  return path;
}

// StorePath may stay, because StoreMade alone forces a rebuild. References from ReadCatalog are
// dead after this.
void ResetWinTrustState() {
  TTrustState& st = State();
  st.Store.reset();
  st.StoreMade = false;
  st.Catalogs.clear();
}

// There is nothing to load, as the checks are done in this code with the OpenSSL functions; the
// answer is constant.
bool LoadWinTrustAPI() { return true; }

namespace {

// An RFC 3161 time stamp of the signer (the unsigned attribute of Authenticode): the token's
// signature holds, its time-stamping authority chains to the anchors, and the token stamps the
// signer's signature value. Its time, or 0.
time_t Rfc3161StampTime(PKCS7* P7, PKCS7_SIGNER_INFO* si, X509_STORE* store) {
  ASN1_TYPE* attr = UnsignedAttribute(si, kRfc3161CounterSign);
  if (!attr || attr->type != V_ASN1_SEQUENCE || !attr->value.sequence || !si->enc_digest) return 0;
  TP7Ptr token = ParsePKCS7(attr->value.sequence->data, size_t(attr->value.sequence->length));
  if (!token) return 0;
  TS_VERIFY_CTX* ctx = qcrypto::TS_VERIFY_CTX_new();
  if (!ctx) return 0;
  // The verify context takes over what it is given and releases it when freed. Without the extra
  // reference, freeing it would destroy the store the state still holds; the certificates get
  // extra references for the same reason.
  qcrypto::X509_STORE_up_ref(store);
  qcrypto::TS_VERIFY_CTX_set_store(ctx, store);
  if (P7->d.sign->cert)
    qcrypto::TS_VERIFY_CTX_set_certs(ctx, qcrypto::X509_chain_up_ref(P7->d.sign->cert));
  qcrypto::TS_VERIFY_CTX_set_data(
      ctx, qcrypto::BIO_new_mem_buf(si->enc_digest->data, si->enc_digest->length));
  // TS_VFY_DATA hashes the signer's signature value and compares it with the hash in the token,
  // which ties the stamp to this signature. Without it a genuine stamp made for other data would
  // pass.
  qcrypto::TS_VERIFY_CTX_add_flags(ctx, TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
  const bool ok = qcrypto::TS_RESP_verify_token(ctx, token.get()) == 1;
  qcrypto::TS_VERIFY_CTX_free(ctx);
  time_t when = 0;
  // The time is taken only from a token that was verified; otherwise 0 is returned.
  if (ok)
    if (TS_TST_INFO* tst = qcrypto::PKCS7_to_TS_TST_INFO(token.get())) {
      when = AsnTimeToUnix(qcrypto::TS_TST_INFO_get_time(tst));
      qcrypto::TS_TST_INFO_free(tst);
    }
  return when;
}

// A legacy counter-signature of the signer: its signature over the signer's signature value holds,
// its certificate may time-stamp and chains to the anchors. Its signing time, or 0.
time_t CounterSignatureTime(PKCS7* P7, PKCS7_SIGNER_INFO* si, X509_STORE* store) {
  ASN1_TYPE* attr = qcrypto::PKCS7_get_attribute(si, NID_pkcs9_countersignature);
  if (!attr || attr->type != V_ASN1_SEQUENCE || !attr->value.sequence || !si->enc_digest) return 0;
  const unsigned char* p = attr->value.sequence->data;
  std::unique_ptr<PKCS7_SIGNER_INFO, void (*)(PKCS7_SIGNER_INFO*)> cs(
      qcrypto::d2i_PKCS7_SIGNER_INFO(nullptr, &p, attr->value.sequence->length),
      [](PKCS7_SIGNER_INFO* s) { qcrypto::PKCS7_SIGNER_INFO_free(s); });
  if (!cs || !cs->issuer_and_serial || !cs->digest_alg || !P7->d.sign->cert) return 0;
  // The counter-signer's certificate must be among those of the outer message. The pointer is
  // borrowed from that list and not freed here.
  X509* cert = qcrypto::X509_find_by_issuer_and_serial(
      P7->d.sign->cert, cs->issuer_and_serial->issuer, cs->issuer_and_serial->serial);
  const EVP_MD* md = qcrypto::DigestByObject(cs->digest_alg->algorithm);
  // Taken from the signed attributes, so the counter-signature checked below covers the time as
  // well.
  ASN1_TYPE* signingTime = qcrypto::PKCS7_get_signed_attribute(cs.get(), NID_pkcs9_signingTime);
  if (!cert || !md || !signingTime || !AllowsTimeStamping(cert)) return 0;
  // The counter-signer signs the digest of the signer's signature value.
  BIO* mdBio = qcrypto::BIO_new(qcrypto::BIO_f_md());
  BIO* data = qcrypto::BIO_new_mem_buf(si->enc_digest->data, si->enc_digest->length);
  bool ok = false;
  if (mdBio && data && qcrypto::BioSetMd(mdBio, md) == 1) {
    BIO* chain = qcrypto::BIO_push(mdBio, data);
    // The chain now owns this BIO and BIO_free_all releases both. Clearing the pointer keeps the
    // separate BIO_free, needed when they were not joined, from freeing it twice.
    data = nullptr;
    unsigned char buf[256];
    // The bytes read are dropped: reading is what drives them through the digest filter.
    // PKCS7_signatureVerify then finds the finished digest in the chain.
    while (qcrypto::BIO_read(chain, buf, sizeof buf) > 0) {
    }
    ok = qcrypto::PKCS7_signatureVerify(chain, P7, cs.get(), cert) == 1;
  }
  qcrypto::BIO_free_all(mdBio);
  qcrypto::BIO_free(data);
  if (ok) {
    X509_STORE_CTX* ctx = qcrypto::X509_STORE_CTX_new();
    ok = ctx && qcrypto::X509_STORE_CTX_init(ctx, store, cert, P7->d.sign->cert) == 1 &&
         qcrypto::X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_ANY) == 1 &&
         qcrypto::X509_verify_cert(ctx) == 1;
    qcrypto::X509_STORE_CTX_free(ctx);
  }
  // The type is tested because the cast below is right only for these two time types.
  if (!ok || (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME))
    return 0;
  return AsnTimeToUnix(reinterpret_cast<const ASN1_TIME*>(signingTime->value.asn1_string));
}

// The time at which the signer's chain is verified: that of a valid time stamp, else 0 (now). A
// certificate that has expired since still counts for what it signed while it was valid.
time_t SignatureTime(PKCS7* P7, PKCS7_SIGNER_INFO* si, X509_STORE* store) {
  // The RFC 3161 stamp comes first; the older counter-signature is looked at only when it gives no
  // time.
  if (const time_t t = Rfc3161StampTime(P7, si, store)) return t;
  return CounterSignatureTime(P7, si, store);
}

}  // namespace

// True only if the signature matches the content, the first signer may sign code, and its chain
// reaches an anchor. AnchorStore supplies the anchors, SignatureTime the moment for which the
// chain is judged.
bool VerifySignedMessage(PKCS7* P7) {
  const uint8_t* content = nullptr;
  size_t size = 0;
  if (!SignedContentBytes(P7, content, size)) return false;
  X509_STORE* store = AnchorStore();
  if (!store) return false;
  bool ok = false;
  // The content is handed over behind a buffering filter: handed a memory BIO, PKCS7_verify makes
  // a copy of it that this OpenSSL never frees when the message's structure is refused.
  BIO* in = qcrypto::BIO_new_mem_buf(content, int(size));
  BIO* filter = in ? qcrypto::BIO_new(qcrypto::BIO_f_buffer()) : nullptr;
  if (filter) {
    qcrypto::BIO_push(filter, in);
    // Signature and digest of the signers; the chain is checked below with code-signing rules.
    ok = qcrypto::PKCS7_verify(P7, nullptr, store, filter, nullptr,
                               PKCS7_NOVERIFY | PKCS7_BINARY) == 1;
    // Frees the filter and the memory BIO pushed behind it. When no filter could be made, the
    // other branch has only the memory BIO to release.
    qcrypto::BIO_free_all(filter);
  } else {
    qcrypto::BIO_free(in);
  }
  if (ok) {
    STACK_OF(X509)* signers = qcrypto::PKCS7_get0_signers(P7, nullptr, 0);
    // OpenSSL lists the signers in the order of the signer infos, so the first of each belong
    // together.
    X509* signer = signers && qcrypto::StackCount(signers) > 0
                       ? qcrypto::StackItem<X509>(signers, 0)
                       : nullptr;
    PKCS7_SIGNER_INFO* info =
        qcrypto::StackItem<PKCS7_SIGNER_INFO>(qcrypto::PKCS7_get_signer_info(P7), 0);
    // A matching signature does not yet say who signed. The result starts again from false, and
    // only the chain check can set it.
    ok = false;
    if (signer && info && AllowsCodeSigning(signer)) {
      const time_t stamped = SignatureTime(P7, info, store);
      X509_STORE_CTX* ctx = qcrypto::X509_STORE_CTX_new();
      if (ctx && qcrypto::X509_STORE_CTX_init(ctx, store, signer, P7->d.sign->cert) == 1) {
        // The general purpose is enough because AllowsCodeSigning has already tested the usage of
        // the certificate.
        qcrypto::X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_ANY);
        // With a stamp from 2015, a certificate that ran out in 2017 is judged as of 2015 and can
        // pass; without a stamp the current time counts and it fails.
        if (stamped) qcrypto::X509_STORE_CTX_set_time(ctx, 0, stamped);
        ok = qcrypto::X509_verify_cert(ctx) == 1;
      }
      qcrypto::X509_STORE_CTX_free(ctx);
    }
    // Frees the list alone; the certificates in it still belong to the message.
    qcrypto::StackFree(signers);
  }
  qcrypto::ERR_clear_error();
  return ok;
}

bool ReadEmbeddedSignature(const String& FileName, TBytes& Der) {
  Der.clear();
  TPEFile pe;
  if (!pe.LoadFromFile(FileName)) return false;
  // In this directory entry, unlike the others, the address is an offset in the file and not a
  // relative virtual address, since the certificates are not mapped into memory.
  const TPEDataDirectory dir = pe.DataDirectory(IMAGE_DIRECTORY_ENTRY_SECURITY);
  if (dir.VirtualAddress == 0 || dir.Size < 8 || dir.Size > kMaxCertificateTable) return false;
  TBytes table;
  if (!pe.ReadBytes(dir.VirtualAddress, dir.Size, table)) return false;
  size_t pos = 0;
  while (table.size() - pos >= 8) {
    const uint32_t length = GetLE32(table.data() + pos);
    const uint16_t type = GetLE16(table.data() + pos + 6);
    if (length < 8 || length > table.size() - pos) return false;
    if (type == WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
      // The length counts the entry's 8-byte header, which is left out of the result. Padding may
      // remain at the end and is ignored by ParsePKCS7.
      Der.assign(table.begin() + long(pos + 8), table.begin() + long(pos + length));
      return true;
    }
    pos += (size_t(length) + 7) & ~size_t(7);
  }
  return false;
}

// Two links must hold: the file's hash equals the digest inside the signed content, and the
// signature over that content is good. Either alone proves nothing about the file.
bool VerifyEmbeddedSignature(const String& FileName) {
  TBytes der;
  if (!ReadEmbeddedSignature(FileName, der)) return false;
  TP7Ptr p7 = ParsePKCS7(der.data(), der.size());
  const ASN1_OBJECT* type = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!p7 || !InnerContentDer(p7.get(), type, data, size) || !ObjIs(type, kSpcIndirectData))
    return false;
  // SpcIndirectDataContent: SEQUENCE { SpcAttributeTypeAndOptionalValue, DigestInfo }.
  TDerReader top(data, size);
  TDerItem seq, attr, digestInfo, alg, digest, algOid;
  if (!top.Next(seq) || seq.Tag != 0x30) return false;
  TDerReader r(seq.Data, seq.Size);
  if (!r.Next(attr) || !r.Next(digestInfo) || digestInfo.Tag != 0x30) return false;
  TDerReader di(digestInfo.Data, digestInfo.Size);
  if (!di.Next(alg) || alg.Tag != 0x30 || !di.Next(digest) || digest.Tag != 0x04) return false;
  TDerReader ar(alg.Data, alg.Size);
  if (!ar.Next(algOid) || algOid.Tag != 0x06) return false;
  // The decoder wants the identifier with its tag and length, hence Raw and not Data.
  const unsigned char* op = algOid.Raw;
  ASN1_OBJECT* oid = qcrypto::d2i_ASN1_OBJECT(nullptr, &op, long(algOid.RawSize));
  const EVP_MD* md = oid ? qcrypto::DigestByObject(oid) : nullptr;
  // Can be freed before md is used, as the digest method does not depend on it.
  qcrypto::ASN1_OBJECT_free(oid);
  qcrypto::ERR_clear_error();
  if (!md) return false;
  std::vector<TPEFileRange> ranges;
  bool isPE = false;
  TBytes hash;
  std::vector<TBytes> hashes;
  if (!HashRanges(FileName, ranges, isPE) || !isPE || !DigestRanges(FileName, ranges, {md}, hashes))
    return false;
  hash = std::move(hashes[0]);
  // The lengths are compared first, so the comparison can't read past the shorter of the two.
  if (hash.size() != digest.Size || std::memcmp(hash.data(), digest.Data, hash.size()) != 0)
    return false;
  return VerifySignedMessage(p7.get());
}

// Gives the SHA-1 tag of 40 digits, then the SHA-256 tag of 64, since a catalog may list its
// members by either. Both come from one pass over the file. Empty when the file can't be read or a
// stop was requested.
std::vector<String> CatalogMemberTags(const String& FileName) {
  std::vector<String> tags;
  std::vector<TPEFileRange> ranges;
  bool isPE = false;
  if (!HashRanges(FileName, ranges, isPE)) return tags;
  std::vector<TBytes> hashes;
  if (!DigestRanges(FileName, ranges, {qcrypto::EVP_sha1(), qcrypto::EVP_sha256()}, hashes))
    return {};
  for (const TBytes& hash : hashes) tags.push_back(HexUpper(hash.data(), hash.size()));
  return tags;
}

// Returns the path of the first valid catalog that lists one of the tags, or an empty string. The
// folder is listed at each call, but catalogs that have not changed are answered from the state.
String FindCatalogForTags(const std::vector<String>& Tags) {
  if (Tags.empty()) return String();
  std::vector<String> files;
  ListCatalogFiles(GetSystemDir() + u"CatRoot\\", 1, files);
  for (const String& f : files) {
    const auto& cat = ReadCatalog(f);
    if (!cat.Valid) continue;
    for (const String& t : Tags)
      if (cat.Tags.count(t)) return f;
  }
  return String();
}

bool WinTrustCheckFile(const String& AFileName, Integer AMode) {
  try {
    // -1 takes the level from the settings. A level of 0 or less turns the check off and answers
    // false, 1 accepts catalogs only, and higher ones also accept an embedded signature.
    const Integer mode = AMode == -1 ? ShellSettings().WinTrustLevel : AMode;
    if (mode <= 0 || !LoadWinTrustAPI()) return false;
    const win::DWORD attr = win::GetFileAttributesW(AFileName.c_str());
    if (attr == win::INVALID_FILE_ATTRIBUTES || (attr & win::FILE_ATTRIBUTE_DIRECTORY))
      return false;
    const std::vector<String> tags = CatalogMemberTags(AFileName);
    // Without hashes the check ends here in each mode; the embedded signature is not tried either.
    if (tags.empty()) return false;
    // A catalog counts only once its own signature held, so a listed member is trusted in every
    // mode from 1 on.
    if (!FindCatalogForTags(tags).empty()) return true;
    if (mode == 1) return false;
    return VerifyEmbeddedSignature(AFileName);
  } catch (...) {
    // An exception on the way counts as not trusted, so callers get a plain answer and need no
    // handler.
    return false;
  }
}
