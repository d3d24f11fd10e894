/*
 * Builds throw-away signing material and signed files by two routes: shell commands for the test
 * certificates and the PE signature, and direct OpenSSL calls for counter-signatures, single
 * certificates and catalogs. The steps share no state in memory; they pass PEM, key and PE files
 * on disk, so TestCA::Make has to succeed before SignPE or AddCounterSignature can use its paths.
 * A counter-signature is added by taking the PKCS #7 data out of a signed PE file, extending it
 * and writing it back in place of the old table. Catalogs are assembled as raw DER from small
 * helpers and then wrapped in a signed PKCS #7 message.
 */
#pragma once
// Signed fixtures for the trust tests: a test CA made with the openssl command, PE files signed
// with osslsigncode, a legacy counter-signature added to a signed file, and catalog files (signed
// certificate trust lists of member tags) signed with the OpenSSL library.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/zPEFile.h"
#include "rtl/RtlTypes.h"

namespace signfixture {

// Success means exit status 0. Both output streams are discarded, so a failing command shows up
// only as false.
inline bool Run(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool HaveTools() { return Run("openssl version") && Run("osslsigncode --version"); }

// A path that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
// Existing content is replaced. The temporary stream is destroyed at the end of the statement,
// which flushes and closes the file before the caller goes on to use it.
inline void WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A root CA, a code-signing certificate it issued, and a time-stamping certificate, in folder.
struct TestCA {
  // Set by Make, without a trailing slash; the path methods below depend on it.
  std::string dir;
  std::string caCert() const { return dir + "/ca.pem"; }
  std::string signerCert() const { return dir + "/signer.pem"; }
  std::string signerKey() const { return dir + "/signer.key"; }
  std::string tsaCert() const { return dir + "/tsa.pem"; }
  std::string tsaKey() const { return dir + "/tsa.key"; }
  // A second root that issues neither leaf, so the signer certificate does not chain to it.
  std::string otherCaCert() const { return dir + "/other-ca.pem"; }

  // The folder must already exist, and its path goes unquoted into shell commands, so it must hold
  // no spaces or shell characters.
  bool Make(const std::string& folder) {
    dir = folder;
    const std::string d = dir + "/";
    // Extension files have to be complete before the leaf commands read them; each temporary
    // stream closes at its semicolon.
    std::ofstream(d + "leaf.ext") << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                     "extendedKeyUsage=codeSigning\n";
    std::ofstream(d + "tsa.ext")
        << "basicConstraints=CA:FALSE\nextendedKeyUsage=critical,timeStamping\n";
    // Self-signed, with -nodes leaving the key unencrypted so that no later step needs a
    // passphrase.
    auto root = [&](const std::string& name, const std::string& cn) {
      return Run(
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 "
          "-keyout " +
          d + name + ".key -out " + d + name + ".pem -subj '/CN=" + cn +
          "' -addext basicConstraints=critical,CA:TRUE -addext "
          "keyUsage=critical,keyCertSign,cRLSign");
    };
    // Two steps: a new key with a request, then a certificate issued from that request by ca.pem.
    // The extensions come from the ext file at issue time, not from the request.
    auto leaf = [&](const std::string& name, const std::string& subj, const std::string& ext,
                    const std::string& serial) {
      return Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                 d + name + ".key -out " + d + name + ".csr -subj '" + subj + "'") &&
             Run("openssl x509 -req -days 30 -in " + d + name + ".csr -CA " + d + "ca.pem -CAkey " +
                 d + "ca.key -set_serial " + serial + " -extfile " + d + ext + " -out " + d + name +
                 ".pem");
    };
    // The order matters: ca.pem and ca.key must exist before a leaf is issued, and && stops at the
    // first failure. Serial 0x8001A2 has its top bit set, so DER stores it as 00 80 01 A2 to keep
    // it positive.
    return root("ca", "QVT Test Root") && root("other-ca", "QVT Other Root") &&
           leaf("signer", "/O=Test Publisher/CN=QVT Test Signer", "leaf.ext", "0x8001A2") &&
           leaf("tsa", "/CN=QVT Test Time Stamps", "tsa.ext", "0x0102");
  }
};

// Signs in with the CA's code-signing certificate into out.
inline bool SignPE(const TestCA& ca, const std::string& in, const std::string& out,
                   const std::string& program, const std::string& url) {
  std::string cmd =
      "osslsigncode sign -certs " + ca.signerCert() + " -key " + ca.signerKey() + " -h sha256";
  // Program name and URL are optional; an empty one leaves its option out. The values stand in
  // single quotes, so they must not contain one.
  if (!program.empty()) cmd += " -n '" + program + "'";
  if (!url.empty()) cmd += " -i '" + url + "'";
  return Run(cmd + " -in " + in + " -out " + out);
}

// The caller owns the result. Null means the file could not be opened or held no readable PEM
// certificate.
inline X509* LoadCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  X509* c = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return c;
}
// Same ownership and null result as LoadCert. With no callback given, OpenSSL would prompt for the
// passphrase of an encrypted key, so keys here are stored in the clear.
inline EVP_PKEY* LoadKey(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return k;
}

