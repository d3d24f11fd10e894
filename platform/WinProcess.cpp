/*
 * Answers the Windows process, module, driver, window, memory and remote-thread calls for the
 * current machine: a simulated one from its ini, the host from /proc, while an image has no
 * processes or drivers. Simulated processes are rebuilt from the ini at each lookup; g_sim, keyed
 * by instanceId and guarded by g_mu, keeps what must outlast a call: terminated pids, unloaded
 * modules, mapped images and allocations. OpenProcess checks the rights and returns a handle that
 * holds pid and access; later calls pass it through ProcessOf and then look the process up again,
 * since it may have ended meanwhile.
 */
#include "platform/WinProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/Handles.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/SimIni.h"
#include "platform/WinFile.h"
#include "platform/WinKeyTrace.h"
#include "platform/WinNative.h"
#include "platform/WinToken.h"

namespace platform {

using namespace win;

namespace {

using platform::Fail;
using platform::Ok;

// Always terminates what it copies and returns the length without the terminator. A text that does
// not fit is cut and reported: abcdef into a buffer of 4 gives abc, returns 3 and sets
// ERROR_INSUFFICIENT_BUFFER. Callers rely on it to set the last error in every case.
DWORD CopyText(const String& s, LPWSTR buf, DWORD size) {
  if (!buf || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  DWORD n = DWORD(std::min<size_t>(s.size(), size - 1));
  std::copy(s.begin(), s.begin() + n, buf);
  buf[n] = 0;
  SetLastError(n < s.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
  return n;
}

// Both kinds of slash separate, since paths may come from the host as well as from Windows. A path
// without one is returned whole.
String LeafOf(const String& path) {
  size_t p = path.find_last_of(u"\\/");
  return p == String::npos ? path : path.substr(p + 1);
}

// Reads to the end of the stream instead of asking for the size, because files under /proc report
// a size of 0. A file that cannot be opened gives an empty string.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// ---- PE facts for the simulated memory images ----

struct PeLayout {
  // Set last, once the header checks have passed. While it is false the other fields may be partly
  // filled and must not be used.
  bool pe = false;
  uint64_t imageBase = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  struct Section {
    // Address and size in memory, then offset and size in the file.
    uint32_t va, vsize, raw, rawSize;
  };
  std::vector<Section> sections;
};

// Reads only the header fields that mapping needs, from PE32 and PE32+ files. Each read is
// preceded by a check against the file's length, so a truncated or foreign file just comes back
// with pe false.
PeLayout ParsePe(const TBytes& f) {
  PeLayout l;
  if (f.size() < 0x40 || f[0] != 'M' || f[1] != 'Z') return l;
  uint32_t pe = GetLE32(&f[0x3C]);
  if (uint64_t(pe) + 24 > f.size() || std::memcmp(&f[pe], "PE\0\0", 4) != 0) return l;
  uint16_t nsec = GetLE16(&f[pe + 6]);
  uint16_t optSize = GetLE16(&f[pe + 20]);
  uint64_t opt = pe + 24;
  // The last field read below ends at offset 64 of the optional header.
  if (opt + 64 > f.size()) return l;
  // PE32+ (0x20B) has an 8-byte image base at offset 24; PE32 has a 4-byte one at offset 28. The
  // two sizes read after it lie at the same offsets in both.
  uint16_t magic = GetLE16(&f[opt]);
  if (magic == 0x20B)
    l.imageBase = GetLE64(&f[opt + 24]);
  else
    l.imageBase = GetLE32(&f[opt + 28]);
  l.sizeOfImage = GetLE32(&f[opt + 56]);
  l.sizeOfHeaders = GetLE32(&f[opt + 60]);
  // The section table follows the optional header, whose length the file header gives; it is not a
  // fixed number.
  uint64_t st = opt + optSize;
  // A record is 40 bytes. The loop ends at the first one that would pass the end of the file, and
  // keeps the sections before it.
  for (uint16_t i = 0; i < nsec && i < 96 && st + 40 * (i + 1) <= f.size(); ++i) {
    const uint8_t* s = &f[st + 40 * i];
    l.sections.push_back({GetLE32(s + 12), GetLE32(s + 8), GetLE32(s + 20), GetLE32(s + 16)});
  }
  // MapImage allocates this many bytes, so an image above 256 MiB is treated as no PE file.
  if (l.sizeOfImage == 0 || l.sizeOfImage > (256u << 20)) return l;
  l.pe = true;
  return l;
}

// Gives an empty result for a path that does not resolve, is no regular file or is larger than 64
// MiB; the callers then see a module without size or content.
TBytes ReadHostOf(const String& drivePath) {
  ResolvedPath rp;
  bool redirect = Wow64RedirectionEnabled();
  // Redirection is switched off so that a System32 path means that very directory, then put back
  // as it was, because the setting outlives this call.
  SetWow64Redirection(false);
  uint32_t e = ResolveHostPath(drivePath, rp);
  SetWow64Redirection(redirect);
  if (e || !rp.exists) return {};
  struct stat st;
  if (stat(rp.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (64 << 20)) return {};
  std::string s = ReadSmallFile(rp.host);
  return TBytes(s.begin(), s.end());
}

// The image of a file as the loader maps it: headers and sections at their virtual addresses.
TBytes MapImage(const TBytes& file) {
  PeLayout l = ParsePe(file);
  if (!l.pe) {
    // A file that is no PE image is laid out flat and padded to whole pages: 5000 bytes become
    // 8192. An empty file stays empty.
    TBytes m = file;
    m.resize((file.size() + 4095) / 4096 * 4096);
    return m;
  }
  // Starts out as zeros, so gaps between sections and data that the file does not hold read as 0.
  TBytes m(l.sizeOfImage, 0);
  std::copy(file.begin(), file.begin() + std::min<size_t>({file.size(), l.sizeOfHeaders, m.size()}),
            m.begin());
  for (const auto& s : l.sections) {
    // A section that begins outside the image or the file has nothing to copy; skipping it also
    // keeps the subtractions below from wrapping.
    if (s.va >= m.size() || s.raw >= file.size()) continue;
    uint64_t n = std::min<uint64_t>({s.rawSize, file.size() - s.raw, m.size() - s.va});
    if (s.vsize) n = std::min<uint64_t>(n, std::max(s.vsize, s.rawSize));
    std::copy(file.begin() + s.raw, file.begin() + int64_t(s.raw + n), m.begin() + s.va);
  }
  return m;
}

// ---- the simulated machine's tables ----

struct SimProcess {
  // entry.modules, memoryFiles and loadCounts run in parallel, with one element per module at the
  // same index. Whoever adds or removes a module must do so in all three.
  ProcessEntry entry;
  bool accessNone = false;
  // Refuses memory reading and termination in OpenProcess; other rights are still granted.
  bool queryOnly = false;
  bool readOnly = false;            // query and memory reading, nothing more
  std::vector<String> memoryFiles;  // per module: the file whose image fills its memory
  std::vector<int> loadCounts;      // per module: FreeLibrary calls that unload it (0: never)
};

// One Window section of the ini. It stores no handle: the window's position in the list makes it.
struct SimWindow {
  uint32_t pid = 0;
  String title;
  bool visible = true;
  bool owned = false;
  bool minimized = false;
  int32_t rect[4] = {0, 0, 0, 0};  // left, top, right, bottom
  String className;
};

// Memory given by VirtualAllocEx.
struct SimRegion {
  uint64_t base = 0;
  // Shared, so that a SimBlock taken from the region keeps the bytes alive when VirtualFreeEx
  // removes the region.
  std::shared_ptr<TBytes> bytes;
  DWORD protect = 0;
};

using ModuleKey = std::pair<uint32_t, uint64_t>;  // pid, base

// What has happened to one simulated machine since its ini was written. The ini gives the starting
// state; these sets and maps are laid over it at each lookup.
struct SimState {
  std::set<uint32_t> terminated;
  // Filled at the first access to a module. Memory writes go into these bytes, so dropping an
  // entry also drops the writes.
  std::map<ModuleKey, std::shared_ptr<TBytes>> images;
  std::map<uint32_t, std::vector<SimRegion>> regions;  // by pid
  std::map<ModuleKey, int> frees;                      // FreeLibrary calls so far
  std::set<ModuleKey> unloaded;                        // modules that left their process
};

// Guards g_sim and the bytes of images and allocations. It is not recursive: FindSim, SimImage,
// FindBlock, ExportAt and CurrentWindows lock it themselves and must be called before a function
// takes it.
std::mutex g_mu;
std::map<uint64_t, SimState> g_sim;  // by Machine::instanceId

// Folding makes the case irrelevant; any other text, an empty one included, counts as false.
bool IsTrue(const String& v) {
  String f = FoldName(v);
  return f == u"1" || f == u"Y" || f == u"YES" || f == u"TRUE" || f == u"ON";
}

// Builds the process table from the sections named Process or Process.<something>, in the order of
// the ini. Terminated processes and unloaded modules are still in it; FindSim and Processes take
// them out.
std::vector<SimProcess> SimProcesses(const SimIni& ini) {
  std::vector<SimProcess> out;
  for (const SimIni::Section& s : ini.Sections()) {
    if (!SameName(s.name, u"Process") && !StartsWithName(s.name, u"Process.")) continue;
    SimProcess p;
    ProcessEntry& e = p.entry;
    e.pid = uint32_t(SimIni::Num(s, u"PID", 0));
    e.parentPid = uint32_t(SimIni::Num(s, u"ParentPID", 0));
    e.threads = uint32_t(SimIni::Num(s, u"Threads", 1));
    e.priorityClass = uint32_t(SimIni::Num(s, u"Priority", NORMAL_PRIORITY_CLASS));
    e.workingSet = uint64_t(SimIni::Num(s, u"WorkingSet", 0));
    SimIni::Get(s, u"Image", e.image);
    e.exeName = LeafOf(e.image);
    // Without a CommandLine the quoted image path stands in, as if the program had been started
    // without arguments.
    if (!SimIni::Get(s, u"CommandLine", e.commandLine) && !e.image.empty())
      e.commandLine = u"\"" + e.image + u"\"";
    String access;
    // Without an Access key all three flags stay false and the process is open to the usual
    // rights.
    if (SimIni::Get(s, u"Access", access)) {
      p.accessNone = SameName(access, u"none");
      p.queryOnly = SameName(access, u"query");
      p.readOnly = SameName(access, u"read");
    }
    e.canQuery = !p.accessNone && !p.queryOnly;
    String prot;
    e.needsDebug = SimIni::Get(s, u"Protected", prot) && IsTrue(prot);
    std::vector<std::pair<String, String>> mods;  // path, key prefix
    // The executable goes first, so it is module 0, which other functions depend on. Its prefix is
    // empty: its keys are plain Memory, Size and Base, where the first DLL has Module1.Memory and
    // so on.
    if (!e.image.empty()) mods.push_back({e.image, u""});
    for (int i = 1; i < 1025; ++i) {
      String key = u"Module" + UTF8ToString(std::to_string(i));
      String path;
      // Numbering must have no gap: with Module1 and Module3 only the first is seen.
      if (!SimIni::Get(s, key, path)) break;
      String onKeys;  // loaded by replayed input (platform/WinKeyTrace.h)
      // Skips this module but goes on counting, so the ones numbered after it still load.
      if (SimIni::Get(s, key + u".LoadsOnKeys", onKeys) && IsTrue(onKeys) && !KeysTyped()) continue;
      mods.push_back({path, key + u"."});
    }
    uint64_t nextBase = 0x10000000;
    for (auto& [path, prefix] : mods) {
      ProcessModule m;
      m.path = path;
      String memFile;
      // Lets a module show one path while its memory is filled from another file.
      if (!SimIni::Get(s, prefix + u"Memory", memFile)) memFile = path;
      // The file gives what machine.ini leaves out (read only then: the lists are built often).
      String givenSize, givenBase;
      int64_t n = 0;
      if (!SimIni::Get(s, prefix + u"Size", givenSize) || !SimIni::ParseNumber(givenSize, n) ||
          !SimIni::Get(s, prefix + u"Base", givenBase) || !SimIni::ParseNumber(givenBase, n)) {
        TBytes file = ReadHostOf(path);
        PeLayout l = ParsePe(file);
        // A file that is no PE image gets its length in whole pages and base 0, which the check
        // below turns into a free address.
        m.size = l.pe ? l.sizeOfImage : uint32_t((file.size() + 4095) / 4096 * 4096);
        m.base = l.pe ? l.imageBase : 0;
      }
      // The ini's values win; what was read from the file serves as the default.
      m.size = uint32_t(SimIni::Num(s, prefix + u"Size", m.size));
      m.base = uint64_t(SimIni::Num(s, prefix + u"Base", int64_t(m.base)));
      // Base 0 means no address is known yet. A base whose range meets a module placed earlier
      // also counts, so the earlier module keeps its place and the later one moves.
      bool clash = m.base == 0;
      for (const ProcessModule& o : e.modules)
        clash = clash ||
                (m.base < o.base + std::max(o.size, 1u) && o.base < m.base + std::max(m.size, 1u));
      // Every module takes at least one byte of the address space (one whose file is missing has
      // no size), so that no two modules share a base and a handle names one module only.
      if (clash) {
        // Moves past the end of every placed module, rounded up to 64 KiB: a module at 0x10000000
        // with size 0x5000 puts the next one at 0x10010000.
        for (const ProcessModule& o : e.modules)
          nextBase = std::max<uint64_t>(
              nextBase, (o.base + std::max(o.size, 1u) + 0xFFFF) & ~uint64_t(0xFFFF));
        m.base = nextBase;
        nextBase = (m.base + std::max(m.size, 1u) + 0xFFFF) & ~uint64_t(0xFFFF);
      }
      e.modules.push_back(m);
      p.memoryFiles.push_back(memFile);
      // The executable gets 0, which SimFreeLibrary takes as never unloading; a DLL leaves after
      // one call unless its LoadCount says otherwise.
      p.loadCounts.push_back(prefix.empty() ? 0 : int(SimIni::Num(s, prefix + u"LoadCount", 1)));
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Builds the window list from the Window sections in the order of the ini; that order is also the
// order in which GetWindow steps through them.
std::vector<SimWindow> SimWindows(const SimIni& ini) {
  std::vector<SimWindow> out;
  for (const SimIni::Section& s : ini.Sections()) {
    if (!SameName(s.name, u"Window") && !StartsWithName(s.name, u"Window.")) continue;
    SimWindow w;
    w.pid = uint32_t(SimIni::Num(s, u"PID", 0));
    SimIni::Get(s, u"Title", w.title);
    String v;
    if (SimIni::Get(s, u"Visible", v)) w.visible = IsTrue(v);
    if (SimIni::Get(s, u"Owned", v)) w.owned = IsTrue(v);
    if (SimIni::Get(s, u"Minimized", v)) w.minimized = IsTrue(v);
    SimIni::Get(s, u"Class", w.className);
    if (SimIni::Get(s, u"Rect", v)) {
      // "left,top,right,bottom"; a missing or unreadable number stays 0.
      int k = 0;
      bool negative = false, digits = false;
      int64_t n = 0;
      // Ends one number: writes it if it had a digit, then moves to the next place and resets.
      // Places after the fourth are counted but not written.
      auto store = [&] {
        if (k < 4 && digits) w.rect[k] = int32_t(negative ? -n : n);
        ++k;
        negative = digits = false;
        n = 0;
      };
      // The text -8,,1920 gives left -8, top 0, right 1920 and bottom 0. Blanks and other
      // characters are passed over.
      for (char16_t c : v) {
        if (c == u',') {
          store();
        } else if (c == u'-' && !digits) {
          negative = true;
        } else if (c >= u'0' && c <= u'9') {
          digits = true;
          // Stops adding digits once the value has reached 0x7FFFFFFF, so a long run of digits
          // cannot overflow the 64-bit sum.
          if (n < 0x7FFFFFFF) n = n * 10 + (c - u'0');
        }
      }
      // The last number has no comma behind it, so it is stored here.
      store();
    }
    out.push_back(w);
  }
  return out;
}

// ---- the host (/proc) ----

uint32_t PriorityFromNice(long nice) {
  // A high nice value means low priority: 15 becomes idle, 5 below normal, -5 above normal and -15
  // high.
  if (nice > 10) return IDLE_PRIORITY_CLASS;
  if (nice > 0) return BELOW_NORMAL_PRIORITY_CLASS;
  if (nice == 0) return NORMAL_PRIORITY_CLASS;
  if (nice >= -10) return ABOVE_NORMAL_PRIORITY_CLASS;
  return HIGH_PRIORITY_CLASS;
}

// A host path that no drive covers is shown as it is, only converted to UTF-16.
String HostToMachinePath(const std::string& host) {
  String d = HostPathToDrivePath(host);
  return d.empty() ? UTF8ToString(host) : d;
}

// A file is usually mapped in several pieces, one line each. They are merged into one module that
// reaches from the lowest start to the highest end.
void HostModules(uint32_t pid, const std::string& exeHost, std::vector<ProcessModule>& out) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  std::vector<std::string> order;
  std::map<std::string, std::pair<uint64_t, uint64_t>> ranges;  // path -> lowest start, highest end
  while (std::getline(f, line)) {
    unsigned long long a = 0, b = 0, off = 0, ino = 0;
    char perms[8] = {}, dev[16] = {};
    int pos = 0;
    // The %n stores where the path begins and does not count as a converted field, so six is the
    // full result. The path is then cut from the line by position, because it may hold blanks.
    if (sscanf(line.c_str(), "%llx-%llx %7s %llx %15s %llu %n", &a, &b, perms, &off, dev, &ino,
               &pos) < 6)
      continue;
    // Inode 0 marks memory without a file behind it, such as the heap or the stack.
    if (ino == 0 || pos <= 0 || size_t(pos) >= line.size()) continue;
    std::string path = line.substr(size_t(pos));
    if (path.empty() || path[0] != '/') continue;
    // The kernel adds this 10-character mark when the file was removed while mapped; without it,
    // all pieces go under the plain path.
    if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0)
      path.resize(path.size() - 10);
    auto it = ranges.find(path);
    if (it == ranges.end()) {
      // The map sorts by path, so the order of first appearance is kept apart.
      order.push_back(path);
      ranges[path] = {a, b};
    } else {
      it->second.first = std::min<uint64_t>(it->second.first, a);
      it->second.second = std::max<uint64_t>(it->second.second, b);
    }
  }
  auto add = [&](const std::string& p) {
    auto it = ranges.find(p);
    if (it == ranges.end()) return;
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {  // devices and the like are no modules
      ranges.erase(it);
      return;
    }
    // Module sizes have 32 bits, so a wider span is capped.
    uint64_t size = std::min<uint64_t>(it->second.second - it->second.first, 0xFFFFFFFFu);
    out.push_back({HostToMachinePath(p), it->second.first, uint32_t(size)});
    ranges.erase(it);
  };
  // The executable has to be module 0, as on Windows. Adding it erases its range, so the loop
  // below does not list it a second time.
  add(exeHost);
  for (const std::string& p : order) add(p);
}

// Reads one process from /proc. False means that its stat record could not be read, usually
// because it has ended; other missing details only leave fields empty.
bool HostProcess(uint32_t pid, bool withModules, ProcessEntry& e) {
  std::string dir = "/proc/" + std::to_string(pid);
  std::string stat = ReadSmallFile(dir + "/stat");
  // The program name stands in parentheses and may hold blanks and parentheses itself, so the
  // record is split at the last closing one.
  size_t close = stat.rfind(')');
  size_t open = stat.find('(');
  if (stat.empty() || close == std::string::npos || open == std::string::npos) return false;
  e = ProcessEntry();
  e.pid = pid;
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> fields;
  std::string tok;
  while (rest >> tok && fields.size() < 20) fields.push_back(tok);
  // fields[0] is the state (field 3 of the record).
  if (fields.size() >= 18) {
    // Index 0 is field 3, so the parent pid (field 4) is at 1, the nice value (field 19) at 16 and
    // the thread count (field 20) at 17.
    e.parentPid = uint32_t(strtoul(fields[1].c_str(), nullptr, 10));
    e.priorityClass = PriorityFromNice(strtol(fields[16].c_str(), nullptr, 10));
    e.threads = uint32_t(strtoul(fields[17].c_str(), nullptr, 10));
  }
  std::string statm = ReadSmallFile(dir + "/statm");
  unsigned long long sizePages = 0, resident = 0;
  // The second number is the resident size in pages: 300 pages of 4096 bytes give 1228800.
  if (sscanf(statm.c_str(), "%llu %llu", &sizePages, &resident) == 2)
    e.workingSet = resident * uint64_t(sysconf(_SC_PAGESIZE));
  char target[4096];
  ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  std::string exeHost;
  // readlink adds no terminator, so the length it returns is used. It fails for kernel threads and
  // for processes this user may not inspect.
  if (n > 0) {
    exeHost.assign(target, size_t(n));
    if (exeHost.size() > 10 && exeHost.compare(exeHost.size() - 10, 10, " (deleted)") == 0)
      exeHost.resize(exeHost.size() - 10);
    e.image = HostToMachinePath(exeHost);
    e.exeName = LeafOf(e.image);
  } else {
    // Only the short name from the stat record is known here. The image stays empty, and
    // TerminateProcess refuses such a process.
    e.exeName = UTF8ToString(stat.substr(open + 1, close - open - 1));
  }
  // The command line: NUL-separated arguments, quoted where they hold a blank.
  std::string args = ReadSmallFile(dir + "/cmdline");
  // Turns the arguments ls and my file into ls "my file". An empty argument becomes a pair of
  // quotes, so it is not lost.
  for (size_t a = 0; a < args.size();) {
    size_t z = args.find('\0', a);
    if (z == std::string::npos) z = args.size();
    String arg = UTF8ToString(args.substr(a, z - a));
    if (!e.commandLine.empty()) e.commandLine += u' ';
    e.commandLine += arg.find(u' ') != String::npos || arg.empty() ? u"\"" + arg + u"\"" : arg;
    a = z + 1;
  }
  // Query and memory reading need the right to trace the process, which the image link shows.
  e.canQuery = n > 0 && access((dir + "/mem").c_str(), R_OK) == 0;
  // Without the right to trace the process its module list stays empty, yet the call still
  // succeeds.
  if (withModules && e.canQuery) HostModules(pid, exeHost, e.modules);
  return true;
}

// Only names that are numbers from start to end are processes; /proc holds other entries too.
// Sorting is needed because readdir promises no order.
std::vector<uint32_t> HostPids() {
  std::vector<uint32_t> pids;
  if (DIR* d = opendir("/proc")) {
    while (dirent* de = readdir(d)) {
      char* end = nullptr;
      unsigned long v = strtoul(de->d_name, &end, 10);
      if (end != de->d_name && *end == 0 && v > 0) pids.push_back(uint32_t(v));
    }
    closedir(d);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// On a simulated machine the ini may give this program another pid, Self in the section Processes;
// the real pid is the default.
uint32_t SelfPid() {
  Machine& m = Current();
  if (auto ini = SimIni::Of(m)) return uint32_t(ini->Num(u"Processes", u"Self", getpid()));
  return uint32_t(getpid());
}

// ---- handles ----

class ProcessObject : public KernelObject {
 public:
  // What a process handle stands for. It does not keep the process alive, so each call has to look
  // the pid up again. The machine id ties the handle to the machine it was opened on.
  uint32_t pid = 0;
  DWORD access = 0;
  uint64_t machine = 0;
};

// Holds copies made when the snapshot was taken, so later starts and ends do not show. The two
// cursors belong to the object, not to the caller.
class SnapshotObject : public KernelObject {
 public:
  std::vector<ProcessEntry> processes;
  std::vector<ProcessModule> modules;
  uint32_t pid = 0;
  size_t nextProcess = 0;
  size_t nextModule = 0;
};

// The pseudo-handle for the current process; it is never in the handle table.
const HANDLE kSelf = reinterpret_cast<HANDLE>(intptr_t(-1));

// Resolves a handle and demands every bit in need; 0 demands none and leaves the check to the
// caller. On failure it returns null with the last error set, so callers can return straight away.
// The pseudo-handle has all rights.
std::shared_ptr<ProcessObject> ProcessOf(HANDLE h, DWORD need) {
  if (h == kSelf) {
    auto self = std::make_shared<ProcessObject>();
    self->pid = SelfPid();
    self->access = PROCESS_ALL_ACCESS;
    self->machine = Current().instanceId;
    return self;
  }
  auto p = ReferenceHandleAs<ProcessObject>(h);
  if (!p || p->machine != Current().instanceId) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((p->access & need) != need) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return p;
}

// Maps the module's file at the first access and returns the same bytes from then on, so writes
// stay visible. The file is read with g_mu held, which keeps two threads from mapping the module
// twice and writing to different copies.
std::shared_ptr<TBytes> SimImage(const SimProcess& p, size_t moduleIndex) {
  const ProcessModule& m = p.entry.modules[moduleIndex];
  std::lock_guard<std::mutex> g(g_mu);
  auto& cache = g_sim[Current().instanceId].images;
  auto key = std::make_pair(p.entry.pid, m.base);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto img = std::make_shared<TBytes>(MapImage(ReadHostOf(p.memoryFiles[moduleIndex])));
  cache[key] = img;
  return img;
}

// Drops the modules that FreeLibrary unloaded.
void DropUnloaded(SimProcess& p, const std::set<ModuleKey>& unloaded) {
  // Goes from the end to the start, so that erasing an element does not move those still to be
  // checked.
  for (size_t i = p.entry.modules.size(); i-- > 0;)
    if (unloaded.count({p.entry.pid, p.entry.modules[i].base})) {
      p.entry.modules.erase(p.entry.modules.begin() + long(i));
      p.memoryFiles.erase(p.memoryFiles.begin() + long(i));
      p.loadCounts.erase(p.loadCounts.begin() + long(i));
    }
}

// Finds a running process by pid and returns it as the calls so far have left it. The result is a
// copy: later unloads do not show in it.
bool FindSim(uint32_t pid, SimProcess& out) {
  auto ini = SimIni::Of(Current());
  if (!ini) return false;
  std::set<uint32_t> gone;
  std::set<ModuleKey> unloaded;
  {
    // The sets are copied so that the lock is released before SimProcesses runs, which may read
    // module files.
    std::lock_guard<std::mutex> g(g_mu);
    const SimState& st = g_sim[Current().instanceId];
    gone = st.terminated;
    unloaded = st.unloaded;
  }
  for (SimProcess& p : SimProcesses(*ini))
    if (p.entry.pid == pid && !gone.count(pid)) {
      out = std::move(p);
      DropUnloaded(out, unloaded);
      return true;
    }
  return false;
}

// ---- the memory of a simulated process ----

// The process parameters' fixed part (RTL_USER_PROCESS_PARAMETERS of 32-bit Windows).
constexpr uint32_t kParamsHeader = 0x2A0;
// What VirtualAllocEx may give: above the parameters' window, below the environment block.
constexpr uint64_t kAllocFirst = 0x00060000;
constexpr uint64_t kAllocEnd = kSimPebAddress;
// The limit for all allocations of one process together, 16 MiB.
constexpr uint64_t kAllocLimit = 16u << 20;

// A counted UTF-16 text as the parameters keep it (the length field has 16 bits).
size_t CountedBytes(const String& s) { return std::min<size_t>(s.size() * 2, 0xFFFE); }

// One zeroed page with the two fields kept here: the base of the executable at offset 8 and the
// address of the process parameters at offset 16, as in 32-bit Windows.
std::shared_ptr<TBytes> PebBytes(const SimProcess& p) {
  auto b = std::make_shared<TBytes>(0x1000, 0);
  PutLE32(b->data() + 8, p.entry.modules.empty() ? 0 : uint32_t(p.entry.modules[0].base));
  PutLE32(b->data() + 16, kSimProcessParameters);
  return b;
}

std::shared_ptr<TBytes> ParamsBytes(const SimProcess& p) {
  const String& image = p.entry.image;
  const String& cmd = p.entry.commandLine;
  const size_t ib = CountedBytes(image), cb = CountedBytes(cmd);
  // Header, image path, command line, each text with a 2-byte terminator, rounded up to whole
  // pages. A 20-character image path takes 40 bytes, so the command line starts at 0x2A0 + 42 =
  // 0x2CA.
  const size_t total = kParamsHeader + ib + 2 + cb + 2;
  auto b = std::make_shared<TBytes>((total + 0xFFF) & ~size_t(0xFFF), 0);
  uint8_t* d = b->data();
  PutLE32(d, kParamsHeader);      // MaximumLength
  PutLE32(d + 4, kParamsHeader);  // Length
  PutLE32(d + 8, 1);              // normalized
  // Writes one counted string: its length and capacity in bytes, then its address. That address is
  // one in the simulated process, not an offset, so a reader can follow it with ReadProcessMemory.
  // The terminators are the zeros already in the buffer.
  auto counted = [&](size_t field, const String& text, size_t bytes, size_t at) {
    PutLE16(d + field, uint16_t(bytes));
    PutLE16(d + field + 2, uint16_t(bytes + 2));
    PutLE32(d + field + 4, uint32_t(kSimProcessParameters + at));
    for (size_t i = 0; i < bytes / 2; ++i) PutLE16(d + at + 2 * i, text[i]);
  };
  counted(56, image, ib, kParamsHeader);
  counted(64, cmd, cb, kParamsHeader + ib + 2);
  return b;
}

// Exact comparison here and in Executable: a protection combined with a modifier flag matches
// neither, and VirtualAllocEx then refuses it.
bool Writable(DWORD protect) {
  return protect == PAGE_READWRITE || protect == PAGE_EXECUTE_READWRITE;
}
bool Executable(DWORD protect) {
  return protect == PAGE_EXECUTE || protect == PAGE_EXECUTE_READ ||
         protect == PAGE_EXECUTE_READWRITE;
}

// One piece of a simulated process's memory.
struct SimBlock {
  uint64_t base = 0;
  // Shares ownership, so the bytes outlive a region or cached image that is dropped while the
  // block is in use.
  std::shared_ptr<TBytes> bytes;
  bool readable = true;
  bool writable = false;
  bool executable = false;
};

// The block that holds addr: a module image, an allocation, the environment block or the process
// parameters; false when the address holds nothing.
bool FindBlock(const SimProcess& p, uint64_t addr, SimBlock& out) {
  for (size_t i = 0; i < p.entry.modules.size(); ++i) {
    const ProcessModule& mod = p.entry.modules[i];
    // Tested before SimImage, so that modules above the address are not read and mapped for
    // nothing.
    if (addr < mod.base) continue;
    auto img = SimImage(p, i);
    if (addr >= mod.base + img->size()) continue;
    // A module is readable, writable and executable as a whole; the protection of single sections
    // is not modelled.
    out = {mod.base, img, true, true, true};
    return true;
  }
  {
    // Taken only after the modules were searched, since SimImage locks g_mu itself.
    std::lock_guard<std::mutex> g(g_mu);
    auto& all = g_sim[Current().instanceId].regions;
    if (auto it = all.find(p.entry.pid); it != all.end())
      for (const SimRegion& r : it->second)
        if (addr >= r.base && addr < r.base + r.bytes->size()) {
          out = {r.base, r.bytes, r.protect != PAGE_NOACCESS, Writable(r.protect),
                 Executable(r.protect)};
          return true;
        }
  }
  if (addr >= kSimPebAddress && addr < kSimPebAddress + 0x1000) {
    // This page and the parameters below are built anew for every lookup. They are marked
    // read-only, because a write would go into a copy that is thrown away.
    out = {kSimPebAddress, PebBytes(p), true, false, false};
    return true;
  }
  if (addr >= kSimProcessParameters) {
    auto params = ParamsBytes(p);
    if (addr < kSimProcessParameters + params->size()) {
      out = {kSimProcessParameters, params, true, false, false};
      return true;
    }
  }
  return false;
}

// The windows of the processes still running. Window handles are positions in this filtered list,
// so all window functions must start from it.
std::vector<SimWindow> CurrentWindows() {
  auto ini = SimIni::Of(Current());
  if (!ini) return {};
  std::vector<SimWindow> all = SimWindows(*ini);
  std::set<uint32_t> gone;
  {
    std::lock_guard<std::mutex> g(g_mu);
    gone = g_sim[Current().instanceId].terminated;
  }
  all.erase(std::remove_if(all.begin(), all.end(),
                           [&](const SimWindow& w) { return gone.count(w.pid) > 0; }),
            all.end());
  return all;
}

// Handles step by 4 from here: window 2 is 0x10010 + 8 = 0x10018.
constexpr uintptr_t kWindowBase = 0x10010;
HWND WindowHandle(size_t i) { return reinterpret_cast<HWND>(kWindowBase + 4 * i); }
// The reverse of WindowHandle. i can be set past the end even when the answer is false, so it may
// be used only after a true result.
bool WindowIndex(HWND h, const std::vector<SimWindow>& all, size_t& i) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v < kWindowBase || (v - kWindowBase) % 4) return false;
  i = (v - kWindowBase) / 4;
  return i < all.size();
}

}  // namespace

// Lists all running processes with their modules, or with empty module lists if the caller does
// not need them. On the host a process that ends between the listing and the reading is left out.
std::vector<ProcessEntry> Processes(bool withModules) {
  Machine& m = Current();
  std::vector<ProcessEntry> out;
  if (m.kind == MachineKind::Image) return out;
  if (auto ini = SimIni::Of(m)) {
    std::set<uint32_t> gone;
    std::set<ModuleKey> unloaded;
    {
      std::lock_guard<std::mutex> g(g_mu);
      gone = g_sim[m.instanceId].terminated;
      unloaded = g_sim[m.instanceId].unloaded;
    }
    for (SimProcess& p : SimProcesses(*ini)) {
      if (gone.count(p.entry.pid)) continue;
      DropUnloaded(p, unloaded);
      if (!withModules) p.entry.modules.clear();
      out.push_back(std::move(p.entry));
    }
    return out;
  }
  for (uint32_t pid : HostPids()) {
    ProcessEntry e;
    if (HostProcess(pid, withModules, e)) out.push_back(std::move(e));
  }
  return out;
}

// The single-process form of Processes, with the same rules. out holds a usable entry only if the
// result is true.
bool FindProcess(uint32_t pid, ProcessEntry& out, bool withModules) {
  Machine& m = Current();
  if (m.kind == MachineKind::Image) return false;
  if (m.kind == MachineKind::Simulated) {
    SimProcess p;
    if (!FindSim(pid, p)) return false;
    out = std::move(p.entry);
    if (!withModules) out.modules.clear();
    return true;
  }
  return pid != 0 && HostProcess(pid, withModules, out);
}

// The set keeps the pids in ascending order, without duplicates.
std::vector<uint32_t> TerminatedProcesses() {
  std::lock_guard<std::mutex> g(g_mu);
  const auto& t = g_sim[Current().instanceId].terminated;
  return std::vector<uint32_t>(t.begin(), t.end());
}

// A simulated machine lists the drivers of its ini first and then those that LoadedDrivers
// reports; the host lists its kernel modules.
std::vector<DriverEntry> Drivers() {
  Machine& m = Current();
  std::vector<DriverEntry> out;
  if (m.kind == MachineKind::Image) return out;
  if (auto ini = SimIni::Of(m)) {
    if (const SimIni::Section* s = ini->Find(u"Drivers")) {
      for (int i = 1; i < 1025; ++i) {
        String key = u"Driver" + UTF8ToString(std::to_string(i));
        String name;
        if (!SimIni::Get(*s, key, name)) break;
        // Without a Base key the address follows from the number: Driver3 gets 0xF7000000 + 3 *
        // 0x20000 = 0xF7060000.
        uint64_t base = uint64_t(SimIni::Num(*s, key + u".Base", 0xF7000000ll + 0x20000ll * i));
        out.push_back({base, name});
      }
    }
    // Loaded drivers get made-up addresses from here on, 0x20000 apart, in the order of the list.
    uint64_t base = 0xF8000000;
    for (const LoadedDriver& d : LoadedDrivers()) {
      out.push_back({base, d.imagePath});
      base += 0x20000;
    }
    return out;
  }
  std::ifstream f("/proc/modules");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string name, size, refs, deps, state, addr;
    // A line with fewer than six fields carries no address and is skipped.
    if (!(in >> name >> size >> refs >> deps >> state >> addr)) continue;
    out.push_back({strtoull(addr.c_str(), nullptr, 16), UTF8ToString(name + ".ko")});
  }
  return out;
}

namespace {

// A write into the memory of a simulated process: 0 or the Windows error.
DWORD WriteSimMemory(uint32_t pid, LPVOID base, LPCVOID buf, SIZE_T n, SIZE_T* written) {
  if (n && !buf) return ERROR_NOACCESS;
  uint64_t addr = reinterpret_cast<uintptr_t>(base);
  SimProcess sp;
  // FindSim and FindBlock both lock g_mu, so they run before the lock below.
  if (!FindSim(pid, sp)) return ERROR_INVALID_HANDLE;
  SimBlock b;
  if (!FindBlock(sp, addr, b) || !b.writable) return ERROR_NOACCESS;
  uint64_t off = addr - b.base;
  // All or nothing: a write that would pass the end of the block changes no byte. Comparing with
  // the space left avoids a sum that could overflow.
  if (n > b.bytes->size() - off) return ERROR_NOACCESS;
  std::lock_guard<std::mutex> g(g_mu);
  if (n) std::memcpy(b.bytes->data() + off, buf, n);
  if (written) *written = n;
  return ERROR_SUCCESS;
}

}  // namespace

}  // namespace platform

namespace win {

using platform::Current;
using platform::MachineKind;
using platform::ProcessEntry;

DWORD GetCurrentProcessId() { return platform::SelfPid(); }

// Decides on the rights once, here; later calls only compare with the access stored in the handle.
// A pid that does not exist gives ERROR_INVALID_PARAMETER, a refused right ERROR_ACCESS_DENIED.
HANDLE OpenProcess(DWORD access, BOOL, DWORD pid) {
  platform::Machine& m = Current();
  if (m.kind == MachineKind::Image || pid == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Limited query and waiting are granted even for protected processes; anything beyond them needs
  // more.
  bool wantsMore = access & ~(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
  if (m.kind == MachineKind::Simulated) {
    platform::SimProcess p;
    if (!platform::FindSim(pid, p)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    bool debug = platform::PrivilegeEnabled(u"SeDebugPrivilege");
    // Each Access value has its own rule: none refuses everything, query refuses reading memory
    // and terminating, read refuses all but querying, reading and waiting. A protected process
    // also wants SeDebugPrivilege enabled for anything past the limited rights.
    bool denied =
        p.accessNone || (p.queryOnly && (access & (PROCESS_VM_READ | PROCESS_TERMINATE))) ||
        (p.readOnly && (access & ~(PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION |
                                   PROCESS_VM_READ | SYNCHRONIZE))) ||
        (p.entry.needsDebug && wantsMore && !debug);
    if (denied) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  } else {
    ProcessEntry e;
    if (!platform::FindProcess(pid, e, false)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The right to terminate alone is granted without further checks, since the kernel decides
    // when the signal is sent.
    if (wantsMore && (access & ~PROCESS_TERMINATE) && !e.canQuery) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  auto obj = std::make_shared<platform::ProcessObject>();
  obj->pid = pid;
  obj->access = access;
  obj->machine = m.instanceId;
  SetLastError(ERROR_SUCCESS);
  return platform::InsertHandle(obj);
}

// On a simulated machine the pid is only noted as terminated, which hides the process, its windows
// and its memory from later lookups. The exit code is not kept.
BOOL TerminateProcess(HANDLE h, UINT) {
  auto p = platform::ProcessOf(h, PROCESS_TERMINATE);
  if (!p) return FALSE;
  platform::Machine& m = Current();
  // This program would end itself, so its own pid is refused on every kind of machine.
  if (p->pid == platform::SelfPid()) return platform::Fail(ERROR_ACCESS_DENIED);
  if (m.kind == MachineKind::Simulated) {
    platform::SimProcess sp;
    if (!platform::FindSim(p->pid, sp)) return platform::Fail(ERROR_INVALID_PARAMETER);
    // Locked only now, because FindSim needs the mutex itself.
    std::lock_guard<std::mutex> g(platform::g_mu);
    platform::g_sim[m.instanceId].terminated.insert(p->pid);
    return platform::Ok();
  }
  // The host: a signal, within the program's rights; never init, kernel threads or itself.
  ProcessEntry e;
  if (!platform::FindProcess(p->pid, e, false)) return platform::Fail(ERROR_INVALID_PARAMETER);
  // An empty image also covers processes whose executable link this user cannot read.
  if (p->pid <= 2 || e.parentPid == 2 || e.image.empty())
    return platform::Fail(ERROR_ACCESS_DENIED);
  if (kill(pid_t(p->pid), SIGKILL) != 0)
    return platform::Fail(errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
  return platform::Ok();
}

DWORD GetPriorityClass(HANDLE h) {
  // Asks for no right, because ProcessOf would demand all bits given, while here either of the two
  // query rights is enough.
  auto p = platform::ProcessOf(h, 0);
  if (!p) return 0;
  if (!(p->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) &&
      h != platform::kSelf) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  ProcessEntry e;
  if (!platform::FindProcess(p->pid, e, false)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return e.priorityClass;
}

// Reads from the block that holds the address, or on the host from /proc. The count is cleared
// first, so failures before the copy report 0.
BOOL ReadProcessMemory(HANDLE h, LPCVOID base, LPVOID buf, SIZE_T n, SIZE_T* read) {
  if (read) *read = 0;
  auto p = platform::ProcessOf(h, PROCESS_VM_READ);
  if (!p) return FALSE;
  if (n && !buf) return platform::Fail(ERROR_NOACCESS);
  uint64_t addr = reinterpret_cast<uintptr_t>(base);
  platform::Machine& m = Current();
  if (m.kind == MachineKind::Simulated) {
    platform::SimProcess sp;
    if (!platform::FindSim(p->pid, sp)) return platform::Fail(ERROR_INVALID_HANDLE);
    platform::SimBlock b;
    if (!platform::FindBlock(sp, addr, b) || !b.readable) return platform::Fail(ERROR_PARTIAL_COPY);
    uint64_t off = addr - b.base;
    // Reading ends with the block, even if another one follows directly. Asking for 100 bytes when
    // 40 are left copies 40, sets the count to 40 and fails with ERROR_PARTIAL_COPY.
    SIZE_T k = SIZE_T(std::min<uint64_t>(n, b.bytes->size() - off));
    {
      std::lock_guard<std::mutex> g(platform::g_mu);
      std::memcpy(buf, b.bytes->data() + off, k);
    }
    if (read) *read = k;
    return k == n ? platform::Ok() : platform::Fail(ERROR_PARTIAL_COPY);
  }
  int fd = open(("/proc/" + std::to_string(p->pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Fail(ERROR_ACCESS_DENIED);
  SIZE_T done = 0;
  // pread may deliver less than asked, so the rest is requested again. An interrupted call is
  // repeated; an error or an end stops the loop with what was read so far.
  while (done < n) {
    ssize_t k = pread(fd, static_cast<char*>(buf) + done, n - done, off_t(addr + done));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    done += SIZE_T(k);
  }
  ::close(fd);
  if (read) *read = done;
  return done == n ? platform::Ok() : platform::Fail(ERROR_PARTIAL_COPY);
}

BOOL WriteProcessMemory(HANDLE h, LPVOID base, LPCVOID buf, SIZE_T n, SIZE_T* written) {
  if (written) *written = 0;
  auto p = platform::ProcessOf(h, PROCESS_VM_WRITE | PROCESS_VM_OPERATION);
  if (!p) return FALSE;
  // Only simulated processes can be written to; the memory of real ones is left alone.
  if (Current().kind != MachineKind::Simulated) return platform::Fail(ERROR_NOT_SUPPORTED);
  const DWORD e = platform::WriteSimMemory(p->pid, base, buf, n, written);
  return e ? platform::Fail(e) : platform::Ok();
}

// The native form of WriteProcessMemory: it needs only the write right and returns its result as
// an NTSTATUS.
NTSTATUS NtWriteVirtualMemory(HANDLE h, PVOID base, const void* buf, SIZE_T n, SIZE_T* written) {
  if (written) *written = 0;
  if (Current().kind != MachineKind::Simulated) return STATUS_NOT_IMPLEMENTED;
  auto p = platform::ProcessOf(h, PROCESS_VM_WRITE);
  // ProcessOf gives its reason only as the last error, so that is translated here.
  if (!p)
    return GetLastError() == ERROR_ACCESS_DENIED ? STATUS_ACCESS_DENIED : STATUS_INVALID_HANDLE;
  switch (platform::WriteSimMemory(p->pid, base, buf, n, written)) {
    case ERROR_SUCCESS:
      return STATUS_SUCCESS;
    case ERROR_INVALID_HANDLE:
      return STATUS_INVALID_HANDLE;
    default:
      return STATUS_ACCESS_VIOLATION;
  }
}

BOOL EnumProcesses(DWORD* ids, DWORD cb, DWORD* needed) {
  if (!ids && cb) return platform::Fail(ERROR_NOACCESS);
  std::vector<ProcessEntry> all = platform::Processes(false);
  DWORD fit = cb / sizeof(DWORD);
  DWORD n = DWORD(std::min<size_t>(fit, all.size()));
  for (DWORD i = 0; i < n; ++i) ids[i] = all[i].pid;
  // Reports the bytes written, not the bytes needed. A caller sees that the list may be cut when
  // this equals the size of its buffer, and tries again with a larger one.
  if (needed) *needed = n * DWORD(sizeof(DWORD));
  return platform::Ok();
}

namespace {

// The common start of the module functions: checks the handle and fills e with the process and its
// modules. It wants one of the query rights together with memory reading; null means that the last
// error is set.
std::shared_ptr<platform::ProcessObject> QueryProcess(HANDLE h, ProcessEntry& e) {
  auto p = platform::ProcessOf(h, 0);
  if (!p) return nullptr;
  bool query = (p->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) &&
               (p->access & PROCESS_VM_READ);
  if (!query && h != platform::kSelf) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!platform::FindProcess(p->pid, e, true)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return p;
}

// A null handle means the executable, module 0; any other must equal a base exactly. The result
// points into e and is valid only as long as e is.
const platform::ProcessModule* ModuleOf(const ProcessEntry& e, HMODULE h) {
  uint64_t base = reinterpret_cast<uintptr_t>(h);
  if (!h) return e.modules.empty() ? nullptr : &e.modules[0];
  for (const auto& m : e.modules)
    if (m.base == base) return &m;
  return nullptr;
}

}  // namespace

BOOL EnumProcessModules(HANDLE h, HMODULE* mods, DWORD cb, DWORD* needed) {
  ProcessEntry e;
  if (!QueryProcess(h, e)) return FALSE;
  if (!mods && cb) return platform::Fail(ERROR_NOACCESS);
  DWORD fit = cb / sizeof(HMODULE);
  for (DWORD i = 0; i < fit && i < e.modules.size(); ++i)
    mods[i] = reinterpret_cast<HMODULE>(uintptr_t(e.modules[i].base));
  // Unlike EnumProcesses, this is the size of the full list, so a caller can ask with an empty
  // buffer first and then allocate.
  if (needed) *needed = DWORD(e.modules.size() * sizeof(HMODULE));
  return platform::Ok();
}

DWORD GetModuleFileNameExW(HANDLE h, HMODULE mod, LPWSTR buf, DWORD size) {
  ProcessEntry e;
  if (!QueryProcess(h, e)) return 0;
  const platform::ProcessModule* m = ModuleOf(e, mod);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // CopyText sets the last error, also for a path that was cut to fit.
  return platform::CopyText(m->path, buf, size);
}

BOOL GetModuleInformation(HANDLE h, HMODULE mod, MODULEINFO* info, DWORD cb) {
  ProcessEntry e;
  if (!QueryProcess(h, e)) return FALSE;
  if (!info || cb < sizeof(MODULEINFO)) return platform::Fail(ERROR_INSUFFICIENT_BUFFER);
  const platform::ProcessModule* m = ModuleOf(e, mod);
  if (!m) return platform::Fail(ERROR_INVALID_HANDLE);
  info->lpBaseOfDll = reinterpret_cast<LPVOID>(uintptr_t(m->base));
  info->SizeOfImage = m->size;
  info->EntryPoint = nullptr;
  return platform::Ok();
}

BOOL GetProcessMemoryInfo(HANDLE h, PROCESS_MEMORY_COUNTERS* pmc, DWORD cb) {
  auto p = platform::ProcessOf(h, 0);
  if (!p) return FALSE;
  if (!pmc || cb < sizeof(PROCESS_MEMORY_COUNTERS))
    return platform::Fail(ERROR_INSUFFICIENT_BUFFER);
  ProcessEntry e;
  if (!platform::FindProcess(p->pid, e, false)) return platform::Fail(ERROR_INVALID_HANDLE);
  *pmc = PROCESS_MEMORY_COUNTERS();
  pmc->WorkingSetSize = SIZE_T(e.workingSet);
  // Only the present working set is known, so it serves as the peak as well.
  pmc->PeakWorkingSetSize = SIZE_T(e.workingSet);
  return platform::Ok();
}

BOOL EnumDeviceDrivers(LPVOID* bases, DWORD cb, DWORD* needed) {
  if (!bases && cb) return platform::Fail(ERROR_NOACCESS);
  std::vector<platform::DriverEntry> all = platform::Drivers();
  DWORD fit = cb / sizeof(LPVOID);
  for (DWORD i = 0; i < fit && i < all.size(); ++i)
    bases[i] = reinterpret_cast<LPVOID>(uintptr_t(all[i].base));
  // The size of the full list, even if fewer addresses fitted.
  if (needed) *needed = DWORD(all.size() * sizeof(LPVOID));
  return platform::Ok();
}

DWORD GetDeviceDriverFileNameW(LPVOID base, LPWSTR buf, DWORD size) {
  for (const platform::DriverEntry& d : platform::Drivers())
    if (d.base == reinterpret_cast<uintptr_t>(base) && d.base != 0)
      return platform::CopyText(d.fileName, buf, size);
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

// Both flags may be given together. The pid matters for modules only, where 0 means this program;
// the process list always covers the whole machine.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD pid) {
  auto s = std::make_shared<platform::SnapshotObject>();
  if (flags & TH32CS_SNAPPROCESS) s->processes = platform::Processes(false);
  if (flags & TH32CS_SNAPMODULE) {
    if (pid == 0) pid = platform::SelfPid();
    ProcessEntry e;
    if (!platform::FindProcess(pid, e, true)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    if (!e.canQuery && pid != platform::SelfPid()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    s->modules = e.modules;
    s->pid = pid;
  }
  SetLastError(ERROR_SUCCESS);
  return platform::InsertHandle(s);
}

namespace {

// Serves First and Next: First moves the cursor back to the start, and each success moves it on by
// one. The end of the list shows as ERROR_NO_MORE_FILES.
BOOL NextProcess(HANDLE h, PROCESSENTRY32W* pe, bool first) {
  auto s = platform::ReferenceHandleAs<platform::SnapshotObject>(h);
  if (!s || !pe) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (first) s->nextProcess = 0;
  if (s->nextProcess >= s->processes.size()) return platform::Fail(ERROR_NO_MORE_FILES);
  const ProcessEntry& e = s->processes[s->nextProcess++];
  // The caller's dwSize has to survive the reset of the structure.
  DWORD size = pe->dwSize;
  *pe = PROCESSENTRY32W();
  pe->dwSize = size;
  pe->th32ProcessID = e.pid;
  pe->th32ParentProcessID = e.parentPid;
  pe->cntThreads = e.threads;
  pe->pcPriClassBase = 8;
  platform::CopyText(e.exeName, pe->szExeFile, MAX_PATH);
  return platform::Ok();
}

BOOL NextModule(HANDLE h, MODULEENTRY32W* me, bool first) {
  auto s = platform::ReferenceHandleAs<platform::SnapshotObject>(h);
  if (!s || !me) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (first) s->nextModule = 0;
  if (s->nextModule >= s->modules.size()) return platform::Fail(ERROR_NO_MORE_FILES);
  const platform::ProcessModule& m = s->modules[s->nextModule++];
  DWORD size = me->dwSize;
  *me = MODULEENTRY32W();
  me->dwSize = size;
  me->th32ProcessID = s->pid;
  me->modBaseAddr = reinterpret_cast<BYTE*>(uintptr_t(m.base));
  me->modBaseSize = m.size;
  // A module's handle is its base address, the same value that EnumProcessModules gives.
  me->hModule = reinterpret_cast<HMODULE>(uintptr_t(m.base));
  platform::CopyText(platform::LeafOf(m.path), me->szModule, 256);
  platform::CopyText(m.path, me->szExePath, MAX_PATH);
  return platform::Ok();
}

}  // namespace

// First differs from Next only by the reset, so Next on a fresh snapshot also starts with the
// first entry.
BOOL Process32FirstW(HANDLE h, PROCESSENTRY32W* pe) { return NextProcess(h, pe, true); }
BOOL Process32NextW(HANDLE h, PROCESSENTRY32W* pe) { return NextProcess(h, pe, false); }
BOOL Module32FirstW(HANDLE h, MODULEENTRY32W* me) { return NextModule(h, me, true); }
BOOL Module32NextW(HANDLE h, MODULEENTRY32W* me) { return NextModule(h, me, false); }

// The first window of the list is the topmost one.
HWND GetTopWindow(HWND h) {
  if (h) return nullptr;  // child windows are not kept
  return platform::CurrentWindows().empty() ? nullptr : platform::WindowHandle(0);
}

// Steps through the list by position. Past either end Next and Prev give null without setting an
// error.
HWND GetWindow(HWND h, UINT cmd) {
  std::vector<platform::SimWindow> all = platform::CurrentWindows();
  size_t i = 0;
  if (!platform::WindowIndex(h, all, i)) {
    // The program's own windows are top-level windows that the table does not keep: their first
    // and last siblings are the table's.
    if (h && !all.empty() && (cmd == GW_HWNDFIRST || cmd == GW_HWNDLAST))
      return platform::WindowHandle(cmd == GW_HWNDFIRST ? 0 : all.size() - 1);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  switch (cmd) {
    case GW_HWNDFIRST:
      return platform::WindowHandle(0);
    case GW_HWNDLAST:
      return platform::WindowHandle(all.size() - 1);
    case GW_HWNDNEXT:
      return i + 1 < all.size() ? platform::WindowHandle(i + 1) : nullptr;
    case GW_HWNDPREV:
      return i > 0 ? platform::WindowHandle(i - 1) : nullptr;
    case GW_OWNER:
      if (!all[i].owned) return nullptr;
      // The owner is the first window of the same process that is not owned itself.
      for (size_t k = 0; k < all.size(); ++k)
        if (k != i && all[k].pid == all[i].pid && !all[k].owned) return platform::WindowHandle(k);
      // Without such a window the handle of another position is given, so an owned window never
      // reports a null owner.
      return platform::WindowHandle(i == 0 ? 1 : 0);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

BOOL IsWindow(HWND h) {
  size_t i = 0;
  return platform::WindowIndex(h, platform::CurrentWindows(), i);
}

BOOL IsWindowVisible(HWND h) {
  std::vector<platform::SimWindow> all = platform::CurrentWindows();
  size_t i = 0;
  // The index is looked at only after WindowIndex has accepted the handle.
  return platform::WindowIndex(h, all, i) && all[i].visible;
}

int GetWindowTextW(HWND h, LPWSTR buf, int max) {
  std::vector<platform::SimWindow> all = platform::CurrentWindows();
  size_t i = 0;
  if (!buf || max <= 0) return 0;
  // Emptied before the handle is checked, so the caller has a valid text even after a failure.
  buf[0] = 0;
  if (!platform::WindowIndex(h, all, i)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return int(platform::CopyText(all[i].title, buf, DWORD(max)));
}

BOOL GetWindowRect(HWND h, RECT* r) {
  std::vector<platform::SimWindow> all = platform::CurrentWindows();
  size_t i = 0;
  if (!r) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!platform::WindowIndex(h, all, i)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The four numbers are in the order of the ini's Rect value.
  r->left = all[i].rect[0];
  r->top = all[i].rect[1];
  r->right = all[i].rect[2];
  r->bottom = all[i].rect[3];
  return TRUE;
}

BOOL IsIconic(HWND h) {
  std::vector<platform::SimWindow> all = platform::CurrentWindows();
  size_t i = 0;
  return platform::WindowIndex(h, all, i) && all[i].minimized;
}

int GetClassNameW(HWND h, LPWSTR buf, int max) {
  std::vector<platform::SimWindow> all = platform::CurrentWindows();
  size_t i = 0;
  if (!buf || max <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buf[0] = 0;
  if (!platform::WindowIndex(h, all, i)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return int(platform::CopyText(all[i].className, buf, DWORD(max)));
}

DWORD GetWindowThreadProcessId(HWND h, DWORD* pid) {
  std::vector<platform::SimWindow> all = platform::CurrentWindows();
  size_t i = 0;
  // Cleared first, so an unknown window leaves 0 and not an old pid.
  if (pid) *pid = 0;
  if (!platform::WindowIndex(h, all, i)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (pid) *pid = all[i].pid;
  return all[i].pid + 1;  // the thread: a number of its own
}

}  // namespace win

// ---- memory allocation and threads of simulated processes ----

namespace platform {
namespace {

// The ends are exclusive: 0x1000 bytes at 0x1000 and 0x1000 bytes at 0x2000 touch but do not
// overlap.
bool Overlaps(uint64_t a, uint64_t asize, uint64_t b, uint64_t bsize) {
  return a < b + bsize && b < a + asize;
}

// Whether [base, base + size) is free in the process (modules, allocations, the fixed blocks).
bool RangeFree(const SimProcess& p, const std::vector<SimRegion>& regions, uint64_t base,
               uint64_t size) {
  // Takes the regions as an argument and locks nothing, because VirtualAllocEx calls it with g_mu
  // held.
  if (base < kAllocFirst || base + size > kAllocEnd) return false;
  for (const ProcessModule& m : p.entry.modules)
    if (Overlaps(base, size, m.base, std::max<uint64_t>(m.size, 1))) return false;
  for (const SimRegion& r : regions)
    if (Overlaps(base, size, r.base, r.bytes->size())) return false;
  return true;
}

// A thread is run before its handle is given out, so its state is final by then: it has ended, or
// it used up its steps and never will. That is why both questions have the same answer.
class SimThread : public Waitable {
 public:
  bool Ended() override { return ended; }
  bool CanEnd() override { return ended; }
  bool ended = false;
  DWORD code = 259;  // STILL_ACTIVE
};

// The name of the export of a module of the process that lies at addr (module file name and export
// name), read from the module's export directory in its memory image.
bool ExportAt(const SimProcess& p, uint64_t addr, String& dll, std::string& name) {
  for (size_t i = 0; i < p.entry.modules.size(); ++i) {
    const ProcessModule& mod = p.entry.modules[i];
    if (addr < mod.base || addr >= mod.base + mod.size) continue;
    // SimImage locks g_mu, so it has to come before the lock on the next line.
    auto img = SimImage(p, i);
    std::lock_guard<std::mutex> g(g_mu);
    const TBytes& m = *img;
    // Written as a subtraction so that large offsets from a damaged header cannot overflow the
    // sum.
    auto in = [&](uint64_t at, uint64_t n) { return at <= m.size() && n <= m.size() - at; };
    if (!in(0x3C, 4)) return false;
    const uint32_t pe = GetLE32(&m[0x3C]);
    // 0x4550 is the PE signature, read as a little-endian number.
    if (!in(pe, 24 + 2) || GetLE32(&m[pe]) != 0x4550) return false;
    const bool pe64 = GetLE16(&m[pe + 24]) == 0x20B;
    // The data directories follow the fixed part of the optional header, 96 bytes in PE32 and 112
    // in PE32+. The first of them is the export directory.
    const uint64_t dirAt = pe + 24 + (pe64 ? 112 : 96);
    if (!in(dirAt, 8)) return false;
    const uint32_t dir = GetLE32(&m[dirAt]);
    if (!dir || !in(dir, 40)) return false;
    const uint32_t nFunctions = GetLE32(&m[dir + 20]), nNames = GetLE32(&m[dir + 24]);
    const uint32_t functions = GetLE32(&m[dir + 28]), names = GetLE32(&m[dir + 32]);
    const uint32_t ordinals = GetLE32(&m[dir + 36]);
    const uint64_t rva = addr - mod.base;
    for (uint32_t k = 0; k < std::min<uint32_t>(nNames, 65536); ++k) {
      if (!in(names + 4ull * k, 4) || !in(ordinals + 2ull * k, 2)) return false;
      // Names and ordinals run in parallel, and the ordinal is the index into the function table:
      // if entry 5 of the ordinals is 12, name 5 belongs to function 12.
      const uint16_t ord = GetLE16(&m[ordinals + 2ull * k]);
      if (ord >= nFunctions || !in(functions + 4ull * ord, 4)) continue;
      if (GetLE32(&m[functions + 4ull * ord]) != rva) continue;
      const uint32_t at = GetLE32(&m[names + 4ull * k]);
      std::string n;
      // The name ends at its zero, at the end of the image or after 256 characters.
      for (uint64_t c = at; c < m.size() && m[c] && n.size() < 256; ++c) n += char(m[c]);
      dll = LeafOf(mod.path);
      name = n;
      return true;
    }
    return false;
  }
  return false;
}

// FreeLibrary in a simulated process: 1 while the module is loaded (the last call that its load
// count allows unloads it; unloaded is then set), 0 for a module that is not there.
uint32_t SimFreeLibrary(const SimProcess& p, uint32_t handle, bool& unloaded) {
  unloaded = false;
  for (size_t i = 0; i < p.entry.modules.size(); ++i) {
    if (p.entry.modules[i].base != handle) continue;
    if (i == 0 || p.loadCounts[i] <= 0) return 1;  // the executable and pinned modules stay
    std::lock_guard<std::mutex> g(g_mu);
    SimState& st = g_sim[Current().instanceId];
    const ModuleKey key{p.entry.pid, handle};
    // With a LoadCount of 2 the first call leaves the module in place and the second unloads it.
    if (++st.frees[key] >= p.loadCounts[i]) {
      st.unloaded.insert(key);
      // The mapped bytes go with the module. Copies of the process made earlier still list it, so
      // they have to be fetched again.
      st.images.erase(key);
      unloaded = true;
    }
    return 1;
  }
  return 0;
}

// Runs a thread of a simulated process from start on the simulated processor (see
// CreateRemoteThread in WinProcess.h).
void RunSimThread(uint32_t pid, uint32_t start, uint32_t param, SimThread& t) {
  constexpr uint32_t kExit = 0xFFFFFFFF;  // the return address of the thread routine
  SimProcess p;
  // If the process has already ended, its thread ends at once with code 0.
  if (!FindSim(pid, p)) {
    t.ended = true;
    t.code = 0;
    return;
  }
  // The top of the stack is the back of the vector: the return address, with the parameter under
  // it, as a thread routine finds them at its start.
  std::vector<uint32_t> stack{param, kExit};
  uint32_t eip = start, eax = 0;
  bool zf = false;
  auto end = [&](DWORD code) {
    t.ended = true;
    t.code = code;
  };
  // The limit keeps an endless loop in the simulated code from hanging this program, which runs
  // the thread in the foreground.
  for (int step = 0; step < 100000; ++step) {
    SimBlock b;
    // Looked up for every instruction, since a jump may lead to another block and FreeLibrary may
    // have removed the one in use.
    if (!FindBlock(p, eip, b) || !b.executable) return end(STATUS_ACCESS_VIOLATION_CODE);
    uint8_t c[8] = {};
    {
      std::lock_guard<std::mutex> g(g_mu);
      const uint64_t off = eip - b.base;
      // Near the end of a block fewer than 8 bytes are left; the remaining ones stay 0.
      std::memcpy(c, b.bytes->data() + off, size_t(std::min<uint64_t>(8, b.bytes->size() - off)));
    }
    switch (c[0]) {
      case 0x90:  // nop
        eip += 1;
        break;
      case 0x68:  // push imm32
        if (stack.size() > 4096) return end(STATUS_ACCESS_VIOLATION_CODE);
        stack.push_back(GetLE32(c + 1));
        eip += 5;
        break;
      case 0xE8: {  // call rel32: only to a function the simulated machine offers
        // The offset counts from the following instruction and wraps at 32 bits: a call at 0x60000
        // with offset 0x10 goes to 0x60015.
        const uint32_t target = eip + 5 + GetLE32(c + 1);
        String dll;
        std::string fn;
        // At least three values must be on the stack, so that the argument taken below is a pushed
        // one and not the thread's own return address or parameter. No return address is pushed,
        // because the function runs right here.
        if (!ExportAt(p, target, dll, fn) || !SameName(dll, u"kernel32.dll") ||
            fn != "FreeLibrary" || stack.size() < 3)
          return end(STATUS_ACCESS_VIOLATION_CODE);
        const uint32_t module = stack.back();  // stdcall: the callee takes its argument
        stack.pop_back();
        bool unloaded = false;
        eax = SimFreeLibrary(p, module, unloaded);
        // p is a copy that still lists the unloaded module, so it is fetched again. If the process
        // is gone by now, the thread ends with it.
        if (unloaded && !FindSim(pid, p)) return end(0);
        eip += 5;
        break;
      }
      case 0x21:  // and eax, eax
      case 0x85:  // test eax, eax
        // 0xC0 selects eax for both operands. Neither instruction then changes eax, so only the
        // zero flag has to be set.
        if (c[1] != 0xC0) return end(STATUS_ILLEGAL_INSTRUCTION_CODE);
        zf = eax == 0;
        eip += 2;
        break;
      case 0x74:  // jz rel8
      case 0x75:  // jnz rel8
        eip += 2;
        // True for jz with the flag set and for jnz with it clear. The offset is signed and counts
        // from the next instruction.
        if ((c[0] == 0x74) == zf) eip += uint32_t(int32_t(int8_t(c[1])));
        break;
      case 0xEB:  // jmp rel8
        // The bytes EB FE jump to themselves, 2 - 2 = 0, and run until the step limit.
        eip += 2 + uint32_t(int32_t(int8_t(c[1])));
        break;
      case 0xE9:  // jmp rel32
        eip += 5 + GetLE32(c + 1);
        break;
      case 0xC3:    // ret
      case 0xC2: {  // ret imm16
        if (stack.empty()) return end(STATUS_ACCESS_VIOLATION_CODE);
        const uint32_t to = stack.back();
        stack.pop_back();
        // Returning to the marker ends the thread routine, and eax becomes the exit code.
        if (to == kExit) return end(eax);
        eip = to;
        break;
      }
      default:
        return end(STATUS_ILLEGAL_INSTRUCTION_CODE);
    }
  }
  // Still running: the thread never ends.
}

}  // namespace
}  // namespace platform

namespace win {

NTSTATUS NtQueryInformationProcess(HANDLE h, ULONG cls, PVOID buf, ULONG len, ULONG* ret) {
  if (ret) *ret = 0;
  if (cls != ProcessBasicInformation) return STATUS_INVALID_INFO_CLASS;
  // The 32-bit structure has six 4-byte fields, written one by one below; no other length is
  // accepted.
  if (len != 24) return STATUS_INFO_LENGTH_MISMATCH;
  if (!buf) return STATUS_INVALID_PARAMETER;
  auto p = platform::ProcessOf(h, 0);
  if (!p) return STATUS_INVALID_HANDLE;
  if (!(p->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)))
    return STATUS_ACCESS_DENIED;
  ProcessEntry e;
  // A process that has ended still gets an answer, with exit status, environment block address and
  // parent pid all 0.
  const bool running = platform::FindProcess(p->pid, e, false);
  uint8_t* out = static_cast<uint8_t*>(buf);
  std::memset(out, 0, 24);
  PutLE32(out, running ? uint32_t(STATUS_PENDING) : 0);
  const bool sim = Current().kind == MachineKind::Simulated;
  // Only simulated processes have an environment block that ReadProcessMemory can find, so the
  // host reports none.
  PutLE32(out + 4, running && sim ? platform::kSimPebAddress : 0);
  PutLE32(out + 8, 1);
  PutLE32(out + 12, 8);
  PutLE32(out + 16, p->pid);
  PutLE32(out + 20, running ? e.parentPid : 0);
  if (ret) *ret = 24;
  return STATUS_SUCCESS;
}

LPVOID VirtualAllocEx(HANDLE h, LPVOID addr, SIZE_T size, DWORD type, DWORD protect) {
  auto p = platform::ProcessOf(h, PROCESS_VM_OPERATION);
  if (!p) return nullptr;
  if (Current().kind != MachineKind::Simulated) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const bool knownProtect = protect == PAGE_NOACCESS || protect == PAGE_READONLY ||
                            platform::Writable(protect) || platform::Executable(protect);
  // Memory must be committed, alone or together with a reservation; reserving only is refused, as
  // each region gets its bytes at once.
  if (!(type & MEM_COMMIT) || (type & ~(MEM_COMMIT | MEM_RESERVE)) || size == 0 || !knownProtect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  platform::SimProcess sp;
  if (!platform::FindSim(p->pid, sp)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Whole pages: 1 byte takes 0x1000.
  const uint64_t bytes = (uint64_t(size) + 0xFFF) & ~uint64_t(0xFFF);
  // Held until the region is added, so that two calls cannot be given the same range. FindSim had
  // to run before it.
  std::lock_guard<std::mutex> g(platform::g_mu);
  auto& regions = platform::g_sim[Current().instanceId].regions[p->pid];
  uint64_t used = 0;
  for (const platform::SimRegion& r : regions) used += r.bytes->size();
  // The first comparison keeps the sum in the second from overflowing for huge sizes.
  if (bytes > platform::kAllocLimit || used + bytes > platform::kAllocLimit) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  uint64_t base = 0;
  if (addr) {
    // A wished address is rounded down to 64 KiB, so 0x71234 becomes 0x70000, and the caller must
    // use the address returned.
    base = reinterpret_cast<uintptr_t>(addr) & ~uint64_t(0xFFFF);
    if (!platform::RangeFree(sp, regions, base, bytes)) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
  } else {
    // Takes the lowest free place, in steps of 64 KiB. Base 0 can then mean that none was found,
    // since the search starts above it.
    for (uint64_t b = platform::kAllocFirst; b + bytes <= platform::kAllocEnd; b += 0x10000)
      if (platform::RangeFree(sp, regions, b, bytes)) {
        base = b;
        break;
      }
    if (!base) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  regions.push_back({base, std::make_shared<TBytes>(size_t(bytes), 0), protect});
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<LPVOID>(uintptr_t(base));
}

// Releases a whole region by the exact base that VirtualAllocEx returned, with size 0; parts of a
// region cannot be freed.
BOOL VirtualFreeEx(HANDLE h, LPVOID addr, SIZE_T size, DWORD type) {
  auto p = platform::ProcessOf(h, PROCESS_VM_OPERATION);
  if (!p) return FALSE;
  if (Current().kind != MachineKind::Simulated) return platform::Fail(ERROR_NOT_SUPPORTED);
  if (type != MEM_RELEASE || size != 0) return platform::Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> g(platform::g_mu);
  auto& regions = platform::g_sim[Current().instanceId].regions[p->pid];
  const uint64_t base = reinterpret_cast<uintptr_t>(addr);
  for (size_t i = 0; i < regions.size(); ++i)
    if (regions[i].base == base) {
      regions.erase(regions.begin() + long(i));
      return platform::Ok();
    }
  return platform::Fail(ERROR_INVALID_ADDRESS);
}

// Runs the thread to its end before returning, so its effects, such as an unloaded module, are
// visible at once and a wait on the handle need not run anything.
HANDLE CreateRemoteThread(HANDLE h, SECURITY_ATTRIBUTES*, SIZE_T, LPTHREAD_START_ROUTINE start,
                          LPVOID param, DWORD flags, DWORD* tid) {
  if (tid) *tid = 0;
  auto p = platform::ProcessOf(h, PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                      PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ);
  if (!p) return nullptr;
  if (Current().kind != MachineKind::Simulated || flags != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  platform::SimProcess sp;
  if (!platform::FindSim(p->pid, sp)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto t = std::make_shared<platform::SimThread>();
  platform::RunSimThread(p->pid, uint32_t(reinterpret_cast<uintptr_t>(start)),
                         uint32_t(reinterpret_cast<uintptr_t>(param)), *t);
  // Ids only need to differ; the first one given is 0x1004.
  static std::atomic<DWORD> nextId{0x1000};
  if (tid) *tid = nextId += 4;
  SetLastError(ERROR_SUCCESS);
  return platform::InsertHandle(t);
}

// A thread that used up its steps without returning still reports 259.
BOOL GetExitCodeThread(HANDLE h, DWORD* code) {
  auto t = platform::ReferenceHandleAs<platform::SimThread>(h);
  if (!t || !code) return platform::Fail(ERROR_INVALID_HANDLE);
  *code = t->code;
  return platform::Ok();
}

}  // namespace win
