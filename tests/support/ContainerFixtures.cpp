#include "support/ContainerFixtures.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "support/ArcFixture.h"
#include "support/OleWriter.h"
#include "support/PeWriter.h"
#include "support/ZipWriter.h"

namespace testsupport {

namespace {

void Le(std::string& s, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

uint32_t Crc(const std::string& d) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(d.data()), uInt(d.size())));
}

void VInt(std::string& s, uint64_t v) {
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    s.push_back(char(b));
  } while (v);
}

std::string UUEncodeLines(const std::string& name, const std::string& data,
                          const std::string& eol) {
  auto enc = [](uint8_t v) { return char(v ? v + 32 : '`'); };
  std::string text = "begin 644 " + name + eol;
  for (size_t at = 0; at < data.size(); at += 45) {
    const size_t n = std::min<size_t>(45, data.size() - at);
    text += enc(uint8_t(n));
    for (size_t k = 0; k < n; k += 3) {
      uint8_t b[3] = {0, 0, 0};
      for (size_t j = 0; j < 3 && at + k + j < data.size() && k + j < n; ++j)
        b[j] = uint8_t(data[at + k + j]);
      text += enc(b[0] >> 2);
      text += enc(uint8_t(((b[0] & 3) << 4) | (b[1] >> 4)));
      text += enc(uint8_t(((b[1] & 15) << 2) | (b[2] >> 6)));
      text += enc(b[2] & 63);
    }
    text += eol;
  }
  return text;
}

std::string Zip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<ZipMember> m;
  for (const auto& [n, d] : members) m.push_back({n, d});
  return ZipOfPacked(m);
}

std::string Program(const std::string& overlay) {
  PeWriter pe;
  pe.sections.push_back({".text", std::vector<uint8_t>(0x200, 0x90)});
  pe.overlay.assign(overlay.begin(), overlay.end());
  const std::vector<uint8_t> b = pe.Build();
  return std::string(b.begin(), b.end());
}

// The packager's wrapping of an embedded file (an Ole10Native stream).
std::string Ole10Native(const std::string& name, const std::string& data) {
  std::string body;
  Le(body, 2, 2);
  body += name + '\0';
  body += "C:\\Users\\a\\Desktop\\" + name + '\0';
  Le(body, 0x00030000, 4);
  const std::string tmp = "C:\\Users\\a\\AppData\\Local\\Temp\\" + name + '\0';
  Le(body, tmp.size(), 4);
  body += tmp;
  Le(body, data.size(), 4);
  body += data;
  std::string out;
  Le(out, body.size(), 4);
  return out + body;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

std::string Rar4Members(const std::vector<std::pair<std::string, std::string>>& m,
                        int unpackVersion, bool packed) {
  auto block = [&](const std::string& body) {  // body from HEAD_TYPE on
    std::string b;
    Le(b, Crc(body) & 0xFFFF, 2);
    return b + body;
  };
  std::string out("Rar!\x1a\x07\x00", 7);
  std::string mainHead("\x73", 1);
  Le(mainHead, 0, 2);
  Le(mainHead, 13, 2);
  Le(mainHead, 0, 6);
  out += block(mainHead);
  for (const auto& [name, data] : m) {
    std::string h("\x74", 1);
    Le(h, 0x8000, 2);
    Le(h, 32 + name.size(), 2);
    Le(h, data.size(), 4);
    Le(h, data.size(), 4);
    h.push_back(0);
    Le(h, Crc(data), 4);
    Le(h, 0x5A000000, 4);
    h.push_back(char(unpackVersion));
    h.push_back(packed ? 0x33 : 0x30);
    Le(h, name.size(), 2);
    Le(h, 0x20, 4);
    out += block(h + name) + data;
  }
  return out + std::string("\xc4\x3d\x7b\x00\x40\x07\x00", 7);
}

std::string Base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? t[v & 63] : '=';
  }
  return out;
}

