#pragma once
// libcrypto (OpenSSL), loaded at the first digest, signature or seal instead of linked
// (rtl/LateLibrary.h): its thousands of symbols are then bound only by the runs that use it, not
// at every start of the program.
//
// The functions are OpenSSL's own under the same names in this namespace, always called by their
// qualified names (unqualified, the argument types would find the library's own); the header macros
// and inline functions that call into the library have their forms here (Free, StackCount,
// StackItem, StackFree, BioSetMd, DigestByObject, TypeIsSigned, TypeIsData). While the library
// cannot be loaded, every call answers 0 or nullptr, which each caller already takes as a digest,
// an object or a check that failed; the log says once why (NotLoadedText()).

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "rtl/LateLibrary.h"
#include "rtl/RtlTypes.h"

// The functions of libcrypto that the program calls.
#define QVT_LIBCRYPTO_FUNCTIONS(X)  \
  X(ASN1_OBJECT_free)               \
  X(ASN1_STRING_to_UTF8)            \
  X(ASN1_TIME_to_tm)                \
  X(BIO_ctrl)                       \
  X(BIO_f_buffer)                   \
  X(BIO_f_md)                       \
  X(BIO_free)                       \
  X(BIO_free_all)                   \
  X(BIO_new)                        \
  X(BIO_new_mem_buf)                \
  X(BIO_push)                       \
  X(BIO_read)                       \
  X(CRYPTO_free)                    \
  X(ERR_clear_error)                \
  X(EVP_DigestFinal_ex)             \
  X(EVP_DigestInit_ex)              \
  X(EVP_DigestUpdate)               \
  X(EVP_DigestVerify)               \
  X(EVP_DigestVerifyInit)           \
  X(EVP_MD_CTX_free)                \
  X(EVP_MD_CTX_new)                 \
  X(EVP_PKEY_free)                  \
  X(EVP_PKEY_get_id)                \
  X(EVP_get_digestbyname)           \
  X(EVP_md5)                        \
  X(EVP_sha1)                       \
  X(EVP_sha256)                     \
  X(EXTENDED_KEY_USAGE_free)        \
  X(HMAC)                           \
  X(OBJ_cmp)                        \
  X(OBJ_nid2sn)                     \
  X(OBJ_obj2nid)                    \
  X(OBJ_obj2txt)                    \
  X(OBJ_txt2obj)                    \
  X(OPENSSL_sk_free)                \
  X(OPENSSL_sk_num)                 \
  X(OPENSSL_sk_value)               \
  X(PEM_read_X509)                  \
  X(PEM_read_bio_PUBKEY)            \
  X(PKCS7_SIGNER_INFO_free)         \
  X(PKCS7_free)                     \
  X(PKCS7_get0_signers)             \
  X(PKCS7_get_attribute)            \
  X(PKCS7_get_signed_attribute)     \
  X(PKCS7_get_signer_info)          \
  X(PKCS7_signatureVerify)          \
  X(PKCS7_to_TS_TST_INFO)           \
  X(PKCS7_verify)                   \
  X(TS_RESP_verify_token)           \
  X(TS_TST_INFO_free)               \
  X(TS_TST_INFO_get_time)           \
  X(TS_VERIFY_CTX_add_flags)        \
  X(TS_VERIFY_CTX_free)             \
  X(TS_VERIFY_CTX_new)              \
  X(TS_VERIFY_CTX_set_certs)        \
  X(TS_VERIFY_CTX_set_data)         \
  X(TS_VERIFY_CTX_set_store)        \
  X(X509_ATTRIBUTE_count)           \
  X(X509_ATTRIBUTE_get0_object)     \
  X(X509_ATTRIBUTE_get0_type)       \
  X(X509_NAME_ENTRY_get_data)       \
  X(X509_NAME_get_entry)            \
  X(X509_NAME_get_index_by_NID)     \
  X(X509_STORE_CTX_free)            \
  X(X509_STORE_CTX_init)            \
  X(X509_STORE_CTX_new)             \
  X(X509_STORE_CTX_set_purpose)     \
  X(X509_STORE_CTX_set_time)        \
  X(X509_STORE_add_cert)            \
  X(X509_STORE_free)                \
  X(X509_STORE_new)                 \
  X(X509_STORE_set_default_paths)   \
  X(X509_STORE_up_ref)              \
  X(X509_chain_up_ref)              \
  X(X509_find_by_issuer_and_serial) \
  X(X509_free)                      \
  X(X509_get0_serialNumber)         \
  X(X509_get_ext_d2i)               \
  X(X509_get_issuer_name)           \
  X(X509_get_subject_name)          \
  X(X509_verify_cert)               \
  X(d2i_ASN1_OBJECT)                \
  X(d2i_PKCS7)                      \
  X(d2i_PKCS7_SIGNER_INFO)          \
  X(i2d_ASN1_INTEGER)

namespace qcrypto {

struct TApi : rtl::TLateApi {
  QVT_LIBCRYPTO_FUNCTIONS(QVT_LATE_SLOT)
};

// The library's functions, loaded at the first call.
const TApi& Api();
// True when libcrypto is loaded (the first call loads it).
inline bool Available() { return Api().Loaded; }
// Why libcrypto could not be loaded ("" when it was).
inline const std::string& LoadError() { return Api().Error; }
// "$QVT0479 <file name>: <reason>" (the library is not loaded).
String NotLoadedText();
// Tests: libcrypto loaded from that file name from now on ("" for the usual one again).
void LoadForTest(const char* AFileName);

using rtl::NotLoaded;
QVT_LIBCRYPTO_FUNCTIONS(QVT_LATE_FORWARD)

// OPENSSL_free.
inline void Free(void* APtr) { qcrypto::CRYPTO_free(APtr, OPENSSL_FILE, OPENSSL_LINE); }
// The typed stacks' sk_TYPE_num, sk_TYPE_value and sk_TYPE_free.
template <typename TStack>
int StackCount(const TStack* AStack) {
  return qcrypto::OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(AStack));
}
template <typename T, typename TStack>
T* StackItem(const TStack* AStack, int AIndex) {
  return static_cast<T*>(
      qcrypto::OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(AStack), AIndex));
}
template <typename TStack>
void StackFree(TStack* AStack) {
  qcrypto::OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(AStack));
}
// BIO_set_md.
inline long BioSetMd(BIO* ABio, const EVP_MD* AMd) {
  return qcrypto::BIO_ctrl(ABio, BIO_C_SET_MD, 0, const_cast<EVP_MD*>(AMd));
}
// EVP_get_digestbyobj.
inline const EVP_MD* DigestByObject(const ASN1_OBJECT* AObject) {
  return qcrypto::EVP_get_digestbyname(qcrypto::OBJ_nid2sn(qcrypto::OBJ_obj2nid(AObject)));
}
// PKCS7_type_is_signed and PKCS7_type_is_data.
inline bool TypeIsSigned(const PKCS7* AP7) {
  return qcrypto::OBJ_obj2nid(AP7->type) == NID_pkcs7_signed;
}
inline bool TypeIsData(const PKCS7* AP7) {
  return qcrypto::OBJ_obj2nid(AP7->type) == NID_pkcs7_data;
}

}  // namespace qcrypto
