#pragma once
// Containers in the variants real disks hold (a split ZIP of one segment, mails as clients and
// attackers write them, several uuencoded files in a body, an OLE embedded object, an installer
// with two appended archives, RAR archives of each version, RAR 5 links, ARJ, a mail nested past
// the parser's depth; archives that do not begin their file, programs followed by archives
// after padding or by two containers, a TAR of the old form; 7z, cpio, ISO 9660, LHA, ALZ, xz,
// bzip2 and zstd files, segments of split ZIP and 7z archives, a RAR volume, an encrypted Office
// document), each carrying one inner file, written into a folder for the kernel's tests and the
// program's scan. Also the writers behind them (RAR 5, ARJ, LHA, ALZ, stored cabinets, split
// ZIPs, RAR volumes).

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ContainerFixture {
  std::string file;  // its name in the folder
  // true: the inner file must be reached; false: the container must be said to be not fully
  // checked (no reader here reads what holds the inner file).
  bool reached = true;
};

// Writes every fixture into folder, each holding `inner` under the name `innerName`.
std::vector<ContainerFixture> WriteContainerFixtures(const std::string& folder,
                                                     const std::string& inner,
                                                     const std::string& innerName = "eicar.com");

// A RAR 4 archive whose members are stored (method 0x30) with the given unpack version, or
// carry `packed` as their data with method 0x33 (bytes no reader must take as the member).
std::string Rar4Members(const std::vector<std::pair<std::string, std::string>>& members,
                        int unpackVersion, bool packed = false);
// A RAR 5 archive with stored members.
std::string Rar5Stored(const std::vector<std::pair<std::string, std::string>>& members);
// A RAR 5 member that stands for a member stored before it: a hard link (redirection 4) or a copy
// (5), written as RAR writes them (no data, the target's size and, in the header's extra area,
// its name).
struct Rar5Link {
  std::string name, target;
  int redirection = 4;
};
// The stored members, then the links.
std::string Rar5Stored(const std::vector<std::pair<std::string, std::string>>& members,
                       const std::vector<Rar5Link>& links);
// Base64 of the bytes, in one line.
std::string Base64(const std::string& bytes);
// The classic uuencoding of a file (45 bytes a line, a back-quote for zero, CR LF line ends unless
// eol says otherwise): "begin 644 <name>", its lines, "`" and "end".
std::string UUEncode(const std::string& name, const std::string& data,
                     const std::string& eol = "\r\n");
// A compound file holding an embedded object (an Ole10Native stream in ObjectPool\_1234567890)
// that wraps the file.
std::string OleEmbeddedObject(const std::string& name, const std::string& data);
// An ARJ archive with stored members (method 0).
std::string ArjStored(const std::vector<std::pair<std::string, std::string>>& members);
// A ZIP written as a split archive of one segment: the spanning mark PK 7 8 first, every offset
// counted from it.
std::string SplitZip(const std::vector<std::pair<std::string, std::string>>& members);

// A program (one code section) followed by the bytes given.
std::string ProgramWith(const std::string& overlay);
// The segments of a ZIP split in two: the first (the spanning mark and the members' data, no
// directory) and the last (the directory and the end record, which name the first segment).
std::string ZipFirstSegment(const std::vector<std::pair<std::string, std::string>>& members);
std::string ZipLastSegment(const std::vector<std::pair<std::string, std::string>>& members);
// The first volume of a multi-volume RAR 4 archive: the whole members, then the first part of a
// member that goes on in the next volume.
std::string Rar4Volume(const std::vector<std::pair<std::string, std::string>>& whole,
                       const std::string& splitName, const std::string& part);
// Stored archives of formats no reader here unpacks: LHA (level 0 headers, "-lh0-"), ALZ.
std::string LhaStored(const std::vector<std::pair<std::string, std::string>>& members);
std::string AlzStored(const std::vector<std::pair<std::string, std::string>>& members);
// A cabinet of one stored folder (no compression).
std::string CabStored(const std::vector<std::pair<std::string, std::string>>& members);
// An encrypted Office document: a compound file holding EncryptionInfo, the DataSpaces storage
// and the EncryptedPackage stream (the document's bytes, scrambled as no reader here undoes).
std::string EncryptedOfficeDocument(const std::string& data);
// A binary Office document ("doc", "xls" or "ppt") encrypted in its own streams, as the Office
// versions before 2007 write one with a password: the Word file information block with its
// encrypted flag, a workbook whose BOF record is followed by FILEPASS, a presentation whose
// current-user record holds the encrypted token. Its streams' other bytes are data.
std::string EncryptedBinaryOffice(const std::string& kind, const std::string& data);

}  // namespace testsupport
