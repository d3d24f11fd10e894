// The UNPACKED copies of `Unpack_Archives=Y` over an archive whose members all have one name (by
// default 100,000 of them, and a tenth as many): the whole program (`qvt RUN=Y`) from a copy of
// the program folder, the scan with the copies beside the same scan without them, in the same
// run. Prints the seconds of each, the copies made and the milliseconds each copy adds; that
// figure stays level as the archive grows (each copy takes its number in one step; it grew with
// the copies made when every earlier number was tried again).
//
// usage: bench_unpacked [members, default 100000] [--qvt PATH]

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchProcess.h"

namespace fs = std::filesystem;

namespace {

// A stored ZIP of ACount members named "same.txt", each a few bytes of its own.
bool WriteArchive(const fs::path& AFile, int ACount) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=store");
  if (archive_write_open_filename(a, AFile.c_str()) != ARCHIVE_OK) return false;
  bool ok = true;
  for (int i = 0; ok && i < ACount; ++i) {
    const std::string data = "member " + std::to_string(i) + "\n";
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "same.txt");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, la_int64_t(data.size()));
    ok = archive_write_header(a, e) == ARCHIVE_OK &&
         archive_write_data(a, data.data(), data.size()) == la_ssize_t(data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return ok;
}

// A fresh copy of the program folder (the copies go beside the program).
fs::path CopyProgram(const fs::path& AQvt, const fs::path& AWork) {
  const fs::path prog = AWork / "prog";
  fs::remove_all(prog);
  fs::create_directories(prog);
  fs::copy_file(AQvt, prog / "qvt");
  const fs::path windows = AQvt.parent_path() / "qvt-windows";
  if (fs::exists(windows)) fs::copy_file(windows, prog / "qvt-windows");
  fs::copy(AQvt.parent_path() / "BASE", prog / "BASE", fs::copy_options::recursive);
  return prog;
}

size_t CountCopies(const fs::path& AFolder) {
  size_t n = 0;
  std::error_code ec;
  if (!fs::is_directory(AFolder, ec)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(AFolder, ec))
    n += e.is_regular_file() && e.path().filename() == "same.txt";
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 100000;
  std::string qvt = (bench::BuildDir() / "qvt").string();
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--qvt" && i + 1 < argc)
      qvt = argv[++i];
    else
      count = std::atoi(argv[i]);
  }
  if (!fs::exists(qvt) || count < 10) {
    std::fprintf(stderr, "bench_unpacked: no program at %s (--qvt PATH), or too few members\n",
                 qvt.c_str());
    return 2;
  }
  char tmpl[] = "/tmp/qvt-benchunpacked-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const fs::path work = tmpl;
  bool right = true;
  for (const int n : {count / 10, count}) {
    const fs::path zip = work / ("same" + std::to_string(n) + ".zip");
    if (!WriteArchive(zip, n)) {
      std::fprintf(stderr, "bench_unpacked: the archive could not be written\n");
      return 2;
    }
    const std::vector<std::string> args{"RUN=Y", "ScanProcess=N", "ScanAllFiles=Y",
                                        "MaxArcSize=100000", zip.string()};
    auto run = [&](bool copies) {
      const fs::path prog = CopyProgram(qvt, work);
      std::vector<std::string> argv{(prog / "qvt").string()};
      argv.insert(argv.end(), args.begin(), args.end());
      if (copies) argv.push_back("Unpack_Archives=Y");
      const bench::Usage u = bench::RunProcess(argv);
      const size_t made = CountCopies(prog / "UNPACKED");
      return std::make_pair(u, made);
    };
    const auto [scan, none] = run(false);
    const auto [copied, made] = run(true);
    right = right && scan.status == 0 && copied.status == 0 && none == 0 && made == size_t(n);
    std::printf(
        "%d members of one name: scan %.2f s, with the copies %.2f s (%zu made), %.3f ms "
        "a copy\n",
        n, scan.wall, copied.wall, made,
        made ? (copied.wall - scan.wall) * 1000.0 / double(made) : 0.0);
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  if (!right) std::printf("WRONG RESULT: a run failed or did not make one copy a member\n");
  return right ? 0 : 1;
}