// Replaces the certificate table of a PE file by one PKCS #7 entry.
inline bool ReplaceSignature(const std::string& path, const std::vector<uint8_t>& der) {
  std::vector<uint8_t> file = ReadAll(path);
  TPEFile pe;
  if (!pe.LoadFromBuffer(file.data(), file.size())) return false;
  // Directory 4 is the certificate table. Unlike the other directories, its VirtualAddress is a
  // plain file offset, which is why it can be used directly as the new file length below.
  const uint64_t entry = pe.DataDirectoryEntryOffset(4);
  const TPEDataDirectory dir = pe.DataDirectory(4);
  // Only a file that already has a table is accepted, because the new table takes over the old
  // one's offset.
  if (entry == 0 || dir.VirtualAddress == 0) return false;
  file.resize(dir.VirtualAddress);
  std::vector<uint8_t> cert(8);
  // The entry length counts the 8 header bytes but not the padding. For 1001 bytes of DER it is
  // 1009, while the padded entry, and so the directory size, is 1016.
  PutLE32(cert.data(), uint32_t(8 + der.size()));
  PutLE16(cert.data() + 4, 0x0200);
  PutLE16(cert.data() + 6, 0x0002);
  cert.insert(cert.end(), der.begin(), der.end());
  while (cert.size() % 8) cert.push_back(0);
  file.insert(file.end(), cert.begin(), cert.end());
  // Only the size half of the directory entry changes, as the table still starts at the same
  // offset. The Authenticode hash leaves out this entry and the table, so the image hash inside
  // the signature still matches.
  PutLE32(file.data() + entry + 4, uint32_t(cert.size()));
  WriteAll(path, file);
  return true;
}

inline std::vector<uint8_t> SignatureOf(const std::string& path) {
  std::vector<uint8_t> file = ReadAll(path);
  TPEFile pe;
  if (!pe.LoadFromBuffer(file.data(), file.size())) return {};
  const TPEDataDirectory dir = pe.DataDirectory(4);
  // The sum is done in 64 bits, so an offset near 4 GiB plus the size cannot wrap round to a small
  // value and pass the check.
  if (dir.VirtualAddress == 0 || dir.VirtualAddress + uint64_t(dir.Size) > file.size() ||
      dir.Size < 8)
    return {};
  // The length includes the 8-byte header, so the payload runs from offset 8 up to len: 1009 gives
  // 1001 bytes.
  const uint32_t len = GetLE32(file.data() + dir.VirtualAddress);
  return std::vector<uint8_t>(file.begin() + dir.VirtualAddress + 8,
                              file.begin() + dir.VirtualAddress + len);
}

// Adds a legacy counter-signature by the CA's time-stamping certificate with the given signing
// time.
inline bool AddCounterSignature(const TestCA& ca, const std::string& path, time_t when) {
  std::vector<uint8_t> der = SignatureOf(path);
  // d2i_PKCS7 advances the pointer it is given, hence the separate p. An unsigned file yields an
  // empty vector, which fails to parse and ends in false.
  const unsigned char* p = der.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, long(der.size()));
  if (!p7) return false;
  X509* cert = LoadCert(ca.tsaCert());
  EVP_PKEY* key = LoadKey(ca.tsaKey());
  bool ok = false;
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  PKCS7_SIGNER_INFO* cs = PKCS7_SIGNER_INFO_new();
  if (cert && key && signer && cs && PKCS7_SIGNER_INFO_set(cs, cert, key, EVP_sha256()) == 1) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    // The counter-signature vouches for the first signer's signature value, not for the PE file,
    // so that value is what gets hashed.
    EVP_Digest(signer->enc_digest->data, size_t(signer->enc_digest->length), md, &mdLen,
               EVP_sha256(), nullptr);
    // The three signed attributes must be in place before PKCS7_SIGNER_INFO_sign, since the
    // signature is computed over them.
    PKCS7_add_signed_attribute(cs, NID_pkcs9_contentType, V_ASN1_OBJECT,
                               OBJ_nid2obj(NID_pkcs7_data));
    PKCS7_add0_attrib_signing_time(cs, ASN1_TIME_set(nullptr, when));
    PKCS7_add1_attrib_digest(cs, md, int(mdLen));
    if (PKCS7_SIGNER_INFO_sign(cs) == 1) {
      unsigned char* csDer = nullptr;
      const int csLen = i2d_PKCS7_SIGNER_INFO(cs, &csDer);
      ASN1_STRING* seq = ASN1_STRING_new();
      // For V_ASN1_SEQUENCE the string holds the whole encoding, tag and length included, which is
      // just what i2d produced.
      ASN1_STRING_set(seq, csDer, csLen);
      OPENSSL_free(csDer);
      // Stored as an unsigned attribute, so the main signature stays valid. The signer takes over
      // seq.
      PKCS7_add_attribute(signer, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, seq);
      PKCS7_add_certificate(p7, cert);
      unsigned char* out = nullptr;
      const int outLen = i2d_PKCS7(p7, &out);
      if (outLen > 0) ok = ReplaceSignature(path, std::vector<uint8_t>(out, out + outLen));
      OPENSSL_free(out);
    }
  }
  // Only the encoding of cs was embedded and p7 holds its own reference to cert, so both are still
  // released here. The free functions accept null.
  PKCS7_SIGNER_INFO_free(cs);
  X509_free(cert);
  EVP_PKEY_free(key);
  PKCS7_free(p7);
  return ok;
}

