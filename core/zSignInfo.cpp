#include "core/zSignInfo.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "core/zDer.h"
#include "core/zWinTrust.h"
#include "rtl/SysUtils.h"

namespace {

constexpr const char* kSpcSpOpusInfo = "1.3.6.1.4.1.311.2.1.12";

struct TP7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct TSIFree {
  void operator()(PKCS7_SIGNER_INFO* p) const { PKCS7_SIGNER_INFO_free(p); }
};

String Latin(const uint8_t* p, size_t n) {
  String s;
  for (size_t i = 0; i < n; ++i) s += char16_t(p[i]);
  return s;
}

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

String SimpleDisplayName(X509_NAME* name) {
  if (!name) return String();
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    const int idx = X509_NAME_get_index_by_NID(name, nid, -1);
    if (idx < 0) continue;
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, value);
    if (len < 0) continue;
    String s = UTF8ToString(std::string(reinterpret_cast<char*>(utf8), size_t(len)));
    OPENSSL_free(utf8);
    return Trim(s);
  }
  return String();
}

String SerialText(const ASN1_INTEGER* serial) {
  // The content octets of the DER integer, most significant first (as stored reversed by the
  // platform), each as two upper-case hexadecimal digits.
  unsigned char* der = nullptr;
  const int len = i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(serial), &der);
  String s;
  if (len > 0) {
    TDerReader r(der, size_t(len));
    TDerItem item;
    if (r.Next(item))
      for (size_t i = 0; i < item.Size; ++i) s += IntToHex(item.Data[i], 2);
  }
  OPENSSL_free(der);
  return Trim(s);
}

X509* FindCert(PKCS7* p7, PKCS7_ISSUER_AND_SERIAL* ias) {
  if (!ias || !p7->d.sign) return nullptr;
  STACK_OF(X509)* certs = p7->d.sign->cert;
  return certs ? X509_find_by_issuer_and_serial(certs, ias->issuer, ias->serial) : nullptr;
}

void CertFacts(X509* cert, TSignInfo& info) {
  info.SN = SerialText(X509_get0_serialNumber(cert));
  info.Name = SimpleDisplayName(X509_get_issuer_name(cert));
  info.Subj = SimpleDisplayName(X509_get_subject_name(cert));
}

TDateTime AsnTimeToLocal(const ASN1_TYPE* t) {
  if (!t || (t->type != V_ASN1_UTCTIME && t->type != V_ASN1_GENERALIZEDTIME)) return 0;
  struct tm tmv;
  std::memset(&tmv, 0, sizeof tmv);
  if (ASN1_TIME_to_tm(reinterpret_cast<const ASN1_TIME*>(t->value.asn1_string), &tmv) != 1) return 0;
  TDateTime utc = 0;
  if (!TryEncodeDate(Word(tmv.tm_year + 1900), Word(tmv.tm_mon + 1), Word(tmv.tm_mday), utc)) return 0;
  TDateTime tod = 0;
  TryEncodeTime(Word(tmv.tm_hour), Word(tmv.tm_min), Word(tmv.tm_sec), 0, tod);
  return UTCToLocal(utc + tod);
}

ASN1_TYPE* AttributeByOid(STACK_OF(X509_ATTRIBUTE)* attrs, const char* oid) {
  ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
  ASN1_TYPE* result = nullptr;
  for (int i = 0; obj && i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
    X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attrs, i);
    if (OBJ_cmp(X509_ATTRIBUTE_get0_object(a), obj) == 0 && X509_ATTRIBUTE_count(a) > 0) {
      result = X509_ATTRIBUTE_get0_type(a, 0);
      break;
    }
  }
  ASN1_OBJECT_free(obj);
  return result;
}

}  // namespace

bool GetFileSignInfo(const String& FileName, TSignCheckResult& Result) {
  Result = TSignCheckResult();
  Result.FileName = FileName;
  try {
    Result.CheckResult = WinTrustCheckFile(FileName, 2);
    TBytes der;
    if (!ReadEmbeddedSignature(FileName, der)) return false;
    const unsigned char* p = der.data();
    std::unique_ptr<PKCS7, TP7Free> p7(d2i_PKCS7(nullptr, &p, long(der.size())));
    ERR_clear_error();
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign) return false;
    Result.SignFound = true;
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) < 1) return false;
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    if (ASN1_TYPE* opus = AttributeByOid(si->auth_attr, kSpcSpOpusInfo))
      if (opus->type == V_ASN1_SEQUENCE && opus->value.sequence)
        DecodeOpusInfo(opus->value.sequence->data, size_t(opus->value.sequence->length), Result);
    X509* cert = FindCert(p7.get(), si->issuer_and_serial);
    if (!cert) return false;
    CertFacts(cert, Result.Signer);
    if (ASN1_TYPE* cs = PKCS7_get_attribute(si, NID_pkcs9_countersignature)) {
      if (cs->type != V_ASN1_SEQUENCE || !cs->value.sequence) return false;
      const unsigned char* q = cs->value.sequence->data;
      std::unique_ptr<PKCS7_SIGNER_INFO, TSIFree> counter(
          d2i_PKCS7_SIGNER_INFO(nullptr, &q, cs->value.sequence->length));
      ERR_clear_error();
      if (!counter) return false;
      X509* tsCert = FindCert(p7.get(), counter->issuer_and_serial);
      if (!tsCert) return false;
      CertFacts(tsCert, Result.TimeStamp);
      if (ASN1_TYPE* st = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime))
        Result.TimeStampDate = AsnTimeToLocal(st);
    }
    return true;
  } catch (...) {
    return false;
  }
}
