/*
 * Reads who signed a file from the PKCS #7 block embedded in it. GetFileSignInfo takes the trust
 * verdict, parses the block, then fills the record from the first signer's attributes, its
 * certificate and, if present, its countersignature. The small decoders give empty text, 0 or null
 * for what is absent or malformed. Certificates and attributes are handed back as pointers into
 * the parsed structures, so those must outlive their use.
 */
#include "core/zSignInfo.h"

#include <cstring>
#include <ctime>
#include <memory>

#include "core/zDer.h"
#include "core/zLibCrypto.h"
#include "core/zWinTrust.h"
#include "rtl/SysUtils.h"

namespace {

constexpr const char* kSpcSpOpusInfo = "1.3.6.1.4.1.311.2.1.12";

struct TP7Free {
  void operator()(PKCS7* p) const { qcrypto::PKCS7_free(p); }
};
struct TSIFree {
  void operator()(PKCS7_SIGNER_INFO* p) const { qcrypto::PKCS7_SIGNER_INFO_free(p); }
};

String Latin(const uint8_t* p, size_t n) {
  String s;
  for (size_t i = 0; i < n; ++i) s += char16_t(p[i]);
  return s;
}

// Takes whole pairs of bytes, so an odd last byte is dropped; 0x00 0x41 gives "A".
String BigEndianUTF16(const uint8_t* p, size_t n) {
  String s;
  for (size_t i = 0; i + 1 < n; i += 2) s += char16_t((p[i] << 8) | p[i + 1]);
  return s;
}

// SpcString: [0] BMPString or [1] IA5String.
String SpcString(const TDerItem& item) {
  TDerReader r(item.Data, item.Size);
  TDerItem s;
  if (!r.Next(s)) return String();
  if (s.Tag == 0x80) return BigEndianUTF16(s.Data, s.Size);
  if (s.Tag == 0x81) return Latin(s.Data, s.Size);
  return String();
}

// SpcLink: [0] url, [1] moniker (not taken), [2] file.
String SpcLink(const TDerItem& item) {
  TDerReader r(item.Data, item.Size);
  TDerItem link;
  if (!r.Next(link)) return String();
  if (link.Tag == 0x80) return Latin(link.Data, link.Size);
  if (link.Tag == 0xA2) return SpcString(link);
  return String();
}

// Each field is known by its tag, so absent ones just leave their texts empty. Tags 0xA0 to 0xA2
// wrap a further element, which SpcString and SpcLink open with a reader of their own.
void DecodeOpusInfo(const uint8_t* data, size_t size, TSignCheckResult& res) {
  TDerReader top(data, size);
  TDerItem seq;
  if (!top.Next(seq) || seq.Tag != 0x30) return;
  TDerReader r(seq.Data, seq.Size);
  TDerItem f;
  while (r.Next(f)) {
    if (f.Tag == 0xA0) res.ProgramName = Trim(SpcString(f));
    if (f.Tag == 0xA1) res.MoreInfoURL = Trim(SpcLink(f));
    if (f.Tag == 0xA2) res.PublisherURL = Trim(SpcLink(f));
  }
}

// Tries common name, unit, organization and e-mail in that order; the first entry that converts to
// UTF-8 wins, even if it is blank.
String SimpleDisplayName(X509_NAME* name) {
  if (!name) return String();
  for (int nid :
       {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    const int idx = qcrypto::X509_NAME_get_index_by_NID(name, nid, -1);
    if (idx < 0) continue;
    ASN1_STRING* value = qcrypto::X509_NAME_ENTRY_get_data(qcrypto::X509_NAME_get_entry(name, idx));
    unsigned char* utf8 = nullptr;
    const int len = qcrypto::ASN1_STRING_to_UTF8(&utf8, value);
    if (len < 0) continue;
    String s = UTF8ToString(std::string(reinterpret_cast<char*>(utf8), size_t(len)));
    // OpenSSL allocated this buffer for the caller; the text is already copied into s.
    qcrypto::Free(utf8);
    return Trim(s);
  }
  return String();
}

String SerialText(const ASN1_INTEGER* serial) {
  // The content octets of the DER integer, most significant first (as stored reversed by the
  // platform), each as two upper-case hexadecimal digits.
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer and writes tag, length and content; the reader
  // below strips the first two. The bytes 02 02 00 8F thus give "008F", sign octet included.
  const int len = qcrypto::i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(serial), &der);
  String s;
  if (len > 0) {
    TDerReader r(der, size_t(len));
    TDerItem item;
    if (r.Next(item))
      for (size_t i = 0; i < item.Size; ++i) s += IntToHex(item.Data[i], 2);
  }
  qcrypto::Free(der);
  return Trim(s);
}

// The certificate found still belongs to p7 and must not be freed by the caller.
X509* FindCert(PKCS7* p7, PKCS7_ISSUER_AND_SERIAL* ias) {
  if (!ias || !p7->d.sign) return nullptr;
  STACK_OF(X509)* certs = p7->d.sign->cert;
  return certs ? qcrypto::X509_find_by_issuer_and_serial(certs, ias->issuer, ias->serial) : nullptr;
}

void CertFacts(X509* cert, TSignInfo& info) {
  info.SN = SerialText(qcrypto::X509_get0_serialNumber(cert));
  info.Name = SimpleDisplayName(qcrypto::X509_get_issuer_name(cert));
  info.Subj = SimpleDisplayName(qcrypto::X509_get_subject_name(cert));
}

TDateTime AsnTimeToLocal(const ASN1_TYPE* t) {
  // The type is tested first because the cast to ASN1_TIME below holds only for these two kinds.
  if (!t || (t->type != V_ASN1_UTCTIME && t->type != V_ASN1_GENERALIZEDTIME)) return 0;
  struct tm tmv;
  std::memset(&tmv, 0, sizeof tmv);
  if (qcrypto::ASN1_TIME_to_tm(reinterpret_cast<const ASN1_TIME*>(t->value.asn1_string), &tmv) != 1)
    return 0;
  TDateTime utc = 0;
  // tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
  if (!TryEncodeDate(Word(tmv.tm_year + 1900), Word(tmv.tm_mon + 1), Word(tmv.tm_mday), utc))
    return 0;
  TDateTime tod = 0;
  TryEncodeTime(Word(tmv.tm_hour), Word(tmv.tm_min), Word(tmv.tm_sec), 0, tod);
  return UTCToLocal(utc + tod);
}

ASN1_TYPE* AttributeByOid(STACK_OF(X509_ATTRIBUTE) * attrs, const char* oid) {
  // The 1 makes OpenSSL accept only the dotted form of the identifier, not a name.
  ASN1_OBJECT* obj = qcrypto::OBJ_txt2obj(oid, 1);
  ASN1_TYPE* result = nullptr;
  for (int i = 0; obj && i < qcrypto::StackCount(attrs); ++i) {
    X509_ATTRIBUTE* a = qcrypto::StackItem<X509_ATTRIBUTE>(attrs, i);
    if (qcrypto::OBJ_cmp(qcrypto::X509_ATTRIBUTE_get0_object(a), obj) == 0 &&
        qcrypto::X509_ATTRIBUTE_count(a) > 0) {
      result = qcrypto::X509_ATTRIBUTE_get0_type(a, 0);
      break;
    }
  }
  qcrypto::ASN1_OBJECT_free(obj);
  return result;
}

}  // namespace

