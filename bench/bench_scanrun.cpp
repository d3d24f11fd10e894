// The whole program scanning a generated tree: some thousands of files (texts, executables,
// ZIP archives of several members, three copies of the standard anti-virus test file), scanned
// unattended by qvt ("RUN=Y", every file type), next to the time `cat` and `md5sum` take to read
// the same files. Reports the rates and the ratios against reading the files once (the faster of
// cat and md5sum: the limit).
//
// usage: bench_scanrun [file count, default 3000]
// Needs the build's qvt, BASE/ and samples/ (the full build with -DQVT_BUILD_BENCH=ON).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

fs::path BuildDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return fs::path(buf).parent_path().parent_path();
}

uint32_t Crc32(const Bytes& d) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : d) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

Bytes Zip(const std::vector<std::pair<std::string, Bytes>>& members) {
  Bytes out, dir;
  for (const auto& [name, data] : members) {
    uint32_t crc = Crc32(data), off = uint32_t(out.size());
    for (Bytes* b : {&out, &dir}) {
      bool central = b == &dir;
      Put32(*b, central ? 0x02014b50 : 0x04034b50);
      if (central) Put16(*b, 20);
      Put16(*b, 10);
      Put16(*b, 0);
      Put16(*b, 0);
      Put16(*b, 0x6000);
      Put16(*b, 0x5B8F);
      Put32(*b, crc);
      Put32(*b, uint32_t(data.size()));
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
      if (!central) b->insert(b->end(), data.begin(), data.end());
    }
  }
  uint32_t dirOff = uint32_t(out.size());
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

void Write(const fs::path& p, const Bytes& d) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

Bytes Random(std::mt19937& rng, size_t n, bool mz) {
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  if (mz && n >= 2) b[0] = 'M', b[1] = 'Z';
  return b;
}

Bytes TextBytes(std::mt19937& rng, size_t n) {
  static const char* words[] = {"scan ", "file ", "folder ", "archive ", "clean ", "report\r\n", "the ", "of "};
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 8];
    b.insert(b.end(), w, w + std::char_traits<char>::length(w));
  }
  b.resize(n);
  return b;
}

// Runs a shell command; answers the wall time in seconds and the exit status.
double Timed(const std::string& cmd, int& status) {
  auto t0 = std::chrono::steady_clock::now();
  status = std::system(cmd.c_str());
  auto t1 = std::chrono::steady_clock::now();
  if (WIFEXITED(status)) status = WEXITSTATUS(status);
  return std::chrono::duration<double>(t1 - t0).count();
}

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 3000;
  const fs::path build = BuildDir();
  const fs::path qvt = build / "qvt";
  const fs::path eicarPath = build / "samples" / "eicar.com";
  if (!fs::exists(qvt) || !fs::exists(build / "BASE" / "main.qvt") || !fs::exists(eicarPath)) {
    std::cerr << "bench_scanrun: needs " << qvt << ", BASE/ and samples/ of the full build\n";
    return 2;
  }
  std::ifstream ef(eicarPath, std::ios::binary);
  const Bytes eicar((std::istreambuf_iterator<char>(ef)), std::istreambuf_iterator<char>());

  char tmpl[] = "/tmp/qvt-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const fs::path work = tmpl;
  const fs::path tree = work / "tree";
  std::mt19937 rng(42);
  uint64_t bytes = 0;
  int files = 0, archives = 0, members = 0;
  for (int i = 0; i < count; ++i) {
    fs::path dir = tree / ("d" + std::to_string(i / 100)) / ("s" + std::to_string(i % 7));
    Bytes data;
    std::string name;
    int kind = i % 10;
    if (kind < 6) {
      name = "doc" + std::to_string(i) + ".txt";
      data = TextBytes(rng, 2000 + rng() % 30000);
    } else if (kind < 9) {
      name = "prog" + std::to_string(i) + ".exe";
      data = Random(rng, 4000 + rng() % 60000, true);
    } else {
      std::vector<std::pair<std::string, Bytes>> m;
      for (int k = 0; k < 5; ++k) m.push_back({"part" + std::to_string(k) + ".exe", Random(rng, 3000 + rng() % 20000, true)});
      if (i % 300 == 9) m.push_back({"eicar.com", eicar});
      members += int(m.size());
      name = "pack" + std::to_string(i) + ".zip";
      data = Zip(m);
      ++archives;
    }
    Write(dir / name, data);
    bytes += data.size();
    ++files;
  }
  for (int k = 0; k < 3; ++k) {
    Write(tree / ("eicar" + std::to_string(k) + ".com"), eicar);
    bytes += eicar.size();
    ++files;
  }

  const fs::path log = work / "scan.log";
  const std::string list = "find " + Q(tree) + " -type f -print0";
  int st = 0;
  // Warm the page cache so that every reader measures the same thing.
  Timed(list + " | xargs -0 cat > /dev/null", st);
  double tCat = Timed(list + " | xargs -0 cat > /dev/null", st);
  double tMd5 = Timed(list + " | xargs -0 md5sum > /dev/null", st);
  int qvtStatus = 0;
  double tQvt = Timed("QT_QPA_PLATFORM=offscreen " + Q(qvt) + " RUN=Y ScanProcess=N ScanAllFiles=Y MaxArcSize=100 SpoolLog=" +
                          Q(log) + " " + Q(tree) + " > /dev/null 2>&1",
                      qvtStatus);
  // The same run over an empty folder: start-up, database loads and shutdown.
  fs::create_directories(work / "empty");
  int emptyStatus = 0;
  double tStart = Timed("QT_QPA_PLATFORM=offscreen " + Q(qvt) + " RUN=Y ScanProcess=N ScanAllFiles=Y SpoolLog=" +
                            Q(work / "empty.log") + " " + Q(work / "empty") + " > /dev/null 2>&1",
                        emptyStatus);
  std::string scanned;
  {
    std::ifstream lf(log);
    std::string line;
    while (std::getline(lf, line))
      if (line.find("Files scanned") != std::string::npos) scanned = line;
  }
  const double mb = double(bytes) / (1024.0 * 1024.0);
  auto rate = [&](double t) { return t > 0 ? mb / t : 0.0; };
  std::printf("tree: %d files (%d ZIP archives with %d members), %.1f MiB\n", files, archives, members, mb);
  std::printf("qvt summary: %s\n", scanned.c_str());
  // The limit is the faster of the two plain readers (on some file systems cat's in-kernel copy to
  // /dev/null is slower than reading).
  const double tRead = std::min(tCat, tMd5);
  std::printf("%-10s %9s %10s %16s\n", "reader", "seconds", "MiB/s", "time / reading");
  auto row = [&](const char* name, double t, int status) {
    std::printf("%-10s %9.3f %10.1f %16.2f", name, t, rate(t), t / tRead);
    if (status >= 0) std::printf("   (exit code %d)", status);
    std::printf("\n");
  };
  row("cat", tCat, -1);
  row("md5sum", tMd5, -1);
  row("qvt", tQvt, qvtStatus);
  row("qvt start", tStart, emptyStatus);
  row("qvt scan", tQvt - tStart, -1);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