std::string UUEncode(const std::string& name, const std::string& data, const std::string& eol) {
  return UUEncodeLines(name, data, eol) + "`" + eol + "end" + eol;
}

std::string OleEmbeddedObject(const std::string& name, const std::string& data) {
  OleWriter w;
  w.Stream(u"CompObj", std::string(64, 'c'));
  const int pool = w.Storage(u"ObjectPool");
  const int obj = w.Storage(u"_1234567890", pool);
  w.Stream(u"\x01Ole10Native", Ole10Native(name, data), obj);
  const std::vector<uint8_t> b = w.Build();
  return std::string(b.begin(), b.end());
}

std::string Rar5Stored(const std::vector<std::pair<std::string, std::string>>& m) {
  return Rar5Stored(m, {});
}

std::string Rar5Stored(const std::vector<std::pair<std::string, std::string>>& m,
                       const std::vector<Rar5Link>& links) {
  // Each header: CRC32 of what follows it, the header's size, then type, flags and fields.
  auto header = [](const std::string& body) {
    std::string sized;
    VInt(sized, body.size());
    sized += body;
    std::string out;
    Le(out, Crc(sized), 4);
    return out + sized;
  };
  std::string out("Rar!\x1a\x07\x01\x00", 8);
  std::string main;
  VInt(main, 1);  // main archive header
  VInt(main, 0);  // header flags
  VInt(main, 0);  // archive flags
  out += header(main);
  for (const auto& [name, data] : m) {
    std::string f;
    VInt(f, 2);  // file header
    VInt(f, 2);  // a data area follows
    VInt(f, data.size());
    VInt(f, 4);  // file flags: CRC32 given
    VInt(f, data.size());
    VInt(f, 0x20);  // attributes
    Le(f, Crc(data), 4);
    VInt(f, 0);  // compression: version 0, stored
    VInt(f, 0);  // host: Windows
    VInt(f, name.size());
    f += name;
    out += header(f) + data;
  }
  for (const Rar5Link& l : links) {
    // The extra area's one record: file-system redirection (type 5), its kind, no flags, the
    // target's name.
    std::string record;
    VInt(record, 5);
    VInt(record, uint64_t(l.redirection));
    VInt(record, 0);
    VInt(record, l.target.size());
    record += l.target;
    std::string extra;
    VInt(extra, record.size());
    extra += record;
    std::string f;
    VInt(f, 2);  // file header
    VInt(f, 3);  // an extra area and a data area (of no bytes) follow
    VInt(f, extra.size());
    VInt(f, 0);
    // The unpacked size is the target's (no data of its own follows).
    uint64_t size = 0;
    for (const auto& [name, data] : m)
      if (name == l.target) size = data.size();
    VInt(f, 4);  // file flags: CRC32 given
    VInt(f, size);
    VInt(f, 0x20);
    Le(f, 0, 4);
    VInt(f, 0);
    VInt(f, 0);
    VInt(f, l.name.size());
    f += l.name;
    out += header(f + extra);
  }
  std::string end;
  VInt(end, 5);
  VInt(end, 0);
  VInt(end, 0);
  return out + header(end);
}