bool GetFileSignInfo(const String& FileName, TSignCheckResult& Result) {
  Result = TSignCheckResult();
  Result.FileName = FileName;
  try {
    // Set before the embedded signature is sought, so the verdict is kept even when the file has
    // none and the result is false.
    Result.CheckResult = WinTrustCheckFile(FileName, 2);
    TBytes der;
    if (!ReadEmbeddedSignature(FileName, der)) return false;
    // d2i_PKCS7 moves the pointer it is given past what it read, hence a separate one; der itself
    // stays as it was.
    const unsigned char* p = der.data();
    std::unique_ptr<PKCS7, TP7Free> p7(qcrypto::d2i_PKCS7(nullptr, &p, long(der.size())));
    // A failed parse leaves entries in OpenSSL's error queue, which later calls on this thread
    // could mistake for their own.
    qcrypto::ERR_clear_error();
    if (!p7 || !qcrypto::TypeIsSigned(p7.get()) || !p7->d.sign) return false;
    Result.SignFound = true;
    STACK_OF(PKCS7_SIGNER_INFO)* signers = qcrypto::PKCS7_get_signer_info(p7.get());
    if (!signers || qcrypto::StackCount(signers) < 1) return false;
    PKCS7_SIGNER_INFO* si = qcrypto::StackItem<PKCS7_SIGNER_INFO>(signers, 0);
    if (ASN1_TYPE* opus = AttributeByOid(si->auth_attr, kSpcSpOpusInfo))
      if (opus->type == V_ASN1_SEQUENCE && opus->value.sequence)
        DecodeOpusInfo(opus->value.sequence->data, size_t(opus->value.sequence->length), Result);
    X509* cert = FindCert(p7.get(), si->issuer_and_serial);
    if (!cert) return false;
    CertFacts(cert, Result.Signer);
    // A signature without a countersignature still succeeds, with TimeStamp empty and
    // TimeStampDate 0; one that is there but cannot be read makes the result false.
    if (ASN1_TYPE* cs = qcrypto::PKCS7_get_attribute(si, NID_pkcs9_countersignature)) {
      if (cs->type != V_ASN1_SEQUENCE || !cs->value.sequence) return false;
      const unsigned char* q = cs->value.sequence->data;
      std::unique_ptr<PKCS7_SIGNER_INFO, TSIFree> counter(
          qcrypto::d2i_PKCS7_SIGNER_INFO(nullptr, &q, cs->value.sequence->length));
      qcrypto::ERR_clear_error();
      if (!counter) return false;
      // A countersignature is only a signer record, so its certificate is sought among those of
      // the main signature.
      X509* tsCert = FindCert(p7.get(), counter->issuer_and_serial);
      if (!tsCert) return false;
      CertFacts(tsCert, Result.TimeStamp);
      if (ASN1_TYPE* st = qcrypto::PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime))
        Result.TimeStampDate = AsnTimeToLocal(st);
    }
    return true;
  } catch (...) {
    return false;
  }
}
