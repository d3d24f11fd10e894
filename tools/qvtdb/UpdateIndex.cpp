/*
 * Turns a folder of database files into a signed update archive, and makes the keys for it.
 * BuildUpdateFromFolder drives the main path: it reads the key and the files, has BuildUpdateIndex
 * write their sizes and digests as XML, signs that text with SignUpdateIndex and packs text and
 * signature with BuildUpdateArchive. The signature covers the exact bytes of the index, so the
 * same string must be signed and packed. Key creation is separate: GenerateUpdateKeyPair works in
 * memory and WriteUpdateKeyPair puts both halves on disk. Failures come back as false with a
 * message in AError.
 */
#include "tools/qvtdb/UpdateIndex.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tools/qvtdb/DbWriter.h"

namespace qvtdb {

namespace {

// OpenSSL objects must go back through their own free functions, not delete; these deleters let
// unique_ptr do so on the early returns too.
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Reports the oldest error in OpenSSL's queue and empties the rest, so that a later failure is not
// explained by a stale entry. With an empty queue the message is AWhat alone.
std::string OpenSslError(const std::string& AWhat) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return AWhat;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return AWhat + " (" + buf + ")";
}

std::string BioText(BIO* b) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
  // freed.
  long n = BIO_get_mem_data(b, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

KeyPtr ReadPrivateKey(const std::string& APem) {
  // The BIO reads APem in place without copying it, which is enough because it ends with this
  // function. A null result leaves its reason in OpenSSL's queue for OpenSslError.
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(APem.data(), static_cast<int>(APem.size())));
  if (!bio) return nullptr;
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

std::string Hex(const unsigned char* p, unsigned n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string Digest(const EVP_MD* md, const std::string& AData) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (EVP_Digest(AData.data(), AData.size(), out, &n, md, nullptr) != 1) return std::string();
  return Hex(out, n);
}

// Escapes text for an attribute in double quotes, which is why the apostrophe can stay. Each
// character is looked at once, so an inserted entity is not escaped again: a&b becomes a&amp;b.
std::string XmlAttr(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      case '"':
        r += "&quot;";
        break;
      default:
        r += c;
    }
  }
  return r;
}

std::string Version(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

bool ReadText(const std::string& APath, std::string& AOut, std::string& AError) {
  TBytes data;
  if (!ReadInput(APath, data, AError)) return false;
  AOut.assign(data.begin(), data.end());
  return true;
}

// Creates the file exclusively (never through a link) with the given mode and writes it whole.
bool WriteNewFile(const std::string& APath, const std::string& AData, mode_t AMode,
                  std::string& AError) {
  // O_EXCL makes the call fail when the path exists, even as a link, so an existing key is not
  // overwritten. The mode applies from creation on, leaving no moment in which a private key has
  // wider rights; the umask can only narrow it.
  int fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, AMode);
  if (fd < 0) {
    AError = "cannot create " + APath + " (it must not exist yet)";
    return false;
  }
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. A result of
  // zero or less ends it, and the length test below makes that a failure.
  while (done < AData.size()) {
    ssize_t n = write(fd, AData.data() + done, AData.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == AData.size() && fsync(fd) == 0;
  // close comes first in the condition so that it runs even after a failed write. Removing the
  // path is right here because this call created the file.
  if (close(fd) != 0 || !ok) {
    AError = "cannot write " + APath;
    unlink(APath.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool GenerateUpdateKeyPair(std::string& APrivatePem, std::string& APublicPem, std::string& AError) {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) {
    AError = OpenSslError("cannot make an Ed25519 key");
    return false;
  }
  std::unique_ptr<BIO, BioDeleter> priv(BIO_new(BIO_s_mem())), pub(BIO_new(BIO_s_mem()));
  if (!priv || !pub ||
      PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1) {
    AError = OpenSslError("cannot write the key pair");
    return false;
  }
  // The outputs are set only once both halves have been written, so a failure leaves the caller's
  // strings as they were.
  APrivatePem = BioText(priv.get());
  APublicPem = BioText(pub.get());
  return true;
}

bool UpdatePublicKeyOf(const std::string& APrivatePem, std::string& APublicPem,
                       std::string& AError) {
  KeyPtr key = ReadPrivateKey(APrivatePem);
  std::unique_ptr<BIO, BioDeleter> pub(BIO_new(BIO_s_mem()));
  if (!key || !pub || PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1) {
    AError = OpenSslError("not a private key");
    return false;
  }
  APublicPem = BioText(pub.get());
  return true;
}

bool SignUpdateIndex(const std::string& AIndex, const std::string& APrivatePem,
                     std::string& ASignature, std::string& AError) {
  KeyPtr key = ReadPrivateKey(APrivatePem);
  if (!key) {
    AError = OpenSslError("not a private key");
    return false;
  }
  const int type = EVP_PKEY_get_id(key.get());
  // Ed25519 and Ed448 hash internally, and OpenSSL wants a null digest for them.
  const EVP_MD* md = type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx(EVP_MD_CTX_new());
  size_t len = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(AIndex.data());
  // The first EVP_DigestSign has no output buffer and only asks for the largest signature size;
  // the second one signs. For some key types the real signature is shorter than that maximum,
  // hence the final resize to len. An Ed25519 signature has 64 bytes.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, data, AIndex.size()) != 1) {
    AError = OpenSslError("cannot sign the index");
    return false;
  }
  ASignature.assign(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(ASignature.data()), &len, data,
                     AIndex.size()) != 1) {
    AError = OpenSslError("cannot sign the index");
    return false;
  }
  ASignature.resize(len);
  return true;
}

std::string UpdateIndexDateNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // UTC and fixed-width fields, largest unit first, make the text order of two dates their order
  // in time, whatever the zone of the machine.
  gmtime_r(&now, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &utc);
  return buf;
}

std::string BuildUpdateIndex(const std::vector<UpdateFile>& AFiles, double AMinVer, double ACurVer,
                             const std::string& ADate) {
  std::string x = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<QVT MinVer=\"" +
                  Version(AMinVer) + "\" CurVer=\"" + Version(ACurVer) + "\"";
  if (!ADate.empty()) x += " Date=\"" + XmlAttr(ADate) + "\"";
  x += ">\r\n<BASE>\r\n";
  for (const auto& f : AFiles) {
    x += "<FILE Name=\"" + XmlAttr(f.Name) + "\" Size=\"" + std::to_string(f.Data.size()) +
         "\" MD5=\"" + Digest(EVP_md5(), f.Data) + "\" SHA256=\"" + Digest(EVP_sha256(), f.Data) +
         "\"";
    if (!f.ServerName.empty()) x += " ServerName=\"" + XmlAttr(f.ServerName) + "\"";
    x += "/>\r\n";
  }
  return x + "</BASE>\r\n</QVT>\r\n";
}

bool BuildUpdateArchive(const std::string& AIndex, const std::string& ASignature, TBytes& AOut,
                        std::string& AError) {
  // libarchive writes into this fixed buffer and fails when it is full; the 4096 extra bytes leave
  // room for the ZIP headers and directory.
  AOut.assign(AIndex.size() + ASignature.size() + 4096, 0);
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  bool ok = archive_write_open_memory(a, AOut.data(), AOut.size(), &used) == ARCHIVE_OK;
  auto add = [&](const char* name, const std::string& data) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // Once ok is false the later steps are skipped, while the entry is still freed.
    ok = ok && archive_write_header(a, e) == ARCHIVE_OK &&
         archive_write_data(a, data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
    archive_entry_free(e);
  };
  add("file.dta", AIndex);
  if (!ASignature.empty()) add("file.sig", ASignature);
  // Closing writes the ZIP directory, so used is final only after it. The call stands before ok so
  // that it also runs after an earlier failure.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  if (!ok) {
    AError = "cannot write the update archive";
    return false;
  }
  AOut.resize(used);
  return true;
}