std::string ArjStored(const std::vector<std::pair<std::string, std::string>>& m) {
  auto block = [](const std::string& basic) {
    std::string out("\x60\xEA", 2);
    Le(out, basic.size(), 2);
    out += basic;
    Le(out, Crc(basic), 4);
    Le(out, 0, 2);  // no extended header
    return out;
  };
  std::string main;
  main += char(30);  // first header size
  main += char(11);  // archiver version
  main += char(1);   // minimum version
  main += char(0);   // host: MS-DOS
  main += char(0);   // flags
  main += char(0);   // security version
  main += char(2);   // file type: main header
  main += char(0);
  Le(main, 0x5A000000, 4);  // created
  Le(main, 0x5A000000, 4);  // modified
  Le(main, 0, 4);           // archive size
  Le(main, 0, 4);           // security envelope
  Le(main, 0, 2);           // file spec position
  Le(main, 0, 2);           // security envelope length
  main += char(0);          // encryption version
  main += char(0);          // last chapter
  main += std::string("fixture.arj") + '\0' + '\0';
  std::string out = block(main);
  for (const auto& [name, data] : m) {
    std::string h;
    h += char(30);
    h += char(11);
    h += char(1);
    h += char(0);
    h += char(0);
    h += char(0);  // method: stored
    h += char(0);  // file type: binary
    h += char(0);
    Le(h, 0x5A000000, 4);
    Le(h, data.size(), 4);  // compressed size
    Le(h, data.size(), 4);  // original size
    Le(h, Crc(data), 4);
    Le(h, 0, 2);     // file spec position
    Le(h, 0x20, 2);  // access mode
    h += char(0);    // first chapter
    h += char(0);    // last chapter
    h += name + '\0' + '\0';
    out += block(h) + data;
  }
  return out + std::string("\x60\xEA\x00\x00", 4);
}

std::string SplitZip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string z = Zip(members);
  // Every offset grows by the mark's four bytes: each directory entry's local header offset and
  // the end record's directory offset.
  const size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
  auto add4 = [&](size_t at) {
    uint32_t v = uint8_t(z[at]) | uint8_t(z[at + 1]) << 8 | uint8_t(z[at + 2]) << 16 |
                 uint32_t(uint8_t(z[at + 3])) << 24;
    v += 4;
    for (int i = 0; i < 4; ++i) z[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
  };
  const size_t cd = uint8_t(z[eocd + 16]) | uint8_t(z[eocd + 17]) << 8 |
                    uint8_t(z[eocd + 18]) << 16 | size_t(uint8_t(z[eocd + 19])) << 24;
  for (size_t p = cd; p + 46 <= eocd && z.compare(p, 4, "PK\x01\x02", 4) == 0;) {
    add4(p + 42);
    const size_t n = uint8_t(z[p + 28]) | uint8_t(z[p + 29]) << 8,
                 x = uint8_t(z[p + 30]) | uint8_t(z[p + 31]) << 8,
                 c = uint8_t(z[p + 32]) | uint8_t(z[p + 33]) << 8;
    p += 46 + n + x + c;
  }
  add4(eocd + 16);
  return std::string("PK\x07\x08", 4) + z;
}

std::string ProgramWith(const std::string& overlay) { return Program(overlay); }

std::string ZipFirstSegment(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string z = SplitZip(members);
  return z.substr(0, z.find(std::string("PK\x01\x02", 4)));
}

std::string ZipLastSegment(const std::vector<std::pair<std::string, std::string>>& members) {
  const std::string z = SplitZip(members);  // its offsets count from the first segment's start
  const size_t cd = z.find(std::string("PK\x01\x02", 4));
  std::string last = z.substr(cd);
  // The end record: this segment is the second, where the directory starts too, at its start.
  const size_t eocd = last.rfind(std::string("PK\x05\x06", 4));
  last[eocd + 4] = 1;
  last[eocd + 6] = 1;
  for (int i = 0; i < 4; ++i) last[eocd + 16 + size_t(i)] = 0;
  return last;
}