// A certificate with a key of its own and the given validity (Unix times), written to
// folder/name.pem and folder/name.key: issued by issuerCert/issuerKey with the extended key usage
// eku ("codeSigning", "critical,timeStamping"), or, with an empty issuer, a self-signed root.
inline bool IssueCert(const std::string& folder, const std::string& name, const std::string& cn,
                      const std::string& issuerCert, const std::string& issuerKey, const char* eku,
                      time_t from, time_t to, long serial) {
  const bool root = issuerCert.empty();
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* issuer = root ? nullptr : LoadCert(issuerCert);
  EVP_PKEY* issuerPriv = root ? nullptr : LoadKey(issuerKey);
  X509* x = X509_new();
  // Version value 2 stands for X.509 v3, which extensions require. A root takes its own subject as
  // issuer name; otherwise the name comes from the loaded issuer.
  bool ok = key && x && (root || (issuer && issuerPriv)) && X509_set_version(x, 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(x), serial) == 1 &&
            ASN1_TIME_set(X509_getm_notBefore(x), from) &&
            ASN1_TIME_set(X509_getm_notAfter(x), to) && X509_set_pubkey(x, key) == 1 &&
            X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                       0) == 1 &&
            X509_set_issuer_name(x, X509_get_subject_name(root ? x : issuer)) == 1;
  if (ok) {
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, root ? x : issuer, x, nullptr, nullptr, 0);
    std::vector<std::pair<int, const char*>> exts;
    if (root)
      exts = {{NID_basic_constraints, "critical,CA:TRUE"},
              {NID_key_usage, "critical,keyCertSign,cRLSign"}};
    else
      exts = {{NID_basic_constraints, "CA:FALSE"},
              {NID_key_usage, "digitalSignature"},
              {NID_ext_key_usage, eku}};
    // X509_add_ext stores a copy, so e is freed on each pass. Once ok is false it stays false.
    for (const auto& [nid, value] : exts) {
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      ok = ok && e && X509_add_ext(x, e, -1) == 1;
      X509_EXTENSION_free(e);
    }
    // Signing comes last because the signature covers the names, validity and extensions set
    // above.
    ok = ok && X509_sign(x, root ? key : issuerPriv, EVP_sha256()) > 0;
  }
  if (ok) {
    FILE* c = std::fopen((folder + "/" + name + ".pem").c_str(), "wb");
    FILE* k = std::fopen((folder + "/" + name + ".key").c_str(), "wb");
    ok = c && k && PEM_write_X509(c, x) == 1 &&
         PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Each handle is tested first, since fclose does not accept null.
    if (c) std::fclose(c);
    if (k) std::fclose(k);
  }
  X509_free(x);
  EVP_PKEY_free(key);
  EVP_PKEY_free(issuerPriv);
  X509_free(issuer);
  return ok;
}

