/*
 * Describes a newly installed Windows 7, 10 or 11 with a few common programs to a simulated
 * machine, and compares registry states. DescribeCleanWindows drives the first part: it sets the
 * machine's facts, hands over the registry text that several functions collect in one TRegText,
 * and adds files and the modules of one process as small PE images. The second part turns a
 * registry store into a map with RegistrySnapshot, which RegistryChanges and RegistryAt then read.
 * Paths, the user's SID and build numbers recur in the registry, file and machine parts and have
 * to change together.
 */
#include "support/CleanWindows.h"

#include <cctype>
#include <cstdio>

#include "platform/PathMap.h"
#include "platform/RegistryStore.h"
#include "support/PeWriter.h"
#include "support/TestSupport.h"

namespace testsupport {

namespace {

// Bare file names; CleanProcessModules puts the system32 folder before each. The position in the
// list decides the base address that DescribeCleanWindows gives a library, so a name inserted here
// moves all later ones up by 0x100000. The common controls are kept apart because they live in a
// WinSxS folder.
const char* const kWin7Modules[] = {
    "ntdll.dll",
    "kernel32.dll",
    "KERNELBASE.dll",
    "USER32.dll",
    "GDI32.dll",
    "LPK.dll",
    "USP10.dll",
    "msvcrt.dll",
    "ADVAPI32.dll",
    "sechost.dll",
    "RPCRT4.dll",
    "SspiCli.dll",
    "CRYPTBASE.dll",
    "ole32.dll",
    "OLEAUT32.dll",
    "SHELL32.dll",
    "SHLWAPI.dll",
    "IMM32.DLL",
    "MSCTF.dll",
    "UxTheme.dll",
    "dwmapi.dll",
    "VERSION.dll",
    "WINMM.dll",
    "WS2_32.dll",
    "NSI.dll",
    "IPHLPAPI.DLL",
    "WINNSI.DLL",
    "USERENV.dll",
    "profapi.dll",
    "NETAPI32.dll",
    "netutils.dll",
    "srvcli.dll",
    "wkscli.dll",
    "PSAPI.DLL",
    "comdlg32.dll",
    "CRYPT32.dll",
    "MSASN1.dll",
    "WINTRUST.dll",
    "CRYPTSP.dll",
    "rsaenh.dll",
    "RpcRtRemote.dll",
    "CLBCatQ.DLL",
    "propsys.dll",
    "ntmarta.dll",
    "WLDAP32.dll",
    "mswsock.dll",
    "wshtcpip.dll",
    "DNSAPI.dll",
    "SETUPAPI.dll",
    "CFGMGR32.dll",
    "DEVOBJ.dll",
    "apphelp.dll",
    "WindowsCodecs.dll",
    "d3d9.dll",
    "d3d8thk.dll",
    "OPENGL32.dll",
    "GLU32.dll",
    "DDRAW.dll",
    "DCIMAN32.dll",
    "dxgi.dll",
    "d3d11.dll",
    "DWrite.dll",
    "OLEACC.dll",
    "WINSPOOL.DRV",
    "MPR.dll",
    "bcrypt.dll",
    "bcryptprimitives.dll",
    "Secur32.dll",
    "WTSAPI32.dll",
    "WINSTA.dll",
    "ucrtbase.DLL",
    "api-ms-win-crt-runtime-l1-1-0.dll",
    "api-ms-win-crt-heap-l1-1-0.dll",
    "api-ms-win-crt-string-l1-1-0.dll",
    "api-ms-win-crt-stdio-l1-1-0.dll",
};

// Serves Windows 10 and 11 alike; only the path of the common controls differs between them. The
// names are placed below SysWOW64, the folder of the 32-bit libraries. Their mixed case does not
// matter for the exports, because the name is put in lower case before CleanDllImage sees it.
const char* const kWin10Modules[] = {
    "ntdll.dll",
    "KERNEL32.DLL",
    "KERNELBASE.dll",
    "apphelp.dll",
    "USER32.dll",
    "win32u.dll",
    "GDI32.dll",
    "gdi32full.dll",
    "msvcp_win.dll",
    "ucrtbase.dll",
    "ADVAPI32.dll",
    "msvcrt.dll",
    "sechost.dll",
    "RPCRT4.dll",
    "SspiCli.dll",
    "CRYPTBASE.dll",
    "bcryptPrimitives.dll",
    "combase.dll",
    "ole32.dll",
    "OLEAUT32.dll",
    "SHELL32.dll",
    "SHLWAPI.dll",
    "shcore.dll",
    "windows.storage.dll",
    "kernel.appcore.dll",
    "powrprof.dll",
    "UMPDC.dll",
    "profapi.dll",
    "cfgmgr32.dll",
    "IMM32.DLL",
    "MSCTF.dll",
    "uxtheme.dll",
    "dwmapi.dll",
    "VERSION.dll",
    "WINMM.dll",
    "WS2_32.dll",
    "NSI.dll",
    "IPHLPAPI.DLL",
    "USERENV.dll",
    "NETAPI32.dll",
    "comdlg32.dll",
    "CRYPT32.dll",
    "MSASN1.dll",
    "WINTRUST.dll",
    "CRYPTSP.dll",
    "rsaenh.dll",
    "bcrypt.dll",
    "TextInputFramework.dll",
    "CoreMessaging.dll",
    "CoreUIComponents.dll",
    "WinTypes.dll",
    "ntmarta.dll",
    "clbcatq.dll",
    "propsys.dll",
    "dxgi.dll",
    "d3d11.dll",
    "DWrite.dll",
    "d3d9.dll",
    "dxcore.dll",
    "wldp.dll",
    "DEVOBJ.dll",
    "SETUPAPI.dll",
    "MPR.dll",
    "WTSAPI32.dll",
    "WINSTA.dll",
    "OLEACC.dll",
    "WINSPOOL.DRV",
    "mswsock.dll",
    "DNSAPI.dll",
    "Secur32.dll",
    "SAMCLI.DLL",
    "SAMLIB.dll",
    "netutils.dll",
    "srvcli.dll",
    "wkscli.dll",
    "LOGONCLI.DLL",
    "DPAPI.DLL",
    "ncrypt.dll",
    "NTASN1.dll",
    "gpapi.dll",
    "edputil.dll",
    "urlmon.dll",
    "iertutil.dll",
    "OPENGL32.dll",
    "GLU32.dll",
    "WindowsCodecs.dll",
};

// Full paths, unlike the lists above, since the side-by-side folder name carries its own version
// and differs for each of the three systems.
const char kWin7Comctl[] =
    "C:\\Windows\\WinSxS\\x86_microsoft.windows.common-controls_6595b64144ccf1df_6.0.7601."
    "17514_none_41e6975e2bd6f2b2\\COMCTL32.dll";
const char kWin10Comctl[] =
    "C:\\Windows\\WinSxS\\x86_microsoft.windows.common-controls_6595b64144ccf1df_6.0.19041."
    "1110_none_a8625c1886757984\\COMCTL32.dll";
const char kWin11Comctl[] =
    "C:\\Windows\\WinSxS\\x86_microsoft.windows.common-controls_6595b64144ccf1df_6.0.22621."
    "2506_none_57f7fbab1b5d3bd7\\COMCTL32.dll";

// The cast is needed: a char above 0x7F can be negative, and tolower is undefined for negative
// values other than EOF.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A Windows path as a path below drive C: of the machine ("C:\a\b" -> "a/b"), the system
// folders always spelt one way (the machine finds names in any case; the host folder is one).
std::string Rel(const std::string& APath) {
  // Drops the drive letter, colon and backslash, so the path has to be absolute. A text of fewer
  // than three characters makes substr throw.
  std::string r = APath.substr(3);
  for (char& c : r)
    if (c == '\\') c = '/';
  // Example: C:\Windows\system32\ntdll.dll is Windows/system32/ntdll.dll at this point and leaves
  // as Windows/System32/ntdll.dll. Only the folder is respelt; the file name keeps its case.
  // Without this a host with case-sensitive names would get two folders, system32 and System32.
  for (const char* f : {"Windows/System32/", "Windows/SysWOW64/", "Windows/WinSxS/"}) {
    const std::string folder = f;
    if (Lower(r.substr(0, folder.size())) == Lower(folder)) r = folder + r.substr(folder.size());
  }
  return r;
}

// REGEDIT4 lines of one value each: "name"=... ("@" names the default value).
std::string Quote(const std::string& AText) {
  // The .reg format escapes quotes and backslashes with a backslash, so C:\Windows is written
  // "C:\\Windows". Line breaks are not escaped, so the text has to be a single line.
  std::string q = "\"";
  for (char c : AText) q += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  return q + "\"";
}
// A bare @ stands for the default value, so a value whose real name is @ cannot be written with
// these helpers. A longer name that begins with @ is quoted like the others.
std::string Name(const std::string& AName) { return AName == "@" ? AName : Quote(AName); }

// REGEDIT4 holds expandable texts and lists as ANSI bytes with their closing zeros, where the
// later version 5 format has UTF-16.
std::vector<uint8_t> Ansi0(const std::string& AText) {
  std::vector<uint8_t> b(AText.begin(), AText.end());
  b.push_back(0);
  return b;
}

std::string Str(const std::string& AName, const std::string& AValue) {
  return Name(AName) + "=" + Quote(AValue) + "\r\n";
}
// Numbers are eight hexadecimal digits with leading zeros: 10000 becomes dword:00002710.
std::string Dw(const std::string& AName, uint32_t AValue) {
  char b[16];
  snprintf(b, sizeof b, "%08x", AValue);
  return Name(AName) + "=dword:" + b + "\r\n";
}
// An expandable text (REG_EXPAND_SZ), a list of texts (REG_MULTI_SZ), bytes (REG_BINARY), an
// empty REG_NONE (the marks of OpenWithProgids) and a 64-bit number (REG_QWORD).
std::string Ex(const std::string& AName, const std::string& AValue) {
  // The .reg format has no quoted form for type 2, so the text goes out as bytes. Variables such
  // as %SystemRoot% stay unexpanded in the data.
  return Name(AName) + "=hex(2):" + RegHex(Ansi0(AValue)) + "\r\n";
}
// Each text brings its own zero and one more closes the list: {"scecli"} gives six letters and two
// zeros, 8 bytes. A list of one empty text gives two zeros, an empty list a single one.
std::string Multi(const std::string& AName, const std::vector<std::string>& AValues) {
  std::vector<uint8_t> b;
  for (const std::string& v : AValues) {
    const std::vector<uint8_t> one = Ansi0(v);
    b.insert(b.end(), one.begin(), one.end());
  }
  b.push_back(0);
  return Name(AName) + "=hex(7):" + RegHex(b) + "\r\n";
}
std::string Bin(const std::string& AName, const std::vector<uint8_t>& ABytes) {
  return Name(AName) + "=hex:" + RegHex(ABytes) + "\r\n";
}
std::string None(const std::string& AName) { return Name(AName) + "=hex(0):\r\n"; }
// The lowest byte comes first, as the registry stores numbers: 0x3a1b2c3d4e gives 4e 3d 2c 1b 3a
// 00 00 00.
std::string Qw(const std::string& AName, uint64_t AValue) {
  std::vector<uint8_t> b;
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(AValue >> (8 * i)));
  return Name(AName) + "=hex(b):" + RegHex(b) + "\r\n";
}

// The registry as Windows and common programs leave it: a 64-bit system also holds the 32-bit
// view's twins of what is not shared by both views.
class TRegText {
 public:
  // The flags are worked out once from the kind. Windows 7 is the 32-bit system here, so W7 and
  // W64 are opposites, and Windows 10 is the case in which both W7 and W11 are false.
  TRegText(TCleanWindows AKind)
      : Kind(AKind),
        W7(AKind == TCleanWindows::Win7x86),
        W11(AKind == TCleanWindows::Win11x64),
        W64(AKind != TCleanWindows::Win7x86) {}
  // The other methods write through this one. AValues is a run of finished lines, each with its
  // own line end, and the blank line closes the section. With empty AValues the section line alone
  // still creates the key, which several callers rely on.
  void Key(const std::string& AKey, const std::string& AValues = "") {
    Text += "[" + AKey + "]\r\n" + AValues + "\r\n";
  }
  // HKLM\SOFTWARE\<key>, in both views where the key is not shared by them.
  void Soft(const std::string& AKey, const std::string& AValues = "",
            const std::string& AValues32 = "") {
    // An empty AValues32 means that the 32-bit view gets the same values as the native one. It
    // cannot be used to ask for an empty twin; for that a caller writes the Wow6432Node key
    // itself.
    Key("HKEY_LOCAL_MACHINE\\SOFTWARE\\" + AKey, AValues);
    if (W64)
      Key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\" + AKey,
          AValues32.empty() ? AValues : AValues32);
  }
  // Writes the native view only, which on the 32-bit Windows 7 is the sole view. A caller that
  // needs a 32-bit key with other content puts Wow6432Node into AKey, as Explorer does for the Run
  // key.
  void Soft64(const std::string& AKey, const std::string& AValues = "") {
    Key("HKEY_LOCAL_MACHINE\\SOFTWARE\\" + AKey, AValues);
  }
  // Machine-wide classes in the native view, without a twin. Where the 32-bit view needs its own
  // class, FileTypes writes it directly through Key.
  void Classes(const std::string& AKey, const std::string& AValues = "") {
    Key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\" + AKey, AValues);
  }
  // Windows keeps these classes in a hive of their own, HKEY_USERS\<SID>_Classes, and shows them
  // at this path. Place turns that name back into HKCU\SOFTWARE\CLASSES for the snapshots.
  void UserClasses(const std::string& AKey, const std::string& AValues = "") {
    Key("HKEY_CURRENT_USER\\Software\\Classes\\" + AKey, AValues);
  }
  // CurrentControlSet is a link to a numbered set. Place folds ControlSet001 back into this name,
  // so a snapshot is addressed the way the keys are written here.
  void System(const std::string& AKey, const std::string& AValues = "") {
    Key("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\" + AKey, AValues);
  }
  void User(const std::string& AKey, const std::string& AValues = "") {
    Key("HKEY_CURRENT_USER\\" + AKey, AValues);
  }
  // A service of its own process (type 0x10), in a shared svchost (0x20) with its library, or
  // a driver (1).
  void Service(const std::string& AName, uint32_t AType, uint32_t AStart, const std::string& AImage,
               const std::string& ADll = "", const std::string& AExtra = "") {
    // DisplayName is an indirect text of the form @module,-number. With a library the module is
    // that library: wscsvc gets @%SystemRoot%\system32\wscsvc.dll,-100.
    std::string v =
        Dw("Type", AType) + Dw("Start", AStart) + Dw("ErrorControl", 1) + Ex("ImagePath", AImage) +
        Str("DisplayName", "@%SystemRoot%\\system32\\" +
                               (ADll.empty() ? std::string("drivers\\") + AName + ".sys" : ADll) +
                               ",-100");
    // A driver (type 1) runs in the kernel under no account, so it gets no ObjectName.
    if (AType != 1) v += Str("ObjectName", "LocalSystem");
    System("Services\\" + AName, v + AExtra);
    // For a service inside svchost the image says nothing about the code that runs. That is named
    // by ServiceDll in the Parameters subkey, which is written only when a library is given.
    if (!ADll.empty())
      System("Services\\" + AName + "\\Parameters",
             Ex("ServiceDll", "%SystemRoot%\\system32\\" + ADll) + Dw("ServiceDllUnloadOnStop", 1));
  }

  TCleanWindows Kind;
  bool W7, W11, W64;
  // The header has to be the first line. It announces the ANSI format, on which the bytes written
  // by Ex and Multi depend.
  std::string Text = "REGEDIT4\r\n\r\n";
};

// Writes the version, the program folders, the profiles and the App Paths. The version key has the
// same values in both views, while the folders differ between the views. The builds 7601, 19045
// and 22631 have to agree with the Version text that DescribeCleanWindows sets.
void WindowsVersion(TRegText& R) {
  const std::string common = Str("SystemRoot", "C:\\Windows") + Str("PathName", "C:\\Windows") +
                             Str("SoftwareType", "System") + Str("InstallationType", "Client") +
                             Str("EditionID", "Professional") + Str("RegisteredOwner", "Tester") +
                             Str("RegisteredOrganization", "") + Dw("InstallDate", 0x65a1b2c3) +
                             Str("ProductId", "00330-80000-00000-AA468");
  std::string v;
  // From Windows 10 on the CurrentVersion text stays at 6.3 and the true version is in
  // CurrentMajorVersionNumber, a value Windows 7 does not have. The two branches therefore differ
  // in value names as well as in data.
  if (R.W7)
    v = Str("CurrentVersion", "6.1") + Str("CurrentBuild", "7601") +
        Str("CurrentBuildNumber", "7601") + Str("CSDVersion", "Service Pack 1") +
        Str("CSDBuildNumber", "1130") + Str("CurrentType", "Multiprocessor Free") +
        Str("ProductName", "Windows 7 Professional") +
        Str("BuildLab", "7601.win7sp1_ldr_escrow.210102-1935");
  else
    // Windows 11 still names itself Windows 10 here; its build tells them apart.
    v = Str("CurrentVersion", "6.3") + Str("CurrentBuild", R.W11 ? "22631" : "19045") +
        Str("CurrentBuildNumber", R.W11 ? "22631" : "19045") + Dw("CurrentMajorVersionNumber", 10) +
        Dw("CurrentMinorVersionNumber", 0) + Str("DisplayVersion", R.W11 ? "23H2" : "22H2") +
        Str("ReleaseId", "2009") + Dw("UBR", R.W11 ? 3007 : 3803) +
        Str("CurrentType", "Multiprocessor Free") + Str("ProductName", "Windows 10 Pro") +
        Str("CompositionEditionID", "Enterprise") +
        Str("BuildLab", R.W11 ? "22621.ni_release.220506-1250" : "19041.vb_release.191206-1406");
  R.Soft("Microsoft\\Windows NT\\CurrentVersion", v + common);
  // The folder of the 32-bit programs, which on a 32-bit system is the ordinary Program Files.
  const std::string pf = R.W64 ? "C:\\Program Files (x86)" : "C:\\Program Files";
  std::string cv = Str("ProgramFilesDir", "C:\\Program Files") +
                   Str("CommonFilesDir", "C:\\Program Files\\Common Files") +
                   Ex("ProgramFilesPath", "%ProgramFiles%") +
                   Ex("DevicePath", "%SystemRoot%\\inf") +
                   Str("MediaPathUnexpanded", "%SystemRoot%\\Media");
  // On Windows 7 this copy is passed on but not written, because Soft adds the second view only
  // when W64 is set.
  std::string cv32 = cv;
  if (R.W64) {
    cv += Str("ProgramFilesDir (x86)", pf) +
          Str("CommonFilesDir (x86)", "C:\\Program Files (x86)\\Common Files") +
          Str("ProgramW6432Dir", "C:\\Program Files") +
          Str("CommonW6432Dir", "C:\\Program Files\\Common Files");
    // The same value name gives another folder in the 32-bit view: a 32-bit program that reads
    // ProgramFilesDir gets the (x86) folder and finds the 64-bit one through ProgramW6432Dir.
    cv32 = Str("ProgramFilesDir", pf) +
           Str("CommonFilesDir", "C:\\Program Files (x86)\\Common Files") +
           Ex("ProgramFilesPath", "%ProgramFiles%") + Ex("DevicePath", "%SystemRoot%\\inf") +
           Str("ProgramFilesDir (x86)", pf) + Str("ProgramW6432Dir", "C:\\Program Files");
  }
  R.Soft("Microsoft\\Windows\\CurrentVersion", cv, cv32);
  // The profiles: the service accounts' and the user's.
  const std::string pl = "Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
  R.Soft64("Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
           Ex("Default", "%SystemDrive%\\Users\\Default") +
               Ex("ProfilesDirectory", "%SystemDrive%\\Users") +
               Ex("ProgramData", "%SystemDrive%\\ProgramData") +
               Ex("Public", "%SystemDrive%\\Users\\Public"));
  // S-1-5-18, S-1-5-19 and S-1-5-20 are the well-known SIDs of LocalSystem, LocalService and
  // NetworkService, the same on every Windows.
  R.Soft64(pl + "S-1-5-18",
           Ex("ProfileImagePath", "%systemroot%\\system32\\config\\systemprofile") +
               Dw("Flags", 12) + Dw("State", 0));
  R.Soft64(pl + "S-1-5-19", Ex("ProfileImagePath", "%systemroot%\\ServiceProfiles\\LocalService") +
                                Dw("Flags", 0) + Dw("State", 0));
  R.Soft64(pl + "S-1-5-20",
           Ex("ProfileImagePath", "%systemroot%\\ServiceProfiles\\NetworkService") +
               Dw("Flags", 0) + Dw("State", 0));
  // The SID ties this profile to the UserSid of the simulated machine and to the HKEY_USERS branch
  // that Place shortens to HKCU. The folder is the one below which CleanWindowsFiles puts the
  // user's programs.
  R.Soft64(pl + kCleanUserSid, Ex("ProfileImagePath", "C:\\Users\\Tester") + Dw("Flags", 0) +
                                   Dw("State", 0) + Dw("FullProfile", 1));
  // Programs Windows finds by name.
  const std::string ap = "Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  R.Soft64(ap + "IEXPLORE.EXE", Str("@", "C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE") +
                                    Str("Path", "C:\\Program Files\\Internet Explorer;"));
  // An expandable default value with quotes inside the text: a reader has to expand the variable
  // and strip the quotes to reach the file.
  R.Soft64(ap + "wordpad.exe", Ex("@", "\"%ProgramFiles%\\Windows NT\\Accessories\\WORDPAD.EXE\""));
  // This path and the one of msedge.exe below name files that CleanWindowsFiles creates, so they
  // have to be changed in both places.
  R.Soft64(ap + "7zFM.exe", Str("@", "C:\\Program Files\\7-Zip\\7zFM.exe") +
                                Str("Path", "C:\\Program Files\\7-Zip"));
  if (!R.W7)
    R.Soft64(ap + "msedge.exe",
             Str("@", "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe") +
                 Str("Path", "C:\\Program Files (x86)\\Microsoft\\Edge\\Application"));
}

