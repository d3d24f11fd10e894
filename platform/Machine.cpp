#include "platform/Machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/Faults.h"
#include "platform/FileOpener.h"
#include "platform/FolderEntries.h"
#include "platform/HostInfo.h"
#include "platform/MachineEnv.h"
#include "platform/PathMap.h"
#include "platform/RegistryStore.h"
#include "platform/SimDevices.h"
#include "platform/WinReg.h"
#include "rtl/CodePages.h"

namespace platform {

namespace {

std::mutex g_currentMu;
std::unique_ptr<Machine> g_current;
std::atomic<Machine*> g_currentPtr{nullptr};

uint64_t NextMachineId() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

String U(const std::string& s) { return UTF8ToString(s); }

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// While a machine loads, each host folder it looks into is listed once: it looks for every hive
// and profile through the same few folders (the root, Windows, System32, config, the profiles),
// each a round trip per entry batch on a disk mounted through FUSE. What a change of files
// ended is listed again.
struct LoadListings {
  uint64_t generation = 0;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<std::string>>> folders;
};
thread_local LoadListings* t_loadListings = nullptr;

class LoadListingScope {
 public:
  LoadListingScope() : prev_(t_loadListings) {
    if (!prev_) t_loadListings = &own_;
  }
  ~LoadListingScope() { t_loadListings = prev_; }
  LoadListingScope(const LoadListingScope&) = delete;
  LoadListingScope& operator=(const LoadListingScope&) = delete;

 private:
  LoadListings* prev_;
  LoadListings own_;
};

// The names of a host folder's entries, "." and ".." left out; null when it cannot be listed.
std::shared_ptr<const std::vector<std::string>> ListHostFolder(const std::string& dir) {
  if (LoadListings* l = t_loadListings) {
    if (l->generation != FileChangeGeneration()) {
      l->folders.clear();
      l->generation = FileChangeGeneration();
    }
    const auto it = l->folders.find(dir);
    if (it != l->folders.end()) return it->second;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return nullptr;
  auto names = std::make_shared<std::vector<std::string>>();
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))) names->push_back(n);
  }
  closedir(d);
  if (t_loadListings) t_loadListings->folders.emplace(dir, names);
  return names;
}

// The entry of a host folder whose name equals name without case; empty when none.
std::string FindEntry(const std::string& dir, StringView name) {
  if (t_loadListings) {
    const auto names = ListHostFolder(dir);
    if (!names) return {};
    const std::string exact = UTF8Encode(name);
    if (std::find(names->begin(), names->end(), exact) != names->end()) return exact;
    for (const std::string& n : *names)
      if (SameName(U(n), name)) return n;
    return {};
  }
  std::string exact = dir + "/" + UTF8Encode(name);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return UTF8Encode(name);
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (SameName(U(e->d_name), name)) {
        found = e->d_name;
        break;
      }
    }
    closedir(d);
  }
  return found;
}

// The host path of dir/names[at..] matched without case where the whole path is there (the last
// a regular file): of names that differ only in case, the first of HostEntriesNamed whose rest of
// the path is there (the Windows folder that holds System32\config\SYSTEM, not the one beside it
// that does not). spelled gets the names taken, "\"-joined; others the host paths beside them.
std::string FindFilePath(const std::string& dir, const std::vector<StringView>& names, size_t at,
                         String& spelled, std::vector<std::string>& others) {
  if (at == names.size()) return IsFile(dir) ? dir : std::string();
  const std::vector<std::string> found = HostEntriesNamed(dir, names[at]);
  for (size_t i = 0; i < found.size(); ++i) {
    String rest;
    std::vector<std::string> beside;
    const std::string path = FindFilePath(dir + "/" + found[i], names, at + 1, rest, beside);
    if (path.empty()) continue;
    spelled = U(found[i]) + (rest.empty() ? String() : u"\\" + rest);
    for (size_t j = 0; j < found.size(); ++j)
      if (j != i) others.push_back(dir + "/" + found[j]);
    others.insert(others.end(), beside.begin(), beside.end());
    return path;
  }
  return {};
}

// The host path of dir/a/b/c matched without case; empty when a component is missing.
std::string FindPath(const std::string& dir, std::initializer_list<StringView> names,
                     String* spelled = nullptr) {
  std::string cur = dir;
  for (StringView n : names) {
    std::string e = FindEntry(cur, n);
    if (e.empty()) return {};
    cur += "/" + e;
    if (spelled) *spelled += (spelled->empty() ? u"" : u"\\") + U(e);
  }
  return cur;
}

std::string RealPath(const std::string& p) {
  std::string real;
  return HostRealPath(p, real) ? real : p;
}

std::string StripSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

Volume MakeVolume(char16_t letter, const std::string& root) {
  Volume v;
  v.letter = letter;
  v.hostRoot = StripSlash(root);
  v.realRoot = RealPath(v.hostRoot);
  v.lookupFactsDev = LookupFactsDevice(v.realRoot);
  uint32_t h = 2166136261u;
  for (char c : v.realRoot) h = (h ^ uint8_t(c)) * 16777619u;
  v.serial = h ^ (uint32_t(letter) << 24);
  return v;
}

