#include "core/zHash.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/zLibCrypto.h"
#include "core/zStopSignal.h"
#include "rtl/Classes.h"

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { qcrypto::EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx NewCtx(const EVP_MD* md) {
  MdCtx ctx(qcrypto::EVP_MD_CTX_new());
  if (!ctx || qcrypto::EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
    throw Exception(u"digest init failed");
  return ctx;
}

String HexUpper(const unsigned char* d, unsigned len) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  String r;
  r.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    r += digits[d[i] >> 4];
    r += digits[d[i] & 15];
  }
  return r;
}

String Finish(EVP_MD_CTX* ctx) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (qcrypto::EVP_DigestFinal_ex(ctx, out, &len) != 1) throw Exception(u"digest failed");
  return HexUpper(out, len);
}

// Reads the stream from position 0 in blocks of 64 KiB, up to the size it had when the digest
// began (a file that keeps growing, such as a log being written, ends there) or a short read.
// A stop (the engine's STOP or a stop signal) ends the read of a file of any size at its next
// block: the digest is then not made (an error).
String StreamDigest(TStream& s, const EVP_MD* md) {
  constexpr Int64 kBlock = 65536;
  MdCtx ctx = NewCtx(md);
  const Int64 size = s.Size();
  // No larger than the stream: a small file is not read through a block of 64 KiB.
  std::vector<unsigned char> buf(size_t(std::clamp<Int64>(size, 1, kBlock)));
  s.SetPosition(0);
  for (Int64 left = size; left > 0;) {
    if (EngineStopRequested()) throw Exception(u"stopped");
    const Int64 want = std::min(Int64(buf.size()), left);
    Int64 got = s.Read(buf.data(), want);
    if (got > 0) qcrypto::EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(got));
    if (got < want) break;
    left -= got;
  }
  return Finish(ctx.get());
}

String FileDigest(const String& FileName, const EVP_MD* md) {
  try {
    TFileStream f(FileName, fmOpenRead | fmShareDenyNone);
    return StreamDigest(f, md);
  } catch (...) {
    return u"X";
  }
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

String CalkStreamMD5(TStream& Stream) {
  try {
    return StreamDigest(Stream, qcrypto::EVP_md5());
  } catch (...) {
    return u"X";
  }
}

String CalkFileMD5(const String& FileName) { return FileDigest(FileName, qcrypto::EVP_md5()); }
String CalkFileSHA1(const String& FileName) { return FileDigest(FileName, qcrypto::EVP_sha1()); }
String CalkFileSHA256(const String& FileName) {
  return FileDigest(FileName, qcrypto::EVP_sha256());
}

String CalkBufMD5(const void* data, size_t size) {
  try {
    MdCtx ctx = NewCtx(qcrypto::EVP_md5());
    if (size) qcrypto::EVP_DigestUpdate(ctx.get(), data, size);
    return Finish(ctx.get());
  } catch (...) {
    return u"X";
  }
}

String CalkStrMD5(const AnsiString& S) { return CalkBufMD5(S.data(), S.size()); }

AnsiString EncodeBase64(const AnsiString& S) {
  AnsiString r;
  const size_t n = S.size();
  r.reserve((n + 2) / 3 * 4);
  const auto* b = reinterpret_cast<const unsigned char*>(S.data());
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2];
    r += kAlphabet[(v >> 18) & 63];
    r += kAlphabet[(v >> 12) & 63];
    r += kAlphabet[(v >> 6) & 63];
    r += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    uint32_t v = uint32_t(b[i]) << 16;
    r += kAlphabet[(v >> 18) & 63];
    r += kAlphabet[(v >> 12) & 63];
    r += "==";
  } else if (n - i == 2) {
    uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8);
    r += kAlphabet[(v >> 18) & 63];
    r += kAlphabet[(v >> 12) & 63];
    r += kAlphabet[(v >> 6) & 63];
    r += '=';
  }
  return r;
}

AnsiString DecodeBase64(const AnsiString& S) {
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i)
      t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  AnsiString r;
  r.reserve((S.size() + 3) / 4 * 3);
  uint32_t acc = 0;
  int count = 0;
  for (char ch : S) {
    int v = table[static_cast<unsigned char>(ch)];
    if (v < 0) continue;  // padding, line breaks, blanks and other characters are skipped
    acc = (acc << 6) | uint32_t(v);
    if (++count == 4) {
      r += static_cast<char>((acc >> 16) & 0xFF);
      r += static_cast<char>((acc >> 8) & 0xFF);
      r += static_cast<char>(acc & 0xFF);
      acc = 0;
      count = 0;
    }
  }
  // A left-over group is filled up with zero bits: two characters give one byte, three give two.
  // A single left-over character carries no whole byte and gives none.
  if (count == 2) {
    acc <<= 12;
    r += static_cast<char>((acc >> 16) & 0xFF);
  } else if (count == 3) {
    acc <<= 6;
    r += static_cast<char>((acc >> 16) & 0xFF);
    r += static_cast<char>((acc >> 8) & 0xFF);
  }
  return r;
}
