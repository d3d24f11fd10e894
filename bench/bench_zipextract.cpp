// A script's ZIP_ExtractArchive of a small archive with one large member (by default 1 GiB of
// one byte, so the archive is about 1 MB): the whole program (`qvt SCRIPT=`) in a fresh process,
// its wall time and peak resident memory, beside bsdtar extracting the same archive in the same
// run. Prints both and the ratios; the program's peak stays that of its start, whatever the
// member's size.
//
// usage: bench_zipextract [member MiB, default 1024] [--qvt PATH]
// bsdtar comes from Debian's libarchive-tools; without it only our figures are printed.

#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchProcess.h"

namespace fs = std::filesystem;

namespace {

struct Run {
  double seconds = -1;
  double peakMiB = 0;
  int status = -1;
};

// Runs a program (its output to /dev/null); the wall time and the peak resident memory.
Run RunMeasured(const std::vector<std::string>& argv) {
  const bench::Usage u = bench::RunProcess(argv);
  return {u.wall, u.peakMiB, u.status};
}

// A deflated ZIP with a small member and one of AMiB mebibytes of one byte, written as a stream.
bool WriteArchive(const fs::path& AFile, uint64_t AMiB) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (archive_write_open_filename(a, AFile.c_str()) != ARCHIVE_OK) return false;
  auto member = [&](const char* name, uint64_t size, char fill) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, la_int64_t(size));
    bool ok = archive_write_header(a, e) == ARCHIVE_OK;
    const std::string block(1 << 20, fill);
    for (uint64_t left = size; ok && left > 0;) {
      const size_t n = size_t(std::min<uint64_t>(left, block.size()));
      ok = archive_write_data(a, block.data(), n) == la_ssize_t(n);
      left -= n;
    }
    archive_entry_free(e);
    return ok;
  };
  const bool ok = member("readme.txt", 100, 'r') && member("big.bin", AMiB << 20, 'z');
  archive_write_close(a);
  archive_write_free(a);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = 1024;
  std::string qvt = (bench::BuildDir() / "qvt").string();
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--qvt" && i + 1 < argc)
      qvt = argv[++i];
    else
      mib = std::strtoull(argv[i], nullptr, 10);
  }
  if (!fs::exists(qvt)) {
    std::fprintf(stderr, "bench_zipextract: no program at %s (--qvt PATH)\n", qvt.c_str());
    return 2;
  }
  char tmpl[] = "/tmp/qvt-benchzip-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const fs::path work = tmpl;
  const fs::path zip = work / "big.zip";
  if (!WriteArchive(zip, mib)) {
    std::fprintf(stderr, "bench_zipextract: the archive could not be written\n");
    return 2;
  }
  const fs::path script = work / "extract.pas";
  std::ofstream(script) << "begin AddToLog('result=' + IntToStr(ZIP_ExtractArchive('"
                        << zip.string() << "', '" << (work / "ours").string()
                        << "', '*'))); end.\n";
  const Run ours =
      RunMeasured({qvt, "SCRIPT=" + script.string(), "SpoolLog=" + (work / "spool.log").string()});
  std::string spool;
  {
    std::ifstream in(work / "spool.log");
    spool.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  const uintmax_t got = fs::file_size(work / "ours" / "big.bin", ec);
  const bool right = spool.find("result=0") != std::string::npos && got == (mib << 20);
  std::printf("archive %.1f MB, member %llu MiB\n", double(fs::file_size(zip)) / 1e6,
              static_cast<unsigned long long>(mib));
  std::printf("qvt ZIP_ExtractArchive: %.2f s, peak %.1f MiB%s\n", ours.seconds, ours.peakMiB,
              right ? "" : "  (WRONG RESULT)");
  if (std::system("command -v bsdtar >/dev/null 2>&1") == 0) {
    fs::create_directories(work / "bsdtar");
    const Run ref = RunMeasured({"bsdtar", "-xf", zip.string(), "-C", (work / "bsdtar").string()});
    std::printf("bsdtar -x:              %.2f s, peak %.1f MiB\n", ref.seconds, ref.peakMiB);
    if (ref.seconds > 0 && ref.peakMiB > 0)
      std::printf("time ratio %.2f, peak memory ratio %.2f\n", ours.seconds / ref.seconds,
                  ours.peakMiB / ref.peakMiB);
  }
  fs::remove_all(work, ec);
  return right ? 0 : 1;
}
