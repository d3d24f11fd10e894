// The whole program scanning a generated tree, beside the peers that read the same files in the
// same run: md5sum (every byte), a walk that opens each file and reads its first 4 KB (the floor
// of any scan), and clamscan with a one-signature database. The tree is shaped like a real one
// (scale 1: 42,000 files, 1.6 GiB, 23,000 GZIP files, 300 ZIP archives, three copies of the
// standard anti-virus test file among them); its plain files alone form the tree without
// archives. Two further trees hold 20,000 and 40,000 copies of the test file (detections), and a
// folder of programs (scale 1: 80 files, about 340 MiB) the data that follows a program's
// sections: installers' packed data, self-extractors' archives, archives after padding.
//
// Prints, for each measure, the program's figure, the peers' and the ratio with its goal:
//   tree scan                       qvt / md5sum                 at most 0.5 (also whole process)
//   empty folder, whole process     qvt / clamscan, paired       at most 1.0 (CPU seconds;
//                                                                checked), and no failed system
//                                                                call by design (checked)
//   tree without archives           qvt / floor                  at most 3
//   clean files, cost per file      microseconds and system calls per file (calls: at most 8)
//   programs with overlays          qvt / md5sum of the same files   at most 0.5 (not checked)
//   40,000 detections               qvt / clamscan               below 1, 40,000 / 20,000 at most
//                                                                2.1, peak memory at most 11.5 MiB
//                                                                above the empty folder's run
//                                                                (checked)
// The benchmark exits 1 when a checked goal is missed.
// The program's times are its scan alone, the wall time of a run less that of a run over an empty
// folder (start-up, databases, the later stages), except where "whole process" is said.
//
// usage: bench_scanrun [--scale S] [--qvt PATH] [--keep DIR] [--no-clamscan] [--detections-only]
//                      [--empty-only]
//   --scale  size of the tree (default 1; 0.1 for a quick look)
//   --detections-only  only the runs over the empty folder and the two trees of detections (their
//            times and peak memory, and the check of the memory figure)
//   --empty-only  only the runs over the empty folder beside clamscan's, and the failed calls
//   --qvt    the program to measure (default: the build's qvt; its BASE/ must lie beside it)
//   --keep   generate the trees into DIR and leave them there (bench/scanlog_diff.sh compares
//            the logs of two programs over them); an existing tree there is used as it is
// Needs the build's qvt, BASE/ and samples/ (the full build with -DQVT_BUILD_BENCH=ON); clamscan
// (Debian's clamav) and strace are used when present.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "support/PeWriter.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

using bench::BuildDir;

// A fast generator: the tree's bytes need to differ, not to be good random numbers.
struct Rng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  uint32_t Below(uint32_t n) { return uint32_t(Next() % n); }
};

void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

Bytes Deflate(const Bytes& in, int windowBits) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, uLong(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

Bytes Gzip(const Bytes& in) { return Deflate(in, 31); }

// A ZIP archive whose members are deflated.
Bytes Zip(const std::vector<std::pair<std::string, Bytes>>& members) {
  Bytes out, dir;
  for (const auto& [name, data] : members) {
    const uint32_t crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
    const Bytes packed = Deflate(data, -15);
    const uint32_t off = uint32_t(out.size());
    for (Bytes* b : {&out, &dir}) {
      const bool central = b == &dir;
      Put32(*b, central ? 0x02014b50 : 0x04034b50);
      if (central) Put16(*b, 20);
      Put16(*b, 20);
      Put16(*b, 0);
      Put16(*b, 8);
      Put16(*b, 0x6000);
      Put16(*b, 0x5B8F);
      Put32(*b, crc);
      Put32(*b, uint32_t(packed.size()));
      Put32(*b, uint32_t(data.size()));
      Put16(*b, uint32_t(name.size()));
      Put16(*b, 0);
      if (central) {
        Put16(*b, 0);
        Put16(*b, 0);
        Put16(*b, 0);
        Put32(*b, 0);
        Put32(*b, off);
      }
      b->insert(b->end(), name.begin(), name.end());
      if (!central) b->insert(b->end(), packed.begin(), packed.end());
    }
  }
  const uint32_t dirOff = uint32_t(out.size());
  out.insert(out.end(), dir.begin(), dir.end());
  Put32(out, 0x06054b50);
  Put32(out, 0);
  Put16(out, uint32_t(members.size()));
  Put16(out, uint32_t(members.size()));
  Put32(out, uint32_t(dir.size()));
  Put32(out, dirOff);
  Put16(out, 0);
  return out;
}

Bytes RandomBytes(Rng& rng, size_t n, bool mz) {
  Bytes b(n);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t v = rng.Next();
    std::memcpy(&b[i], &v, 8);
  }
  for (; i < n; ++i) b[i] = uint8_t(rng.Next());
  if (mz && n >= 2) b[0] = 'M', b[1] = 'Z';
  return b;
}

