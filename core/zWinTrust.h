#pragma once
// The trust check: whether a file is trusted, by a signed security catalog of the machine that
// lists its hash, or by its own embedded Authenticode signature. OpenSSL stands in for the
// platform's trust and crypto API: the Authenticode image hash of a PE file (checksum field and
// security directory left out), the PKCS #7 signature, and the chain up to the running system's
// trust anchors and those of a setting (never the examined machine's), at the time of a valid time
// stamp. Catalogs are read from the machine's "CatRoot" folder under the system folder; each counts
// only when its own signature checks out.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "rtl/RtlTypes.h"

typedef struct pkcs7_st PKCS7;
typedef struct x509_store_st X509_STORE;

// Trust anchors besides the running system's own certificate store (never the examined
// machine's): a host file of PEM certificates, or a host folder whose files hold them; empty (the
// default) adds none. Set by the shell (setup option "WinTrustAnchors"); a change takes effect at
// the next check.
String& WinTrustAnchors();

// Binds the trust functions once; true when they are available.
bool LoadWinTrustAPI();

// AMode -1 takes the trust level setting (WinTrustLevel); 0 never trusts; 1 trusts a file whose
// hash is in a catalog of the machine; 2 and above also verify the file's own signature. Never
// raises; false on every failure.
bool WinTrustCheckFile(const String& AFileName, Integer AMode);

// ---- Pieces shared with the signer information reader -------------------------------------------

// The DER bytes of the first PKCS #7 signed-data certificate of the file's certificate table;
// false when the file is no PE file or carries no embedded signature.
bool ReadEmbeddedSignature(const String& FileName, TBytes& Der);

// The embedded signature of a PE file: the image hash it signs equals the file's, its signer's
// signature holds, and the signer's chain ends at a trust anchor. The chain is verified at the
// time of a valid time stamp of the signature (RFC 3161, or a legacy counter-signature), else now.
bool VerifyEmbeddedSignature(const String& FileName);

// Upper-case hexadecimal member tags of the file as catalogs list it: the Authenticode image hash
// of a PE file, else the digest of the whole file; one per digest (SHA-1, SHA-256). Empty when the
// file cannot be read.
std::vector<String> CatalogMemberTags(const String& FileName);

// The catalog file of the machine that lists one of the tags and whose signature holds; empty when
// none does.
String FindCatalogForTags(const std::vector<String>& Tags);

// The member tags a catalog's bytes list (PKCS #7 signed data whose content is a certificate trust
// list); false when the bytes are no catalog or, with AVerify, its signature does not hold.
bool ReadCatalogTags(const uint8_t* AData, size_t ASize, bool AVerify, std::set<String>& ATags);

// Adds the PEM certificates of a host file, or of each regular file of a host folder, to AStore
// (the setting's anchors); the number added. What is not a certificate is passed over.
size_t AddTrustAnchors(X509_STORE* AStore, const String& AHostPath);

// Drops what the trust check remembers of catalogs and anchors (tests, a machine change).
void ResetWinTrustState();

// Verifies a signed message over its content (PKCS #7 rule: the content octets of the content's
// encoding): signature, digest and the chain of the first signer up to the trust anchors.
bool VerifySignedMessage(PKCS7* P7);
