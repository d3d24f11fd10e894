#include "support/CleanWindows.h"

#include <cctype>
#include <cstdio>

#include "support/PeWriter.h"

namespace testsupport {

namespace {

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

const char kWin7Comctl[] =
    "C:\\Windows\\WinSxS\\x86_microsoft.windows.common-controls_6595b64144ccf1df_6.0.7601."
    "17514_none_41e6975e2bd6f2b2\\COMCTL32.dll";
const char kWin10Comctl[] =
    "C:\\Windows\\WinSxS\\x86_microsoft.windows.common-controls_6595b64144ccf1df_6.0.19041."
    "1110_none_a8625c1886757984\\COMCTL32.dll";

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A Windows path as a path below drive C: of the machine ("C:\a\b" -> "a/b"), the system
// folders always spelt one way (the machine finds names in any case; the host folder is one).
std::string Rel(const std::string& APath) {
  std::string r = APath.substr(3);
  for (char& c : r)
    if (c == '\\') c = '/';
  for (const char* f : {"Windows/System32/", "Windows/SysWOW64/", "Windows/WinSxS/"}) {
    const std::string folder = f;
    if (Lower(r.substr(0, folder.size())) == Lower(folder)) r = folder + r.substr(folder.size());
  }
  return r;
}

// The registry of both systems; a 64-bit system also holds the 32-bit view's twins.
std::string Registry(bool AWin10) {
  const bool w64 = AWin10;
  const std::string startPage = AWin10 ? "https://go.microsoft.com/fwlink/p/?LinkId=255141"
                                       : "http://go.microsoft.com/fwlink/?LinkId=69157";
  std::string r = "REGEDIT4\r\n\r\n";
  auto key = [&](const std::string& k, const std::string& values) {
    r += "[" + k + "]\r\n" + values + "\r\n";
  };
  auto software = [&](const std::string& k, const std::string& values) {
    key("HKEY_LOCAL_MACHINE\\SOFTWARE\\" + k, values);
    if (w64) key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\" + k, values);
  };
  const std::string version =
      AWin10 ? "\"CurrentVersion\"=\"6.3\"\r\n\"CurrentBuild\"=\"19045\"\r\n"
               "\"CurrentMajorVersionNumber\"=dword:0000000a\r\n"
               "\"CurrentMinorVersionNumber\"=dword:00000000\r\n"
               "\"ProductName\"=\"Windows 10 Pro\"\r\n\"SystemRoot\"=\"C:\\\\Windows\"\r\n"
             : "\"CurrentVersion\"=\"6.1\"\r\n\"CurrentBuild\"=\"7601\"\r\n"
               "\"CSDVersion\"=\"Service Pack 1\"\r\n"
               "\"ProductName\"=\"Windows 7 Professional\"\r\n\"SystemRoot\"=\"C:\\\\Windows\"\r\n";
  software("Microsoft\\Windows NT\\CurrentVersion", version);
  key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
      "\"Shell\"=\"explorer.exe\"\r\n"
      "\"Userinit\"=\"C:\\\\Windows\\\\system32\\\\userinit.exe,\"\r\n"
      "\"AutoAdminLogon\"=\"0\"\r\n\"DefaultUserName\"=\"Tester\"\r\n");
  software("Microsoft\\Windows NT\\CurrentVersion\\Windows",
           "\"AppInit_DLLs\"=\"\"\r\n\"LoadAppInit_DLLs\"=dword:00000000\r\n" +
               std::string(AWin10 ? "\"RequireSignedAppInit_DLLs\"=dword:00000001\r\n" : ""));
  // Image File Execution Options hold options of a few programs, none with a debugger.
  key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution "
      "Options\\DllNXOptions",
      "\"mscoree.dll\"=dword:00000001\r\n");
  key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution "
      "Options\\mscorsvw.exe",
      "\"MitigationOptions\"=dword:00000100\r\n");
  key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
      "\"NoDriveTypeAutoRun\"=dword:00000091\r\n");
  key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
      "\"EnableLUA\"=dword:00000001\r\n\"ConsentPromptBehaviorAdmin\"=dword:00000005\r\n"
      "\"ConsentPromptBehaviorUser\"=dword:00000003\r\n\"PromptOnSecureDesktop\"=dword:"
      "00000001\r\n");
  software("Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced\\Folder\\Hidden\\SHOWALL",
           "\"RegPath\"=\"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\"
           "Advanced\"\r\n\"Text\"=\"@shell32.dll,-30500\"\r\n\"Type\"=\"radio\"\r\n"
           "\"CheckedValue\"=dword:00000001\r\n\"ValueName\"=\"Hidden\"\r\n"
           "\"DefaultValue\"=dword:00000002\r\n\"HKeyRoot\"=dword:80000001\r\n");
  software(
      "Microsoft\\Internet Explorer\\Main",
      "\"Start Page\"=\"" + startPage + "\"\r\n\"Default_Page_URL\"=\"" + startPage + "\"\r\n");
  software("Microsoft\\Security Center", "\"cval\"=dword:00000001\r\n");
  if (AWin10) {
    key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
        "\"SecurityHealth\"=\"%windir%\\\\system32\\\\SecurityHealthSystray.exe\"\r\n");
    key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", "");
  } else {
    key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "");
  }
  key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "");
  // The program file types.
  const char* const types[][3] = {
      {".exe", "exefile", "\"%1\" %*"}, {".com", "comfile", "\"%1\" %*"},
      {".bat", "batfile", "\"%1\" %*"}, {".cmd", "cmdfile", "\"%1\" %*"},
      {".pif", "piffile", "\"%1\" %*"}, {".scr", "scrfile", "\"%1\" /S"},
      {".lnk", "lnkfile", ""}};
  for (const auto& t : types) {
    key(std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\") + t[0],
        std::string("@=\"") + t[1] + "\"\r\n");
    if (*t[2]) {
      std::string cmd = t[2];
      std::string escaped;
      for (char c : cmd) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
      key(std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\") + t[1] + "\\shell\\open\\command",
          "@=\"" + escaped + "\"\r\n");
    } else {
      key(std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\") + t[1], "\"IsShortcut\"=\"\"\r\n");
    }
  }
  // Services, the firewall, the network, LSA.
  const std::string svc = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\";
  auto service = [&](const std::string& name, int start, const std::string& image) {
    key(svc + name, "\"Type\"=dword:00000020\r\n\"Start\"=dword:0000000" + std::to_string(start) +
                        "\r\n\"ErrorControl\"=dword:00000001\r\n\"ImagePath\"=\"" + image +
                        "\"\r\n\"ObjectName\"=\"LocalSystem\"\r\n");
  };
  const std::string host = "%SystemRoot%\\\\system32\\\\svchost.exe -k ";
  service("wscsvc", 2, host + "LocalServiceNetworkRestricted");
  service("MpsSvc", 2, host + "LocalServiceNoNetwork");
  service("WinDefend", 2, host + "secsvcs");
  service("wuauserv", AWin10 ? 3 : 2, host + "netsvcs");
  service("RemoteRegistry", AWin10 ? 4 : 3, host + "regsvc");
  service("Dhcp", 2, host + "LocalServiceNetworkRestricted");
  service("Dnscache", 2, host + "NetworkService");
  const std::string fw = svc + "SharedAccess\\Parameters\\FirewallPolicy\\";
  for (const char* p : {"StandardProfile", "PublicProfile", "DomainProfile"})
    key(fw + p, "\"EnableFirewall\"=dword:00000001\r\n");
  key(svc + "Tcpip\\Parameters", "\"Hostname\"=\"TESTPC\"\r\n\"NameServer\"=\"\"\r\n");
  key(svc + "Tcpip\\Parameters\\Interfaces\\{4D36E972-E325-11CE-BFC1-08002BE10318}",
      "\"EnableDHCP\"=dword:00000001\r\n\"NameServer\"=\"\"\r\n"
      "\"DhcpNameServer\"=\"192.168.1.1\"\r\n");
  key("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Lsa",
      "\"RestrictAnonymous\"=dword:00000000\r\n\"RestrictAnonymousSAM\"=dword:00000001\r\n"
      "\"EveryoneIncludesAnonymous\"=dword:00000000\r\n\"NoLMHash\"=dword:00000001\r\n");
  key("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\SecurityProviders\\WDigest",
      AWin10 ? "\"UseLogonCredential\"=dword:00000000\r\n" : "\"Debuglevel\"=dword:00000000\r\n");
  // The user.
  const std::string cu = "HKEY_CURRENT_USER\\Software\\Microsoft\\";
  key(cu + "Windows\\CurrentVersion\\Explorer\\Advanced",
      "\"HideFileExt\"=dword:00000000\r\n\"Hidden\"=dword:00000002\r\n"
      "\"ShowSuperHidden\"=dword:00000000\r\n");
  key(cu + "Windows\\CurrentVersion\\Run",
      AWin10
          ? "\"OneDrive\"=\"\\\"C:\\\\Users\\\\Tester\\\\AppData\\\\Local\\\\Microsoft\\\\OneDrive"
            "\\\\OneDrive.exe\\\" /background\"\r\n"
          : "\"Sidebar\"=\"C:\\\\Program Files\\\\Windows Sidebar\\\\sidebar.exe /autoRun\"\r\n");
  key(cu + "Windows\\CurrentVersion\\RunOnce", "");
  key(cu + "Windows\\CurrentVersion\\Internet Settings",
      "\"ProxyEnable\"=dword:00000000\r\n\"MigrateProxy\"=dword:00000001\r\n");
  key(cu + "Windows\\CurrentVersion\\Internet Settings\\Zones\\3",
      "\"1001\"=dword:00000001\r\n\"1004\"=dword:00000003\r\n\"1200\"=dword:00000000\r\n"
      "\"1201\"=dword:00000003\r\n");
  key(cu + "Internet Explorer\\Main", "\"Start Page\"=\"" + startPage + "\"\r\n");
  key(cu + "Internet Explorer\\URLSearchHooks",
      "\"{CFBFAE00-17A6-11D0-99CB-00C04FD64497}\"=\"\"\r\n");
  return r;
}

}  // namespace