// Text like a manual page (what most GZIP files of a system hold).
Bytes ManPage(Rng& rng, size_t n) {
  static const char* const words[] = {
      "the ", "file ", "option ", "\\fBscan\\fR ", "folder ", "value ", "returns ", "of ",
      "a ",   "is ",   "when ",   "\n.PP\n",       "\n.TP\n", "\\-r ",  "list "};
  Bytes b;
  const std::string head = ".TH QVT 1 \"2024\" \"qvt\"\n.SH NAME\n";
  b.insert(b.end(), head.begin(), head.end());
  while (b.size() < n) {
    const char* w = words[rng.Below(15)];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

void Write(const fs::path& p, const Bytes& d) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

struct TreeFacts {
  int plainFiles = 0, gzFiles = 0, zipFiles = 0, eicars = 0;
  uint64_t bytes = 0;
};

// The tree: plain/ (the tree without archives) and arch/.
TreeFacts MakeTree(const fs::path& tree, double scale, const Bytes& eicar) {
  TreeFacts t;
  Rng rng{0x9E3779B97F4A7C15ull};
  const int gz = std::max(1, int(23000 * scale)), zips = std::max(1, int(300 * scale));
  const int small = std::max(1, int(18000 * scale)), large = std::max(1, int(770 * scale));
  auto dirOf = [&](const char* top, int i) {
    return tree / top / ("d" + std::to_string(i / 500)) / ("s" + std::to_string((i / 50) % 10));
  };
  int n = 0;
  for (int i = 0; i < small; ++i, ++n) {
    const bool exe = i % 3 == 0;
    const Bytes b = RandomBytes(rng, 1000 + rng.Below(30000), exe);
    Write(dirOf("plain", n) / ("f" + std::to_string(i) + (exe ? ".exe" : ".dat")), b);
    t.bytes += b.size();
  }
  for (int i = 0; i < large; ++i, ++n) {
    const Bytes b = RandomBytes(rng, 200000 + rng.Below(2600000), i % 4 == 0);
    Write(dirOf("plain", n) / ("big" + std::to_string(i) + (i % 4 == 0 ? ".exe" : ".bin")), b);
    t.bytes += b.size();
  }
  for (int k = 0; k < 3; ++k, ++n) {
    Write(dirOf("plain", n) / ("eicar" + std::to_string(k) + ".com"), eicar);
    t.bytes += eicar.size();
  }
  t.plainFiles = n;
  // GZIP files from a pool of different pages, each page written as several files.
  std::vector<Bytes> pool;
  for (int i = 0; i < std::min(gz, 1500); ++i)
    pool.push_back(Gzip(ManPage(rng, 2000 + rng.Below(30000))));
  for (int i = 0; i < gz; ++i) {
    const Bytes& b = pool[size_t(i) % pool.size()];
    Write(dirOf("arch", i) / ("page" + std::to_string(i) + ".1.gz"), b);
    t.bytes += b.size();
  }
  t.gzFiles = gz;
  for (int i = 0; i < zips; ++i) {
    std::vector<std::pair<std::string, Bytes>> m;
    for (int k = 0; k < 8; ++k) {
      const bool text = k % 2 == 0;
      m.push_back({"part" + std::to_string(k) + (text ? ".txt" : ".exe"),
                   text ? ManPage(rng, 4000 + rng.Below(40000))
                        : RandomBytes(rng, 3000 + rng.Below(40000), true)});
    }
    if (i % 100 == 7) m.push_back({"eicar.com", eicar});
    if (i % 10 == 3) m.push_back({"inner.zip", Zip({{"deep.exe", RandomBytes(rng, 20000, true)}})});
    const Bytes b = Zip(m);
    Write(dirOf("arch", gz + i) / ("pack" + std::to_string(i) + ".zip"), b);
    t.bytes += b.size();
  }
  t.zipFiles = zips;
  t.eicars = 3 + (zips + 92) / 100;
  return t;
}

// Programs as a disk of installed software holds them (scale 1: 80 files, about 340 MiB): small
// programs whose sections end the file, installers whose packed data follows their sections (8 to
// 40 MiB of it), self-extractors whose ZIP archive follows their sections, and installers whose
// ZIP archive stands after padding, with packed data behind it. What follows a program's sections
// is searched for archives wherever they start: every byte of it is read.
TreeFacts MakePrograms(const fs::path& dir, double scale) {
  TreeFacts t;
  Rng rng{0xC2B2AE3D27D4EB4Full};
  auto program = [&](size_t code, Bytes overlay) {
    testsupport::PeWriter pe;
    pe.sections.push_back({".text", RandomBytes(rng, code, false)});
    pe.sections.push_back({".data", Bytes(0x400, 0), 0xC0000040});
    pe.overlay = std::move(overlay);
    return pe.Build();
  };
  auto write = [&](const std::string& name, const Bytes& b) {
    Write(dir / name, b);
    t.bytes += b.size();
    ++t.plainFiles;
  };
  const int small = std::max(1, int(60 * scale)), packed = std::max(1, int(12 * scale)),
            sfx = std::max(1, int(4 * scale));
  for (int i = 0; i < small; ++i)
    write("prog" + std::to_string(i) + ".exe", program((20 + rng.Below(380)) * 1024, {}));
  for (int i = 0; i < packed; ++i) {
    const std::string mark = "NullsoftInst";
    Bytes overlay(mark.begin(), mark.end());
    const Bytes data = RandomBytes(rng, (8 + rng.Below(33)) << 20, false);
    overlay.insert(overlay.end(), data.begin(), data.end());
    write("setup" + std::to_string(i) + ".exe", program(100 * 1024, overlay));
  }
  for (int i = 0; i < sfx; ++i) {
    std::vector<std::pair<std::string, Bytes>> members;
    for (int k = 0; k < 20; ++k)
      members.push_back({"file" + std::to_string(k) + ".bin", RandomBytes(rng, 256 * 1024, false)});
    write("sfx" + std::to_string(i) + ".exe", program(100 * 1024, Zip(members)));
    ++t.zipFiles;
    Bytes overlay(4096, 0);
    members.resize(10);
    const Bytes zip = Zip(members), tail = RandomBytes(rng, 4 << 20, false);
    overlay.insert(overlay.end(), zip.begin(), zip.end());
    overlay.insert(overlay.end(), tail.begin(), tail.end());
    write("inst" + std::to_string(i) + ".exe", program(100 * 1024, overlay));
    ++t.zipFiles;
  }
  return t;
}

void MakeDetections(const fs::path& dir, int count, const Bytes& eicar) {
  for (int i = 0; i < count; ++i)
    Write(dir / ("d" + std::to_string(i / 100)) / ("v" + std::to_string(i) + ".com"), eicar);
}

// Runs a program (no shell); the wall time, and its exit status in status.
// Wall seconds of a whole process; its exit status in status and, when asked, its peak resident
// memory in MiB.
double Timed(const std::vector<std::string>& argv, int& status, bool quiet = true,
             double* peakMiB = nullptr) {
  const bench::Usage u =
      bench::RunProcess(argv, quiet ? bench::Output::Discard : bench::Output::Keep);
  status = u.status;
  if (peakMiB) *peakMiB = u.peakMiB;
  return u.wall;
}

// The floor of any scan: every regular file opened, its first 4 KB read, closed; folders walked
// relative to their handle. Counts the system calls it makes.
struct Floor {
  uint64_t files = 0, calls = 0;
  void Walk(int dirFd) {
    alignas(8) char buf[32768];
    std::vector<std::pair<std::string, unsigned char>> entries;
    for (;;) {
      const long n = syscall(SYS_getdents64, dirFd, buf, sizeof buf);
      ++calls;
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        unsigned short len;
        std::memcpy(&len, buf + at + 16, sizeof len);
        const char* name = buf + at + 19;
        const unsigned char type = static_cast<unsigned char>(buf[at + 18]);
        at += len;
        if (std::strcmp(name, ".") && std::strcmp(name, "..")) entries.push_back({name, type});
      }
    }
    char block[4096];
    for (const auto& [name, type] : entries) {
      if (type == DT_DIR) {
        const int d = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ++calls;
        if (d >= 0) {
          Walk(d);
          close(d);
          ++calls;
        }
      } else if (type == DT_REG) {
        const int f = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ++calls;
        if (f < 0) continue;
        if (read(f, block, sizeof block) < 0) std::perror("read");
        close(f);
        calls += 2;
        ++files;
      }
    }
  }
  double Run(const fs::path& root) {
    files = calls = 0;
    auto t0 = std::chrono::steady_clock::now();
    const int d = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
      Walk(d);
      close(d);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

// System calls of a program run, from strace's summary (-1 without strace).
long CountCalls(const std::vector<std::string>& argv, const fs::path& out) {
  std::vector<std::string> a = {"strace", "-f", "-c", "-o", out.string()};
  a.insert(a.end(), argv.begin(), argv.end());
  int st = 0;
  Timed(a, st);
  std::ifstream f(out);
  std::string line;
  long total = -1, futex = 0;
  while (std::getline(f, line)) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      size_t j = i;
      while (j < line.size() && line[j] != ' ') ++j;
      if (j > i) w.push_back(line.substr(i, j - i));
      i = j;
    }
    // "% time, seconds, usecs/call, calls, [errors,] syscall"
    if (w.size() >= 5 && w.back() == "total") total = std::atol(w[3].c_str());
    // Waits of the threads on each other are not the scan's work on the files.
    if (w.size() >= 5 && w.back() == "futex") futex = std::atol(w[3].c_str());
  }
  return total < 0 ? -1 : total - futex;
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// The system calls of one run that fail (strace -f), by call: the failed reads of extended
// attributes and removals of names that are not there are calls that fail by design (a question
// the program need not have asked); -1 without strace.
struct Failed {
  long all = -1, attributeReads = 0, removals = 0;
};
Failed FailedCalls(const std::vector<std::string>& argv, const fs::path& out) {
  Failed f;
  if (std::system("command -v strace > /dev/null 2>&1") != 0) return f;
  std::vector<std::string> a = {"strace", "-f", "-o", out.string()};
  a.insert(a.end(), argv.begin(), argv.end());
  int st = 0;
  Timed(a, st);
  std::ifstream in(out);
  std::string line;
  f.all = 0;
  while (std::getline(in, line)) {
    // "1234 lgetxattr(\"/x\", ...) = -1 ENODATA (No data available)"
    const size_t eq = line.rfind(") = -1 ");
    if (eq == std::string::npos) continue;
    ++f.all;
    const size_t name = line.find(' ') + 1, open = line.find('(');
    const std::string call = open > name ? line.substr(name, open - name) : std::string();
    if (call.find("getxattr") != std::string::npos) ++f.attributeReads;
    if (call == "unlink" || call == "unlinkat") ++f.removals;
  }
  return f;
}

// The whole program over an empty folder against clamscan over it, run in turn (qvt, clamscan,
// qvt ...): the median of the pairs' ratios of CPU seconds (goal: at most 1.0), and the calls of
// the program's run that fail by design (goal: none). False when a goal is missed.
bool EmptyFolderRun(const std::vector<std::string>& AQvt, const std::vector<std::string>& AClam,
                    const fs::path& AWork) {
  constexpr int kPairs = 15;
  std::vector<double> ratios, qvtCpu, clamCpu, qvtWall, clamWall;
  for (int k = 0; k < kPairs + 1; ++k) {
    const bench::Usage q = bench::RunProcess(AQvt), c = bench::RunProcess(AClam);
    if (k == 0) continue;  // the first pair warms the page cache
    qvtCpu.push_back(q.cpu);
    clamCpu.push_back(c.cpu);
    qvtWall.push_back(q.wall);
    clamWall.push_back(c.wall);
    ratios.push_back(c.cpu > 0 ? q.cpu / c.cpu : 0);
  }
  const bench::Spread r = bench::Of(ratios);
  const bool timeOk = r.median > 0 && r.median <= 1.0;
  std::printf(
      "%-30s %10.3f s   %-44s %8.2f   at most 1.0x clamscan (paired, CPU; %.2f to %.2f)  %s\n",
      "empty folder, whole process", bench::Of(qvtCpu).median,
      ("clamscan " + std::to_string(bench::Of(clamCpu).median).substr(0, 5) + " s; wall " +
       std::to_string(bench::Of(qvtWall).median).substr(0, 5) + " and " +
       std::to_string(bench::Of(clamWall).median).substr(0, 5) + " s")
          .c_str(),
      r.median, r.min, r.max, timeOk ? "ok" : "MISSED");
  const Failed f = FailedCalls(AQvt, AWork / "strace-failed.txt");
  if (f.all < 0) {
    std::printf("%-30s %12s   (strace not found)\n", "empty folder, failed calls", "-");
    return timeOk;
  }
  const bool callsOk = f.attributeReads == 0 && f.removals == 0;
  std::printf(
      "%-30s %8ld calls   attribute reads %ld, removals %ld (the rest: the loader, glibc's "
      "locale files)   none by design  %s\n",
      "empty folder, failed calls", f.all, f.attributeReads, f.removals,
      callsOk ? "ok" : "MISSED");
  return timeOk && callsOk;
}

}  // namespace

int main(int argc, char** argv) {
  double scale = 1.0;
  fs::path qvt, keep;
  bool clamOn = true, detectionsOnly = false, emptyOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc)
      scale = std::atof(argv[++i]);
    else if (a == "--qvt" && i + 1 < argc)
      qvt = argv[++i];
    else if (a == "--keep" && i + 1 < argc)
      keep = argv[++i];
    else if (a == "--no-clamscan")
      clamOn = false;
    else if (a == "--detections-only")
      detectionsOnly = true;
    else if (a == "--empty-only")
      emptyOnly = true;
    else {
      std::cerr << "usage: bench_scanrun [--scale S] [--qvt PATH] [--keep DIR] [--no-clamscan] "
                   "[--detections-only] [--empty-only]\n";
      return 2;
    }
  }
  const fs::path build = BuildDir();
  if (qvt.empty()) qvt = build / "qvt";
  const fs::path eicarPath = build / "samples" / "eicar.com";
  if (!fs::exists(qvt) || !fs::exists(qvt.parent_path() / "BASE" / "main.qvt") ||
      !fs::exists(eicarPath)) {
    std::cerr << "bench_scanrun: needs " << qvt
              << " with BASE/ beside it and the build's samples/\n";
    return 2;
  }
  std::ifstream ef(eicarPath, std::ios::binary);
  const Bytes eicar((std::istreambuf_iterator<char>(ef)), std::istreambuf_iterator<char>());

  fs::path work = keep;
  if (work.empty()) {
    char tmpl[] = "/tmp/qvt-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    work = tmpl;
  }
  const fs::path tree = work / "tree", det20 = work / "det20", det40 = work / "det40";
  // The tree without archives is short to scan: four copies of it (hard links) make the figure
  // stand out of the noise of the start-up that is subtracted.
  constexpr int kPlainCopies = 4;
  const fs::path plainx = work / "plainx";
  const int detections = std::max(2, int(40000 * std::min(scale, 1.0)));
  fs::create_directories(work / "empty");
  // clamscan's one signature: the MD5 of the test file.
  {
    std::string md5;
    FILE* p = popen(("md5sum " + Quote(eicarPath)).c_str(), "r");
    char line[256];
    if (p && fgets(line, sizeof line, p)) md5 = std::string(line).substr(0, 32);
    if (p) pclose(p);
    std::ofstream(work / "one.hdb") << md5 << ':' << eicar.size() << ":Eicar-Test-Signature\n";
  }
  const bool haveClam = clamOn && std::system("command -v clamscan > /dev/null 2>&1") == 0;
  const std::vector<std::string> clam = {"clamscan", "--no-summary", "-i",
                                         "-r",       "-d",           (work / "one.hdb").string()};
  auto clamOver = [&](const fs::path& p) {
    auto a = clam;
    a.push_back(p.string());
    return a;
  };
  // The whole program over a folder: the best wall time of three runs (the machine is shared) and
  // the highest peak memory of the three.
  auto qvtArgs = [&](const fs::path& folder, const fs::path& log) {
    return std::vector<std::string>{qvt.string(),     "RUN=Y",          "ScanProcess=N",
                                    "ScanAllFiles=Y", "MaxArcSize=100", "SpoolLog=" + log.string(),
                                    folder.string()};
  };
  auto qvtRun = [&](const fs::path& folder, const char* logName, int& status,
                    double* peak = nullptr) {
    double best = 1e9;
    for (int k = 0; k < 3; ++k) {
      std::error_code ec;
      fs::remove(work / logName, ec);  // the spool log is appended to
      double mib = 0;
      best = std::min(best, Timed(qvtArgs(folder, work / logName), status, true, &mib));
      if (peak) *peak = std::max(*peak, mib);
    }
    return best;
  };
  // The peak memory of the run over 40,000 detections above that of the run over an empty folder:
  // the figure the benchmark fails on.
  constexpr double kDetectionGrowthGoalMiB = 11.5;
  auto detectionMemory = [&](double peakEmpty, double peakDet20, double peakDet40) {
    const double growth = peakDet40 - peakEmpty;
    const bool ok = growth <= kDetectionGrowthGoalMiB;
    std::printf(
        "%-30s %8.1f MiB   %-44s %8.1f   growth over the empty run at most %.1f MiB  %s\n",
        "detections, peak memory", peakDet40,
        ("empty folder " + std::to_string(int(peakEmpty + 0.5)) + " MiB; " +
         std::to_string(detections / 2) + ": " + std::to_string(int(peakDet20 + 0.5)) + " MiB")
            .c_str(),
        growth, kDetectionGrowthGoalMiB, ok ? "ok" : "MISSED");
    return ok;
  };
  if (emptyOnly) {
    if (!haveClam) {
      std::printf("empty folder: clamscan not found (Debian package clamav)\n");
      return 2;
    }
    const bool ok = EmptyFolderRun(qvtArgs(work / "empty", work / "empty.log"),
                                   clamOver(work / "empty"), work);
    if (keep.empty()) {
      std::error_code ec;
      fs::remove_all(work, ec);
    }
    return ok ? 0 : 1;
  }
  if (detectionsOnly) {
    if (!fs::exists(work / "detections-ready")) {
      MakeDetections(det20, detections / 2, eicar);
      MakeDetections(det40, detections, eicar);
      std::ofstream(work / "detections-ready") << detections << '\n';
    }
    int st0 = 0, st20 = 0, st40 = 0;
    double peakEmpty = 0, peakDet20 = 0, peakDet40 = 0;
    const double tStart = qvtRun(work / "empty", "empty.log", st0, &peakEmpty);
    const double tDet20 = qvtRun(det20, "det20.log", st20, &peakDet20) - tStart;
    const double tDet40 = qvtRun(det40, "det40.log", st40, &peakDet40) - tStart;
    std::printf("qvt (exit codes: empty %d, detections %d/%d)\n", st0, st20, st40);
    std::printf("%-30s %10.2f s   %d: qvt %.2f s; ratio %.2f (goal at most 2.1)\n",
                (std::to_string(detections) + " detections").c_str(), tDet40, detections / 2,
                tDet20, tDet20 > 0 ? tDet40 / tDet20 : 0.0);
    const bool ok = detectionMemory(peakEmpty, peakDet20, peakDet40);
    if (keep.empty()) {
      std::error_code ec;
      fs::remove_all(work, ec);
    }
    return ok ? 0 : 1;
  }
  TreeFacts facts;
  if (!fs::exists(work / "ready")) {
    facts = MakeTree(tree, scale, eicar);
    MakeDetections(det20, detections / 2, eicar);
    MakeDetections(det40, detections, eicar);
    for (int c = 0; c < kPlainCopies; ++c)
      for (const auto& e : fs::recursive_directory_iterator(tree / "plain")) {
        const fs::path to =
            plainx / ("copy" + std::to_string(c)) / fs::relative(e.path(), tree / "plain");
        if (e.is_directory())
          fs::create_directories(to);
        else
          fs::create_hard_link(e.path(), to);
      }
    std::ofstream(work / "ready") << facts.plainFiles << ' ' << facts.gzFiles << ' '
                                  << facts.zipFiles << ' ' << facts.eicars << ' ' << facts.bytes
                                  << '\n';
  } else {
    std::ifstream(work / "ready") >> facts.plainFiles >> facts.gzFiles >> facts.zipFiles >>
        facts.eicars >> facts.bytes;
  }
  const fs::path programs = work / "programs";
  TreeFacts progFacts;
  if (!fs::exists(work / "programs-ready")) {
    progFacts = MakePrograms(programs, scale);
    std::ofstream(work / "programs-ready")
        << progFacts.plainFiles << ' ' << progFacts.zipFiles << ' ' << progFacts.bytes << '\n';
  } else {
    std::ifstream(work / "programs-ready") >> progFacts.plainFiles >> progFacts.zipFiles >>
        progFacts.bytes;
  }
  const bool haveStrace = std::system("command -v strace > /dev/null 2>&1") == 0;

  int st = 0;
  // Every reader finds the files in the page cache.
  Timed({"sh", "-c", "find " + Quote(work) + " -type f -print0 | xargs -0 cat > /dev/null"}, st);
  Floor floor;
  floor.Run(tree);
  const double tFloor = floor.Run(tree);
  const uint64_t floorFiles = floor.files;
  const double tFloorPlain = floor.Run(plainx) / kPlainCopies;
  const double floorCallsPerFile = double(floor.calls) / double(std::max<uint64_t>(1, floor.files));
  const double tMd5 = Timed(
      {"sh", "-c", "find " + Quote(tree) + " -type f -print0 | xargs -0 md5sum > /dev/null"}, st);
  const double tMd5Programs = Timed(
      {"sh", "-c", "find " + Quote(programs) + " -type f -print0 | xargs -0 md5sum > /dev/null"},
      st);

  int qvtStatus = 0, plainStatus = 0, emptyStatus = 0, d20Status = 0, d40Status = 0;
  double peakEmpty = 0, peakDet20 = 0, peakDet40 = 0;
  const double tStart = qvtRun(work / "empty", "empty.log", emptyStatus, &peakEmpty);
  const double tTree = qvtRun(tree, "tree.log", qvtStatus) - tStart;
  const double tPlain = (qvtRun(plainx, "plain.log", plainStatus) - tStart) / kPlainCopies;
  int progStatus = 0;
  const double tPrograms = qvtRun(programs, "programs.log", progStatus) - tStart;
  const double tDet20 = qvtRun(det20, "det20.log", d20Status, &peakDet20) - tStart;
  const double tDet40 = qvtRun(det40, "det40.log", d40Status, &peakDet40) - tStart;
  double tClamTree = -1, tClamDet = -1;
  if (haveClam) {
    tClamTree = Timed(clamOver(tree), st);
    tClamDet = Timed(clamOver(det40), st);
  }
  long callsPlain = -1, callsEmpty = -1;
  if (haveStrace) {
    callsPlain = CountCalls(qvtArgs(plainx, work / "strace-plain.log"), work / "strace-plain.txt");
    callsEmpty =
        CountCalls(qvtArgs(work / "empty", work / "strace-empty.log"), work / "strace-empty.txt");
  }
  std::string summary;
  {
    std::ifstream lf(work / "tree.log");
    std::string line;
    while (std::getline(lf, line))
      if (line.find("Files scanned") != std::string::npos) summary = line;
  }

  const double mib = double(facts.bytes) / 1048576.0;
  std::printf(
      "tree: %llu files (%d plain, %d GZIP, %d ZIP), %.1f MiB, %d copies of the test file; "
      "detections: %d and %d\n",
      (unsigned long long)floorFiles, facts.plainFiles, facts.gzFiles, facts.zipFiles, mib,
      facts.eicars, detections / 2, detections);
  std::printf("qvt: %s (exit codes: tree %d, plain %d, empty %d, detections %d/%d)\n",
              summary.c_str(), qvtStatus, plainStatus, emptyStatus, d20Status, d40Status);
  std::printf("qvt start-up (empty folder, subtracted below): %.3f s\n\n", tStart);
  std::printf("%-30s %12s   %-44s %8s   %s\n", "measure", "qvt", "peers", "ratio", "goal");
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  char peers[160];
  std::snprintf(peers, sizeof peers, "md5sum %.2f s, floor %.2f s, clamscan %.1f s", tMd5, tFloor,
                tClamTree);
  std::printf("%-30s %10.2f s   %-44s %8.2f   at most 0.5 of md5sum\n", "tree scan", tTree, peers,
              ratio(tTree, tMd5));
  std::snprintf(peers, sizeof peers, "md5sum %.2f s", tMd5);
  std::printf("%-30s %10.2f s   %-44s %8.2f   at most 0.5 of md5sum\n", "tree scan, whole process",
              tTree + tStart, peers, ratio(tTree + tStart, tMd5));
  const bool emptyOk =
      !haveClam || EmptyFolderRun(qvtArgs(work / "empty", work / "empty.log"),
                                  clamOver(work / "empty"), work);
  std::snprintf(peers, sizeof peers, "floor %.3f s", tFloorPlain);
  std::printf("%-30s %10.2f s   %-44s %8.2f   within 3x of the floor\n",
              "same tree without archives", tPlain, peers, ratio(tPlain, tFloorPlain));
  const double usPer = tPlain / double(std::max(1, facts.plainFiles)) * 1e6;
  const double floorUs = tFloorPlain / double(std::max(1, facts.plainFiles)) * 1e6;
  std::snprintf(peers, sizeof peers, "floor %.1f us", floorUs);
  std::printf("%-30s %9.1f us   %-44s %8.2f\n", "clean files, time per file", usPer, peers,
              ratio(usPer, floorUs));
  if (callsPlain >= 0 && callsEmpty >= 0) {
    const double calls =
        double(callsPlain - callsEmpty) / double(std::max(1, facts.plainFiles * kPlainCopies));
    std::snprintf(peers, sizeof peers, "floor %.1f calls", floorCallsPerFile);
    std::printf("%-30s %8.1f calls   %-44s %8.2f   at most 8 calls per plain file\n",
                "clean files, calls per file", calls, peers, ratio(calls, floorCallsPerFile));
  } else {
    std::printf("%-30s %12s   (strace not found)\n", "clean files, calls per file", "-");
  }
  std::snprintf(peers, sizeof peers, "md5sum %.2f s (%d files, %.0f MiB, exit %d)", tMd5Programs,
                progFacts.plainFiles, double(progFacts.bytes) / 1048576.0, progStatus);
  std::printf("%-30s %10.2f s   %-44s %8.2f   at most 0.5 of md5sum\n", "programs with overlays",
              tPrograms, peers, ratio(tPrograms, tMd5Programs));
  std::snprintf(peers, sizeof peers, "clamscan %.2f s; %d: qvt %.2f s", tClamDet, detections / 2,
                tDet20);
  std::printf(
      "%-30s %10.2f s   %-44s %8.2f   below clamscan, linear (%d / %d: %.2f, goal at most 2.1)\n",
      (std::to_string(detections) + " detections").c_str(), tDet40, peers, ratio(tDet40, tClamDet),
      detections, detections / 2, ratio(tDet40, tDet20));
  const bool memoryOk = detectionMemory(peakEmpty, peakDet20, peakDet40);
  if (!haveClam) std::printf("(clamscan not found: Debian package clamav)\n");
  if (keep.empty()) {
    std::error_code ec;
    fs::remove_all(work, ec);
  } else {
    std::printf("\ntrees and logs kept in %s\n", work.c_str());
  }
  return memoryOk && emptyOk ? 0 : 1;
}