std::string Rar4Volume(const std::vector<std::pair<std::string, std::string>>& whole,
                       const std::string& splitName, const std::string& part) {
  auto block = [&](const std::string& body) {
    std::string b;
    Le(b, Crc(body) & 0xFFFF, 2);
    return b + body;
  };
  std::string out("Rar!\x1a\x07\x00", 7);
  std::string mainHead("\x73", 1);
  Le(mainHead, 0x0101, 2);  // a volume, the first one
  Le(mainHead, 13, 2);
  Le(mainHead, 0, 6);
  out += block(mainHead);
  auto member = [&](const std::string& name, const std::string& data, uint64_t unpacked,
                    uint16_t flags) {
    std::string h("\x74", 1);
    Le(h, 0x8000 | flags, 2);
    Le(h, 32 + name.size(), 2);
    Le(h, data.size(), 4);
    Le(h, unpacked, 4);
    h.push_back(0);
    Le(h, Crc(data), 4);
    Le(h, 0x5A000000, 4);
    h.push_back(20);
    h.push_back(0x30);
    Le(h, name.size(), 2);
    Le(h, 0x20, 4);
    out += block(h + name) + data;
  };
  for (const auto& [name, data] : whole) member(name, data, data.size(), 0);
  member(splitName, part, part.size() * 2, 0x02);  // goes on in the next volume
  std::string end("\x7b", 1);
  Le(end, 0x4001, 2);  // the next volume follows
  Le(end, 7, 2);
  return out + block(end);
}

std::string LhaStored(const std::vector<std::pair<std::string, std::string>>& m) {
  auto crc16 = [](const std::string& d) {
    uint16_t c = 0;
    for (unsigned char b : d) {
      c ^= b;
      for (int i = 0; i < 8; ++i) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
    }
    return c;
  };
  std::string out;
  for (const auto& [name, data] : m) {
    // A level 0 header: its size and checksum, the method, sizes, time, attribute, level, name
    // and the data's CRC-16.
    std::string h = "-lh0-";
    Le(h, data.size(), 4);
    Le(h, data.size(), 4);
    Le(h, 0x5A000000, 4);
    h.push_back(0x20);
    h.push_back(0);
    h.push_back(char(name.size()));
    h += name;
    Le(h, crc16(data), 2);
    uint8_t sum = 0;
    for (unsigned char b : h) sum = uint8_t(sum + b);
    out.push_back(char(h.size()));
    out.push_back(char(sum));
    out += h + data;
  }
  return out + std::string(1, '\0');
}

std::string AlzStored(const std::vector<std::pair<std::string, std::string>>& m) {
  std::string out("ALZ\x01\x0a\x00\x00\x00", 8);
  for (const auto& [name, data] : m) {
    out += std::string("BLZ\x01", 4);
    Le(out, name.size(), 2);
    out.push_back(0x20);        // attributes
    Le(out, 0x5A000000, 4);     // time
    out.push_back(char(0x20));  // two-byte sizes follow
    out.push_back(0);
    out.push_back(0);  // stored
    out.push_back(0);
    Le(out, Crc(data), 4);
    Le(out, data.size(), 2);  // packed
    Le(out, data.size(), 2);  // unpacked
    out += name + data;
  }
  return out + std::string("CLZ\x01\x00\x00\x00\x00CLZ\x02", 12);
}

std::string CabStored(const std::vector<std::pair<std::string, std::string>>& m) {
  // One folder, stored, its files one after the other in one data block.
  std::string files, data;
  for (const auto& [name, bytes] : m) {
    Le(files, bytes.size(), 4);
    Le(files, data.size(), 4);
    Le(files, 0, 2);       // folder 0
    Le(files, 0x5821, 2);  // date
    Le(files, 0, 2);       // time
    Le(files, 0x20, 2);    // attributes
    files += name + '\0';
    data += bytes;
  }
  const size_t dataAt = 36 + 8 + files.size();
  std::string block;
  Le(block, 0, 4);  // no checksum
  Le(block, data.size(), 2);
  Le(block, data.size(), 2);
  block += data;
  std::string out("MSCF", 4);
  Le(out, 0, 4);
  Le(out, dataAt + block.size(), 4);
  Le(out, 0, 4);
  Le(out, 44, 4);  // the files' entries
  Le(out, 0, 4);
  out.push_back(3);
  out.push_back(1);
  Le(out, 1, 2);
  Le(out, m.size(), 2);
  Le(out, 0, 2);
  Le(out, 0x1234, 2);
  Le(out, 0, 2);
  Le(out, dataAt, 4);
  Le(out, 1, 2);
  Le(out, 0, 2);
  return out + files + block;
}

