// qvtdemo: writes the demo folder that the README's first command scans: the standard anti-virus
// test file, a ZIP archive holding a ZIP archive that holds it, a mail that carries it as an
// attachment, and clean files (texts, a web page, a ZIP of texts). The test file is assembled at
// run time (qvtdb's AntivirusTestFile), so no source holds it.
//
// usage: qvtdemo <folder>

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/qvtdb/Samples.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A ZIP archive of stored members (no compression), as every reader understands it.
Bytes MakeZip(const std::vector<std::pair<std::string, Bytes>>& members) {
  Bytes out, central;
  for (const auto& [name, data] : members) {
    uint32_t crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
    uint32_t offset = uint32_t(out.size());
    Put32(out, 0x04034b50);
    Put16(out, 10);          // version needed
    Put16(out, 0);           // flags
    Put16(out, 0);           // stored
    Put16(out, 0x6000);      // time 12:00
    Put16(out, 0x5B8F);      // date 2025-12-15
    Put32(out, crc);
    Put32(out, uint32_t(data.size()));
    Put32(out, uint32_t(data.size()));
    Put16(out, uint32_t(name.size()));
    Put16(out, 0);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());

    Put32(central, 0x02014b50);
    Put16(central, 20);
    Put16(central, 10);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0x6000);
    Put16(central, 0x5B8F);
    Put32(central, crc);
    Put32(central, uint32_t(data.size()));
    Put32(central, uint32_t(data.size()));
    Put16(central, uint32_t(name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset);
    central.insert(central.end(), name.begin(), name.end());
  }
  uint32_t centralOffset = uint32_t(out.size());
  out.insert(out.end(), central.begin(), central.end());
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, uint32_t(members.size()));
  Put16(out, uint32_t(members.size()));
  Put32(out, uint32_t(central.size()));
  Put32(out, centralOffset);
  Put16(out, 0);
  return out;
}

std::string Base64Lines(const Bytes& data) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < data.size()) v |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < data.size()) v |= data[i + 2];
    s += k[(v >> 18) & 63];
    s += k[(v >> 12) & 63];
    s += i + 1 < data.size() ? k[(v >> 6) & 63] : '=';
    s += i + 2 < data.size() ? k[v & 63] : '=';
  }
  std::string lines;
  for (size_t i = 0; i < s.size(); i += 76) lines += s.substr(i, 76) + "\r\n";
  return lines;
}

Bytes MakeMail(const std::string& attachmentName, const Bytes& attachment) {
  std::string m =
      "From: Billing <billing@example.com>\r\n"
      "To: Customer <customer@example.com>\r\n"
      "Subject: Your invoice\r\n"
      "Date: Mon, 15 Dec 2025 12:00:00 +0000\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"qvt-demo-boundary\"\r\n"
      "\r\n"
      "This is a multi-part message in MIME format.\r\n"
      "\r\n"
      "--qvt-demo-boundary\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n"
      "Content-Transfer-Encoding: 7bit\r\n"
      "\r\n"
      "Please find the invoice attached.\r\n"
      "\r\n"
      "--qvt-demo-boundary\r\n"
      "Content-Type: application/octet-stream; name=\"" + attachmentName + "\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"" + attachmentName + "\"\r\n"
      "\r\n" +
      Base64Lines(attachment) +
      "\r\n"
      "--qvt-demo-boundary--\r\n";
  return Text(m);
}

bool Write(const fs::path& p, const Bytes& data) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return bool(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qvtdemo <folder>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const TBytes test = qvtdb::AntivirusTestFile();
  const Bytes eicar(test.begin(), test.end());
  const Bytes readme = Text(
      "This folder is made by the build for the demonstration scan.\r\n"
      "eicar.com is the standard anti-virus test file; archives/nested.zip holds it inside a\r\n"
      "second ZIP archive; mail/invoice.eml carries it as an attachment. The rest is clean.\r\n");
  const Bytes page = Text(
      "<html><head><title>Clean page</title></head><body><p>Nothing to see here.</p></body></html>\r\n");
  bool ok = true;
  ok &= Write(root / "readme.txt", readme);
  ok &= Write(root / "eicar.com", eicar);
  ok &= Write(root / "archives" / "nested.zip",
              MakeZip({{"inner/inner.zip", MakeZip({{"eicar.com", eicar}})}, {"readme.txt", readme}}));
  ok &= Write(root / "archives" / "clean.zip", MakeZip({{"notes.txt", readme}, {"page.htm", page}}));
  ok &= Write(root / "mail" / "invoice.eml", MakeMail("invoice.com", eicar));
  ok &= Write(root / "mail" / "hello.eml",
              Text("From: a@example.com\r\nTo: b@example.com\r\nSubject: Hello\r\n\r\nJust saying hello.\r\n"));
  ok &= Write(root / "web" / "index.htm", page);
  ok &= Write(root / "docs" / "letter.txt", Text("Dear reader,\r\nthis letter is clean.\r\n"));
  if (!ok) {
    std::cerr << "qvtdemo: cannot write into " << root << "\n";
    return 1;
  }
  return 0;
}