// Winlogon, the programs it starts and the per-user Winlogon key that holds no shell.
void Logon(TRegText& R) {
  // Shell and Userinit name the programs started at logon. Userinit is a comma-separated list, and
  // the comma at its end belongs to the value as Windows writes it, so a comparison has to allow
  // for it.
  std::string v =
      Dw("AutoRestartShell", 1) + Str("Background", "0 0 0") + Str("CachedLogonsCount", "10") +
      Str("DebugServerCommand", "no") + Str("DefaultDomainName", "TESTPC") +
      Str("DefaultUserName", "Tester") + Str("AutoAdminLogon", "0") + Dw("ForceUnlockLogon", 0) +
      Str("LegalNoticeCaption", "") + Str("LegalNoticeText", "") + Dw("PasswordExpiryWarning", 5) +
      Str("PowerdownAfterShutdown", "0") + Str("ReportBootOk", "1") + Str("Shell", "explorer.exe") +
      Str("Userinit", "C:\\Windows\\system32\\userinit.exe,") +
      Str("VMApplet", "SystemPropertiesPerformance.exe /pagefile") +
      Str("WinStationsDisabled", "0") + Str("scremoveoption", "0") +
      Dw("ShutdownFlags", 0x80000027);
  // The later systems add the values of the shell host and one 64-bit number; Windows 7 has two
  // others in their place.
  if (R.W7)
    v += Str("PreloadFontFile", "Fonts\\app850.fon") + Dw("DisableCAD", 1);
  else
    v += Dw("DisableBackButton", 1) + Dw("EnableSIHostIntegration", 1) +
         Str("PreCreateKnownFolders", "{A520A1A4-1780-4FF6-BD18-167343C5AF16}") +
         Dw("ShellCritical", 0) + Str("ShellInfrastructure", "sihost.exe") +
         Dw("SiHostCritical", 0) + Dw("SiHostReadyTimeOut", 0) + Dw("SiHostRestartCountLimit", 0) +
         Dw("SiHostRestartTimeGap", 0) + Dw("DisableLockWorkstation", 0) +
         Qw("LastLogOffEndTimePerfCounter", 0x3a1b2c3d4e);
  const std::string wl = "Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
  R.Soft64(wl, v);
  // A library is named below Winlogon here too: group policy processing loads it by DllName. The
  // key is written for all three systems.
  R.Soft64(wl + "\\GPExtensions\\{35378EAC-683F-11D2-A89A-00C04FBBCFA2}",
           Str("@", "Registry") + Ex("DllName", "%SystemRoot%\\System32\\gpprefcl.dll") +
               Str("ProcessGroupPolicyEx", "ProcessGroupPolicyEx") + Dw("NoGPOListChanges", 1));
  // UserDefaults and VolatileUserMgrKey hold no values and exist through their section lines
  // alone.
  if (!R.W7) {
    R.Soft64(wl + "\\AlternateShells\\AvailableShells", Str("30000", "explorer.exe"));
    R.Soft64(wl + "\\UserDefaults");
    R.Soft64(wl + "\\VolatileUserMgrKey");
  }
  // AppInit_DLLs is present but empty and loading is switched off, so the data matters here and
  // not the presence of the value. Soft writes both views, because 32-bit processes read a copy of
  // their own. RequireSignedAppInit_DLLs is 0 on Windows 7 and 1 later.
  R.Soft("Microsoft\\Windows NT\\CurrentVersion\\Windows",
         Str("AppInit_DLLs", "") + Dw("LoadAppInit_DLLs", 0) +
             Dw("RequireSignedAppInit_DLLs", R.W7 ? 0 : 1) + Str("DeviceNotSelectedTimeout", "15") +
             Dw("GDIProcessHandleQuota", 10000) + Str("Spooler", "yes") + Str("swapdisk", "") +
             Str("TransmissionRetryTimeout", "90") + Dw("USERProcessHandleQuota", 10000) +
             Str("IconServiceLib", "IconCodecService.dll") +
             Str("NaturalInputHandler", "Ninput.dll"));
  // The user's Winlogon key: no shell of its own.
  R.User("Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
         R.W7 ? Str("ParseAutoexec", "1") +
                    Str("ExcludeProfileDirs", "AppData\\Local;AppData\\LocalLow;$Recycle.Bin")
              : Str("ExcludeProfileDirs",
                    "AppData\\Local;AppData\\LocalLow;$Recycle.Bin;OneDrive;Work Folders") +
                    Dw("BuildNumber", R.W11 ? 22631 : 19045) + Dw("FirstLogon", 0));
  // The default printer is one text made of name, driver and port, separated by commas. The name
  // follows the system: the XPS writer on Windows 7, the PDF printer later.
  R.User("Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
         Str("Device", R.W7 ? "Microsoft XPS Document Writer,winspool,Ne00:"
                            : "Microsoft Print to PDF,winspool,Ne01:") +
             Dw("UserSelectedDefault", 0));
  // Image File Execution Options: options of a few programs, no debugger anywhere.
  const std::string ifeo = "Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\";
  // DllNXOptions is not a program: its value names are libraries. Code that goes through the
  // subkeys of this branch cannot take every name for that of a program.
  R.Soft64(ifeo + "DllNXOptions", Dw("atlthunk.dll", 1) + Dw("aticfx32.dll", 1) +
                                      Dw("mscoree.dll", 1) + Dw("msvbvm60.dll", 1) +
                                      Dw("vbe6.dll", 1));
  R.Soft64(ifeo + "mscorsvw.exe", Dw("MitigationOptions", 0x100));
  R.Soft64(ifeo + "ngen.exe", Dw("MitigationOptions", 0x100));
  R.Soft64(ifeo + "ngentask.exe", Dw("MitigationOptions", 0x100));
  R.Soft64(ifeo + "PresentationHost.exe",
           Dw("DisableExceptionChainValidation", 0) + Dw("MitigationOptions", 0x100));
  R.Soft64(ifeo + "iexplore.exe", Dw("DisableExceptionChainValidation", 0));
  R.Soft64(ifeo + "rundll32.exe", Dw("DisableExceptionChainValidation", 0));
  // Options written for the later systems only. PerProcessSystemDPIForceOff is a text, while the
  // other three are numbers.
  if (!R.W7) {
    R.Soft64(ifeo + "svchost.exe", Dw("MinimumStackCommitInBytes", 0x8000));
    R.Soft64(ifeo + "lsass.exe", Dw("AuditLevel", 8));
    R.Soft64(ifeo + "SystemSettings.exe", Str("PerProcessSystemDPIForceOff", "1"));
    R.Soft64(ifeo + "msedge.exe", Dw("FrontEndHeapDebugOptions", 0x80));
  }
}

