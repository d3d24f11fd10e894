// The system-check report of an image, by the whole program (qvt MACHINE=<image> SCRIPT=<a script
// calling ExecuteSysCheck>), on generated images shaped like real ones:
//   small  a 64-bit Windows with 800 services (drivers and shared services with their Parameters, a
//          quarter of their files present), a Run key of one value;
//   large  the same with 3,200 services;
//   runs   the small image with 2,000 more Run values in the machine's and the user's Run keys
//          (programs with arguments, a rundll32 line, updaters), whose programs are not on the
//          image (as on a copy of a disk whose program folders were left out): the cost of the
//          values themselves, their command lines, resolutions, items and report lines;
//   files  the same with the programs present (small files): the cost of their file facts on top.
// The report's cost is the CPU seconds of the report's run less those of a run of an empty script
// on the same image (start-up and the hives' load), pair by pair, run in turn with
// hivexregedit --export of the same keys (A B A B ...). Prints and checks:
//   services   the report's cost on the large image over that on the small one (goal: at most 5,
//              linear in the services: 4x the services), beside hivexregedit's export of the
//              Services key of both;
//   Run value  the report's cost per added Run value ((runs - small) / values, the median of the
//              rounds') over what hivexregedit --export pays per added value of the same Run keys
//              (the same; goal: at most 2.5);
//              the same with the programs present is printed beside it (no goal: reading and
//              hashing the files is work the export does not do).
//   ntfs-3g    the report of an image of 200 services and 200 Run values, their programs present,
//              copied into an NTFS file system mounted with ntfs-3g (as a Windows disk is
//              examined), over the same report of the same image on a plain copy, paired (plain,
//              mount, plain, mount ...): the wall seconds of the report (less an empty script's on
//              the same copy) and of the whole process, and the system calls of one report that
//              reach the volume on each, extended-attribute calls among them (strace) (goal: at
//              most 1.1); the program's own CPU for the report on both is printed beside it.
//              Beside it, the least any reader pays there: the calls the traced
//              report made that it cannot do without (each file it read: its look-up with its
//              facts, its attribute, an open, a read, a close; each name it found missing; each
//              folder it listed), less an empty script's, made alone on both copies, and the
//              mount's extra for them over the plain copy's report.
//              Without root, ntfs-3g, mkntfs or /dev/fuse it says so ("not available here") and
//              checks nothing.
// Exits 1 when a goal is missed, 2 when it cannot measure.
//
// usage: bench_syscheck [--runs N] [--services S] [--values V] [--qvt PATH] [--keep DIR]
//                       [--ntfs-only]
//   --runs      runs of each program on each image (default 5); medians with the spread
//   --services  services of the large image (default 3200; the small one holds a quarter)
//   --values    Run values added in the runs image (default 2000)
//   --qvt       the program to measure (default: the build's qvt with its BASE/ beside it)
//   --keep      make the images in DIR and leave them there (an existing set is used as it is)
//   --ntfs-only only the report on the ntfs-3g mount beside the plain copy
// hivexregedit comes with Debian's libwin-hivex-perl (scripts/setup installs it); ntfs-3g and
// mkntfs with Debian's ntfs-3g.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcess.h"
#include "rtl/SysUtils.h"
#include "support/ImageFixture.h"
#include "support/NtfsDisk.h"

namespace fs = std::filesystem;

