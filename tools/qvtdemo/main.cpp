// qvtdemo: writes the demo folder that the README's first command scans: the standard anti-virus
// test file, a ZIP archive holding a ZIP archive that holds it, a mail that carries it as an
// attachment, and clean files (texts, a web page, a ZIP of texts). The test file is assembled at
// run time (qvtdb's AntivirusTestFile), so no source holds it.
//
// usage: qvtdemo <folder>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/zHash.h"
#include "investigation/zSysCheck.h"
#include "tools/qvtdb/Samples.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The attachment's base64 form in lines of 76 characters, as mail programs write it.
std::string Base64Lines(const Bytes& data) {
  const std::string s = EncodeBase64(std::string(data.begin(), data.end()));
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
      "Content-Type: application/octet-stream; name=\"" +
      attachmentName +
      "\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"" +
      attachmentName +
      "\"\r\n"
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
      "<html><head><title>Clean page</title></head><body><p>Nothing to see "
      "here.</p></body></html>\r\n");
  bool ok = true;
  ok &= Write(root / "readme.txt", readme);
  ok &= Write(root / "eicar.com", eicar);
  ok &= Write(root / "archives" / "nested.zip",
              MakeZipArchive({{"inner/inner.zip", MakeZipArchive({{"eicar.com", eicar}})},
                              {"readme.txt", readme}}));
  ok &= Write(root / "archives" / "clean.zip",
              MakeZipArchive({{"notes.txt", readme}, {"page.htm", page}}));
  ok &= Write(root / "mail" / "invoice.eml", MakeMail("invoice.com", eicar));
  ok &= Write(root / "mail" / "hello.eml",
              Text("From: a@example.com\r\nTo: b@example.com\r\nSubject: Hello\r\n\r\nJust saying "
                   "hello.\r\n"));
  ok &= Write(root / "web" / "index.htm", page);
  ok &= Write(root / "docs" / "letter.txt", Text("Dear reader,\r\nthis letter is clean.\r\n"));
  if (!ok) {
    std::cerr << "qvtdemo: cannot write into " << root << "\n";
    return 1;
  }
  return 0;
}