// The gate of a drive of this computer's folders (Volume::gate): "qvt-" and 13 characters of
// base32 (65 random bits), new for every machine load, so that no data can name it in advance.
String NewGate() {
  uint8_t bytes[13];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += size_t(n);
    } else if (n < 0 && errno != EINTR) {
      // No getrandom: the kernel's pool through its device.
      std::ifstream f("/dev/urandom", std::ios::binary);
      if (!f.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        throw EMachineError(u"No random bytes for the name of the program's own drives");
      got = sizeof bytes;
    }
  }
  static const char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";
  String gate = u"qvt-";
  for (uint8_t b : bytes) gate += char16_t(kBase32[b & 31]);
  return gate;
}

// The drive path of a gated drive's host folder (its root).
String GateRoot(const Volume& v) { return String(1, v.letter) + u":\\" + v.gate; }

char16_t FreeLetter(const Machine& m) {
  for (char16_t c : String(u"TUVWXYSRQPONMLKJIHGFED"))
    if (!m.FindVolume(c)) return c;
  return 0;
}

// Puts the run's temporary folder into the machine and names it as the temporary folder.
void MapTempFolder(Machine& m) {
  String t = HostPathToDrivePath(m, RunTempDir());
  if (t.empty()) {
    char16_t c = FreeLetter(m);
    if (!c) throw EMachineError(u"No drive letter is free for the temporary folder");
    Volume v = MakeVolume(c, RunTempDir());
    v.label = u"TEMP";
    v.own = true;
    v.gate = NewGate();
    t = GateRoot(v);
    m.volumes.push_back(v);
  }
  m.os.tempDir = t;
}

// Makes the folder of the running program reachable (its databases and stores live beside it).
void MapProgramFolder(Machine& m) {
  std::string dir = ProgramHostFolder();
  if (dir.empty() || !HostPathToDrivePath(m, dir).empty()) return;
  char16_t c = FreeLetter(m);
  if (!c) return;
  Volume v = MakeVolume(c, dir);
  v.label = u"PROGRAM";
  v.own = true;
  v.gate = NewGate();
  m.volumes.push_back(v);
}

// The machine's view of the files of this computer that the user names (the outputs a script or
// a dialog names, the folders the options name): a drive at "/" that reaches only those, taken
// from the end of the alphabet. Paths from the machine's data reach nothing else of this computer.
void AddUserView(Machine& m) {
  for (char16_t c = u'Z'; c >= u'D'; --c) {
    if (m.FindVolume(c)) continue;
    Volume v = MakeVolume(c, "/");
    v.label = u"HOST";
    v.userView = true;
    v.gate = NewGate();
    m.volumes.push_back(v);
    return;
  }
}

String Upper(StringView s) { return FoldName(s); }

String SystemDrive(const Machine& m) {
  return m.os.windowsDir.size() >= 2 ? m.os.windowsDir.substr(0, 2) : String(u"C:");
}

// The temporary folder of the machine's user where its registry names none, as Windows makes it:
// in the profile (AppData\Local\Temp from 6.0 on, Local Settings\Temp before), the Windows
// folder's TEMP for an account without a profile.
String MachineUserTemp(const Machine& m, bool profile) {
  if (!profile) return m.os.windowsDir + u"\\TEMP";
  return m.os.userProfileDir +
         (m.os.major >= 6 ? u"\\AppData\\Local\\Temp" : u"\\Local Settings\\Temp");
}