bool BuildUpdateFromFolder(const std::string& AFolder, const std::string& AKeyFile,
                           const std::string& AOutput, double AMinVer, double ACurVer,
                           std::string& AError, const std::string& ADate) {
  // "YYYY-MM-DD HH:NN:SS": digits where the form has them, its separators elsewhere.
  const std::string form = "0000-00-00 00:00:00";
  // The length is compared first, which keeps form[i] in range. At index 4 the form has a hyphen,
  // so the date must have one too; at index 5 it has 0, so any digit passes.
  bool dateOk = ADate.empty() || ADate.size() == form.size();
  for (size_t i = 0; dateOk && i < ADate.size(); ++i)
    dateOk = form[i] == '0' ? std::isdigit(static_cast<unsigned char>(ADate[i])) != 0
                            : ADate[i] == form[i];
  if (!dateOk) {
    AError = "the index date takes the form YYYY-MM-DD HH:NN:SS";
    return false;
  }
  std::string keyPem;
  if (!ReadText(AKeyFile, keyPem, AError)) return false;
  std::vector<UpdateFile> files;
  std::error_code ec;
  // If the folder cannot be opened, the iterator equals the end, the loop is skipped and ec is
  // reported below. is_regular_file follows links, so links need their own test.
  for (const auto& entry : std::filesystem::directory_iterator(AFolder, ec)) {
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    const std::string name = entry.path().filename().string();
    // An archive left in the folder by an earlier run must not be listed in the new index.
    if (name == "qvtupd.zip" || name == "qvtupd.cur") continue;
    UpdateFile f;
    f.Name = name;
    if (!ReadText(entry.path().string(), f.Data, AError)) return false;
    files.push_back(std::move(f));
  }
  if (ec) {
    AError = "cannot list " + AFolder;
    return false;
  }
  // Directory order is unspecified; sorting by name gives the same index for the same files and
  // date.
  std::sort(files.begin(), files.end(),
            [](const UpdateFile& a, const UpdateFile& b) { return a.Name < b.Name; });
  const std::string index =
      BuildUpdateIndex(files, AMinVer, ACurVer, ADate.empty() ? UpdateIndexDateNow() : ADate);
  std::string sig;
  TBytes zip;
  // The output is written last, so a failure in signing or packing leaves AOutput untouched.
  return SignUpdateIndex(index, keyPem, sig, AError) &&
         BuildUpdateArchive(index, sig, zip, AError) && WriteOutput(AOutput, zip, AError);
}

bool WriteUpdateKeyPair(const std::string& APrivateFile, const std::string& APublicFile,
                        std::string& AError) {
  std::string priv, pub;
  if (!GenerateUpdateKeyPair(priv, pub, AError)) return false;
  if (!WriteNewFile(APrivateFile, priv, 0600, AError)) return false;
  // Without its public half the private key just written is removed, so a failed run leaves no
  // half pair and can be repeated.
  if (!WriteNewFile(APublicFile, pub, 0644, AError)) {
    unlink(APrivateFile.c_str());
    return false;
  }
  return true;
}

}  // namespace qvtdb