const char* CleanWindowsName(TCleanWindows AKind) {
  return AKind == TCleanWindows::Win10x64 ? "Windows10" : "Windows7";
}

bool Is64(TCleanWindows AKind) { return AKind == TCleanWindows::Win10x64; }

std::string CleanWindowsRegistry(TCleanWindows AKind) {
  return Registry(AKind == TCleanWindows::Win10x64);
}

std::vector<std::string> CleanProcessModules(TCleanWindows AKind) {
  std::vector<std::string> out;
  const bool w10 = AKind == TCleanWindows::Win10x64;
  const std::string dir = w10 ? "C:\\Windows\\SysWOW64\\" : "C:\\Windows\\system32\\";
  if (w10) {
    for (const char* m : kWin10Modules) out.push_back(dir + m);
    out.push_back(kWin10Comctl);
  } else {
    for (const char* m : kWin7Modules) out.push_back(dir + m);
    out.push_back(kWin7Comctl);
  }
  return out;
}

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
  w.characteristics = 0x2102;
  std::vector<uint8_t> text(0x20 * exports.size() + 0x20, 0xCC);
  const uint8_t code[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x33, 0xC0, 0x5D, 0xC3};
  for (size_t i = 0; i < exports.size(); ++i) {
    std::copy(std::begin(code), std::end(code), text.begin() + 0x20 * i);
    w.exports.push_back({exports[i], uint32_t(0x1000 + 0x20 * i)});
  }
  w.sections.push_back({".text", text, 0x60000020, 0});
  w.exportDllName = AName;
  const std::vector<uint8_t> b = w.Build();
  return std::string(b.begin(), b.end());
}