// The environment block a Windows process of the machine starts with; entries already present win.
// TEMP and TMP name temp: the machine's own folder (on the host the run's temporary folder).
void DefaultEnvironment(Machine& m, const String& temp) {
  const OsFacts& os = m.os;
  bool nt6 = os.major >= 6;
  String drive = SystemDrive(m);
  String profile = os.userProfileDir;
  String profileRoot = profile.size() > 2 ? profile.substr(2) : String(u"\\");
  std::vector<std::pair<String, String>> env = {
      {u"ALLUSERSPROFILE",
       nt6 ? drive + u"\\ProgramData" : drive + u"\\Documents and Settings\\All Users"},
      {u"APPDATA", profile + (nt6 ? u"\\AppData\\Roaming" : u"\\Application Data")},
      {u"CommonProgramFiles", drive + (os.is64 ? u"\\Program Files (x86)\\Common Files"
                                               : u"\\Program Files\\Common Files")},
      {u"COMPUTERNAME", os.computerName},
      {u"ComSpec", os.systemDir + u"\\cmd.exe"},
      {u"HOMEDRIVE", drive},
      {u"HOMEPATH", profileRoot},
      {u"NUMBER_OF_PROCESSORS", u"2"},
      {u"OS", u"Windows_NT"},
      {u"Path", os.systemDir + u";" + os.windowsDir + u";" + os.systemDir + u"\\Wbem"},
      {u"PATHEXT", u".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
      {u"PROCESSOR_ARCHITECTURE", u"x86"},
      {u"ProgramFiles", drive + (os.is64 ? u"\\Program Files (x86)" : u"\\Program Files")},
      {u"SystemDrive", drive},
      {u"SystemRoot", os.windowsDir},
      {u"TEMP", temp},
      {u"TMP", temp},
      {u"USERDOMAIN", os.computerName},
      {u"USERNAME", os.userName},
      {u"USERPROFILE", profile},
      {u"windir", os.windowsDir},
  };
  if (nt6) {
    env.push_back({u"LOCALAPPDATA", profile + u"\\AppData\\Local"});
    env.push_back({u"PUBLIC", drive + u"\\Users\\Public"});
    env.push_back({u"ProgramData", drive + u"\\ProgramData"});
  }
  if (os.is64) {
    env.push_back({u"PROCESSOR_ARCHITEW6432", u"AMD64"});
    env.push_back({u"ProgramFiles(x86)", drive + u"\\Program Files (x86)"});
    env.push_back({u"ProgramW6432", drive + u"\\Program Files"});
    env.push_back({u"CommonProgramFiles(x86)", drive + u"\\Program Files (x86)\\Common Files"});
    env.push_back({u"CommonProgramW6432", drive + u"\\Program Files\\Common Files"});
  }
  String v;
  for (auto& [name, value] : env)
    if (!m.GetEnv(name, v)) m.SetEnv(name, value);
}

void DeriveDirs(OsFacts& os) {
  if (os.windowsDir.empty()) os.windowsDir = u"C:\\Windows";
  while (os.windowsDir.size() > 2 && os.windowsDir.back() == u'\\') os.windowsDir.pop_back();
  if (os.systemDir.empty()) os.systemDir = os.windowsDir + u"\\system32";
  if (os.userProfileDir.empty())
    os.userProfileDir = os.windowsDir.substr(0, 2) +
                        (os.major >= 6 ? u"\\Users\\" : u"\\Documents and Settings\\") +
                        os.userName;
}

String SidFromNumbers(uint32_t seed, uint32_t rid) {
  uint32_t a = seed * 2654435761u, b = (seed ^ 0x5bd1e995u) * 40503u, c = seed + 0x9e3779b9u;
  std::string s = "S-1-5-21-" + std::to_string(a % 4000000000u) + "-" +
                  std::to_string(b % 4000000000u) + "-" + std::to_string(c % 4000000000u) + "-" +
                  std::to_string(rid);
  return U(s);
}

// A small reader of machine.ini (UTF-8, optional BOM): [Section], Name=Value, ';' and '#' comments.
class MachineIni {
 public:
  explicit MachineIni(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw EMachineError(u"Cannot read " + U(path));
    std::string line, section;
    bool first = true;
    while (std::getline(f, line)) {
      if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
      first = false;
      String l = Trim(U(line));
      if (l.empty() || l[0] == u';' || l[0] == u'#') continue;
      if (l[0] == u'[') {
        size_t e = l.find(u']');
        current_ = Upper(Trim(l.substr(1, e == String::npos ? String::npos : e - 1)));
        sections_[current_];
        continue;
      }
      size_t eq = l.find(u'=');
      if (eq == String::npos) continue;
      sections_[current_].push_back({Trim(l.substr(0, eq)), Trim(l.substr(eq + 1))});
    }
  }
  const std::vector<std::pair<String, String>>& Section(StringView name) const {
    static const std::vector<std::pair<String, String>> empty;
    auto it = sections_.find(Upper(name));
    return it == sections_.end() ? empty : it->second;
  }
  bool Get(StringView section, StringView key, String& value) const {
    for (auto& [k, v] : Section(section))
      if (SameName(k, key)) {
        value = v;
        return true;
      }
    return false;
  }
  String Str(StringView section, StringView key, const String& def) const {
    String v;
    return Get(section, key, v) ? v : def;
  }
  long Num(StringView section, StringView key, long def) const {
    String v;
    if (!Get(section, key, v) || v.empty()) return def;
    std::string a = UTF8Encode(v);
    char* end = nullptr;
    long n = strtol(a.c_str(), &end, 0);
    if (end == a.c_str() || *end)
      throw EMachineError(u"machine.ini: " + String(key) + u" is not a number: " + v);
    return n;
  }
  bool Bool(StringView section, StringView key, bool def) const {
    String v;
    if (!Get(section, key, v) || v.empty()) return def;
    String f = Upper(v);
    return f == u"1" || f == u"Y" || f == u"YES" || f == u"TRUE" || f == u"ON";
  }

  static String Trim(StringView s) {
    size_t a = 0, b = s.size();
    while (a < b && s[a] <= u' ') ++a;
    while (b > a && s[b - 1] <= u' ') --b;
    return String(s.substr(a, b - a));
  }

 private:
  String current_;
  std::map<String, std::vector<std::pair<String, String>>> sections_;

 public:
  const std::map<String, std::vector<std::pair<String, String>>>& Sections() const {
    return sections_;
  }
};

uint32_t DriveTypeFromText(const String& t) {
  String f = Upper(t);
  if (f == u"FIXED") return 3;
  if (f == u"REMOVABLE") return 2;
  if (f == u"REMOTE" || f == u"NETWORK") return 4;
  if (f == u"CDROM") return 5;
  if (f == u"RAMDISK") return 6;
  std::string a = UTF8Encode(t);
  char* end = nullptr;
  long n = strtol(a.c_str(), &end, 0);
  if (end == a.c_str() || *end || n < 0 || n > 6)
    throw EMachineError(u"machine.ini: unknown drive type " + t);
  return uint32_t(n);
}

std::string HostPathFor(const std::string& folder, const String& rel) {
  std::string r = UTF8Encode(rel);
  for (auto& c : r)
    if (c == '\\') c = '/';
  if (!r.empty() && r[0] == '/') return r;
  return folder + "/" + r;
}

void ApplyCodePages(const Machine& m) {
  SetAnsiCodePage(Cardinal(m.os.ansiCodePage));
  SetOemCodePage(Cardinal(m.os.oemCodePage));
}

// Empties the folder open at ADir (links are removed, never followed), depth first.
void EmptyFolderAt(int ADir, int ADepth) {
  if (ADepth > 256) return;
  std::vector<std::pair<std::string, bool>> entries;  // name, a folder
  // The entries straight from the kernel into a buffer of the stack: this runs at the program's
  // end, where a directory stream's large block would first make the allocator sort out every
  // block the end freed.
  if (const int d = openat(ADir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ForEachFolderEntry(d, [&](const char* nm, unsigned char type) {
      bool folder = type == DT_DIR;
      if (type == DT_UNKNOWN) {
        struct stat st;
        folder = fstatat(ADir, nm, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      entries.emplace_back(nm, folder);
    });
    close(d);
  }
  for (const auto& [name, folder] : entries) {
    if (folder) {
      const int sub = openat(ADir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        EmptyFolderAt(sub, ADepth + 1);
        close(sub);
      }
    }
    unlinkat(ADir, name.c_str(), folder ? AT_REMOVEDIR : 0);
  }
}

// Removes the run's temporary folder with all it holds, each name once by its kind.
void RemoveTree(const std::string& p) {
  const int dir = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  EmptyFolderAt(dir, 0);
  close(dir);
  rmdir(p.c_str());
}

std::unique_ptr<Machine> LoadSimulated(const std::string& folder, const std::string& iniPath) {
  MachineIni ini(iniPath);
  auto m = std::make_unique<Machine>();
  m->kind = MachineKind::Simulated;
  m->folder = folder;
  m->iniSections = ini.Sections();

  // Volumes: "C=<folder>" plus optional "C.Label", "C.FileSystem", "C.Serial", "C.Type".
  for (auto& [k, v] : ini.Section(u"Volumes")) {
    if (k.size() != 1) continue;
    char16_t letter = FoldChar(k[0]);
    if (letter < u'A' || letter > u'Z') throw EMachineError(u"machine.ini: bad drive letter " + k);
    if (m->FindVolume(letter)) throw EMachineError(u"machine.ini: drive " + k + u" given twice");
    std::string root = HostPathFor(folder, v);
    if (!IsDir(root))
      throw EMachineError(u"machine.ini: the folder of drive " + k + u" is missing: " + U(root));
    m->volumes.push_back(MakeVolume(letter, root));
  }
  if (m->volumes.empty()) {
    std::string root = folder + "/drive_c";
    if (!IsDir(root))
      throw EMachineError(u"machine.ini names no volumes and " + U(root) + u" is missing");
    m->volumes.push_back(MakeVolume(u'C', root));
  }
  for (Volume& vol : m->volumes) {
    String l(1, vol.letter);
    vol.label = ini.Str(u"Volumes", l + u".Label", vol.label);
    vol.fileSystem = ini.Str(u"Volumes", l + u".FileSystem", vol.fileSystem);
    vol.serial = uint32_t(ini.Num(u"Volumes", l + u".Serial", long(vol.serial)));
    String t;
    if (ini.Get(u"Volumes", l + u".Type", t)) vol.driveType = DriveTypeFromText(t);
  }

  OsFacts& os = m->os;
  String version;
  if (ini.Get(u"Machine", u"Version", version)) {
    unsigned a = 0, b = 0, c = 0;
    if (sscanf(UTF8Encode(version).c_str(), "%u.%u.%u", &a, &b, &c) < 2)
      throw EMachineError(u"machine.ini: bad Version " + version);
    os.major = a, os.minor = b, os.build = c;
  }
  os.major = uint32_t(ini.Num(u"Machine", u"Major", os.major));
  os.minor = uint32_t(ini.Num(u"Machine", u"Minor", os.minor));
  os.build = uint32_t(ini.Num(u"Machine", u"Build", os.build));
  // The default machine is a Windows 7 Professional with its service pack; a machine that names
  // its own version has the service pack and name it names, none made up.
  String stated;
  const bool ownVersion = !version.empty() || ini.Get(u"Machine", u"Major", stated) ||
                          ini.Get(u"Machine", u"Minor", stated) ||
                          ini.Get(u"Machine", u"Build", stated);
  os.servicePack = ini.Str(u"Machine", u"ServicePack", ownVersion ? u"" : u"Service Pack 1");
  os.productName =
      ini.Str(u"Machine", u"ProductName", ownVersion ? u"" : u"Windows 7 Professional");
  os.is64 = ini.Bool(u"Machine", u"Win64", false);
  os.ansiCodePage = int(ini.Num(u"Machine", u"AnsiCodePage", 1252));
  os.oemCodePage = int(ini.Num(u"Machine", u"OemCodePage", 850));
  os.langId = uint16_t(ini.Num(u"Machine", u"LangId", 0x409));
  os.computerName = ini.Str(u"Machine", u"ComputerName", u"SIMPC");
  os.userName = ini.Str(u"Machine", u"UserName", u"User");
  os.userSid = ini.Str(u"Machine", u"UserSid", u"S-1-5-21-1004336348-1177238915-682003330-1001");
  os.windowsDir = ini.Str(u"Machine", u"WindowsDir", u"");
  os.systemDir = ini.Str(u"Machine", u"SystemDir", u"");
  os.userProfileDir = ini.Str(u"Machine", u"UserProfile", u"");
  DeriveDirs(os);
  String temp = ini.Str(u"Machine", u"TempDir", u"");
  if (temp.empty()) {
    MapTempFolder(*m);
  } else {
    while (temp.size() > 2 && temp.back() == u'\\') temp.pop_back();
    os.tempDir = temp;
  }
  MapProgramFolder(*m);
  AddUserView(*m);
  String cd = ini.Str(u"Machine", u"CurrentDir", u"C:\\");
  if (cd.empty() || cd.back() != u'\\') cd += u'\\';
  m->currentDir = cd;

  for (auto& [k, v] : ini.Section(u"Environment")) m->SetEnv(k, v);
  // The machine's own temporary folder: TempDir= where given (it names a folder of the machine),
  // else its user's; its registry may name another below (AddRegistryTempFolders).
  DefaultEnvironment(*m, temp.empty() ? MachineUserTemp(*m, true) : os.tempDir);

  for (auto& [k, v] : ini.Section(u"Registry")) {
    if (v.empty()) continue;
    std::string p = HostPathFor(folder, v);
    if (!IsFile(p)) throw EMachineError(u"machine.ini: registry file missing: " + U(p));
    m->registryFiles.push_back(p);
  }
  AttachRegistry(*m);
  // The name and service pack machine.ini gives are what its registry says, where its registry
  // files leave them out (the protocol and the reports read them there).
  if (m->registry) {
    const RegistryStore::KeyPath nt = {u"HKEY_LOCAL_MACHINE", u"SOFTWARE", u"Microsoft",
                                       u"Windows NT", u"CurrentVersion"};
    const struct {
      const char16_t *Key, *Name;
      const String* Text;
    } facts[] = {{u"ProductName", u"ProductName", &os.productName},
                 {u"ServicePack", u"CSDVersion", &os.servicePack}};
    for (const auto& [key, name, text] : facts) {
      RegValue v;
      if (!ini.Get(u"Machine", key, stated) || text->empty() || m->registry->GetValue(nt, name, v))
        continue;
      v.name = name;
      v.type = win::REG_SZ;
      for (char16_t c : *text + u'\0') {
        v.data.push_back(uint8_t(c));
        v.data.push_back(uint8_t(c >> 8));
      }
      m->registry->SetValue(nt, v);
    }
  }
  std::vector<String> given;
  for (auto& [k, v] : ini.Section(u"Environment")) given.push_back(k);
  AddRegistryTempFolders(*m, given);
  AttachSimDevices(*m);  // the devices of the simulated kernel
  return m;
}

// A text or number value of the image's registry (physical path); false when missing.
bool RegText(RegistryStore& store, const RegistryStore::KeyPath& key, StringView name,
             String& out) {
  RegValue v;
  if (!store.GetValue(key, name, v)) return false;
  if (v.type == 4 && v.data.size() >= 4) {  // REG_DWORD
    out = U(std::to_string(GetLE32(v.data.data())));
    return true;
  }
  if (v.type != 1 && v.type != 2) return false;  // REG_SZ, REG_EXPAND_SZ
  out.clear();
  for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
    char16_t c = char16_t(GetLE16(&v.data[i]));
    if (!c) break;
    out += c;
  }
  return true;
}

long NumberOf(const String& s, int base = 10) {
  std::string a = UTF8Encode(s);
  char* end = nullptr;
  long n = strtol(a.c_str(), &end, base);
  return (end == a.c_str()) ? -1 : n;
}

// The facts an installed Windows keeps in its hives: version, computer name, code pages, language.
void ImageFactsFromRegistry(Machine& m) {
  m.os.versionKnown = false;
  if (!m.registry) return;
  RegistryStore& store = *m.registry;
  OsFacts& os = m.os;
  const String hklm = u"HKEY_LOCAL_MACHINE";
  RegistryStore::KeyPath nt = {hklm, u"SOFTWARE", u"Microsoft", u"Windows NT", u"CurrentVersion"};
  String v;
  if (RegText(store, nt, u"CurrentVersion", v)) {
    unsigned a = 0, b = 0;
    if (sscanf(UTF8Encode(v).c_str(), "%u.%u", &a, &b) == 2)
      os.major = a, os.minor = b, os.versionKnown = true;
  }
  if (RegText(store, nt, u"CurrentMajorVersionNumber", v) && NumberOf(v) > 0)
    os.major = uint32_t(NumberOf(v)), os.versionKnown = true;
  if (RegText(store, nt, u"CurrentMinorVersionNumber", v) && NumberOf(v) >= 0)
    os.minor = uint32_t(NumberOf(v));
  if ((RegText(store, nt, u"CurrentBuildNumber", v) || RegText(store, nt, u"CurrentBuild", v)) &&
      NumberOf(v) > 0)
    os.build = uint32_t(NumberOf(v));
  if (RegText(store, nt, u"CSDVersion", v)) os.servicePack = v;
  if (RegText(store, nt, u"ProductName", v)) os.productName = v;

  String current;
  if (!RegText(store, {hklm, u"SYSTEM", u"Select"}, u"Current", current) || NumberOf(current) <= 0)
    return;
  char set[32];
  snprintf(set, sizeof set, "ControlSet%03ld", NumberOf(current));
  RegistryStore::KeyPath control = {hklm, u"SYSTEM", U(set), u"Control"};
  auto under = [&](std::initializer_list<const char16_t*> rest) {
    RegistryStore::KeyPath k = control;
    for (const char16_t* r : rest) k.push_back(r);
    return k;
  };
  if (RegText(store, under({u"ComputerName", u"ComputerName"}), u"ComputerName", v) && !v.empty())
    os.computerName = v;
  if (RegText(store, under({u"Nls", u"CodePage"}), u"ACP", v) && NumberOf(v) > 0)
    os.ansiCodePage = int(NumberOf(v));
  if (RegText(store, under({u"Nls", u"CodePage"}), u"OEMCP", v) && NumberOf(v) > 0)
    os.oemCodePage = int(NumberOf(v));
  if (RegText(store, under({u"Nls", u"Language"}), u"Default", v) && NumberOf(v, 16) > 0)
    os.langId = uint16_t(NumberOf(v, 16));
  store.SetAnsiCodePage(uint32_t(os.ansiCodePage));
}

std::unique_ptr<Machine> LoadImage(const std::string& folder) {
  auto m = std::make_unique<Machine>();
  m->kind = MachineKind::Image;
  m->folder = folder;
  m->volumes.push_back(MakeVolume(u'C', folder));

  OsFacts& os = m->os;
  // The Windows and system folders are the ones that hold the SYSTEM hive: where the image holds
  // two of a name in different letter case, the other is said once the registry is there.
  String spelled;
  std::vector<std::string> beside;
  FindFilePath(folder, {u"Windows", u"System32", u"config", u"SYSTEM"}, 0, spelled, beside);
  const size_t cut = spelled.find(u'\\');
  const String winName = spelled.substr(0, cut);
  const String sysName = cut == String::npos
                             ? String()
                             : spelled.substr(cut + 1, spelled.find(u'\\', cut + 1) - cut - 1);
  const std::string win = winName.empty() ? std::string() : folder + "/" + UTF8Encode(winName);
  os.windowsDir = u"C:\\" + winName;
  os.systemDir = os.windowsDir + u"\\" + (sysName.empty() ? String(u"system32") : sysName);
  os.is64 = !FindPath(win, {u"SysWOW64"}).empty();
  os.computerName = u"WINIMAGE";
  String profilesName;
  std::string profiles = FindPath(folder, {u"Users"}, &profilesName);
  if (profiles.empty())
    profiles = FindPath(folder, {u"Documents and Settings"}, &profilesName);
  else
    os.major = std::max<uint32_t>(os.major, 6);
  // This computer's own folders are no drive of the image: the run's temporary folder and the
  // program's folder get drives of their own, and the files the user names a view of their own.
  MapTempFolder(*m);
  MapProgramFolder(*m);
  AddUserView(*m);
  m->currentDir = u"C:\\";

  // The registry backend mounts the hives and picks the user (the most recently used profile,
  // or QVT_IMAGE_USER); the hives then give the version, names and code pages.
  AttachRegistry(*m);
  ImageFactsFromRegistry(*m);
  // A folder beside the one taken (the hive files themselves are said with the hives).
  for (const std::string& other : beside) {
    String rel = U(other.substr(folder.size() + 1));
    std::replace(rel.begin(), rel.end(), u'/', u'\\');
    const size_t depth = size_t(std::count(rel.begin(), rel.end(), u'\\'));
    if (depth >= 3) continue;
    size_t end = 0;
    for (size_t k = 0; k <= depth; ++k) end = spelled.find(u'\\', end + (k ? 1 : 0));
    m->registry->AddMessage(u"The image's folder " + rel + u" is not read as its Windows's: " +
                                spelled.substr(0, end) +
                                u", whose name differs from it only in letter case, holds "
                                u"System32\\config\\SYSTEM and is read",
                            true);
  }

  if (os.userName.empty() && !profiles.empty()) {
    // No profile known to the hives: the first ordinary profile folder.
    std::vector<String> names;
    if (DIR* d = opendir(profiles.c_str())) {
      while (dirent* e = readdir(d)) {
        String n = U(e->d_name);
        String f = Upper(n);
        if (n == u"." || n == u".." || f == u"PUBLIC" || f == u"DEFAULT" || f == u"DEFAULT USER" ||
            f == u"ALL USERS" || f == u"LOCALSERVICE" || f == u"NETWORKSERVICE" ||
            f == u"LOCAL SERVICE" || f == u"NETWORK SERVICE" || !IsDir(profiles + "/" + e->d_name))
          continue;
        names.push_back(n);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end(),
              [](const String& a, const String& b) { return FoldName(a) < FoldName(b); });
    if (!names.empty()) {
      os.userName = names.front();
      os.userProfileDir = u"C:\\" + profilesName + u"\\" + names.front();
    }
  }
  const bool profile = !os.userName.empty();
  if (!profile) os.userName = u"SYSTEM";
  // A profile folder as the hives store it may begin with %SystemDrive%.
  String& prof = os.userProfileDir;
  if (prof.size() >= 13 && SameName(StringView(prof).substr(0, 13), u"%SystemDrive%"))
    prof = u"C:" + prof.substr(13);
  DeriveDirs(os);
  DefaultEnvironment(*m, MachineUserTemp(*m, profile));
  AddRegistryEnvironment(*m);
  return m;
}

}  // namespace

Machine::Machine() : instanceId(NextMachineId()), faults(std::make_unique<FaultInjector>(this)) {}
Machine::~Machine() = default;

const Volume* Machine::UserView() const {
  for (const Volume& v : volumes)
    if (v.userView) return &v;
  return nullptr;
}

const Volume* Machine::FindVolume(char16_t letter) const {
  if (letter >= u'a' && letter <= u'z') letter = char16_t(letter - 32);
  for (const Volume& v : volumes)
    if (v.letter == letter) return &v;
  return nullptr;
}

bool Machine::GetEnv(StringView name, String& value) const {
  for (auto& [n, v] : environment)
    if (SameName(n, name)) {
      value = v;
      return true;
    }
  return false;
}

void Machine::SetEnv(StringView name, StringView value) {
  for (auto& [n, v] : environment)
    if (SameName(n, name)) {
      v = String(value);
      return;
    }
  environment.push_back({String(name), String(value)});
}

void Machine::RemoveEnv(StringView name) {
  for (auto it = environment.begin(); it != environment.end(); ++it)
    if (SameName(it->first, name)) {
      environment.erase(it);
      return;
    }
}

Machine& Current() {
  Machine* m = g_currentPtr.load(std::memory_order_acquire);
  if (m) return *m;
  {
    std::lock_guard<std::mutex> g(g_currentMu);
    if (!g_current) {
      g_current = MakeHostMachine();
      g_currentPtr.store(g_current.get(), std::memory_order_release);
      ApplyCodePages(*g_current);
      InstallFileOpener();
    }
    return *g_current;
  }
}

std::unique_ptr<Machine> ExchangeCurrent(std::unique_ptr<Machine> m) {
  std::lock_guard<std::mutex> g(g_currentMu);
  std::unique_ptr<Machine> old = std::move(g_current);
  g_current = std::move(m);
  g_currentPtr.store(g_current.get(), std::memory_order_release);
  if (g_current) {
    ApplyCodePages(*g_current);
    InstallFileOpener();
  }
  return old;
}

void SetCurrent(std::unique_ptr<Machine> m) { ExchangeCurrent(std::move(m)); }

const std::string& RunTempDir() {
  static const std::string dir = [] {
    const char* base = getenv("TMPDIR");
    std::string b = (base && *base && IsDir(base)) ? StripSlash(base) : std::string("/tmp");
    std::string templ = b + "/qvt-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw EMachineError(u"Cannot create the temporary folder in " + U(b));
    chmod(buf.data(), 0700);
    static std::string made(buf.data());
    atexit([] { RemoveTree(made); });
    return made;
  }();
  return dir;
}

std::unique_ptr<Machine> MakeHostMachine() {
  auto m = std::make_unique<Machine>();
  m->kind = MachineKind::Host;
  m->volumes.push_back(MakeVolume(u'C', "/"));
  OsFacts& os = m->os;

  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  std::string h(host);
  if (size_t dot = h.find('.'); dot != std::string::npos) h.resize(dot);
  if (h.empty()) h = "LOCALHOST";
  os.computerName = Upper(U(h.substr(0, 15)));

  uid_t uid = geteuid();
  std::string user;
  std::string home;
  {
    HostAccount account = EffectiveUserAccount();
    user = std::move(account.name);
    home = std::move(account.home);
  }
  if (user.empty() && getenv("USER")) user = getenv("USER");
  if (user.empty()) user = "user";
  if (const char* e = getenv("HOME"); e && *e) home = e;
  os.userName = U(user);
  uint32_t seed = 0;
  for (char c : h) seed = seed * 31 + uint8_t(c);
  os.userSid = SidFromNumbers(seed, 1000 + uint32_t(uid));

  if (HostLanguageId() == 0x419) {
    os.ansiCodePage = 1251;
    os.oemCodePage = 866;
    os.langId = 0x419;
  }
  os.productName = u"Windows 7 Professional";
  os.servicePack = u"Service Pack 1";
  os.windowsDir = u"C:\\Windows";
  os.systemDir = u"C:\\Windows\\system32";
  if (!home.empty() && IsDir(home)) os.userProfileDir = HostPathToDrivePath(*m, home);
  DeriveDirs(os);
  MapTempFolder(*m);

  char cwd[PATH_MAX];
  String cd = getcwd(cwd, sizeof cwd) ? HostPathToDrivePath(*m, cwd) : String(u"C:\\");
  if (cd.empty()) cd = u"C:\\";
  if (cd.back() != u'\\') cd += u'\\';
  m->currentDir = cd;
  DefaultEnvironment(*m, os.tempDir);
  AddHostEnvironment(*m);
  AttachRegistry(*m);
  return m;
}

std::vector<std::string> HostEntriesNamed(const std::string& dir, StringView name) {
  std::vector<std::string> out;
  const std::string exact = UTF8Encode(name);
  bool hasExact = false;
  if (const auto names = ListHostFolder(dir)) {
    for (const std::string& n : *names)
      if (n == exact)
        hasExact = true;
      else if (SameName(U(n), name))
        out.push_back(n);
  } else {
    struct stat st;
    hasExact = lstat((dir + "/" + exact).c_str(), &st) == 0;
  }
  std::sort(out.begin(), out.end());
  if (hasExact) out.insert(out.begin(), exact);
  return out;
}

std::unique_ptr<Machine> LoadMachine(const std::string& folderIn) {
  if (folderIn.empty()) throw EMachineError(u"No machine folder given");
  LoadListingScope listings;
  std::string folder = StripSlash(folderIn);
  if (!IsDir(folder)) throw EMachineError(u"The machine folder does not exist: " + U(folder));
  folder = RealPath(folder);
  std::string ini = FindEntry(folder, u"machine.ini");
  if (!ini.empty() && IsFile(folder + "/" + ini)) return LoadSimulated(folder, folder + "/" + ini);
  String spelled;
  std::vector<std::string> beside;
  if (!FindFilePath(folder, {u"Windows", u"System32", u"config", u"SYSTEM"}, 0, spelled, beside)
           .empty())
    return LoadImage(folder);
  throw EMachineError(u"Neither machine.ini nor Windows\\System32\\config\\SYSTEM found in " +
                      U(folder));
}

uint16_t HostLanguageId() {
  const char* lang = getenv("LANG");
  return lang && strncmp(lang, "ru", 2) == 0 ? 0x419 : 0x409;
}

namespace {

// The machine folder the arguments or QVT_MACHINE name; false when they name none.
bool NamedMachine(const std::vector<String>& args, String& chosen) {
  bool given = false;
  for (const String& a : args) {
    String t = MachineIni::Trim(a);
    if (t.size() >= 8 && SameName(StringView(t).substr(0, 8), u"MACHINE=")) {
      chosen = MachineIni::Trim(StringView(t).substr(8));
      if (chosen.size() >= 2 && chosen.front() == u'"' && chosen.back() == u'"')
        chosen = chosen.substr(1, chosen.size() - 2);
      given = true;
    }
  }
  if (!given) {
    if (const char* e = getenv("QVT_MACHINE"); e && *e) {
      chosen = U(e);
      given = true;
    }
  }
  return given;
}

}  // namespace

bool MachineNamed(const std::vector<String>& args) {
  String chosen;
  return NamedMachine(args, chosen);
}

Machine& SelectMachine(const std::vector<String>& args) {
  String chosen;
  const bool given = NamedMachine(args, chosen);
  std::unique_ptr<Machine> m = given ? LoadMachine(UTF8Encode(chosen)) : MakeHostMachine();
  SetCurrent(std::move(m));
  return Current();
}

std::string ProgramHostFolder() {
  // The executable's folder stays what it was at start: read once.
  static const std::string folder = [] {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string p(buf, size_t(n));
    size_t k = p.find_last_of('/');
    return k == std::string::npos ? std::string() : (k == 0 ? std::string("/") : p.substr(0, k));
  }();
  return folder;
}

uint32_t RecordPendingRename(const String& from, const String& to) {
  Machine& m = Current();
  // As Windows keeps them: in the machine's registry, which may refuse it.
  if (m.registry)
    if (const uint32_t e = AppendPendingFileRename(*m.registry, from, to)) return e;
  m.pendingRenames.push_back({from, to});
  return 0;
}

}  // namespace platform
