/*
 * Builds archives and packed streams in memory and reads ZIP files back into a map. ArchiveBytes
 * picks the libarchive writer from the format name, writes the members in the given order into a
 * preallocated buffer and cuts it to the length used. ZlibPack does the same with a single deflate
 * call. ZipMembers goes the other way, from a file on disk, and reports a failure through a key of
 * the map, not by an exception.
 */
#include "support/ArcFixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

namespace testsupport {

std::string ArchiveBytes(const std::string& format, const ArcMembers& members,
                         const char* password) {
  // (A disc image holds its volume descriptors and tables first: about 350 KB.)
  size_t total = format == "iso" ? 1 << 20 : 1 << 16;
  // The memory writer cannot enlarge its buffer, so the size is estimated beforehand. One tar
  // member "a" of 100 bytes gives 65536 + 1 + 200 + 1024 = 66761.
  for (const auto& m : members) total += m.first.size() + m.second.size() * 2 + 1024;
  std::string buf(total, '\0');
  size_t used = 0;
  struct archive* a = archive_write_new();
  if (format == "zip") archive_write_set_format_zip(a);
  if (password) {
    archive_write_set_options(a, "zip:encryption=zipcrypt");
    archive_write_set_passphrase(a, password);
  }
  if (format == "tar" || format == "tgz") archive_write_set_format_ustar(a);
  if (format == "tgz") archive_write_add_filter_gzip(a);
  if (format == "7z") archive_write_set_format_7zip(a);
  if (format == "cpio") archive_write_set_format_cpio_newc(a);
  if (format == "iso") archive_write_set_format_iso9660(a);
  // A compressed file: the one member's bytes through the filter.
  if (format == "xz" || format == "bz2" || format == "zst") archive_write_set_format_raw(a);
  if (format == "xz") archive_write_add_filter_xz(a);
  if (format == "bz2") archive_write_add_filter_bzip2(a);
  if (format == "zst") archive_write_add_filter_zstd(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& [name, data] : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, la_int64_t(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing flushes the filters and writes the end of the archive, so used is final only after
  // this call.
  archive_write_close(a);
  archive_write_free(a);
  buf.resize(used);
  return buf;
}

std::string ZlibPack(const std::string& data, int windowBits, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst case for these settings, which lets one call with Z_FINISH take
  // the whole input without a loop.
  std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::map<std::string, std::string> ZipMembers(const std::string& path,
                                              const std::string& password) {
  std::map<std::string, std::string> out;
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (!password.empty()) archive_read_add_passphrase(a, password.c_str());
  if (archive_read_open_filename(a, path.c_str(), 10240) != ARCHIVE_OK) {
    archive_read_free(a);
    return {{"ERROR open", ""}};
  }
  struct archive_entry* e;
  int r;
  while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    std::string body;
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) body.append(buf, size_t(n));
    // A read error makes r fatal, so the check after the loop drops the members already read.
    if (n < 0) {
      r = ARCHIVE_FATAL;
      break;
    }
    // Of two members with the same name the later one stays.
    out[archive_entry_pathname(e)] = body;
  }
  archive_read_free(a);
  if (r != ARCHIVE_EOF) return {{"ERROR member", ""}};
  return out;
}

}  // namespace testsupport