void DescribeCleanWindows(SimMachine& ASim, TCleanWindows AKind) {
  const bool w10 = AKind == TCleanWindows::Win10x64;
  ASim.Set("Machine", "ComputerName", "TESTPC")
      .Set("Machine", "UserName", "Tester")
      .Set("Machine", "UserSid", "S-1-5-21-1004336348-1177238915-682003330-1001")
      .Set("Machine", "Version", w10 ? "10.0.19045" : "6.1.7601")
      .Set("Machine", "ServicePack", w10 ? "" : "Service Pack 1")
      .Set("Machine", "ProductName", w10 ? "Windows 10 Pro" : "Windows 7 Professional")
      .Set("Machine", "Win64", w10 ? "1" : "0")
      .Set("Machine", "WindowsDir", "C:\\Windows");
  ASim.RegFile("clean.reg", CleanWindowsRegistry(AKind));

  // Programs Windows and its Run entries start.
  ASim.File('C', "Windows/explorer.exe", CleanDllImage("explorer.exe", 0x01000000));
  for (const char* d : {"Windows/System32", "Windows/SysWOW64"}) {
    if (!w10 && std::string(d) == "Windows/SysWOW64") continue;
    ASim.File('C', std::string(d) + "/userinit.exe", CleanDllImage("userinit.exe", 0x01000000));
    ASim.File('C', std::string(d) + "/svchost.exe", CleanDllImage("svchost.exe", 0x01000000));
    ASim.File('C', std::string(d) + "/cmd.exe", CleanDllImage("cmd.exe", 0x4AD00000));
  }
  if (w10) {
    ASim.File('C', "Windows/System32/SecurityHealthSystray.exe",
              CleanDllImage("SecurityHealthSystray.exe", 0x01000000));
    ASim.File('C', "Users/Tester/AppData/Local/Microsoft/OneDrive/OneDrive.exe",
              CleanDllImage("OneDrive.exe", 0x01000000));
  } else {
    ASim.File('C', "Program Files/Windows Sidebar/sidebar.exe",
              CleanDllImage("sidebar.exe", 0x01000000));
  }
  ASim.Folder('C', "Users/Tester/AppData/Local/Temp");

  // The system libraries, each a small image at a base of its own; on 64-bit Windows the 32-bit
  // ones in SysWOW64 and the same names in System32.
  const std::vector<std::string> modules = CleanProcessModules(AKind);
  ASim.Set("Processes", "Self", std::to_string(kCleanSelfPid));
  const std::string p = "Process." + std::to_string(kCleanSelfPid);
  ASim.Set(p, "PID", std::to_string(kCleanSelfPid))
      .Set(p, "Image", "C:\\QVT\\qvt.exe")
      .Set(p, "ParentPID", "1500");
  ASim.File('C', "QVT/qvt.exe", CleanDllImage("qvt.exe", 0x00400000));
  uint32_t base = 0x70000000;
  int n = 0;
  for (const std::string& m : modules) {
    const std::string name = m.substr(m.rfind('\\') + 1);
    const std::string image = CleanDllImage(Lower(name), base);
    ASim.File('C', Rel(m), image);
    if (w10 && m.find("\\SysWOW64\\") != std::string::npos)
      ASim.File('C', "Windows/System32/" + name, image);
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
  ASim.Set("Window.1", "PID", "1500").Set("Window.1", "Title", "Program Manager");
}

}  // namespace testsupport