std::string EncryptedOfficeDocument(const std::string& data) {
  OleWriter w;
  w.Stream(u"EncryptionInfo",
           std::string("\x04\x00\x04\x00\x40\x00\x00\x00", 8) + std::string(200, 'i'));
  const int spaces = w.Storage(
      u"\x06"
      u"DataSpaces");
  w.Stream(u"Version", std::string(76, 'v'), spaces);
  // The package's size, then its bytes as only the password reads them.
  std::string package;
  Le(package, data.size(), 8);
  for (char c : data) package.push_back(char(c ^ 0x5A));
  package.resize(package.size() + 4096 - package.size() % 4096, '\0');
  w.Stream(u"EncryptedPackage", package);
  const std::vector<uint8_t> b = w.Build();
  return std::string(b.begin(), b.end());
}

std::string EncryptedBinaryOffice(const std::string& kind, const std::string& data) {
  OleWriter w;
  std::string main;
  if (kind == "doc") {
    Le(main, 0xA5EC, 2);  // wIdent
    Le(main, 0x00C1, 2);  // nFib
    Le(main, 0, 2);
    Le(main, 0x0409, 2);  // lid
    Le(main, 0, 2);
    Le(main, 0x0100 | 0x0200, 2);  // fEncrypted, fWhichTblStm
    main += data;
    main.resize(4096, '\0');
    w.Stream(u"WordDocument", main);
    w.Stream(u"1Table", std::string(52, 'e') + data);
  } else if (kind == "xls") {
    auto record = [&](uint16_t type, const std::string& body) {
      Le(main, type, 2);
      Le(main, body.size(), 2);
      main += body;
    };
    record(0x0809, std::string("\x00\x06\x05\x00", 4) + std::string(12, '\0'));  // BOF
    record(0x002F, std::string("\x01\x00\x01\x00\x01\x00", 6) + std::string(48, 'k'));
    record(0x00E1, std::string(2, '\0'));  // INTERFACEHDR, encrypted from here on
    record(0x0000, data);
    main.resize(4096, '\0');
    w.Stream(u"Workbook", main);
  } else {
    std::string user;
    Le(user, 0, 2);
    Le(user, 0x0FF6, 2);  // CurrentUserAtom
    Le(user, 20, 4);
    Le(user, 20, 4);          // size
    Le(user, 0xF3D1C4DF, 4);  // encrypted
    user += std::string(16, '\0');
    w.Stream(u"Current User", user);
    w.Stream(u"PowerPoint Document", std::string(600, 'p') + data);
    w.Stream(u"EncryptedSummary", std::string(200, 's'));
  }
  const std::vector<uint8_t> b = w.Build();
  return std::string(b.begin(), b.end());
}