// DER helpers for the catalog builder.
inline std::vector<uint8_t> Tlv(uint8_t tag, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out{tag};
  const size_t n = content.size();
  // DER wants the shortest length form: 100 bytes give 64, 200 give 81 C8, 300 give 82 01 2C. The
  // last branch holds lengths up to 0xFFFFFF.
  if (n < 0x80) {
    out.push_back(uint8_t(n));
  } else if (n < 0x100) {
    out.push_back(0x81);
    out.push_back(uint8_t(n));
  } else if (n < 0x10000) {
    out.push_back(0x82);
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
  } else {
    out.push_back(0x83);
    out.push_back(uint8_t(n >> 16));
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
// Joins parts that are already encoded; the caller adds the enclosing tag with Tlv.
inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Takes dotted numbers only (the argument 1). The result already carries its tag and length, so it
// must not be wrapped as an OID again.
inline std::vector<uint8_t> Oid(const char* text) {
  ASN1_OBJECT* o = OBJ_txt2obj(text, 1);
  unsigned char* der = nullptr;
  const int n = i2d_ASN1_OBJECT(o, &der);
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  ASN1_OBJECT_free(o);
  return out;
}

// A member tag as catalogs store it: the hexadecimal text in UTF-16, or the raw hash bytes.
inline std::vector<uint8_t> TagAsText(const std::u16string& tag) {
  std::vector<uint8_t> out;
  for (char16_t c : tag) {
    // Low byte first, with no terminator: "A1" becomes 41 00 31 00.
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}
inline std::vector<uint8_t> TagAsBytes(const std::u16string& tag) {
  std::vector<uint8_t> out;
  // Two digits make one byte, so "A1B2" gives A1 B2. A last unpaired digit is dropped, and a pair
  // that does not start with a hex digit makes std::stoi throw.
  for (size_t i = 0; i + 1 < tag.size(); i += 2)
    out.push_back(uint8_t(std::stoi(std::string{char(tag[i]), char(tag[i + 1])}, nullptr, 16)));
  return out;
}

// A catalog file listing the members, signed by certPath/keyPath.
inline bool MakeCatalog(const std::string& path, const std::vector<std::vector<uint8_t>>& members,
                        const std::string& certPath, const std::string& keyPath) {
  std::vector<uint8_t> subjects;
  for (const auto& m : members) {
    // Each member is a sequence of its tag as an octet string and an empty attribute set.
    const auto s = Tlv(0x30, Cat({Tlv(0x04, m), Tlv(0x31, {})}));
    subjects.insert(subjects.end(), s.begin(), s.end());
  }
  const std::vector<uint8_t> ctl = Tlv(
      0x30,
      Cat({Tlv(0x30, Oid("1.3.6.1.4.1.311.12.1.1")), Tlv(0x04, std::vector<uint8_t>(16, 0x11)),
           Tlv(0x17, {'2', '6', '1', '2', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}),
           Tlv(0x30, Cat({Oid("1.3.6.1.4.1.311.12.1.2"), {0x05, 0x00}})), Tlv(0x30, subjects)}));
  X509* cert = LoadCert(certPath);
  EVP_PKEY* key = LoadKey(keyPath);
  PKCS7* p7 = PKCS7_new();
  bool ok = false;
  if (cert && key && p7 && PKCS7_set_type(p7, NID_pkcs7_signed) == 1) {
    PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7, cert, key, EVP_sha256());
    PKCS7_add_certificate(p7, cert);
    // The list type is not one of the standard PKCS #7 content types, so the inner message is put
    // together by hand through d.other.
    PKCS7* inner = PKCS7_new();
    inner->type = OBJ_txt2obj("1.3.6.1.4.1.311.10.1", 1);
    ASN1_STRING* seq = ASN1_STRING_new();
    ASN1_STRING_set(seq, ctl.data(), int(ctl.size()));
    inner->d.other = ASN1_TYPE_new();
    ASN1_TYPE_set(inner->d.other, V_ASN1_SEQUENCE, seq);
    // Hands inner over to p7, which frees it later.
    PKCS7_set_content(p7, inner);
    // The digest covers the content octets of the list (without its tag and length).
    const size_t header = ctl[1] < 0x80 ? 2 : 2 + (ctl[1] & 0x7F);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    // With a first length byte of 0x82, two more length bytes follow, so header is 4 and hashing
    // starts at ctl[4]; a short length gives 2.
    EVP_Digest(ctl.data() + header, ctl.size() - header, md, &mdLen, EVP_sha256(), nullptr);
    // The contentType attribute has to name the same type as the inner content. As with the
    // counter-signature, attributes precede signing.
    PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                               OBJ_txt2obj("1.3.6.1.4.1.311.10.1", 1));
    PKCS7_add1_attrib_digest(si, md, int(mdLen));
    if (si && PKCS7_SIGNER_INFO_sign(si) == 1) {
      unsigned char* out = nullptr;
      const int n = i2d_PKCS7(p7, &out);
      if (n > 0) {
        WriteAll(path, std::vector<uint8_t>(out, out + n));
        ok = true;
      }
      OPENSSL_free(out);
    }
  }
  // Frees si and inner as well, since both belong to p7 by now.
  PKCS7_free(p7);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace signfixture