// Explorer's settings, its policies, the autostart keys and the browser.
void Explorer(TRegText& R) {
  // The keys below this folder describe the controls of the Folder Options dialog, not the user's
  // choice: RegPath, ValueName and CheckedValue say what a click stores. HKeyRoot 0x80000001 is
  // HKEY_CURRENT_USER, so adv is a path in the user's hive, where UserSettings writes Hidden and
  // HideFileExt.
  const std::string folder = "Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced\\Folder\\";
  const std::string adv = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
  R.Soft(folder + "Hidden", Str("Text", "@shell32.dll,-30499") + Str("Type", "group") +
                                Str("Bitmap", "%SystemRoot%\\system32\\imageres.dll,-3") +
                                Str("HelpID", "shell.hlp#51131"));
  // Choosing this button stores Hidden = 2, and DefaultValue 2 makes it the choice of a user who
  // has none. SHOWALL stores 1 under the same value name, and its default is 2 as well.
  R.Soft(folder + "Hidden\\NOHIDDEN",
         Str("RegPath", adv) + Str("Text", "@shell32.dll,-30501") + Str("Type", "radio") +
             Dw("CheckedValue", 2) + Str("ValueName", "Hidden") + Dw("DefaultValue", 2) +
             Dw("HKeyRoot", 0x80000001) + Str("HelpID", "shell.hlp#51104"));
  R.Soft(folder + "Hidden\\SHOWALL",
         Str("RegPath", adv) + Str("Text", "@shell32.dll,-30500") + Str("Type", "radio") +
             Dw("CheckedValue", 1) + Str("ValueName", "Hidden") + Dw("DefaultValue", 2) +
             Dw("HKeyRoot", 0x80000001) + Str("HelpID", "shell.hlp#51105"));
  // A checkbox needs both states: ticked it stores HideFileExt = 1, cleared it stores 0.
  R.Soft(folder + "HideFileExt",
         Str("RegPath", adv) + Str("Text", "@shell32.dll,-30503") + Str("Type", "checkbox") +
             Dw("CheckedValue", 1) + Dw("UncheckedValue", 0) + Str("ValueName", "HideFileExt") +
             Dw("DefaultValue", 1) + Dw("HKeyRoot", 0x80000001) + Str("HelpID", "shell.hlp#51104"));
  // The class id of the hook is the value's name and the data is empty, so the entry is found by
  // listing names and not by reading data.
  R.Soft64("Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks",
           Str("{AEB6717E-7E19-11d0-97EE-00C04FD91972}", ""));
  // These values stand in the Policies branch on every one of the three systems, and two of them
  // are 1. A policy that is not zero is therefore no sign of a change by itself.
  R.Soft64("Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
           Dw("ForceActiveDesktopOn", 0) + Dw("NoActiveDesktop", 1) +
               Dw("NoActiveDesktopChanges", 1) + (R.W7 ? "" : Dw("NoRecentDocsHistory", 0)));
  // The value names are class ids of shell folders, and the data is not limited to 0 and 1.
  R.Soft64("Microsoft\\Windows\\CurrentVersion\\Policies\\NonEnum",
           Dw("{BDEADF00-C265-11D0-BCED-00A0C90AB50F}", 1) +
               Dw("{6DFD7C5C-2451-11d3-A299-00C04F8EF6AF}", 0x40000000));
  // User account control at its defaults: EnableLUA 1 keeps it on, ConsentPromptBehaviorAdmin 5
  // asks for consent when a program is not one of Windows' own, and PromptOnSecureDesktop 1 shows
  // the question on the secure desktop.
  std::string uac = Dw("ConsentPromptBehaviorAdmin", 5) + Dw("ConsentPromptBehaviorUser", 3) +
                    Dw("dontdisplaylastusername", 0) + Dw("EnableInstallerDetection", 1) +
                    Dw("EnableLUA", 1) + Dw("EnableSecureUIAPaths", 1) +
                    Dw("EnableUIADesktopToggle", 0) + Dw("EnableVirtualization", 1) +
                    Dw("FilterAdministratorToken", 0) + Dw("PromptOnSecureDesktop", 1) +
                    Dw("ValidateAdminCodeSignatures", 0) + Str("legalnoticecaption", "") +
                    Str("legalnoticetext", "") + Dw("scforceoption", 0) +
                    Dw("shutdownwithoutlogon", 1) + Dw("undockwithoutlogon", 1);
  if (!R.W7)
    uac += Dw("DSCAutomationHostEnabled", 2) + Dw("EnableCursorSuppression", 1) +
           Dw("EnableFullTrustStartupTasks", 2) + Dw("EnableUwpStartupTasks", 2) +
           Dw("SupportFullTrustStartupTasks", 1) + Dw("SupportUwpStartupTasks", 1);
  R.Soft64("Microsoft\\Windows\\CurrentVersion\\Policies\\System", uac);
  R.Soft64("Microsoft\\Windows\\CurrentVersion\\Policies\\System\\Audit");
  // The data are numbers of clipboard formats, not switches: CF_TEXT is 1, CF_BITMAP 2, CF_DIB 8
  // and CF_UNICODETEXT 13.
  R.Soft64(
      "Microsoft\\Windows\\CurrentVersion\\Policies\\System\\UIPI\\Clipboard\\ExceptionFormats",
      Dw("CF_BITMAP", 2) + Dw("CF_DIB", 8) + Dw("CF_TEXT", 1) + Dw("CF_UNICODETEXT", 13));
  // The diagnostic data level as the installation set it (not a policy).
  if (!R.W7)
    R.Soft64("Microsoft\\Windows\\CurrentVersion\\Policies\\DataCollection",
             Dw("AllowTelemetry", R.W11 ? 1 : 3) + Dw("MaxTelemetryAllowed", 3));
  // Policies that a clean Windows holds (and none that switches anything off).
  R.Soft64("Policies\\Microsoft\\Windows\\safer\\codeidentifiers", Dw("authenticodeenabled", 0));
  // This key and the next exist without values, as do two of those for the later systems below.
  // Code that looks only for the presence of a policy key finds them although nothing is set.
  R.Soft64("Policies\\Microsoft\\Windows\\NetworkConnectivityStatusIndicator");
  R.Soft64("Policies\\Microsoft\\Cryptography\\Configuration\\SSL\\00010002");
  if (!R.W7) {
    R.Soft64("Policies\\Microsoft\\Windows Defender\\Policy Manager");
    R.Soft64("Policies\\Microsoft\\Windows Advanced Threat Protection");
    R.Soft64("Policies\\Microsoft\\TPM", Dw("OSManagedAuthLevel", 5));
  }
  // Autostart: what Windows and common programs start.
  const std::string run = "Microsoft\\Windows\\CurrentVersion\\Run";
  // The quotes are part of the command line because the path contains spaces. CleanWindowsFiles
  // makes the same choice between the two program folders and creates the file there.
  const std::string adobe = "\"" +
                            std::string(R.W64 ? "C:\\Program Files (x86)" : "C:\\Program Files") +
                            "\\Common Files\\Adobe\\ARM\\1.0\\AdobeARM.exe\"";
  // The branches differ in the keys used, not just in the entries. On the 32-bit Windows 7 all
  // entries share one Run key; on 64-bit Windows the 32-bit updater is registered in the
  // Wow6432Node key.
  if (R.W7) {
    R.Soft64(run, Str("Adobe ARM", adobe) +
                      Str("SunJavaUpdateSched",
                          "\"C:\\Program Files\\Common Files\\Java\\Java Update\\jusched.exe\"") +
                      Str("RtHDVCpl", "C:\\Program Files\\Realtek\\Audio\\HDA\\RAVCpl64.exe -s"));
  } else {
    // Two forms of command line side by side: an expandable text without quotes, and a quoted full
    // path followed by an argument. CleanWindowsFiles creates both programs.
    R.Soft64(run, Ex("SecurityHealth", "%windir%\\system32\\SecurityHealthSystray.exe") +
                      Str("RtkAudUService",
                          "\"C:\\Windows\\System32\\DriverStore\\FileRepository\\"
                          "realtekservice.inf_amd64_de6bb2a9d3a8a4c8\\RtkAudUService64.exe\" "
                          "-background"));
    R.Soft64("Wow6432Node\\" + run, Str("Adobe ARM", adobe));
    R.Soft64("Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
  }
  // The key stays while its entries go: Windows deletes a RunOnce entry when it runs it, so an
  // empty key is the usual state.
  R.Soft64("Microsoft\\Windows\\CurrentVersion\\RunOnce");
  // Internet Explorer and the Security Center.
  const std::string start = R.W7 ? "http://go.microsoft.com/fwlink/?LinkId=69157"
                                 : "https://go.microsoft.com/fwlink/p/?LinkId=255141";
  // The values both views share. The start address is spelt out again in UserSettings for the
  // user's own Start Page, so the two copies have to be changed together.
  const std::string main =
      Str("Start Page", start) + Str("Default_Page_URL", start) +
      Str("Search Page", "http://go.microsoft.com/fwlink/?LinkId=54896") +
      Str("Default_Search_URL", "http://go.microsoft.com/fwlink/?LinkId=54896") +
      Str("Enable Browser Extensions", "yes");
  // The views differ in one value: the 32-bit browser has its blank page in SysWOW64. On Windows 7
  // the third argument is not written.
  R.Soft("Microsoft\\Internet Explorer\\Main",
         main + Str("Local Page", "C:\\Windows\\System32\\blank.htm"),
         main + Str("Local Page", "C:\\Windows\\SysWOW64\\blank.htm"));
  R.Soft("Microsoft\\Security Center", Dw("cval", 1));
  if (R.W7) R.Soft("Microsoft\\Security Center\\Svc", Dw("VistaSp1", 1) + Dw("VistaSp2", 1));
}

// The program file types as Windows registers them, with their handlers and other verbs, and the
// handlers common programs add to every file and folder.
void FileTypes(TRegText& R) {
  // The file itself, then its arguments unchanged. This is the open command of exe, com, pif, bat
  // and cmd files; a program named before "%1" would be started in place of each file opened.
  const std::string open = "\"%1\" %*";
  // The server library of the Shortcut class, which is another one on Windows 7 than on the later
  // systems.
  const std::string storage =
      R.W7 ? "%SystemRoot%\\system32\\shell32.dll" : "%SystemRoot%\\system32\\windows.storage.dll";
  // What exefile, comfile and scrfile share: flags, friendly name, drop handler and the
  // compatibility page. The commands are left to the caller, because a screen saver opens in
  // another way. piffile does not use it, having other flags and no drop handler.
  auto common = [&](const std::string& cls, const std::string& friendly) {
    R.Classes(cls, Bin("EditFlags", {0x38, 0x07, 0x00, 0x00}) + Str("FriendlyTypeName", friendly));
    R.Classes(cls + "\\shellex\\DropHandler", Str("@", "{86C86720-42A0-1069-A2E8-08002B30309D}"));
    R.Classes(cls + "\\shellex\\PropertySheetHandlers\\ShimLayer Property Page",
              Str("@", "{513D916F-2A8E-4F51-AEAB-0CBC76FB1AF8}"));
  };
  // .exe
  R.Classes(".exe", Str("@", "exefile") + Str("Content Type", "application/x-msdownload"));
  R.Classes(".exe\\PersistentHandler", Str("@", "{098f2470-bae0-11cd-b579-08002b30bfeb}"));
  common("exefile", "@%SystemRoot%\\System32\\shell32.dll,-10156");
  // With %1 as the icon each file shows the icon it contains itself.
  R.Classes("exefile\\DefaultIcon", Str("@", "%1"));
  R.Classes("exefile\\shell\\open", Bin("EditFlags", {0x00, 0x00, 0x00, 0x00}));
  // IsolatedCommand repeats the default value, and in each key here that has both the two texts
  // are equal.
  R.Classes("exefile\\shell\\open\\command", Str("@", open) + Str("IsolatedCommand", open));
  // The value is a mark: its presence makes the menu show the shield, and its text stays empty.
  R.Classes("exefile\\shell\\runas", Str("HasLUAShield", ""));
  R.Classes("exefile\\shell\\runas\\command", Str("@", open) + Str("IsolatedCommand", open));
  if (!R.W7) {
    R.Classes("exefile\\shell\\runasuser",
              Str("@", "@shell32.dll,-50944") + Str("Extended", "") +
                  Str("SuppressionPolicyEx", "{F211AA05-D4DF-4370-A2A0-9F19C09756A7}"));
    // This verb is carried out by the class named in DelegateExecute. The command key has no
    // default value, which a reader of command lines has to accept.
    R.Classes("exefile\\shell\\runasuser\\command",
              Str("DelegateExecute", "{ea72d00e-4960-42fa-ba92-7792a7944c1d}"));
  }
  R.Classes("exefile\\shellex\\ContextMenuHandlers\\Compatibility",
            Str("@", "{1d27f844-3a1f-4410-85ac-14651078412d}"));
  // .com, .bat, .cmd
  R.Classes(".com", Str("@", "comfile"));
  common("comfile", "@%SystemRoot%\\System32\\shell32.dll,-10158");
  R.Classes("comfile\\DefaultIcon", Ex("@", "%SystemRoot%\\System32\\shell32.dll,2"));
  R.Classes("comfile\\shell\\open\\command", Str("@", open) + Str("IsolatedCommand", open));
  R.Classes("comfile\\shell\\runas\\command", Str("@", open) + Str("IsolatedCommand", open));
  // The two script types get the same keys under their own names: .bat leads to batfile and .cmd
  // to cmdfile.
  for (const char* b : {"bat", "cmd"}) {
    const std::string ext = std::string(".") + b, cls = std::string(b) + "file";
    R.Classes(ext, Str("@", cls) + Str("PerceivedType", "application"));
    R.Classes(ext + "\\PersistentHandler", Str("@", "{5e941d80-bf96-11cd-b579-08002b30bfeb}"));
    R.Classes(cls, Bin("EditFlags", {0x30, 0x04, 0x00, 0x00}) +
                       Str("FriendlyTypeName", "@%SystemRoot%\\System32\\acppage.dll,-6002"));
    R.Classes(cls + "\\DefaultIcon", Ex("@", "%SystemRoot%\\System32\\imageres.dll,-68"));
    // Verbs other than open may well name another program; here edit and print start Notepad with
    // the script as its file.
    R.Classes(cls + "\\shell\\edit\\command", Ex("@", "%SystemRoot%\\System32\\NOTEPAD.EXE %1"));
    R.Classes(cls + "\\shell\\open", Bin("EditFlags", {0x00, 0x00, 0x00, 0x00}));
    R.Classes(cls + "\\shell\\open\\command", Str("@", open));
    R.Classes(cls + "\\shell\\print\\command",
              Ex("@", "%SystemRoot%\\System32\\NOTEPAD.EXE /p %1"));
    R.Classes(cls + "\\shell\\runas", Str("HasLUAShield", ""));
    // Only an executable can be started elevated, so this verb goes through cmd.exe /C, while open
    // names the script alone.
    R.Classes(cls + "\\shell\\runas\\command",
              Ex("@", "%SystemRoot%\\System32\\cmd.exe /C \"%1\" %*"));
    R.Classes(cls + "\\shellex\\DropHandler", Str("@", "{60254CA5-953B-11CF-8C96-00AA00B8708C}"));
  }
  // .pif
  R.Classes(".pif", Str("@", "piffile"));
  // IsShortcut and NeverShowExt are marks with empty data. Through the second one Explorer hides
  // the extension even when it shows those of other files; lnkfile below has the same marks.
  R.Classes("piffile", Bin("EditFlags", {0x00, 0x08, 0x00, 0x00}) + Str("IsShortcut", "") +
                           Str("NeverShowExt", "") +
                           Str("FriendlyTypeName", "@%SystemRoot%\\System32\\shell32.dll,-9378"));
  R.Classes("piffile\\shellex\\PropertySheetHandlers\\ShimLayer Property Page",
            Str("@", "{513D916F-2A8E-4F51-AEAB-0CBC76FB1AF8}"));
  R.Classes("piffile\\shell\\open\\command", Str("@", open) + Str("IsolatedCommand", open));
  // .scr
  R.Classes(".scr", Str("@", "scrfile"));
  common("scrfile", "@%SystemRoot%\\System32\\shell32.dll,-10157");
  R.Classes("scrfile\\DefaultIcon", Str("@", "%1"));
  // The three verbs of a screen saver differ: config starts it without an argument, install hands
  // the file to desk.cpl, and open adds /S, which runs the saver.
  R.Classes("scrfile\\shell\\config\\command", Str("@", "\"%1\""));
  R.Classes("scrfile\\shell\\install\\command",
            Ex("@", "C:\\Windows\\system32\\rundll32.exe desk.cpl,InstallScreenSaver %l"));
  R.Classes("scrfile\\shell\\open\\command", Str("@", "\"%1\" /S"));
  // .lnk: a shortcut opens through its handlers, without an open command.
  R.Classes(".lnk", Str("@", "lnkfile"));
  // The subkey is the id of an interface, IShellLinkA, and the default value is the class that
  // provides it for this extension.
  R.Classes(".lnk\\ShellEx\\{000214EE-0000-0000-C000-000000000046}",
            Str("@", "{00021401-0000-0000-C000-000000000046}"));
  R.Classes(".lnk\\ShellNew", Str("Command", "rundll32.exe appwiz.cpl,NewLinkHere %1") +
                                  Dw("IconPath", 0) + Str("ItemName", "@shell32.dll,-30397") +
                                  Str("MenuText", "@shell32.dll,-30318") + Dw("NullFile", 0));
  // EditFlags is a number here and four raw bytes in the classes above, so a reader has to cope
  // with both types.
  R.Classes("lnkfile", Dw("EditFlags", 1) + Str("FriendlyTypeName", "@shell32.dll,-4153") +
                           Str("IsShortcut", "") + Str("NeverShowExt", ""));
  R.Classes("lnkfile\\CLSID", Str("@", "{00021401-0000-0000-C000-000000000046}"));
  const std::string lnk = "lnkfile\\shellex\\";
  // The default value is empty because the name of the subkey is the class id itself. Code that
  // resolves handlers has to fall back on the key's name.
  R.Classes(lnk + "ContextMenuHandlers\\{00021401-0000-0000-C000-000000000046}", Str("@", ""));
  R.Classes(lnk + "ContextMenuHandlers\\OpenContainingFolderMenu",
            Str("@", "{37ea3a21-7493-4208-a011-7f9ea79ce9f5}"));
  R.Classes(lnk + "ContextMenuHandlers\\PintoStartScreen",
            Str("@", "{470C0EBD-5D73-4d58-9CED-E91E22E23282}"));
  R.Classes(lnk + "ContextMenuHandlers\\Compatibility",
            Str("@", "{1d27f844-3a1f-4410-85ac-14651078412d}"));
  R.Classes(lnk + "DropHandler", Str("@", "{00021401-0000-0000-C000-000000000046}"));
  R.Classes(lnk + "IconHandler", Str("@", "{00021401-0000-0000-C000-000000000046}"));
  R.Classes(lnk + "PropertySheetHandlers\\ShimLayer Property Page",
            Str("@", "{513D916F-2A8E-4F51-AEAB-0CBC76FB1AF8}"));
  // A text file, and the handlers of every file and folder (7-Zip among them).
  R.Classes(".txt",
            Str("@", "txtfile") + Str("Content Type", "text/plain") + Str("PerceivedType", "text"));
  // NullFile makes Explorer's New menu create an empty file of this type.
  R.Classes(".txt\\ShellNew",
            Ex("ItemName", "@%SystemRoot%\\system32\\notepad.exe,-470") + Str("NullFile", ""));
  R.Classes("txtfile", Bin("EditFlags", {0x00, 0x00, 0x21, 0x00}) +
                           Ex("FriendlyTypeName", "@%SystemRoot%\\system32\\notepad.exe,-469"));
  R.Classes("txtfile\\shell\\open\\command", Ex("@", "%SystemRoot%\\system32\\NOTEPAD.EXE %1"));
  R.Classes("txtfile\\shell\\print\\command", Ex("@", "%SystemRoot%\\system32\\NOTEPAD.EXE /p %1"));
  // The blank before Open is part of the key's name; trimming it would name another key.
  R.Classes("*\\shellex\\ContextMenuHandlers\\ Open With",
            Str("@", "{09799AFB-AD67-11d1-ABCD-00C04FC30936}"));
  // The id leads to the library through the CLSID entry written by clsid below. The same id serves
  // files, directories and folders and stands once more in the Approved list, so it has to be the
  // same in all these places.
  R.Classes("*\\shellex\\ContextMenuHandlers\\7-Zip",
            Str("@", "{23170F69-40C1-278A-1000-000100020000}"));
  R.Classes("Directory\\shellex\\ContextMenuHandlers\\7-Zip",
            Str("@", "{23170F69-40C1-278A-1000-000100020000}"));
  R.Classes("Directory\\shellex\\ContextMenuHandlers\\Sharing",
            Str("@", "{f81e9010-6ea4-11ce-a7ff-00aa003ca9f6}"));
  R.Classes("Folder\\shellex\\ContextMenuHandlers\\7-Zip",
            Str("@", "{23170F69-40C1-278A-1000-000100020000}"));
  // The classes of those handlers, in each view.
  auto clsid = [&](const std::string& id, const std::string& name, const std::string& server,
                   const std::string& server32, bool expand) {
    // The first round writes the native view and the second the 32-bit one, which is skipped on
    // Windows 7. Key is called directly because Soft would not reach Wow6432Node\Classes with a
    // server of its own for each view under this one rule.
    for (bool native : {true, false}) {
      if (!native && !R.W64) break;
      const std::string base = std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\") +
                               (native ? "Classes" : "Wow6432Node\\Classes") + "\\CLSID\\" + id;
      const std::string srv = native ? server : server32;
      R.Key(base, Str("@", name));
      // expand chooses the type of the value: expandable for a path with %SystemRoot%, plain for a
      // full path. The name InProcServer32 is the same in both views and does not tell which of
      // them is meant.
      R.Key(base + "\\InProcServer32",
            (expand ? Ex("@", srv) : Str("@", srv)) + Str("ThreadingModel", "Both"));
    }
  };
  clsid("{00021401-0000-0000-C000-000000000046}", "Shortcut", storage, storage, true);
  // The 32-bit view gets 7-zip32.dll, which CleanWindowsFiles creates on the 64-bit systems only.
  // On Windows 7 the second server is passed but not written.
  clsid("{23170F69-40C1-278A-1000-000100020000}", "7-Zip Shell Extension",
        "C:\\Program Files\\7-Zip\\7-zip.dll",
        R.W64 ? "C:\\Program Files\\7-Zip\\7-zip32.dll" : "C:\\Program Files\\7-Zip\\7-zip.dll",
        false);
  R.Soft64("Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
           Str("{23170F69-40C1-278A-1000-000100020000}", "7-Zip Shell Extension") +
               Str("{00021401-0000-0000-C000-000000000046}", "Shortcut"));
}

// What the user's classes (UsrClass.dat) hold after programs wrote there: OneDrive's context-menu
// handler on every file, folder and shortcut and its class, the programs that open web pages and
// PDF files, an app's file type, the shell's caches. None changes how programs start.
void UserClasses(TRegText& R) {
  // Both the handler entries and the class behind this id are in the user's classes. Looking the
  // id up in the machine's classes alone finds nothing in this registry.
  const std::string sync = "{CB3D0F55-BC2C-4C1A-85ED-23ED75B5106B}";
  for (const char* t : {"*", "Directory", "Directory\\Background", "IE.AssocFile.URL", "lnkfile"})
    R.UserClasses(std::string(t) + "\\shellex\\ContextMenuHandlers\\FileSyncEx", Str("@", sync));
  // The program lives in the user's profile and its library in a folder named by version.
  // CleanWindowsFiles spells the same folder, 23.226.1031.0003, so an update has to change both.
  const std::string oneDrive = "C:\\Users\\Tester\\AppData\\Local\\Microsoft\\OneDrive\\";
  R.UserClasses("CLSID\\" + sync, Str("@", "FileSyncEx"));
  R.UserClasses("CLSID\\" + sync + "\\InprocServer32",
                Str("@", oneDrive + "23.226.1031.0003\\FileSyncShell64.dll") +
                    Str("ThreadingModel", "Apartment"));
  if (!R.W7) {
    // The OneDrive entry in Explorer's navigation pane. The server is shell32.dll, and the folder
    // to show is passed to it through TargetFolderPath in the property bag, so the library alone
    // does not tell what the class shows.
    const std::string ns = "CLSID\\{018D5C66-4533-4307-9B53-224DE2ED1FE6}";
    R.UserClasses(ns, Str("@", "OneDrive") + Dw("System.IsPinnedToNameSpaceTree", 1) +
                          Dw("SortOrderIndex", 0x42));
    R.UserClasses(ns + "\\DefaultIcon", Str("@", oneDrive + "OneDrive.exe,-588"));
    R.UserClasses(ns + "\\InProcServer32", Ex("@", "%systemroot%\\system32\\shell32.dll"));
    R.UserClasses(ns + "\\Instance", Str("CLSID", "{0E5AAE11-A475-4c5b-AB00-C66DE400274E}"));
    R.UserClasses(ns + "\\Instance\\InitPropertyBag",
                  Dw("Attributes", 0x11) + Ex("TargetFolderPath", "%USERPROFILE%\\OneDrive"));
    R.UserClasses(ns + "\\ShellFolder",
                  Dw("Attributes", 0xf080004d) + Dw("FolderValueFlags", 0x28));
    // Only the name of the value counts: it is a program id offered under Open with, and the value
    // has neither type nor data.
    R.UserClasses(".htm\\OpenWithProgids", None("MSEdgeHTM"));
    R.UserClasses(".html\\OpenWithProgids", None("MSEdgeHTM"));
    R.UserClasses(".pdf\\OpenWithProgids", None("MSEdgePDF"));
    // An app's file type: its open verb names the app, no command line.
    const std::string app = "AppX43hnxtbyyps62jhe9sqpdzxn1790zetc";
    R.UserClasses(app, Str("@", "") + Dw("NoOpenWith", 0) + None("NoStaticDefaultVerb"));
    R.UserClasses(app + "\\Application",
                  Str("AppUserModelID", "Microsoft.ScreenSketch_8wekyb3d8bbwe!App") +
                      Str("ApplicationName",
                          "@{Microsoft.ScreenSketch_11.2309.16.0_x64__8wekyb3d8bbwe?"
                          "ms-resource://Microsoft.ScreenSketch/Resources/AppName}"));
    R.UserClasses(app + "\\Shell\\open",
                  Str("ActivatableClassId", "App.AppX4v6cxzzbhxqnbtqdmyddj5xaerwswnek.mca") +
                      Str("PackageId", "Microsoft.ScreenSketch_11.2309.16.0_x64__8wekyb3d8bbwe") +
                      Str("ContractId", "Windows.File"));
  } else {
    R.UserClasses(".htm\\OpenWithProgids", None("htmlfile"));
  }
  // The value names here are file paths or begin with @. Quote escapes the backslashes in a name
  // just as in data, and a name that is longer than the single @ is not mistaken for the default
  // value.
  const std::string mui = "Local Settings\\Software\\Microsoft\\Windows\\Shell\\MuiCache";
  R.UserClasses(
      mui, Bin("LangID", {0x09, 0x04}) +
               Str("@C:\\Windows\\System32\\shell32.dll,-21787", "Pictures") +
               Str("C:\\Windows\\system32\\cmd.exe.FriendlyAppName", "Windows Command Processor") +
               Str("C:\\Windows\\explorer.exe.FriendlyAppName", "Windows Explorer"));
  // MRUListEx holds just its end mark, four bytes of ff, so the list has no entries.
  R.UserClasses("Local Settings\\Software\\Microsoft\\Windows\\Shell\\BagMRU",
                Dw("NodeSlots", 2) + Bin("MRUListEx", {0xff, 0xff, 0xff, 0xff}));
}

// Services, the firewall, the network, LSA.
void Services(TRegText& R) {
  // The service group follows -k, and the later systems add -p. Example: wscsvc on Windows 10 gets
  // %SystemRoot%\system32\svchost.exe -k LocalServiceNetworkRestricted -p.
  const std::string host = "%SystemRoot%\\system32\\svchost.exe -k ";
  // The third argument of the calls below is the start type: 0 at boot, 1 by the system, 2
  // automatic, 3 on demand, 4 disabled.
  const uint32_t share = 0x20, own = 0x10;
  R.Service("wscsvc", share, 2, host + "LocalServiceNetworkRestricted" + (R.W7 ? "" : " -p"),
            "wscsvc.dll", Dw("DelayedAutostart", 1));
  R.Service("MpsSvc", share, 2, host + "LocalServiceNoNetworkFirewall" + (R.W7 ? "" : " -p"),
            "mpssvc.dll");
  R.Service("BFE", share, 2, host + "LocalServiceNoNetworkFirewall" + (R.W7 ? "" : " -p"),
            "bfe.dll");
  // On Windows 7 this is a library in the svchost group secsvcs. Later it is a program of its own
  // in a folder named by version, so the library is empty and no Parameters key is written. The
  // same version folder recurs for WdNisSvc and in CleanWindowsFiles.
  R.Service("WinDefend", own, 2,
            R.W7 ? host + "secsvcs"
                 : "\"C:\\ProgramData\\Microsoft\\Windows Defender\\platform\\4.18.23110.3-0\\"
                   "MsMpEng.exe\"",
            R.W7 ? "mpsvc.dll" : "");
  if (!R.W7) {
    R.Service("SecurityHealthService", own, 3, "%SystemRoot%\\system32\\SecurityHealthService.exe");
    R.Service("WdNisSvc", own, 3,
              "\"C:\\ProgramData\\Microsoft\\Windows Defender\\platform\\4.18.23110.3-0\\"
              "NisSrv.exe\"");
    R.Service("UsoSvc", share, 2, host + "netsvcs -p", "usosvc.dll", Dw("DelayedAutostart", 1));
    // The type says own process although the image is svchost, so the type alone does not tell
    // whether a service has a ServiceDll.
    R.Service("DiagTrack", own, 2, host + "utcsvc -p", "diagtrack.dll");
  }
  // The start types depend on the system. wuauserv and BITS are automatic on Windows 7 and on
  // demand later, RemoteRegistry goes from on demand to disabled, and SharedAccess from disabled
  // to on demand. Code that judges a start type needs an expected value for each system.
  R.Service("wuauserv", share, R.W7 ? 2 : 3, host + "netsvcs" + (R.W7 ? "" : " -p"), "wuaueng.dll",
            R.W7 ? Dw("DelayedAutostart", 1) : "");
  R.Service("BITS", share, R.W7 ? 2 : 3, host + "netsvcs" + (R.W7 ? "" : " -p"), "qmgr.dll");
  R.Service("RemoteRegistry", share, R.W7 ? 3 : 4, host + "regsvc" + (R.W7 ? "" : " -p"),
            "regsvc.dll");
  R.Service("Dhcp", share, 2, host + "LocalServiceNetworkRestricted" + (R.W7 ? "" : " -p"),
            "dhcpcore.dll");
  R.Service("Dnscache", share, 2, host + "NetworkService" + (R.W7 ? "" : " -p"), "dnsrslvr.dll");
  R.Service("SharedAccess", share, R.W7 ? 4 : 3, host + "netsvcs" + (R.W7 ? "" : " -p"),
            "ipnathlp.dll");
  R.Service("Schedule", share, 2, host + "netsvcs" + (R.W7 ? "" : " -p"), "schedsvc.dll");
  R.Service("EventLog", share, 2, host + "LocalServiceNetworkRestricted" + (R.W7 ? "" : " -p"),
            "wevtsvc.dll");
  R.Service("LanmanServer", share, 2, host + "netsvcs" + (R.W7 ? "" : " -p"), "srvsvc.dll");
  R.Service("LanmanWorkstation", share, 2, host + "NetworkService" + (R.W7 ? "" : " -p"),
            "wkssvc.dll");
  R.Service("Spooler", own, 2, "%SystemRoot%\\System32\\spoolsv.exe");
  R.Service("Themes", share, 2, host + "netsvcs" + (R.W7 ? "" : " -p"), "themeservice.dll");
  R.Service("W32Time", share, 3, host + "LocalService", "w32time.dll");
  R.Service("Winmgmt", share, 2, host + "netsvcs" + (R.W7 ? "" : " -p"), "wbem\\WMIsvc.dll");
  // The two drivers show two spellings of an image path that Windows accepts: relative to the
  // Windows folder, and beginning with \SystemRoot. Neither is an ordinary path with a drive
  // letter.
  R.Service("Tcpip", 1, R.W7 ? 1 : 0, "System32\\drivers\\tcpip.sys");
  R.Service("AFD", 1, R.W7 ? 1 : 2, "\\SystemRoot\\system32\\drivers\\afd.sys");
  // The firewall on for every profile, with a few of its rules.
  const std::string fw = "Services\\SharedAccess\\Parameters\\FirewallPolicy\\";
  // StandardProfile is the registry's name for the profile of private networks.
  for (const char* p : {"DomainProfile", "PublicProfile", "StandardProfile"}) {
    R.System(fw + p, Dw("EnableFirewall", 1) + Dw("DisableNotifications", 0) +
                         Dw("DoNotAllowExceptions", 0));
    R.System(fw + p + "\\Logging",
             Ex("LogFilePath", "%systemroot%\\system32\\LogFiles\\Firewall\\pfirewall.log") +
                 Dw("LogFileSize", 4096) + Dw("LogDroppedPackets", 0) +
                 Dw("LogSuccessfulConnections", 0));
  }
  // A rule is one text of fields separated by bars; protocol 17 is UDP and 6 is TCP. The remote
  // desktop rule says Allow but has Active=FALSE, so it opens nothing: the two fields have to be
  // read together.
  R.System(
      fw + "FirewallRules",
      Str("CoreNet-DHCP-In",
          "v2.10|Action=Allow|Active=TRUE|Dir=In|Protocol=17|LPort=68|RPort=67|App=%SystemRoot%"
          "\\system32\\svchost.exe|Svc=dhcp|Name=@FirewallAPI.dll,-25301|") +
          Str("RemoteDesktop-UserMode-In-TCP",
              "v2.10|Action=Allow|Active=FALSE|Dir=In|Protocol=6|LPort=3389|App=%SystemRoot%"
              "\\system32\\svchost.exe|Svc=termservice|Name=@FirewallAPI.dll,-28775|"));
  R.System(fw + "RestrictedServices\\Static\\System",
           Str("DNSCache-Block-All-Inbound",
               "v2.10|Action=Block|Active=TRUE|Dir=In|App=%SystemRoot%\\system32\\svchost.exe|"
               "Svc=dnscache|Name=Block inbound traffic to dnscache|"));
  // The network: one adapter by DHCP, one that is not connected, and one whose name servers are
  // set by hand (a company's VPN).
  const std::string tcp = "Services\\Tcpip\\Parameters";
  // NameServer is empty at this level because name servers are set for each interface below. An
  // empty text is the ordinary state here.
  R.System(tcp, Str("Hostname", "TESTPC") + Str("NV Hostname", "TESTPC") + Str("Domain", "") +
                    Str("NV Domain", "") + Str("NameServer", "") + Str("SearchList", "") +
                    Dw("UseDomainNameDevolution", 1) + Dw("EnableICMPRedirect", 1) +
                    Dw("DeadGWDetectDefault", 1) + Dw("DontAddDefaultGatewayDefault", 0) +
                    Ex("DataBasePath", "%SystemRoot%\\System32\\drivers\\etc") +
                    Str("ICSDomain", "mshome.net") + Dw("ForwardBroadcasts", 0) +
                    Dw("IPEnableRouter", 0));
  // For an adapter with DHCP the name server in use is in DhcpNameServer, and NameServer, the one
  // set by hand, stays empty.
  R.System(tcp + "\\Interfaces\\{4D36E972-E325-11CE-BFC1-08002BE10318}",
           Dw("EnableDHCP", 1) + Str("Domain", "") + Str("NameServer", "") +
               Str("DhcpIPAddress", "192.168.1.23") + Str("DhcpSubnetMask", "255.255.255.0") +
               Str("DhcpServer", "192.168.1.1") + Str("DhcpNameServer", "192.168.1.1") +
               Str("DhcpDomain", "fritz.box") + Dw("Lease", 864000));
  // The adapter that is not connected has no Dhcp values at all, so their absence has to be
  // accepted.
  R.System(tcp + "\\Interfaces\\{6BD13C1E-7F0A-4C37-9A50-2A1F0A6E4B3D}",
           Dw("EnableDHCP", 1) + Str("Domain", "") + Str("NameServer", ""));
  R.System(tcp + "\\Interfaces\\{A1E2C3D4-5B6F-4789-8A0B-C1D2E3F40516}",
           Dw("EnableDHCP", 0) + Multi("IPAddress", {"10.10.20.7"}) +
               Multi("SubnetMask", {"255.255.0.0"}) + Str("NameServer", "10.10.0.2,10.10.0.3") +
               Str("Domain", "corp.example.com"));
  // Service has already written this key with the same two value names. In a .reg file a later
  // section adds to the key and replaces values of the same name, so this spelling of the path is
  // the one that stays.
  R.System(
      "Services\\Dnscache\\Parameters",
      Ex("ServiceDll", "%SystemRoot%\\System32\\dnsrslvr.dll") + Dw("ServiceDllUnloadOnStop", 1));
  // LSA and WDigest as Windows has them.
  std::string lsa = Multi("Authentication Packages", {"msv1_0"}) +
                    Bin("Bounds", {0x00, 0x30, 0x00, 0x00}) + Dw("LimitBlankPasswordUse", 1) +
                    Dw("NoLmHash", 1) + Multi("Notification Packages", {"scecli"}) +
                    Multi("Security Packages", {"\"\""}) + Dw("restrictanonymous", 0) +
                    Dw("restrictanonymoussam", 1) + Dw("everyoneincludesanonymous", 0) +
                    Dw("forceguest", 0) + Dw("auditbasedirectories", 0) +
                    Dw("auditbaseobjects", 0) + Dw("crashonauditfail", 0) +
                    Dw("disabledomaincreds", 0) + Bin("fullprivilegeauditing", {0x00}) +
                    Dw("LsaPid", 660) + Dw("ProductType", 7) + Dw("SecureBoot", 1);
  // Values the Windows 7 description does without. RunAsPPLBoot is 2 on Windows 11 and 0 on
  // Windows 10, so the expected data depends on the system here as well.
  if (!R.W7) lsa += Dw("LsaCfgFlagsDefault", 0) + Dw("RunAsPPLBoot", R.W11 ? 2 : 0);
  R.System("Control\\Lsa", lsa);
  R.System("Control\\Lsa\\FipsAlgorithmPolicy", Dw("Enabled", 0));
  // Auth1 is a list of one empty text, two zero bytes. Security Packages above differs from it:
  // its one text consists of two quote marks, which makes four bytes with the zeros.
  R.System("Control\\Lsa\\MSV1_0", Multi("Auth1", {""}) + Dw("NTLMMinClientSec", 0x20000000) +
                                       Dw("NTLMMinServerSec", 0x20000000));
  R.System("Control\\SecurityProviders", Str("SecurityProviders", "credssp.dll"));
  // No UseLogonCredential value is written, so what applies is the default of the system.
  R.System("Control\\SecurityProviders\\WDigest",
           Dw("Debuglevel", 0) + Dw("Negotiate", 0) + Dw("UTF8HTTP", 1) + Dw("UTF8SASL", 1) +
               Str("DigestEncryptionAlgorithms", "3des,rc4"));
  R.System("Control\\ComputerName\\ComputerName", Str("ComputerName", "TESTPC"));
  // BootExecute is a list of programs run early at startup, before any logon. The disk check is
  // its only text here; each further text would be another program.
  R.System("Control\\Session Manager",
           Multi("BootExecute", {"autocheck autochk *"}) + Dw("CriticalSectionTimeout", 2592000) +
               Str("ObjectDirectories", "\\Windows") + Dw("ProtectionMode", 1));
  // The environment of the system and its services. At logon Windows appends the user's Path,
  // written in UserSettings, to the one given here. PROCESSOR_ARCHITECTURE has to follow the kind,
  // since it tells a reader whether the system is 64-bit.
  R.System("Control\\Session Manager\\Environment",
           Ex("ComSpec", "%SystemRoot%\\system32\\cmd.exe") + Str("OS", "Windows_NT") +
               Ex("Path",
                  "%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem;"
                  "%SYSTEMROOT%\\System32\\WindowsPowerShell\\v1.0\\") +
               Str("PATHEXT", ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC") +
               Str("PROCESSOR_ARCHITECTURE", R.W64 ? "AMD64" : "x86") +
               Ex("TEMP", "%SystemRoot%\\TEMP") + Ex("TMP", "%SystemRoot%\\TEMP") +
               Str("USERNAME", "SYSTEM") + Ex("windir", "%SystemRoot%") +
               Str("NUMBER_OF_PROCESSORS", "4"));
}

// The user's settings: the Explorer choices a user leaves as Windows set them, the browser, its
// proxy and zones, the user's autostart entries and environment.
void UserSettings(TRegText& R) {
  const std::string cv = "Software\\Microsoft\\Windows\\CurrentVersion\\";
  // Hidden 2, ShowSuperHidden 0 and HideFileExt 1 mean that hidden files, protected system files
  // and known extensions are not shown. For Hidden and HideFileExt these are the DefaultValue
  // numbers that Explorer writes for the dialog.
  std::string adv = Dw("Start_SearchFiles", 2) + Dw("ServerAdminUI", 0) + Dw("Hidden", 2) +
                    Dw("ShowCompColor", 1) + Dw("HideFileExt", 1) + Dw("DontPrettyPath", 0) +
                    Dw("ShowInfoTip", 1) + Dw("HideIcons", 0) + Dw("MapNetDrvBtn", 0) +
                    Dw("WebView", 1) + Dw("Filter", 0) + Dw("ShowSuperHidden", 0) +
                    Dw("SeparateProcess", 0) + Dw("AutoCheckSelect", 0) + Dw("IconsOnly", 0) +
                    Dw("ShowTypeOverlay", 1) + Dw("ShowStatusBar", 1) +
                    Dw("ListviewAlphaSelect", 1) + Dw("ListviewShadow", 1) +
                    Dw("TaskbarAnimations", 1) + Dw("Start_TrackDocs", 1);
  // The additions pile up: Windows 10 gets this group, and Windows 11 gets this one and the
  // taskbar values after it.
  if (!R.W7)
    adv += Dw("StoreAppsOnTaskbar", 1) + Dw("ReindexedProfile", 1) + Dw("StartMenuInit", 13) +
           Dw("ShowCortanaButton", R.W11 ? 0 : 1) + Dw("TaskbarGlomLevel", 0);
  if (R.W11) adv += Dw("TaskbarAl", 1) + Dw("TaskbarMn", 1);
  R.User(cv + "Explorer\\Advanced", adv);
  // The program id is the one UserClasses writes for .htm, htmlfile on Windows 7 and MSEdgeHTM
  // later.
  R.User(cv + "Explorer\\FileExts\\.htm\\OpenWithProgids", None(R.W7 ? "htmlfile" : "MSEdgeHTM"));
  // The user's choice comes before the default of the file type. The later systems keep a Hash
  // beside ProgId and check it, so the value is written for them only.
  R.User(cv + "Explorer\\FileExts\\.htm\\UserChoice",
         Str("ProgId", R.W7 ? "IE.AssocFile.HTM" : "MSEdgeHTM") +
             (R.W7 ? "" : Str("Hash", "q2Xv6kP3SaE=")));
  // MRUList gives the order of use by the letters of the value names: a points to NOTEPAD.EXE.
  R.User(cv + "Explorer\\FileExts\\.txt\\OpenWithList",
         Str("a", "NOTEPAD.EXE") + Str("MRUList", "a"));
  // For .lnk and .exe the keys exist without entries: nothing was chosen, although a lookup of the
  // key succeeds.
  R.User(cv + "Explorer\\FileExts\\.lnk\\OpenWithList");
  R.User(cv + "Explorer\\FileExts\\.exe\\OpenWithList");
  // A mask of drive types: 0x91 is 0x80 + 0x10 + 0x01, which turns AutoRun off for network drives
  // and drives of unknown type.
  R.User(cv + "Policies\\Explorer", Dw("NoDriveTypeAutoRun", 0x91));
  R.User(
      cv + "Explorer\\User Shell Folders",
      Ex("AppData", "%USERPROFILE%\\AppData\\Roaming") +
          Ex("Local AppData", "%USERPROFILE%\\AppData\\Local") +
          Ex("Desktop", "%USERPROFILE%\\Desktop") +
          Ex("Startup",
             "%USERPROFILE%\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"));
  // The user's autostart entries.
  std::string run;
  // The path of the sidebar has blanks but no quotes, while OneDrive's is quoted. A reader has to
  // find C:\Program Files\Windows Sidebar\sidebar.exe in the first text without stopping at the
  // blank after Program. CleanWindowsFiles creates both programs.
  if (R.W7)
    run = Str("Sidebar", "C:\\Program Files\\Windows Sidebar\\sidebar.exe /autoRun");
  else
    run =
        Str("OneDrive",
            "\"C:\\Users\\Tester\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe\" /background");
  // This is appended, so Windows 11 has the OneDrive entry as well.
  if (R.W11)
    run += Str("MicrosoftEdgeAutoLaunch_0D7F0B4E7C5F2B2E6F3C0A1B9D8E7F6A",
               "\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" "
               "--no-startup-window --win-session-start /prefetch:5");
  R.User(cv + "Run", run);
  R.User(cv + "RunOnce");
  // The proxy off, and the Internet zone as Windows sets it (a prompting intranet zone is
  // Windows' too).
  R.User(cv + "Internet Settings",
         Dw("CertificateRevocation", 1) + Dw("DisableCachingOfSSLPages", 0) +
             Str("IE5_UA_Backup_Flag", "5.0") + Dw("PrivacyAdvanced", 1) +
             Dw("SecureProtocols", R.W7 ? 0xa0 : 0xa80) +
             Str("User Agent", "Mozilla/4.0 (compatible; MSIE 8.0; Win32)") +
             Dw("EnableNegotiate", 1) + Dw("MigrateProxy", 1) + Dw("ProxyEnable", 0) +
             Dw("WarnonZoneCrossing", 0) + Dw("EnableHttp1_1", 1));
  R.User(cv + "Internet Settings\\Connections",
         Bin("DefaultConnectionSettings", {0x46, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x09,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) +
             Bin("SavedLegacySettings", {0x46, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x09, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // These values decide which addresses count as intranet and so fall into zone 1 below.
  R.User(cv + "Internet Settings\\ZoneMap", Dw("ProxyBypass", 1) + Dw("IntranetName", 1) +
                                                Dw("UNCAsIntranet", 1) + Dw("AutoDetect", 0));
  // The subkeys 0 to 4 are the zones from the computer itself to the restricted sites. Value names
  // such as 1001 are action numbers written as texts; for these, 0 allows, 1 asks and 3 forbids.
  // Example: 1001 is 0 in zone 0, 1 in the intranet and 3 in the restricted zone.
  const std::string zones = cv + "Internet Settings\\Zones\\";
  R.User(zones + "0", Str("DisplayName", "Computer") + Dw("Flags", 0x21) + Dw("1001", 0) +
                          Dw("1004", 0) + Dw("1200", 0) + Dw("1201", 1) + Dw("1400", 0));
  R.User(zones + "1", Str("DisplayName", "Local intranet") + Dw("Flags", 0xdb) + Dw("1001", 1) +
                          Dw("1004", 3) + Dw("1200", 0) + Dw("1201", 1) + Dw("1400", 0) +
                          Dw("CurrentLevel", 0x10500));
  R.User(zones + "2", Str("DisplayName", "Trusted sites") + Dw("Flags", 0x47) + Dw("1001", 1) +
                          Dw("1004", 3) + Dw("1200", 0) + Dw("1201", 3) + Dw("1400", 0) +
                          Dw("CurrentLevel", 0x10500));
  // The Internet zone has the longest list of actions. CurrentLevel grows with the strictness of
  // the zone: 0x10500 for zones 1 and 2, 0x11500 here and 0x12000 for zone 4; zone 0 has none.
  R.User(zones + "3",
         Str("DisplayName", "Internet") + Dw("Flags", 1) + Dw("1001", 1) + Dw("1004", 3) +
             Dw("1200", 0) + Dw("1201", 3) + Dw("1206", 3) + Dw("1208", 0) + Dw("1209", 3) +
             Dw("1400", 0) + Dw("1402", 0) + Dw("1405", 0) + Dw("1406", 3) + Dw("1601", 0) +
             Dw("1604", 0) + Dw("1606", 0) + Dw("1607", 3) + Dw("1609", 1) + Dw("1800", 1) +
             Dw("1803", 0) + Dw("1804", 1) + Dw("1A00", 2) + Dw("1C00", 0) + Dw("2000", 0) +
             Dw("2001", 3) + Dw("2004", 3) + Dw("2100", 0) + Dw("2101", 3) + Dw("2200", 3) +
             Dw("2500", 0) + Dw("CurrentLevel", 0x11500));
  R.User(zones + "4", Str("DisplayName", "Restricted sites") + Dw("Flags", 0x43) + Dw("1001", 3) +
                          Dw("1004", 3) + Dw("1200", 3) + Dw("1201", 3) + Dw("1400", 3) +
                          Dw("CurrentLevel", 0x12000));
  const std::string start = R.W7 ? "http://go.microsoft.com/fwlink/?LinkId=69157"
                                 : "https://go.microsoft.com/fwlink/p/?LinkId=255141";
  R.User("Software\\Microsoft\\Internet Explorer\\Main",
         Str("Start Page", start) +
             Str("Search Page", "http://go.microsoft.com/fwlink/?LinkId=54896") +
             Str("Local Page", "C:\\Windows\\system32\\blank.htm") +
             Str("Anchor Underline", "yes") + Str("Display Inline Images", "yes") +
             Str("Use FormSuggest", "no"));
  // As with ShellExecuteHooks, the class id is the value's name and the data is empty.
  R.User("Software\\Microsoft\\Internet Explorer\\URLSearchHooks",
         Str("{CFBFAE00-17A6-11D0-99CB-00C04FD64497}", ""));
  // With the profile C:\Users\Tester both variables lead to the Temp folder that
  // DescribeCleanWindows creates.
  std::string env = Ex("TEMP", "%USERPROFILE%\\AppData\\Local\\Temp") +
                    Ex("TMP", "%USERPROFILE%\\AppData\\Local\\Temp");
  if (!R.W7)
    env += Ex("Path", "%USERPROFILE%\\AppData\\Local\\Microsoft\\WindowsApps;") +
           Ex("OneDrive", "C:\\Users\\Tester\\OneDrive");
  R.User("Environment", env);
  // SCRNSAVE.EXE is empty although ScreenSaveActive is 1, so no program is named as the screen
  // saver.
  R.User("Control Panel\\Desktop",
         Str("Wallpaper", R.W7 ? "C:\\Windows\\Web\\Wallpaper\\Windows\\img0.jpg"
                               : "C:\\Windows\\web\\wallpaper\\Windows\\img0.jpg") +
             Str("WallpaperStyle", "10") + Str("ScreenSaveActive", "1") + Str("SCRNSAVE.EXE", "") +
             Str("AutoEndTasks", "0"));
}

// Each function appends its sections to the same text, and nothing is kept between calls, so a
// kind gives the same registry every time. A new group of keys needs a call here to take effect.
std::string Registry(TCleanWindows AKind) {
  TRegText r(AKind);
  WindowsVersion(r);
  Logon(r);
  Explorer(r);
  FileTypes(r);
  UserClasses(r);
  Services(r);
  UserSettings(r);
  return r.Text;
}
}  // namespace

// The switch has no default, so a compiler can warn when a new kind is not handled. The return
// after it serves a number outside the enumeration.
const char* CleanWindowsName(TCleanWindows AKind) {
  switch (AKind) {
    case TCleanWindows::Win7x86:
      return "Windows7";
    case TCleanWindows::Win10x64:
      return "Windows10";
    case TCleanWindows::Win11x64:
      return "Windows11";
  }
  return "";
}

// The same rule as TRegText::W64. A second 32-bit kind would need both changed, and with them the
// tests for Win7x86 in the functions below.
bool Is64(TCleanWindows AKind) { return AKind != TCleanWindows::Win7x86; }

std::string CleanWindowsRegistry(TCleanWindows AKind) { return Registry(AKind); }

// Gives full Windows paths in the order of the lists, with the common controls last.
// DescribeCleanWindows derives the module numbers and base addresses from this order. The folder
// is spelt system32 on Windows 7; Rel respells it for the files.
std::vector<std::string> CleanProcessModules(TCleanWindows AKind) {
  std::vector<std::string> out;
  if (AKind == TCleanWindows::Win7x86) {
    for (const char* m : kWin7Modules) out.push_back(std::string("C:\\Windows\\system32\\") + m);
    out.push_back(kWin7Comctl);
  } else {
    for (const char* m : kWin10Modules) out.push_back(std::string("C:\\Windows\\SysWOW64\\") + m);
    out.push_back(AKind == TCleanWindows::Win11x64 ? kWin11Comctl : kWin10Comctl);
  }
  return out;
}

// Builds a small PE file with one code section and a stub for each export. AName selects the
// exports and is compared exactly, so it has to be in lower case; the callers here see to that.
// Any name other than the two below exports DllMain alone.
std::string CleanDllImage(const std::string& AName, uint32_t ABase) {
  // user32.dll and kernel32.dll export what the keylogger trace intercepts; each export begins
  // with the usual "mov edi, edi; push ebp; mov ebp, esp".
  std::vector<std::string> exports = {"DllMain"};
  if (AName == "user32.dll")
    exports = {"CallNextHookEx",  "GetKeyboardState",  "GetForegroundWindow", "ToAscii",
               "ToAsciiEx",       "GetFocus",          "GetKeyState",         "GetClassNameA",
               "GetClassNameW",   "GetActiveWindow",   "SendMessageA",        "SendMessageW",
               "PostMessageA",    "PostMessageW",      "GetKeyboardLayout",   "GetKeyNameTextA",
               "GetKeyNameTextW", "SetWindowsHookExA", "SetWindowsHookExW"};
  else if (AName == "kernel32.dll")
    exports = {"CreateFileA",        "CreateFileW",        "WriteFile",           "WriteFileEx",
               "GetModuleFileNameA", "GetModuleFileNameW", "GetCurrentProcessId", "CloseHandle"};
  PeWriter w;
  w.imageBase = ABase;
  // The PE flags for a DLL (0x2000), a 32-bit machine (0x0100) and an executable image (0x0002).
  w.characteristics = 0x2102;
  // Each stub has a slot of 0x20 bytes, and one spare slot follows the last. kernel32.dll with its
  // 8 exports gets 0x120 bytes. The gaps are filled with 0xCC, the breakpoint instruction.
  std::vector<uint8_t> text(0x20 * exports.size() + 0x20, 0xCC);
  // After the usual beginning the stub clears eax, restores ebp and returns, so the result of a
  // call is 0. Its nine bytes have to stay within the slot of 0x20.
  const uint8_t code[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x33, 0xC0, 0x5D, 0xC3};
  for (size_t i = 0; i < exports.size(); ++i) {
    std::copy(std::begin(code), std::end(code), text.begin() + 0x20 * i);
    // Export addresses are relative to the image base and count on .text being mapped at 0x1000.
    // The second export is at 0x1020, which for a base of 0x70000000 is 0x70001020 in memory.
    w.exports.push_back({exports[i], uint32_t(0x1000 + 0x20 * i)});
  }
  // The section flags mean code that can be read and executed but not written.
  w.sections.push_back({".text", text, 0x60000020, 0});
  w.exportDllName = AName;
  const std::vector<uint8_t> b = w.Build();
  return std::string(b.begin(), b.end());
}

// The paths are relative to drive C: and use forward slashes, unlike those in the registry text.
// The list mirrors the commands and libraries named there, so a program added to a Run key or as a
// service is to be added here too.
std::vector<std::pair<std::string, std::string>> CleanWindowsFiles(TCleanWindows AKind) {
  const bool w7 = AKind == TCleanWindows::Win7x86;
  std::vector<std::pair<std::string, std::string>> f;
  // The part after the last slash, in lower case, is the name given to the image. A path without a
  // slash works as well, since npos + 1 is 0. All these files share one base address; none of them
  // is in the module list.
  auto program = [&](const std::string& ARel) {
    const std::string name = ARel.substr(ARel.rfind('/') + 1);
    f.push_back({ARel, CleanDllImage(Lower(name), 0x01000000)});
  };
  // What Windows, its services and the Run entries start, and the handlers' libraries.
  program("Windows/explorer.exe");
  for (const char* d : {"Windows/System32", "Windows/SysWOW64"}) {
    // The 32-bit Windows 7 has no SysWOW64 folder.
    if (w7 && std::string(d) == "Windows/SysWOW64") continue;
    for (const char* e : {"userinit.exe", "svchost.exe", "cmd.exe", "notepad.exe", "rundll32.exe"})
      program(std::string(d) + "/" + e);
  }
  program("Windows/System32/spoolsv.exe");
  program("Program Files/7-Zip/7-zip.dll");
  program("Program Files/7-Zip/7zFM.exe");
  // The same choice of folder as for the Adobe entry in Explorer, so that the Run command leads to
  // a file.
  program(std::string(w7 ? "Program Files" : "Program Files (x86)") +
          "/Common Files/Adobe/ARM/1.0/AdobeARM.exe");
  program("Users/Tester/AppData/Local/Microsoft/OneDrive/OneDrive.exe");
  program("Users/Tester/AppData/Local/Microsoft/OneDrive/23.226.1031.0003/FileSyncShell64.dll");
  if (w7) {
    program("Program Files/Windows Sidebar/sidebar.exe");
    program("Program Files/Common Files/Java/Java Update/jusched.exe");
    program("Program Files/Realtek/Audio/HDA/RAVCpl64.exe");
  } else {
    // The 32-bit shell extension that FileTypes names in the Wow6432Node class of 7-Zip.
    program("Program Files/7-Zip/7-zip32.dll");
    program("Windows/System32/SecurityHealthSystray.exe");
    program("Windows/System32/SecurityHealthService.exe");
    program(
        "Windows/System32/DriverStore/FileRepository/"
        "realtekservice.inf_amd64_de6bb2a9d3a8a4c8/RtkAudUService64.exe");
    program("ProgramData/Microsoft/Windows Defender/platform/4.18.23110.3-0/MsMpEng.exe");
    program("ProgramData/Microsoft/Windows Defender/platform/4.18.23110.3-0/NisSrv.exe");
    program("Program Files (x86)/Microsoft/Edge/Application/msedge.exe");
  }
  // The HOSTS file as Windows writes it: comments only.
  f.push_back({"Windows/System32/drivers/etc/hosts",
               "# Copyright (c) 1993-2009 Microsoft Corp.\r\n#\r\n"
               "# This is a sample HOSTS file used by Microsoft TCP/IP for Windows.\r\n#\r\n"
               "# localhost name resolution is handled within DNS itself.\r\n"
               "#\t127.0.0.1       localhost\r\n#\t::1             localhost\r\n"});
  return f;
}

// Changes ASim in place: first the facts of the machine, then the registry, the files, the process
// with its modules, and the desktop window. Everything is derived from AKind, so one call
// describes one system in full.
void DescribeCleanWindows(SimMachine& ASim, TCleanWindows AKind) {
  const bool w7 = AKind == TCleanWindows::Win7x86;
  const bool w11 = AKind == TCleanWindows::Win11x64;
  // These facts have to agree with the registry text: 10.0.19045 here is CurrentBuild 19045 in
  // WindowsVersion. The product name is the exception, as Windows 11 Pro here is still Windows 10
  // Pro in the registry.
  ASim.Set("Machine", "ComputerName", "TESTPC")
      .Set("Machine", "UserName", "Tester")
      .Set("Machine", "UserSid", kCleanUserSid)
      .Set("Machine", "Version",
           w7    ? "6.1.7601"
           : w11 ? "10.0.22631"
                 : "10.0.19045")
      .Set("Machine", "ServicePack", w7 ? "Service Pack 1" : "")
      .Set("Machine", "ProductName",
           w7    ? "Windows 7 Professional"
           : w11 ? "Windows 11 Pro"
                 : "Windows 10 Pro")
      .Set("Machine", "Win64", w7 ? "0" : "1")
      .Set("Machine", "WindowsDir", "C:\\Windows");
  ASim.RegFile("clean.reg", CleanWindowsRegistry(AKind));
  for (const auto& [rel, content] : CleanWindowsFiles(AKind)) ASim.File('C', rel, content);
  // No file is placed in this folder, so it has to be created by itself for the user's TEMP to
  // exist.
  ASim.Folder('C', "Users/Tester/AppData/Local/Temp");

  // The system libraries, each a small image at a base of its own; on 64-bit Windows the 32-bit
  // ones in SysWOW64 and the same names in System32.
  const std::vector<std::string> modules = CleanProcessModules(AKind);
  ASim.Set("Processes", "Self", std::to_string(kCleanSelfPid));
  // The section of a process is named after its number, and Self above says which one is the
  // program's own. The parent 1500 is the Explorer process described at the end.
  const std::string p = "Process." + std::to_string(kCleanSelfPid);
  ASim.Set(p, "PID", std::to_string(kCleanSelfPid))
      .Set(p, "Image", "C:\\QVT\\qvt.exe")
      .Set(p, "ParentPID", "1500");
  ASim.File('C', "QVT/qvt.exe", CleanDllImage("qvt.exe", 0x00400000));
  // The bases are 0x100000 apart and each module has a size of 0x10000, so they cannot overlap.
  // From 0x70000000 there is room for 256 modules below 0x80000000, the usual end of a 32-bit
  // process's address space.
  uint32_t base = 0x70000000;
  int n = 0;
  for (const std::string& m : modules) {
    const std::string name = m.substr(m.rfind('\\') + 1);
    // The image is built for the base at which the module is said to be loaded, so the address in
    // the file's header equals the Base value set below.
    const std::string image = CleanDllImage(Lower(name), base);
    ASim.File('C', Rel(m), image);
    // The System32 file of the same name gets the same bytes as the 32-bit one. The common
    // controls have no SysWOW64 in their path and get no second copy.
    if (!w7 && m.find("\\SysWOW64\\") != std::string::npos)
      ASim.File('C', "Windows/System32/" + name, image);
    // Counted before use, so the names start at 1: Module1 has the base 0x70000000 and Module2 has
    // 0x70100000.
    ++n;
    char hex[16];
    snprintf(hex, sizeof hex, "0x%08X", base);
    ASim.Set(p, "Module" + std::to_string(n), m)
        .Set(p, "Module" + std::to_string(n) + ".Base", hex)
        .Set(p, "Module" + std::to_string(n) + ".Size", "0x10000");
    base += 0x00100000;
  }
  // The desktop: Explorer with its window.
  ASim.Set("Process.1500", "PID", "1500").Set("Process.1500", "Image", "C:\\Windows\\explorer.exe");
  // The window belongs to Explorer through the shared process number. Program Manager is the title
  // of the desktop window on Windows.
  ASim.Set("Window.1", "PID", "1500").Set("Window.1", "Title", "Program Manager");
}

namespace {

// In the C locale this changes ASCII letters only, so two names that differ in the case of other
// letters stay different.
std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// compare stops at the end of s, so a text shorter than the prefix gives false and no error.
bool StartsWith(const std::string& s, const std::string& p) {
  return s.compare(0, p.size(), p) == 0;
}

// The key's place as the tests name it.
std::string Place(const platform::RegistryStore::KeyPath& APath) {
  // Registry names ignore case, so one case makes the places comparable as plain texts. The name
  // is converted to UTF-8 first.
  std::string k = Upper(UTF8Encode(platform::RegistryStore::JoinPath(APath)));
  const std::string user = "HKEY_USERS\\" + Upper(kCleanUserSid);
  // The classes hive is tested first, because the plain SID is also the beginning of its name.
  // Skipping the 8 characters of _CLASSES turns HKEY_USERS\<SID>_CLASSES\CLSID into
  // HKCU\SOFTWARE\CLASSES\CLSID. The next branch accepts the SID only at the end or before a
  // backslash, so a longer SID with the same beginning keeps its full name.
  if (StartsWith(k, user + "_CLASSES"))
    k = "HKCU\\SOFTWARE\\CLASSES" + k.substr(user.size() + 8);
  else if (StartsWith(k, user) && (k.size() == user.size() || k[user.size()] == '\\'))
    k = "HKCU" + k.substr(user.size());
  else if (StartsWith(k, "HKEY_LOCAL_MACHINE"))
    k = "HKLM" + k.substr(18);
  // Undoes the link of the control set: HKLM\SYSTEM\CONTROLSET001\SERVICES\BFE becomes
  // HKLM\SYSTEM\CURRENTCONTROLSET\SERVICES\BFE. This works on the shortened name, so it has to
  // come after the root was replaced.
  const std::string cs = "HKLM\\SYSTEM\\CONTROLSET001";
  if (StartsWith(k, cs)) k = "HKLM\\SYSTEM\\CURRENTCONTROLSET" + k.substr(cs.size());
  return k;
}

}  // namespace

// Walks the machine's and the users' branches and files the values of each key under its Place.
// The result is a copy in texts, so it can be kept and compared after the store has changed.
TRegSnapshot RegistrySnapshot(platform::RegistryStore& AStore) {
  TRegSnapshot r;
  for (const char16_t* root : {u"HKEY_LOCAL_MACHINE", u"HKEY_USERS"})
    AStore.Walk({root}, [&](const platform::RegistryStore::KeyPath& path,
                            platform::RegistryStore::KeyRef ref) {
      // The index operator makes an entry even for a key without values, so adding or removing an
      // empty key shows up as a change.
      auto& values = r[Place(path)];
      for (const platform::RegValue& v : ref.hive->Values(ref.node)) {
        // The default value has an empty name in the store and is filed as @, as in the .reg text.
        const std::string name = v.name.empty() ? "@" : Upper(UTF8Encode(v.name));
        // Type and data form one text, so a change of either counts. A text turned from REG_SZ
        // into REG_EXPAND_SZ goes from 1: to 2: even when its bytes stay the same.
        values[name] = std::to_string(v.type) + ":" + RegHex(v.data);
      }
    });
  return r;
}

// Gives the places that differ: the key alone when only one side has it, or key|name for a value
// added, removed or altered. The values of such a key are not listed, but each of its subkeys is a
// key of its own and appears too. The direction of a change is not recorded.
std::set<std::string> RegistryChanges(const TRegSnapshot& ABefore, const TRegSnapshot& AAfter) {
  std::set<std::string> r;
  for (const auto& [key, values] : ABefore) {
    auto other = AAfter.find(key);
    if (other == AAfter.end()) {
      r.insert(key);
      continue;
    }
    for (const auto& [name, data] : values) {
      auto v = other->second.find(name);
      if (v == other->second.end() || v->second != data) r.insert(key + "|" + name);
    }
    // The first loop went by the values of the earlier state and cannot see new names, so this one
    // adds those found only in the later state.
    for (const auto& [name, data] : other->second)
      if (!values.count(name)) r.insert(key + "|" + name);
  }
  // Keys that are new in the later state were not reached by the loop above.
  for (const auto& [key, values] : AAfter)
    if (!ABefore.count(key)) r.insert(key);
  return r;
}

// APlace is a key or key|name in any case, with the short roots that Place gives, for example
// hkcu\Environment|Path. The answer is "absent", "key" for a key that exists, or the type and data
// as RegistrySnapshot wrote them.
std::string RegistryAt(const TRegSnapshot& ASnapshot, const std::string& APlace) {
  const std::string place = Upper(APlace);
  const size_t bar = place.find('|');
  // Without a bar the position is npos, and substr then gives the whole text, so both forms share
  // this lookup.
  auto key = ASnapshot.find(place.substr(0, bar));
  if (key == ASnapshot.end()) return "absent";
  if (bar == std::string::npos) return "key";
  auto value = key->second.find(place.substr(bar + 1));
  return value == key->second.end() ? "absent" : value->second;
}

}  // namespace testsupport