std::vector<ContainerFixture> WriteContainerFixtures(const std::string& folder,
                                                     const std::string& inner,
                                                     const std::string& innerName) {
  std::vector<ContainerFixture> out;
  auto put = [&](const std::string& name, const std::string& bytes, bool reached = true) {
    Write(folder + "/" + name, bytes);
    out.push_back({name, reached});
  };
  const std::string b64 = Base64(inner);
  const std::string attachment = "Content-Type: application/octet-stream; name=\"" + innerName +
                                 "\"\r\nContent-Transfer-Encoding: base64\r\n"
                                 "Content-Disposition: attachment; filename=\"" +
                                 innerName + "\"\r\n\r\n" + b64 + "\r\n";
  auto mixed = [&](const std::string& headers, const std::string& b) {
    return headers + "\r\nThis is a multi-part message in MIME format.\r\n--" + b +
           "\r\nContent-Type: text/plain\r\n\r\nsee the attachment\r\n--" + b + "\r\n" +
           attachment + "--" + b + "--\r\n";
  };

  put("split.zip", SplitZip({{innerName, inner}}));
  put("subject-first.eml", mixed("Subject: invoice\r\nFrom: a@example.org\r\nMIME-Version: 1.0\r\n"
                                 "Content-Type: multipart/mixed; boundary=\"b1\"\r\n",
                                 "b1"));
  put("lower-case.eml", mixed("return-path: <a@example.org>\r\n"
                              "content-type: Multipart/Mixed; BOUNDARY=b1\r\n",
                              "b1"));
  put("rfc2231.eml", mixed("Date: Mon, 1 Jan 2024 00:00:00 +0000\r\n"
                           "Content-Type: multipart/mixed (parts follow);\r\n"
                           "\tboundary*0=\"=_next\"; boundary*1*=%5Fpart\r\n",
                           "=_next_part"));
  put("two-types.eml", mixed("Message-ID: <x@example.org>\r\nContent-Type: text/plain\r\n"
                             "Content-Type: multipart/mixed; boundary=fake; boundary=b1;\r\n",
                             "b1"));
  put("uuencode.eml", "Subject: file\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n" +
                          UUEncode(innerName, inner));
  // Several uuencoded files in one body, a harmless one first: in a uuencoded part, and in a
  // plain-text mail after its text.
  put("uuencode-several.eml", "Subject: files\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n" +
                                  UUEncode("readme.txt", "read me") + UUEncode(innerName, inner));
  put("uuencode-in-text.eml",
      "From: a@example.org\r\nSubject: files\r\n\r\nHere they are:\r\n\r\n" +
          UUEncode("readme.txt", "read me") + "\r\n" + UUEncode(innerName, inner) + "\r\nBye\r\n");
  // Mails as mail software and attackers leave them: comments in a header's name and nested ones
  // in its value; two boundaries that both occur, the attachment under the second (as two
  // boundary parameters and as two Content-Type headers); a uuencoded body written with blanks
  // for zero, its trailing blanks stripped on the way and its "end" line cut to the first letter
  // by the end of the file.
  put("name-comment.eml",
      mixed("From: a@example.org\r\nContent-Type (the parts): multipart/mixed; boundary=b1\r\n",
            "b1"));
  put("nested-comments.eml",
      mixed("From: a@example.org\r\nContent-Type (a (nested) one): multipart/mixed (x (y) z);"
            " (p) boundary=(q (r)) \"b1\" (s)\r\n",
            "b1"));
  const std::string twoReadings = "\r\n--b0\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b1\r\n" +
                                  attachment + "--b1--\r\n--b0--\r\n";
  put("two-boundaries.eml",
      "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=b0; boundary=b1\r\n" +
          twoReadings);
  put("two-types-both.eml",
      "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=b0\r\n"
      "Content-Type: multipart/mixed; boundary=b1\r\n" +
          twoReadings);
  {
    std::string uu = UUEncode(innerName, inner);
    for (char& c : uu)
      if (c == '`') c = ' ';
    std::string stripped;
    for (size_t at = 0; at < uu.size();) {
      size_t end = uu.find("\r\n", at);
      std::string line = uu.substr(at, end - at);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      stripped += line + "\r\n";
      at = end + 2;
    }
    stripped.resize(stripped.size() - std::string("nd\r\n").size());  // "end" cut to "e"
    put("uuencode-cut.eml",
        "Subject: file\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n" + stripped);
  }
  {
    // Forty multiparts one inside the other, the attachment at the bottom.
    std::string m = "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=d0\r\n\r\n";
    for (int i = 0; i < 40; ++i)
      m += "--d" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=d" +
           std::to_string(i + 1) + "\r\n\r\n";
    m += "--d40\r\n" + attachment + "--d40--\r\n";
    put("deep.eml", m, false);
  }
  put("embedded.doc", OleEmbeddedObject(innerName, inner));
  put("setup.exe", Program(Zip({{innerName, inner}}) + Zip({{"readme.txt", "read me"}})));
  put("installer.exe",
      Program(Rar4Members({{"readme.txt", "read me"}}, 29) + Zip({{innerName, inner}})));
  put("rar15.rar", Rar4Members({{innerName, inner}}, 15));
  put("rar20.rar", Rar4Members({{innerName, inner}}, 20));
  put("rar26.rar", Rar4Members({{innerName, inner}}, 26));
  put("rar29.rar", Rar4Members({{innerName, inner}}, 29));
  put("rar5.rar", Rar5Stored({{innerName, inner}}));
  put("rar5-links.rar",
      Rar5Stored({{innerName, inner}}, {{"link.com", innerName, 4}, {"copy.com", innerName, 5}}));
  put("rar20-packed.rar", Rar4Members({{innerName, inner}}, 20, true), false);
  put("old.arj", ArjStored({{innerName, inner}}), false);
  // Archives that do not begin their file: after padding, after a shell script, the first of two;
  // a TAR of the old form (no "ustar" mark).
  const std::string zip = Zip({{innerName, inner}}), readme = Zip({{"readme.txt", "read me"}});
  put("padded.zip", std::string(16, '\0') + zip);
  put("stub.zip", "#!/bin/sh\necho unpacking\nexit 0\n" + zip);
  put("two.zip", zip + readme);
  {
    std::string tar = ArchiveBytes("tar", {{innerName, inner}});
    std::fill(tar.begin() + 257, tar.begin() + 265, '\0');
    std::fill(tar.begin() + 148, tar.begin() + 156, ' ');
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += uint8_t(tar[i]);
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    std::copy(field, field + 6, tar.begin() + 148);
    tar[154] = '\0';
    put("old.tar", tar);
  }
  // Programs followed by archives found where they stand: after padding (a ZIP, a RAR archive, a
  // cabinet, a GZIP file, a TAR archive), the second of two ZIPs, a ZIP and then a program.
  const std::string padding = std::string(300, '\xCC');
  put("stored.cab", CabStored({{innerName, inner}}));
  put("sfx-padded.exe", Program(std::string(16, '\0') + zip));
  put("rar-padded.exe", Program(padding + Rar4Members({{innerName, inner}}, 29)));
  put("cab-padded.exe", Program(padding + CabStored({{innerName, inner}})));
  put("gz-padded.exe", Program(padding + ZlibPack(inner, 31)));
  put("tar-padded.exe", Program(padding + ArchiveBytes("tar", {{innerName, inner}})));
  put("two-zips.exe", Program(readme + zip));
  put("zip-and-program.exe", Program(zip + Program("")));
  // Formats recognised and not unpacked here, and segments of split archives.
  const std::vector<std::pair<std::string, std::string>> one{{innerName, inner}};
  put("archive.7z", ArchiveBytes("7z", one), false);
  put("archive.cpio", ArchiveBytes("cpio", one), false);
  put("image.iso", ArchiveBytes("iso", one), false);
  put("archive.lzh", LhaStored(one), false);
  put("archive.alz", AlzStored(one), false);
  put("file.xz", ArchiveBytes("xz", one), false);
  put("file.bz2", ArchiveBytes("bz2", one), false);
  put("file.zst", ArchiveBytes("zst", one), false);
  {
    std::string sevenZip = ArchiveBytes("7z", one);
    sevenZip.resize(sevenZip.size() / 2);
    put("archive.7z.001", sevenZip, false);
  }
  put("spanned.z01", ZipFirstSegment(one), false);
  put("spanned.zip", ZipLastSegment(one), false);
  put("volume.first.rar", Rar4Volume({{"readme.txt", "read me"}}, innerName, inner), false);
  put("encrypted.docx", EncryptedOfficeDocument(inner), false);
  return out;
}

}  // namespace testsupport
