/*
 * Builds the shortcut front to back in one string: a 0x4C-byte header, then the optional item
 * list, link information, counted strings and environment block, then a zero that ends the file.
 * Header flag bits tell a reader which parts follow. They come from the same emptiness tests that
 * later decide whether a part is written, so each pair of tests must change together.
 */
#include "support/LnkWriter.h"

#include <vector>

namespace testsupport {

namespace {

void Put16(std::string& s, uint32_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
// Overwrites four bytes that must already exist; it fills in sizes and offsets known only after
// later bytes are in place.
void Set32(std::string& s, size_t pos, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[pos + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
// The count is in UTF-16 units and no terminator follows. It has 16 bits, so text must stay below
// 65536 units.
void PutWideString(std::string& s, const std::u16string& text) {
  Put16(s, uint32_t(text.size()));
  for (char16_t c : text) Put16(s, c);
}

std::string IdList(const LnkSpec& spec) {
  std::string list;
  // root: My Computer
  std::string root;
  root.push_back(char(0x1F));
  root.push_back(char(0x50));
  const uint8_t clsid[16] = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                             0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
  root.append(reinterpret_cast<const char*>(clsid), 16);
  // Each item's size counts its own two bytes: 18 bytes of content give 20.
  Put16(list, uint32_t(root.size() + 2));
  list += root;
  std::string drive;
  drive.push_back(char(0x2F));
  drive += spec.idListDrive;
  // Pads the name to a fixed 22 bytes; a longer idListDrive would make the unsigned count wrap.
  drive.append(size_t(22 - spec.idListDrive.size()), '\0');
  Put16(list, uint32_t(drive.size() + 2));
  list += drive;
  size_t start = 0;
  const std::string& names = spec.idListNames;
  // For "dir\a.txt" (9 characters) start goes 0, 4, 10 and the loop ends; "dir" gets type 0x31 and
  // the last name 0x32.
  while (start <= names.size() && !names.empty()) {
    size_t end = names.find('\\', start);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(start, end - start);
    std::string item;
    item.push_back(char(end == names.size() ? 0x32 : 0x31));
    item.push_back(0);
    Put32(item, 0);     // size
    Put32(item, 0);     // date and time
    Put16(item, 0x20);  // attributes
    item += name;       // short name, the same as the long one here
    item.push_back(0);
    // Keeps items at an even length: "ab" gives 12 + 2 + 1 = 15 bytes, padded to 16.
    if (item.size() % 2) item.push_back(0);
    Put16(list, uint32_t(item.size() + 2));
    list += item;
    start = end + 1;
  }
  Put16(list, 0);
  return list;
}

}  // namespace

std::string MakeLnk(const LnkSpec& spec) {
  const bool idList = !spec.idListDrive.empty();
  const bool linkInfo = !spec.localPath.empty() || !spec.netShare.empty();
  uint32_t flags = 0x80;  // IsUnicode
  if (idList) flags |= 0x1;
  if (linkInfo) flags |= 0x2;
  if (!spec.workingDir.empty()) flags |= 0x10;
  if (!spec.arguments.empty()) flags |= 0x20;
  if (!spec.envTarget.empty()) flags |= 0x200;

  std::string s;
  Put32(s, 0x4C);
  const uint8_t clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  s.append(reinterpret_cast<const char*>(clsid), 16);
  Put32(s, flags);
  s.append(0x4C - s.size(), '\0');

  if (idList) {
    const std::string list = IdList(spec);
    Put16(s, uint32_t(list.size()));
    s += list;
  }
  if (linkInfo) {
    std::string info(0x1C, '\0');
    uint32_t infoFlags = 0;
    std::string tail;
    const uint32_t base = 0x1C;
    if (!spec.localPath.empty()) {
      infoFlags |= 1;
      // volume id: size 0x10, drive type 3, serial, label offset 0x10, empty label
      const uint32_t volumeAt = base + uint32_t(tail.size());
      std::string vol;
      Put32(vol, 0x11);
      Put32(vol, 3);
      Put32(vol, 0x1234);
      Put32(vol, 0x10);
      vol.push_back(0);
      tail += vol;
      // Offsets count from the start of the link information, so each adds the 0x1C header to the
      // tail's length before the part is appended.
      Set32(info, 12, volumeAt);
      Set32(info, 16, base + uint32_t(tail.size()));
      tail += spec.localPath;
      tail.push_back(0);
    }
    if (!spec.netShare.empty()) {
      infoFlags |= 2;
      Set32(info, 20, base + uint32_t(tail.size()));
      std::string net;
      Put32(net, 0);  // size, set below
      Put32(net, 0);
      Put32(net, 0x14);  // net name offset
      Put32(net, 0);
      Put32(net, 0);
      net += spec.netShare;
      net.push_back(0);
      Set32(net, 0, uint32_t(net.size()));
      tail += net;
    }
    // The suffix is written even when empty, as a lone zero byte.
    Set32(info, 24, base + uint32_t(tail.size()));
    tail += spec.suffix;
    tail.push_back(0);
    info += tail;
    Set32(info, 0, uint32_t(info.size()));
    Set32(info, 4, 0x1C);
    Set32(info, 8, infoFlags);
    s += info;
  }
  if (!spec.workingDir.empty()) PutWideString(s, spec.workingDir);
  if (!spec.arguments.empty()) PutWideString(s, spec.arguments);
  if (!spec.envTarget.empty()) {
    std::string block;
    // 0x314 is 788: 8 bytes of size and signature, 260 of ANSI and 520 of UTF-16.
    Put32(block, 0x314);
    Put32(block, 0xA0000001);
    std::string ansi = spec.envTarget;
    ansi.resize(260, '\0');
    block += ansi;
    std::string wide;
    // The cast stops a byte above 0x7F from being sign-extended into the high half.
    for (char c : spec.envTarget) Put16(wide, uint8_t(c));
    wide.resize(520, '\0');
    block += wide;
    s += block;
  }
  Put32(s, 0);  // terminal block
  return s;
}

}  // namespace testsupport