namespace {

const String kSvc = u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\";
const String kRun = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A small file standing for a program or library (its bytes differ from file to file).
std::string Content(const std::string& name) { return "MZ" + std::string(510, 'x') + name; }

// Services as a real SYSTEM hive holds them: kernel drivers (Type 1) with their file under
// System32\drivers, services of their own process, and shared services (svchost -k) with a
// Parameters\ServiceDll; a quarter of the files are present.
void AddServices(testsupport::ImageFixture& AImage, int ACount) {
  for (int i = 0; i < ACount; ++i) {
    const String n = IntToStr(i), key = kSvc + u"svc" + n;
    const int kind = i % 4;
    const bool present = i % 4 == 1;
    AImage.Dword(key, u"Type", kind == 0 || kind == 1 ? 1 : kind == 2 ? 16 : 32);
    AImage.Dword(key, u"Start", uint32_t(i % 5));
    AImage.Dword(key, u"ErrorControl", 1);
    AImage.Text(key, u"DisplayName", u"@%SystemRoot%\\system32\\svc" + n + u".dll,-100");
    if (kind == 0 || kind == 1) {
      AImage.Text(key, u"ImagePath", u"\\SystemRoot\\System32\\drivers\\svc" + n + u".sys", true);
      AImage.Text(key, u"Group", u"Boot Bus Extender");
      if (present)
        AImage.File("Windows/System32/drivers/svc" + UTF8Encode(n) + ".sys",
                    Content("svc" + UTF8Encode(n)));
    } else if (kind == 2) {
      AImage.Text(key, u"ImagePath",
                  u"\"C:\\Program Files\\Vendor" + IntToStr(i % 40) + u"\\svc" + n + u".exe\"",
                  true);
      AImage.Text(key, u"ObjectName", u"LocalSystem");
    } else {
      AImage.Text(key, u"ImagePath", u"%SystemRoot%\\System32\\svchost.exe -k netsvcs -p", true);
      AImage.Text(key, u"ObjectName", u"LocalSystem");
      AImage.Text(key + u"\\Parameters", u"ServiceDll",
                  u"%SystemRoot%\\System32\\svc" + n + u".dll", true);
      if (i % 8 == 3)
        AImage.File("Windows/System32/svc" + UTF8Encode(n) + ".dll",
                    Content("svc" + UTF8Encode(n)));
    }
    AImage.MultiText(key, u"DependOnService", {u"RpcSs"});
    AImage.Value(key + u"\\Security", u"Security", 3, TBytes(40, uint8_t(i)));
  }
  AImage.File("Windows/System32/svchost.exe", Content("svchost"));
}

// Run values of the machine and of the user in the shapes a real machine has.
// With AFiles the programs are there (but for one in ten), else only rundll32.exe.
void AddRunValues(testsupport::ImageFixture& AImage, int ACount, bool AFiles) {
  AImage.File("Windows/System32/rundll32.exe", Content("rundll32"));
  for (int i = 0; i < ACount; ++i) {
    const String n = IntToStr(i), vendor = u"Vendor" + IntToStr(i % 50);
    const std::string nu = UTF8Encode(n), vu = UTF8Encode(vendor);
    const bool present = AFiles && i % 10 != 9;
    String data, root = i % 2 ? u"HKCU\\" : u"HKLM\\";
    switch (i % 4) {
      case 0:
        data =
            u"\"C:\\Program Files\\" + vendor + u"\\App" + n + u"\\app" + n + u".exe\" /minimized";
        if (present)
          AImage.File("Program Files/" + vu + "/App" + nu + "/app" + nu + ".exe", Content(nu));
        break;
      case 1:
        data =
            u"C:\\Windows\\system32\\rundll32.exe C:\\Windows\\System32\\lib" + n + u".dll,Start";
        if (present) AImage.File("Windows/System32/lib" + nu + ".dll", Content(nu));
        break;
      case 2:
        data = u"%ProgramFiles%\\" + vendor + u"\\tool" + n + u".exe -startup";
        if (present) AImage.File("Program Files/" + vu + "/tool" + nu + ".exe", Content(nu));
        break;
      default:
        data = u"C:\\Users\\Bob\\AppData\\Local\\Programs\\app" + n +
               u"\\Update.exe --processStart app" + n + u".exe";
        if (present)
          AImage.File("Users/Bob/AppData/Local/Programs/app" + nu + "/Update.exe", Content(nu));
        break;
    }
    AImage.Text(root + kRun, u"Entry" + n, data, i % 4 == 2);
  }
}

bool MakeImage(const fs::path& ADir, int AServices, int ARunValues, bool AFiles = false) {
  testsupport::ImageFixture image(ADir.string());
  image.Text(u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"ProductName",
             u"Windows 10 Pro");
  image.Text(u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"CurrentBuild", u"19045");
  // A 64-bit Windows (its SysWOW64 folder): the registry locations are read in both views.
  image.File("Windows/explorer.exe", Content("explorer"));
  image.File("Windows/SysWOW64/rundll32.exe", Content("rundll32 (32-bit)"));
  image.Text(u"HKLM\\" + kRun, u"Base", u"C:\\Windows\\explorer.exe");
  image.Text(u"HKCU\\" + kRun, u"Base", u"C:\\Windows\\explorer.exe");
  AddServices(image, AServices);
  AddRunValues(image, ARunValues, AFiles);
  return image.Load() != nullptr;
}

using bench::Of;

std::string Quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

bool Have(const char* ATool) {
  return std::system(("command -v " + std::string(ATool) + " > /dev/null 2>&1").c_str()) == 0;
}

// The system calls of one run of the program that reach a folder (strace -f -y: by a path in it
// or a descriptor of it), and the extended-attribute calls among them; -1 when not counted.
struct Calls {
  long onVolume = -1, xattr = -1;
};
Calls VolumeCalls(const std::vector<std::string>& AArgs, const fs::path& AVolume,
                  const fs::path& AOut) {
  Calls c;
  if (!Have("strace")) return c;
  // Whole paths (-s): strace cuts strings at 32 bytes, and a cut path no longer names the volume.
  std::string cmd = "strace -f -y -s 4096 -o " + Quote(AOut.string());
  for (const std::string& a : AArgs) cmd += " " + Quote(a);
  cmd += " > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return c;
  std::ifstream in(AOut);
  const std::string folder = AVolume.string() + "/", root = AVolume.string() + "\"";
  std::string line;
  c.onVolume = c.xattr = 0;
  while (std::getline(in, line)) {
    if (line.find(folder) == std::string::npos && line.find(root) == std::string::npos &&
        line.find(AVolume.string() + ">") == std::string::npos)
      continue;
    ++c.onVolume;
    // "1234 lgetxattr(...": the call's name follows the process id.
    const size_t name = line.find(' ') + 1, open = line.find('(');
    if (open != std::string::npos && open > name &&
        line.substr(name, open - name).find("xattr") != std::string::npos)
      ++c.xattr;
  }
  return c;
}

// What a traced run asked of a volume, by the paths below the volume: the files whose attribute it
// read (each then opened and read), the names it found missing, the folders it listed; each as
// often as the run asked.
struct VolumeWork {
  std::vector<std::string> files, missing, folders;
};
VolumeWork WorkOf(const fs::path& ATrace, const fs::path& AVolume) {
  VolumeWork w;
  std::ifstream in(ATrace);
  const std::string root = AVolume.string() + "/";
  auto below = [&](const std::string& ALine, size_t AFrom, char AEnd) {
    const size_t at = ALine.find(root, AFrom);
    if (at == std::string::npos) return std::string();
    const size_t stop = ALine.find(AEnd, at);
    return stop == std::string::npos ? std::string()
                                     : ALine.substr(at + root.size(), stop - at - root.size());
  };
  std::string line;
  while (std::getline(in, line)) {
    // "1234 lgetxattr(...": the call's name follows the process id (padded to five digits).
    const size_t call = line.find_first_not_of(' ', line.find(' '));
    if (call == std::string::npos) continue;
    if (line.compare(call, 10, "lgetxattr(") == 0) {
      if (std::string f = below(line, call, '"'); !f.empty()) w.files.push_back(f);
    } else if (line.compare(call, 10, "fgetxattr(") == 0) {
      // The read-ahead helper's: by the descriptor, its path in strace's "<...>".
      if (std::string f = below(line, call, '>'); !f.empty()) w.files.push_back(f);
    } else if (line.compare(call, 6, "statx(") == 0 &&
               line.find("= -1 ENOENT") != std::string::npos) {
      if (std::string f = below(line, call, '"'); !f.empty()) w.missing.push_back(f);
    } else if (line.compare(call, 11, "getdents64(") == 0 &&
               line.find("/* 0 entries */") == std::string::npos) {
      w.folders.push_back(below(line, call, '>'));
    }
  }
  return w;
}

// The entries of AOf that AEmpty does not hold, each once (a reader asks a name once).
std::vector<std::string> Less(std::vector<std::string> AOf, std::vector<std::string> AEmpty) {
  std::vector<std::string> out;
  for (auto* v : {&AOf, &AEmpty}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  std::set_difference(AOf.begin(), AOf.end(), AEmpty.begin(), AEmpty.end(),
                      std::back_inserter(out));
  return out;
}

// The wall seconds of that work on a copy of the image, one call after another: each file's
// look-up with its facts, its attribute, an open, a read of its first 4 KiB and a close; each
// missing name's look-up; each folder's listing. The best of five rounds (the first brings the
// names into the kernel's cache, as the program's look-ups do).
double WorkFloor(const VolumeWork& AWork, const fs::path& AImage) {
  const std::string root = AImage.string() + "/";
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    struct statx sx;
    for (const std::string& rel : AWork.files) {
      const std::string f = root + rel;
      char buf[4096];
      uint8_t attr[4];
      statx(AT_FDCWD, f.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_BASIC_STATS,
            &sx);
      (void)lgetxattr(f.c_str(), "system.ntfs_attrib", attr, sizeof attr);
      const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const ssize_t got = pread(fd, buf, sizeof buf, 0);
      close(fd);
      if (got < 0) continue;
    }
    for (const std::string& rel : AWork.missing)
      statx(AT_FDCWD, (root + rel).c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
            STATX_BASIC_STATS, &sx);
    for (const std::string& rel : AWork.folders)
      if (DIR* d = opendir((root + rel).c_str())) {
        while (readdir(d)) {
        }
        closedir(d);
      }
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Waits until the folders just made have stood unchanged for longer than two seconds: the
// program lists a folder changed within the last two seconds again at every look.
void StandUnchanged() { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); }

// The report on an image copied into an NTFS file system mounted with ntfs-3g, beside the same
// report on the plain copy. Answers false when the goal is missed; says "not available here"
// and answers true when no such mount can be made.
bool NtfsMountReport(const fs::path& AWork, const fs::path& AQvt, int ARuns) {
  const fs::path plain = AWork / "ntfs-plain", mount = AWork / "ntfs";
  if (!fs::exists(plain / "Windows")) {
    fs::remove_all(plain);
    if (!MakeImage(plain, 200, 200, true)) {
      std::printf("ntfs-3g mount: the image cannot be made\n");
      return false;
    }
  }
  umount2(mount.c_str(), MNT_DETACH);  // a mount left by an earlier run that was ended
  testsupport::NtfsDisk disk(mount.string(), 512);
  if (!disk.Mounted()) {
    std::printf("ntfs-3g mount: not available here (%s)\n", disk.Why().c_str());
    return true;
  }
  auto sh = [](const std::string& ACmd) { return std::system(ACmd.c_str()) == 0; };
  bool ok = sh("cp -r " + Quote((plain / ".").string()) + " " + Quote(mount.string()));
  StandUnchanged();
  const fs::path report = AWork / "out" / "ntfs-report.htm", script = AWork / "ntfs-report.pas",
                 empty = AWork / "ntfs-empty.pas";
  fs::create_directories(report.parent_path());
  std::ofstream(script) << "begin\n  ExecuteSysCheck('" << report.string() << "');\nend.\n";
  std::ofstream(empty) << "begin\nend.\n";
  auto args = [&](const fs::path& AImage, const fs::path& AScript) {
    return std::vector<std::string>{AQvt.string(), "MACHINE=" + AImage.string(),
                                    "SCRIPT=" + AScript.string()};
  };
  // Each pair: the plain copy, then the mount (the order turned round every second pair).
  std::vector<double> wallPlain, wallNtfs, basePlain, baseNtfs, pairRatio;
  std::vector<double> cpuPlain, cpuNtfs, cpuBasePlain, cpuBaseNtfs;  // the program's own CPU
  int status = 0;
  for (int k = 0; ok && k < ARuns; ++k) {
    for (int side = 0; side < 2; ++side) {
      const bool onMount = (side == 1) != (k % 2 == 1);
      const fs::path image = onMount ? mount : plain;
      const bench::Usage full = bench::RunProcess(args(image, script));
      const bench::Usage base = bench::RunProcess(args(image, empty));
      status = std::max(status, full.status);
      (onMount ? wallNtfs : wallPlain).push_back(full.wall);
      (onMount ? baseNtfs : basePlain).push_back(base.wall);
      (onMount ? cpuNtfs : cpuPlain).push_back(full.cpu);
      (onMount ? cpuBaseNtfs : cpuBasePlain).push_back(base.cpu);
    }
    pairRatio.push_back(wallPlain.back() > 0 ? wallNtfs.back() / wallPlain.back() : 0);
  }
  const Calls callsPlain = ok ? VolumeCalls(args(plain, script), plain, AWork / "strace-plain.txt")
                              : Calls();
  const Calls callsNtfs =
      ok ? VolumeCalls(args(mount, script), mount, AWork / "strace-ntfs.txt") : Calls();
  if (!ok) {
    std::printf("ntfs-3g mount: the image could not be copied onto the volume\n");
    return false;
  }
  const double costPlain = Of(wallPlain).median - Of(basePlain).median,
               costNtfs = Of(wallNtfs).median - Of(baseNtfs).median;
  const double ratio = costPlain > 0 ? costNtfs / costPlain : 0;
  const double cpuCostPlain = Of(cpuPlain).median - Of(cpuBasePlain).median,
               cpuCostNtfs = Of(cpuNtfs).median - Of(cpuBaseNtfs).median;
  const bench::Spread whole = Of(pairRatio);
  const bool good = status == 0 && ratio > 0 && ratio <= 1.1;
  // The least the report's own work asks of the volume: the traced report's less an empty
  // script's (the start and the hives' load), made alone on both copies.
  VolumeWork work;
  const Calls emptyCalls =
      VolumeCalls(args(mount, empty), mount, AWork / "strace-ntfs-empty.txt");
  if (callsNtfs.onVolume >= 0 && emptyCalls.onVolume >= 0) {
    const VolumeWork all = WorkOf(AWork / "strace-ntfs.txt", mount),
                     start = WorkOf(AWork / "strace-ntfs-empty.txt", mount);
    work = {Less(all.files, start.files), Less(all.missing, start.missing),
            Less(all.folders, start.folders)};
  }
  const double floorPlain = WorkFloor(work, plain), floorNtfs = WorkFloor(work, mount);
  std::printf(
      "ntfs-3g mount: report %.3f s on the mount, %.3f s on the plain copy (wall, less an empty "
      "script's %.3f s and %.3f s), ratio %.2f   goal: at most 1.1  %s\n"
      "  whole processes, paired: mount over plain copy %.2f (%.2f to %.2f); system calls of a "
      "report that reach the volume: %ld on the mount, %ld on the plain copy, of them "
      "extended-attribute calls: %ld and %ld; exit code %d\n"
      "  the program's own CPU for the report: %.3f s on the mount, %.3f s on the plain copy "
      "(%.2f; the rest of the mount's time is spent waiting for the daemon)\n"
      "  the least the report asks of the volume (%zu files read, %zu names missing, %zu "
      "folders listed), alone: %.1f ms on the mount, %.1f ms on the plain copy; the mount's "
      "extra for it is %.2f of the plain copy's report\n",
      costNtfs, costPlain, Of(baseNtfs).median, Of(basePlain).median, ratio,
      good ? "ok" : "MISSED", whole.median, whole.min, whole.max, callsNtfs.onVolume,
      callsPlain.onVolume, callsNtfs.xattr, callsPlain.xattr, status, cpuCostNtfs, cpuCostPlain,
      cpuCostPlain > 0 ? cpuCostNtfs / cpuCostPlain : 0.0, work.files.size(),
      work.missing.size(), work.folders.size(), floorNtfs * 1000,
      floorPlain * 1000, costPlain > 0 ? (floorNtfs - floorPlain) / costPlain : 0.0);
  return good;
}

struct Measured {
  std::vector<double> full;  // the report's run, CPU seconds, run by run
  std::vector<double> base;  // an empty script's run on the same image
  std::vector<double> peer;  // hivexregedit, CPU seconds, run by run
  int status = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, services = 3200, values = 2000;
  bool ntfsOnly = false;
  fs::path qvt, keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--services" && i + 1 < argc)
      services = std::max(4, std::atoi(argv[++i]));
    else if (a == "--values" && i + 1 < argc)
      values = std::max(1, std::atoi(argv[++i]));
    else if (a == "--qvt" && i + 1 < argc)
      qvt = argv[++i];
    else if (a == "--keep" && i + 1 < argc)
      keep = argv[++i];
    else if (a == "--ntfs-only")
      ntfsOnly = true;
    else {
      std::fprintf(stderr,
                   "usage: bench_syscheck [--runs N] [--services S] [--values V] [--qvt PATH] "
                   "[--keep DIR] [--ntfs-only]\n");
      return 2;
    }
  }
  if (qvt.empty()) qvt = bench::BuildDir() / "qvt";
  if (!fs::exists(qvt) || !fs::exists(qvt.parent_path() / "BASE" / "main.qvt")) {
    std::fprintf(stderr, "bench_syscheck: needs %s with BASE/ beside it\n", qvt.c_str());
    return 2;
  }
  if (std::system("command -v hivexregedit > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "bench_syscheck: hivexregedit not found (libwin-hivex-perl)\n");
    return 2;
  }
  const fs::path work = bench::WorkFolder(keep, "syscheck");
  if (work.empty()) return 2;
  if (ntfsOnly) {
    const bool good = NtfsMountReport(work, qvt, runs);
    if (keep.empty()) {
      std::error_code ec;
      fs::remove_all(work, ec);
    }
    return good ? 0 : 1;
  }
  const fs::path small = work / "small", large = work / "large", withRuns = work / "runs",
                 withFiles = work / "files";
  if (!fs::exists(work / "ready")) {
    if (!MakeImage(small, services / 4, 0) || !MakeImage(large, services, 0) ||
        !MakeImage(withRuns, services / 4, values) ||
        !MakeImage(withFiles, services / 4, values, true)) {
      std::fprintf(stderr, "bench_syscheck: the images cannot be made\n");
      return 2;
    }
    std::ofstream(work / "ready") << services << ' ' << values << '\n';
    StandUnchanged();
  } else {
    std::ifstream(work / "ready") >> services >> values;
  }
  const fs::path report = work / "out" / "report.htm", script = work / "syscheck.pas",
                 empty = work / "empty.pas";
  std::ofstream(script) << "begin\n  ExecuteSysCheck('" << report.string() << "');\nend.\n";
  std::ofstream(empty) << "begin\nend.\n";

  auto qvtRun = [&](const fs::path& AImage, const fs::path& AScript, int& AStatus) {
    bench::Usage u = bench::RunProcess(
        {qvt.string(), "MACHINE=" + AImage.string(), "SCRIPT=" + AScript.string()});
    AStatus = u.status;
    return u.cpu;
  };
  // hivexregedit --export of keys of an image's hives, one process each, CPU seconds summed.
  auto peerRun = [&](const fs::path& AImage, bool AServices) {
    std::vector<std::vector<std::string>> calls;
    if (AServices) {
      calls.push_back({"hivexregedit", "--export",
                       (AImage / "Windows/System32/config/SYSTEM").string(),
                       "\\ControlSet001\\Services"});
    } else {
      calls.push_back({"hivexregedit", "--export",
                       (AImage / "Windows/System32/config/SOFTWARE").string(),
                       "\\Microsoft\\Windows\\CurrentVersion\\Run"});
      calls.push_back({"hivexregedit", "--export", (AImage / "Users/Bob/NTUSER.DAT").string(),
                       "\\" + UTF8Encode(kRun)});
    }
    double cpu = 0;
    for (const auto& c : calls) cpu += bench::RunProcess(c).cpu;
    return cpu;
  };

  // Each run of the program on an image is followed by the peer's on the same keys, image after
  // image, round after round; every figure is the median of its series (the load of a shared
  // machine only ever adds time), a cost the difference of two medians.
  Measured m[4];
  std::vector<double> peerRunsSmall;  // the Run keys' export of the small image
  const fs::path images[4] = {small, large, withRuns, withFiles};
  for (int k = 0; k < runs; ++k)
    for (int i = 0; i < 4; ++i) {
      int st = 0;
      m[i].full.push_back(qvtRun(images[i], script, st));
      m[i].status = std::max(m[i].status, st);
      m[i].base.push_back(qvtRun(images[i], empty, st));
      if (i < 3) m[i].peer.push_back(peerRun(images[i], i != 2));
      // The same keys of the small image beside it: the added values' cost is a difference of
      // two runs made one after the other.
      if (i == 2) peerRunsSmall.push_back(peerRun(small, false));
    }
  auto cost = [&](int i) { return Of(m[i].full).median - Of(m[i].base).median; };

  std::printf("images: %d and %d services, %d Run values added (in %s); %d runs each\n",
              services / 4, services, values, work.c_str(), runs);
  std::printf("exit codes of the reports: %d %d %d %d\n", m[0].status, m[1].status, m[2].status,
              m[3].status);
  bool ok = m[0].status == 0 && m[1].status == 0 && m[2].status == 0 && m[3].status == 0;

  // Growth with the services.
  const double growth = cost(0) > 0 ? cost(1) / cost(0) : 0;
  const double peerGrowth =
      Of(m[0].peer).median > 0 ? Of(m[1].peer).median / Of(m[0].peer).median : 0;
  const bool growthOk = growth > 0 && growth <= 5.0;
  ok = ok && growthOk;
  std::printf(
      "services: report %.3f s (%d services) and %.3f s (%d), ratio %.2f; hivexregedit "
      "--export of Services %.3f s and %.3f s, ratio %.2f   goal: at most 5  %s\n",
      cost(0), services / 4, cost(1), services, growth, Of(m[0].peer).median, Of(m[1].peer).median,
      peerGrowth, growthOk ? "ok" : "MISSED");

  // Cost per added Run value.
  // Per added value: the median of the rounds' differences (each round's runs were made close
  // together, so a round's load weighs on both sides of its difference).
  auto perValue = [&](int AImage) {
    std::vector<double> d;
    for (size_t k = 0; k < m[AImage].full.size(); ++k)
      d.push_back(((m[AImage].full[k] - m[AImage].base[k]) - (m[0].full[k] - m[0].base[k])) /
                  values);
    return Of(d).median;
  };
  const double qvtPer = perValue(2), filesPer = perValue(3);
  std::vector<double> peerDiffs;
  for (size_t k = 0; k < peerRunsSmall.size(); ++k)
    peerDiffs.push_back((m[2].peer[k] - peerRunsSmall[k]) / values);
  const double peerPer = Of(peerDiffs).median;
  const double perRatio = peerPer > 0 ? qvtPer / peerPer : 0;
  const bool perOk = perRatio > 0 && perRatio <= 2.5;
  ok = ok && perOk;
  std::printf(
      "Run value: report %.1f us each; hivexregedit --export %.1f us each; ratio %.2f   goal: "
      "at most 2.5  %s\n",
      qvtPer * 1e6, peerPer * 1e6, perRatio, perOk ? "ok" : "MISSED");
  std::printf(
      "Run value with its programs present: report %.1f us each, %.2f times the export's "
      "(file facts: no goal)\n",
      filesPer * 1e6, peerPer > 0 ? filesPer / peerPer : 0);
  ok = NtfsMountReport(work, qvt, runs) && ok;
  if (keep.empty()) {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return ok ? 0 : 1;
}
