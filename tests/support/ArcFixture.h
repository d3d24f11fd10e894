#pragma once
// Archives written by libarchive and streams packed by zlib, for the container tests.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using ArcMembers = std::vector<std::pair<std::string, std::string>>;

// An archive in memory: format "zip", "tar" (ustar), "tgz", "7z", "cpio" (the new form), "iso"
// (ISO 9660), or a compressed file of one member "xz", "bz2", "zst"; a password makes the ZIP
// members ZipCrypto-encrypted.
std::string ArchiveBytes(const std::string& format, const ArcMembers& members,
                         const char* password = nullptr);

// The members of a ZIP archive file by name, read with the password; a single key beginning with
// "ERROR" when the archive or a member cannot be read.
std::map<std::string, std::string> ZipMembers(const std::string& path, const std::string& password);

// data packed by zlib's deflate: windowBits -15 raw deflate, 31 GZIP (no stored name), 15 zlib.
std::string ZlibPack(const std::string& data, int windowBits, int level = 9);

}  // namespace testsupport
