#include "investigation/zSysCheck.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/zBuildStamp.h"
#include "core/zComputerInfo.h"
#include "core/zEngineContext.h"
#include "core/zFileCache.h"
#include "core/zHTMLXML.h"
#include "core/zLookupDB.h"
#include "core/zNativeAPI.h"
#include "core/zPathMacros.h"
#include "core/zRedirectors.h"
#include "core/zRegFacts.h"
#include "core/zScriptServices.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zStopSignal.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "engine/zAntivirus.h"
#include "engine/zLibDeflate.h"
#include "engine/zVirFileList.h"
#include "investigation/zHTMLTemplate.h"
#include "investigation/zInvActiveSetup.h"
#include "investigation/zInvAutorun.h"
#include "investigation/zInvBHO.h"
#include "investigation/zInvBITSJob.h"
#include "investigation/zInvCPL.h"
#include "investigation/zInvDPF.h"
#include "investigation/zInvExplorerExt.h"
#include "investigation/zInvHOSTS.h"
#include "investigation/zInvInstalledProg.h"
#include "investigation/zInvKernelObjects.h"
#include "investigation/zInvLSPNameSpace.h"
#include "investigation/zInvLSPProtocol.h"
#include "investigation/zInvNetShares.h"
#include "investigation/zInvOpenPorts.h"
#include "investigation/zInvPrintExt.h"
#include "investigation/zInvProtocols.h"
#include "investigation/zInvService.h"
#include "investigation/zInvTaskScheduler.h"
#include "investigation/zXMLLogger.h"
#include "platform/FileReadAhead.h"
#include "platform/HostInfo.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/RegistryStore.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "platform/WinToken.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

const char16_t* const SysCheckSectionKeys[] = {u"PROCESS",
                                               u"PROCESSDLL",
                                               u"SERVICE.ACTIVE",
                                               u"KRNL_MODULE",
                                               u"AUTORUN",
                                               u"SPI",
                                               u"OPEN_PORTS",
                                               u"BHO",
                                               u"EXPLORER_EXT",
                                               u"PRINT_EXT",
                                               u"TASK_SCHEDULER",
                                               u"HOSTS",
                                               u"PROTOCOLS",
                                               u"DPF",
                                               u"CPL",
                                               u"ACTIVE_SETUP",
                                               u"EXT_CHECK",
                                               u"NET_SHARES",
                                               u"NET_DIAG",
                                               u"BITS",
                                               u"INSTALLED_PRG",
                                               nullptr};

String SysCheckBuildStamp = ProgramBuildStamp();

namespace {

TSysCheckProcessReport& ProcessReport() {
  static TSysCheckProcessReport h;
  return h;
}

std::function<void()>& MessagePump() {
  static std::function<void()> p;
  return p;
}

void Debug(const String& S) { AddToDebugLog(u"SysCheck: " + S); }

String Q(const String& S) { return u"\"" + S + u"\""; }

String BoolText(bool B) { return B ? u"True" : u"False"; }

// A date of the root tag; a date that is not known (0, the calendar's first day) stays empty.
String DateText(TDateTime ADate) { return ADate == 0 ? String() : DateTimeToText(ADate); }

String EnvVar(const char16_t* AName) {
  win::WCHAR buf[1024] = {};
  const win::DWORD n = win::GetEnvironmentVariableW(AName, buf, 1024);
  if (n == 0 || n >= 1024) return String();
  return String(buf, n);
}

String OwnExeName() {
  win::WCHAR buf[1024] = {};
  const win::DWORD n = win::GetModuleFileNameW(nullptr, buf, 1024);
  if (n == 0 || n >= 1024) return String();
  return String(buf, n);
}

String WithSlash(const String& S) {
  if (!S.empty() && S.back() != u'\\') return S + u"\\";
  return S;
}

bool Stopped() {
  if (!EngineStopRequested()) return false;
  Debug(u"Emergency stop !");
  return true;
}

void Pump() {
  if (MessagePump()) MessagePump()();
}

void Step() {
  if (TzProgress* p = ThreadProgress()) p->ProgressStep(100);
}

// The root tag of the XML document.
String XMLRootTag(const win::OSVERSIONINFOEXW& V) {
  String t = u"<QVT Version=" + Q(u"5.77");
  auto attr = [&t](const String& AName, const String& AValue) {
    t += u" " + AName + u"=" + Q(AValue);
  };
  attr(u"LogDate", DateTimeToText(Now()));
  Debug(u"Create XML report header [0]");
  attr(u"WinDir", WithSlash(GetWindowsDir()));
  attr(u"OS_MjVer", IntToStr(V.dwMajorVersion));
  attr(u"OS_MiVer", IntToStr(V.dwMinorVersion));
  attr(u"OS_SP_MjVer", IntToStr(V.wServicePackMajor));
  attr(u"OS_SP_MiVer", IntToStr(V.wServicePackMinor));
  attr(u"OS_Build", IntToStr(V.dwBuildNumber));
  Debug(u"Create XML report header [1]");
  String product =
      ReadRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                    u"ProductName", 0);
  if (product.size() > 256) product.resize(256);
  attr(u"OS_ProductName", XMLStr(product));
  Debug(u"Create XML report header [2]");
  attr(u"OS_ProductType", IntToStr(V.wProductType));
  // The database names editions (the product-information numbers), not the workstation, server
  // and domain-controller kinds above: the name is the edition's.
  String typeName;
  if (TQVTWinTypesDecoder* d = EngineContext().WinTypesDecoder.get())
    typeName = d->GetProductType(GetWindowsProductType());
  attr(u"OS_ProductTypeStr", typeName);
  attr(u"OS_SuiteMask", IntToStr(V.wSuiteMask));
  Debug(u"Create XML report header [3]");
  // Safe mode does not exist on the machines the stand-in examines: a normal boot.
  attr(u"BootMode", IntToStr(win::GetSystemMetrics(win::SM_CLEANBOOT)));
  attr(u"BootTime", DateText(GetSystemBootTime()));
  Debug(u"Create XML report header [4]");
  attr(u"OS_CSDV", XMLStr(String(V.szCSDVersion)));
  attr(u"ProfileDir", XMLStr(EnvVar(u"USERPROFILE")));
  attr(u"Session", XMLStr(EnvVar(u"SESSIONNAME")));
  Debug(u"Create XML report header [5]");
  attr(u"Domain", XMLStr(GetComputerDomain()));
  Debug(u"Create XML report header [6]");
  attr(u"IsWow64", BoolText(IsWow64()));
  attr(u"IsAdmin", BoolText(IsAdmin()));
  attr(u"IsServer", V.wProductType == 1 ? u"0" : u"1");
  Debug(u"Create XML report header [7]");
  attr(u"Base64Mode", BoolText(ShellSettings().XMLBase64Mode));
  attr(u"IsSRDisabled",
       BoolText(ReadRegInteger(win::HKEY_LOCAL_MACHINE,
                               u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SystemRestore",
                               u"DisableSR", 0) == 1));
  Debug(u"Create XML report header [8]");
  TDateTime dbDate = 0;
  if (TAntivirus* av = EngineContext().Antivirus.get()) dbDate = av->MainDBDate();
  attr(u"MainDBDate", DateText(dbDate));
  Debug(u"Create XML report header [9]");
  attr(u"CompHash", GetComputerHash());
  Debug(u"Create XML report header [10]");
  const String exe = OwnExeName();
  attr(u"QVTMD5", exe.empty() ? String() : CachedCalkFileMD5(exe, false));
  Debug(u"Create XML report header [11]");
  attr(u"OSInstallDate", DateText(GetWindowsInstallDate()));
  Debug(u"Create XML report header [12]");
  t += u" ";
  if (ShellSettings().SaveIPToLog) t += u" IP=" + Q(GetComputerIP());
  t += u"  PrivateBuild=" + Q(u"0") + u" ";
  t += u" QVTBuildDate=" + Q(SysCheckBuildStamp) + u">";
  Debug(u"Create XML report header [13]");
  return t;
}

// Adds a line translated.
void AddHTMLLine(TStringList& AHTML, const String& S) { AHTML.Add(TranslateStr(S)); }

void AddHeading(TStringList& AHTML, const String& AHeading) {
  AddHTMLLine(AHTML, u"<H2 align=center>" + AHeading + u"</H2>");
}

// The bytes of the page of the report being made: each section's lines join them as they are
// made, so that the page is not held in UTF-16 while the next sections are collected.
thread_local TReportBytes* t_page = nullptr;

// One collector section: refresh, heading, HTML table, XML section. The collector writes its
// table into a list of its own, which it translates, and which then joins the page: the lines
// before it are translated already, and a collector translates all the lines it is given.
void RunCollector(TBaseInvestigate& C, TStringList& AHTML, TStringList& AXML, Byte AOptions,
                  const String& AHeading) {
  // On a FUSE volume the collector's files are read ahead while it reads on.
  C.DeferItems(true);
  try {
    C.Refresh();
  } catch (...) {
    try {
      C.DeferItems(false);
    } catch (...) {
    }
    throw;
  }
  C.DeferItems(false);
  if (!AHeading.empty()) AddHeading(AHTML, AHeading);
  TStringList section;
  C.CreateHTMLReport(section, (AOptions & SYSCHECK_HTML_HIDE_GOOD) != 0);
  AHTML.AddStrings(std::move(section));
  if (t_page) t_page->Take(AHTML);
  if (AOptions & SYSCHECK_WRITE_XML)
    C.CreateXMLReport(AXML, (AOptions & SYSCHECK_XML_HIDE_GOOD) != 0);
}

template <class T>
void Section(TStringList& AHTML, TStringList& AXML, Byte AOptions, const String& AMark,
             const String& AHeading, bool AStep = true) {
  Debug(AMark);
  auto c = std::make_unique<T>();
  RunCollector(*c, AHTML, AXML, AOptions, AHeading);
  c.reset();
  if (AStep) Step();
}

const char16_t* KindText(Integer AKind) {
  switch (AKind) {
    case 1:
      return u"$QVT0150";
    case 2:
      return u"$QVT0739";
    case 3:
      return u"$QVT0740";
    case 4:
      return u"$QVT0729";
    case 5:
      return u"$QVT0725";
    default:
      return u"";
  }
}

void LastLogSection(TStringList& AHTML) {
  // The findings of the last scan, when there are any (a table of headings alone says nothing):
  // the file, its view, the kind of finding ("$QVT1062") and its description ("$QVT0581").
  TVirFileList* v = EngineContext().VirFileList.get();
  if (v && v->VirFileCount() > 0) {
    AddHTMLLine(AHTML, u"<TABLE " + HTMLTableAttrs + u">");
    AddHTMLLine(AHTML, u"<TR " + HTMLHeaderRowColor + u">" + HTMLHeaderCell(u"$QVT1109") +
                           HTMLHeaderCell(u"$QVT1834") + HTMLHeaderCell(u"$QVT1062") +
                           HTMLHeaderCell(u"$QVT0581"));
    for (const TVirusRec& r : v->VirFileList) {
      String info, links;
      MakeFileInfoHTML(NormalizeFileName(r.FileName), info);
      MakeFileScriptLinks(r.FileName, false, u"32", links);
      AddHTMLLine(AHTML, u"<TR bgColor=" + HTMLWarnColor + u"><TD>" +
                             HTMLCellText(DisplayFileName(r.FileName), true) + info + links +
                             u"<TD>" + r.Is64txt() + u"<TD>" + KindText(r.VirType) + u"<TD>" +
                             HTMLCellText(r.Descr, true));
    }
    AddHTMLLine(AHTML, u"</TABLE>");
  }
  AddHTMLLine(AHTML, u"<BR><HR>");
  TStringList log;
  if (TLogger* l = EngineContext().Logger.get()) l->GetLog(log);
  // Log lines come from the data the scan saw: escaped before they reach the page.
  TStringList escaped;
  for (const String& s : log) escaped.Add(HTMLEscapeLine(s));
  String html;
  LogLinesToHTML(escaped, html);
  AHTML.Add(html);
  AddHTMLLine(AHTML, u"<br> $QVT0323");
}

void XMLTail(TStringList& AXML) {
  if (TVirFileList* v = EngineContext().VirFileList.get(); v && v->VirFileCount() > 0) {
    AXML.Add(u" <SuspFiles>");
    for (const TVirusRec& r : v->VirFileList) {
      if (r.VirType == 1) continue;
      AXML.Add(u"  <ITEM File=" + Q(XMLStr(r.FileName)) + u" Is64=" + Q(r.Is64 ? u"1" : u"0") +
               u" VirType=" + Q(IntToStr(r.VirType)) + u" Descr=" + Q(XMLStr(r.Descr)) + u" " +
               GetXMLFileInfo(r.FileName, false) + u" />");
    }
    AXML.Add(u" </SuspFiles>");
  }
  if (ScriptFileInfoList().Count() > 0) {
    AXML.Add(u" <ScriptFiles>");
    for (const String& s : ScriptFileInfoList()) AXML.Add(s);
    AXML.Add(u" </ScriptFiles>");
  }
  for (const String& s : ScriptDataList()) AXML.Add(s);
}

// The wizard database's checks of level 3 are fixed while the report is made. Each fix is
// recorded in the database's undo file, so that the wizard window's Undo gives it back, and the
// log (the report's last section holds it) says what was fixed and where its undo is.
std::atomic<Integer> g_problemsFound{0};

void RunWizard(const String& AName, const TSetupLink& ASetupLink, const TGUILink& AGUILink) {
  if (TWizardRunner* w = WizardRunner()) {
    const Integer found = w->ExecuteWizard(AName, 3, 0, -1, true, AGUILink, ASetupLink);
    if (found > 0) g_problemsFound += found;
  }
}

// Writes the whole report under a temporary name and renames it into place, so that the report
// of an earlier run stays whole until the new one is; raises when the file is not there whole.
void WriteBytes(const String& AFileName, const TBytes& AData) {
  win::DWORD e = 0;
  if (!WriteWholeFile(AFileName, AData.data(), AData.size(), true, &e))
    throw EFCreateError(u"Cannot write file \"" + DisplayFileName(AFileName) + u"\" (error " +
                        IntToStr(Int64(e)) + u")");
}

String ChangeExt(const String& AFileName, const String& AExt) {
  return ChangeFileExt(AFileName, AExt);
}

}  // namespace

void SetSysCheckProcessReport(TSysCheckProcessReport AHandler) {
  ProcessReport() = std::move(AHandler);
}

void SetSysCheckMessagePump(std::function<void()> APump) { MessagePump() = std::move(APump); }

bool HasSysCheckProcessReport() { return bool(ProcessReport()); }
bool HasSysCheckMessagePump() { return bool(MessagePump()); }

bool SysCheckSectionSelected(const String& ASections, const String& AKey) {
  if (UpperCase(Trim(ASections)) == u"-ALL-") return true;
  const String key = Trim(UpperCase(AKey)) + u",";
  return (UpperCase(ASections) + u",").find(key) != String::npos;
}

Integer SysCheckProblemsFound() { return g_problemsFound; }

bool CreateSysCheckReport(const String& AFileName, const String& ASections, Byte AOptions,
                          const TSetupLink& ASetupLink, const TGUILink& AGUILink,
                          std::vector<String>* AWritten) {
  AddToDebugLog(u"Syscheck Start");
  const win::DWORD started = win::GetTickCount();
  // The sections name the same files and folders again and again (every item's file facts, the
  // command lines' candidates): the report resolves each path, and walks each folder, once.
  platform::ResolveScope resolveOnce(platform::ResolveExtent::Run);
  // Each file an item names is read for its clean-file check, its digests, its version and its PE
  // facts: from the disk once.
  resolveOnce.KeepEveryRead();
  // What a read-ahead helper of the report holds ends with it.
  struct TReadAheadEnd {
    ~TReadAheadEnd() { platform::EndReadAhead(); }
  } readAheadEnd;
  // Tens of megabytes of items and report lines: in few pages.
  platform::PreferHugeHeapPages();
  if (ShellSettings().UnicodeDef) AOptions |= SYSCHECK_XML_UTF8 | SYSCHECK_HTML_UTF8;
  TReportBytes page((AOptions & SYSCHECK_HTML_UTF8) != 0);
  struct PageOfThread {
    TReportBytes* prev = t_page;
    explicit PageOfThread(TReportBytes& APage) { t_page = &APage; }
    ~PageOfThread() { t_page = prev; }
  } pageOfThread(page);
  win::OSVERSIONINFOEXW ver;
  GetOSVersionInfo(ver);
  InitHTMLTemplate();
  auto sel = [&ASections](const char16_t* AKey) {
    return SysCheckSectionSelected(ASections, AKey);
  };

  // The XML declaration and the page head go in front once the text is known: they name the code
  // page the bytes are written in.
  TStringList xml, html;
  HTMLScriptLinks = (AOptions & SYSCHECK_SCRIPT_FORMS) != 0;
  xml.Add(XMLRootTag(ver));

  Debug(u"Create HTML SL");
  if ((AOptions & SYSCHECK_SCRIPT_FORMS) && HTMLScriptTemplate)
    for (const String& s : *HTMLScriptTemplate) html.Add(s);
  if (HTMLBodyTemplate)
    for (const String& s : *HTMLBodyTemplate) html.Add(s);
  AddHTMLLine(html, HTMLReportTitle);
  AddHTMLLine(html, HTMLReportFooter);
  // How the examined machine's registry was read: hives damaged and read in part, hives read with
  // their transaction logs or without them, hives skipped or not written.
  if (platform::Current().registry)
    for (const String& m : platform::Current().registry->Messages())
      AddHTMLLine(html, u"<b>" + HTMLEscapeLine(m) + u"</b><br>");
  Debug(u"Start SysCheck [1]");

  if (TzProgress* p = ThreadProgress()) {
    Integer n = 19;
    if (UpperCase(Trim(ASections)) != u"-ALL-") {
      n = 1;
      for (char16_t ch : ASections) n += ch == u',';
    }
    p->AddProgressMax(n * 100);
  }

  // PROCESS
  if (Stopped()) return false;
  if (sel(u"PROCESS")) {
    Debug(u"Process [2]");
    AddHeading(html, u"$QVT1038");
    try {
      if (ProcessReport())
        ProcessReport()(html, (AOptions & SYSCHECK_WRITE_XML) ? &xml : nullptr, sel(u"PROCESSDLL"),
                        AOptions);
    } catch (const Exception&) {
    }
    Step();
  }
  Pump();
  const bool nt = IsWinNT();
  if (Stopped()) return false;
  if (nt && sel(u"KRNL_MODULE"))
    Section<TKernelObjectsInvestigate>(html, xml, AOptions, u"KernelObjects [3]", u"$QVT0430");
  Pump();
  if (Stopped()) return false;
  if (nt && (sel(u"SERVICE.ALL") || sel(u"SERVICE.ACTIVE")))
    Section<TServiceInvestigate>(html, xml, AOptions, u"Service [4]", String());
  Pump();
  if (Stopped()) return false;
  if (sel(u"AUTORUN"))
    Section<TAutorunInvestigate>(html, xml, AOptions, u"Autoruns [5]", u"$QVT0038");
  Pump();
  if (Stopped()) return false;
  if (sel(u"BHO"))
    Section<TBHOInvestigate>(html, xml, AOptions, u"BHOInvestigate [6]", u"$QVT0433");
  Pump();
  if (Stopped()) return false;
  if (sel(u"EXPLORER_EXT"))
    Section<TExplorerExtInvestigate>(html, xml, AOptions, u"ExplorerExtManager [7]", u"$QVT0434");
  Pump();
  if (Stopped()) return false;
  if (sel(u"PRINT_EXT"))
    Section<TPrintExtInvestigate>(html, xml, AOptions, u"PrintExtManager [8]", u"$QVT0436");
  Pump();
  if (Stopped()) return false;
  if (sel(u"TASK_SCHEDULER"))
    Section<TTaskSchedulerInvestigate>(html, xml, AOptions, u"TaskScheduler [9]", u"$QVT0261");
  Pump();
  if (Stopped()) return false;
  if (sel(u"SPI")) {
    Section<TLSPNameSpaceInvestigate>(html, xml, AOptions, u"SPI [10]", u"$QVT0788", false);
    auto c = std::make_unique<TLSPProtocolInvestigate>();
    RunCollector(*c, html, xml, AOptions, u"$QVT0789");
    c.reset();
    Step();
  }
  Pump();
  if (Stopped()) return false;
  if (sel(u"OPEN_PORTS")) {
    Debug(u"NetOpenPorts [11]");
    try {
      auto c = std::make_unique<TOpenPortsInvestigate>();
      RunCollector(*c, html, xml, AOptions, u"$QVT0785");
    } catch (const Exception&) {
    }
    Step();
  }
  Pump();
  if (Stopped()) return false;
  if (sel(u"DPF")) Section<TDPFInvestigate>(html, xml, AOptions, u"DPFList [12]", u"$QVT6780");
  Pump();
  if (Stopped()) return false;
  if (sel(u"CPL")) Section<TCPLInvestigate>(html, xml, AOptions, u"CPLManager [13]", u"$QVT0067");
  Pump();
  if (Stopped()) return false;
  if (sel(u"ACTIVE_SETUP"))
    Section<TActiveSetupInvestigate>(html, xml, AOptions, u"ActiveSetupManager [14]", u"$QVT0800");
  Pump();
  if (Stopped()) return false;
  if (sel(u"HOSTS")) Section<THostsInvestigate>(html, xml, AOptions, u"Hosts [15]", u"$QVT1111");
  Pump();
  if (Stopped()) return false;
  if (sel(u"PROTOCOLS"))
    Section<TProtocolsInvestigate>(html, xml, AOptions, u"ProtocolManager [16]", u"$QVT0872");
  Pump();
  if (sel(u"NET_SHARES"))
    Section<TNetSharesInvestigate>(html, xml, AOptions, u"NetShares [17]", u"$QVT0562");
  Pump();
  if (sel(u"BITS")) Section<TBitsJobInvestigate>(html, xml, AOptions, u"BITS [18]", u"$QVT1910");
  Pump();
  if (Stopped()) return false;
  if (sel(u"INSTALLED_PRG"))
    Section<TInstalledProgInvestigate>(html, xml, AOptions, u"InstalledPRG [19]", u"$QVT1922");
  Pump();
  if (Stopped()) return false;
  if (sel(u"EXT_CHECK")) {
    Debug(u"ESC Wizard");
    RunWizard(u"ESC", ASetupLink, AGUILink);
  }
  Pump();
  if (sel(u"NET_DIAG")) {
    Debug(u"NET Wizard");
    RunWizard(u"NET", ASetupLink, AGUILink);
  }
  Pump();
  if (sel(u"LAST_LOG")) {
    Debug(u"Sysp. files HTML info");
    AddHeading(html, u"$QVT1598");
    LastLogSection(html);
  }

  if (AOptions & SYSCHECK_SCRIPT_FORMS) {
    AddHTMLLine(html, u"<br>");
    AddHTMLLine(html, u"<b>$QVT0352</b><form name=" + Q(u"ScriptForm") +
                          u"> <textarea rows=10 cols=80 name=" + Q(u"CureScript") +
                          u"></textarea></form>");
    String rec;
    MakeStdRecommendations(rec);
    AddHTMLLine(html, u"$QVT0216:<br>" + rec);
    AddHTMLLine(html, u"<b>$QVT1040</b><form name=" + Q(u"FilesForm") +
                          u"> <textarea rows=10 cols=80 name=" + Q(u"FileList") +
                          u"></textarea></form>");
  }
  AddHTMLLine(html, u"</BODY></HTML>");
  if (AOptions & SYSCHECK_WRITE_XML) XMLTail(xml);
  if (TXMLLogger* l = EngineContext().XMLLogger.get()) l->AddXMLData(xml);

  // Each file in the ANSI code page when that holds all of its text, else in UTF-8. Each text is
  // converted once; its head or declaration, which names the code page, goes in front. The lines
  // go once their bytes are made.
  Cardinal htmlPage = CP_UTF8;
  page.Take(html);
  const TBytes htmlBytes = page.Finish(
      [](Cardinal APage) {
        TStringList head;
        HTMLHeadFor(APage, head);
        return head.Text();
      },
      html.TrailingLineBreak, htmlPage);
  Debug(htmlPage == CP_UTF8 ? u"Save HTML log (unicode, UTF8)" : u"Save HTML log (ANSI)");
  WriteBytes(AFileName, htmlBytes);
  if (AWritten) AWritten->push_back(AFileName);
  Debug(u"Save HTML log complete, file = " + Q(AFileName));

  xml.Add(u"</QVT>");
  const String xmlBody = xml.Text();
  const String lineBreak = xml.LineBreak;
  xml.Clear();
  Cardinal xmlPage = CP_UTF8;
  auto declaration = [&lineBreak](Cardinal APage) {
    return u"<?xml version=" + Q(u"1.0") + u" encoding=" + Q(ReportCharset(APage)) + u" ?>" +
           lineBreak;
  };
  const TBytes xmlBytes =
      EncodeReportWithPrefix(xmlBody, (AOptions & SYSCHECK_XML_UTF8) != 0, declaration, xmlPage);
  const String xmlName = ChangeExt(AFileName, u".xml");
  if (AOptions & SYSCHECK_WRITE_XML) {
    WriteBytes(xmlName, xmlBytes);
    if (AWritten) AWritten->push_back(xmlName);
    Debug((xmlPage == CP_UTF8 ? u"Save UTF XML log complete, file = "
                              : u"Save ASCII XML log complete, file = ") +
          Q(xmlName));
  }
  EngineContext().LastSysCheckXML = declaration(xmlPage) + xmlBody;
  HTMLScriptLinks = false;
  if (Stopped()) return false;

  if (AOptions & SYSCHECK_WRITE_ZIP) {
    Debug(u"Save archive ... ");
    try {
      const String zipName = ChangeExt(AFileName, u".zip");
      Debug(u"Save archive start, file = " + Q(zipName));
      WriteBytes(zipName,
                 MakeZipArchive({{"qvt_sysinfo.htm", &htmlBytes}, {"qvt_sysinfo.xml", &xmlBytes}}));
      if (AWritten) AWritten->push_back(zipName);
      Debug(u"Save archive complete, file = " + Q(zipName));
    } catch (const Exception&) {
    } catch (const std::exception&) {
    }
  }
  AddToDebugLog(u"Syscheck END, T=" + IntToStr(win::GetTickCount() - started));
  return false;
}

String SysCheckSectionsOfMask(Cardinal ASectionMask, bool AScanAllSvc) {
  String list = u"LAST_LOG";
  for (int bit = 0; SysCheckSectionKeys[bit]; ++bit) {
    if (!(ASectionMask & (Cardinal(1) << bit))) continue;
    String key = SysCheckSectionKeys[bit];
    if (bit == 2 && AScanAllSvc) key = u"SERVICE.ALL";
    list += u"," + key;
  }
  return list;
}

Byte SysCheckOptionsOfWord(Word W) {
  Byte o = (W & 1) ? 124 : 112;
  if (W & 2) o &= Byte(~4);
  if (W & 4) o |= 4;
  if (W & 32) o &= Byte(~64);
  if (W & 64) o |= 128;
  if (W & 128) o |= 2;
  if (W & 256) o |= 1;
  return o;
}

bool ExecuteSysCheckScript(const String& AFileName, Cardinal ASectionMask, bool AScanAllSvc,
                           Word AOptionWord, const TSetupLink& ASetupLink, const TGUILink& AGUILink,
                           std::vector<String>* AWritten) {
  TRedirectorsModeGuard mode;
  AddToDebugLog(u"ExecuteSysCheckScript");
  std::vector<String> written;
  const bool res =
      CreateSysCheckReport(AFileName, SysCheckSectionsOfMask(ASectionMask, AScanAllSvc),
                           SysCheckOptionsOfWord(AOptionWord), ASetupLink, AGUILink, &written);
  AddToDebugLog(u"ExecuteSysCheckScript [0-3]");
  auto remove = [&written](const String& AName) {
    win::DeleteFileW(AName.c_str());
    AddToDebugLog(u"ExecuteSysCheckScript DeleteFile " + AName);
    if (!FileExistsW(AName))
      written.erase(std::remove(written.begin(), written.end(), AName), written.end());
  };
  if (AOptionWord & 8) remove(AFileName);
  AddToDebugLog(u"ExecuteSysCheckScript [0-4]");
  if (AOptionWord & 16) remove(ChangeFileExt(AFileName, u".xml"));
  if (AWritten) *AWritten = std::move(written);
  return res;
}

// ---- ZIP writer ---------------------------------------------------------------------------------

namespace {

void Put16(TBytes& B, uint32_t V) {
  B.push_back(uint8_t(V));
  B.push_back(uint8_t(V >> 8));
}
void Put32(TBytes& B, uint32_t V) {
  Put16(B, V & 0xFFFF);
  Put16(B, V >> 16);
}

// The CRC-32 of a ZIP entry.
uint32_t EntryCrc(const TBytes& AData) {
  if (qdeflate::Api().Loaded)
    return qdeflate::libdeflate_crc32(0, AData.data(), AData.size());
  return uint32_t(crc32(0, AData.data(), uInt(AData.size())));
}

// Appends the raw deflate stream of AData to AOut; answers its size. libdeflate packs the whole
// text at once, at the level of zlib's default and about three times as fast; without it zlib
// packs it a piece at a time.
size_t AppendRawDeflate(const TBytes& AData, TBytes& AOut) {
  if (libdeflate_compressor* c = qdeflate::libdeflate_alloc_compressor(6)) {
    const size_t bound = qdeflate::libdeflate_deflate_compress_bound(c, AData.size());
    // Left unset: only what the packed stream takes of it is ever touched.
    const std::unique_ptr<uint8_t[]> out(new uint8_t[bound]);
    const size_t n =
        qdeflate::libdeflate_deflate_compress(c, AData.data(), AData.size(), out.get(), bound);
    qdeflate::libdeflate_free_compressor(c);
    if (n > 0) {
      AOut.insert(AOut.end(), out.get(), out.get() + n);
      return n;
    }
  }
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Exception(u"deflate init failed");
  uint8_t piece[64 * 1024];
  z.next_in = const_cast<Bytef*>(AData.data());
  z.avail_in = uInt(AData.size());
  int rc = Z_OK;
  do {
    z.next_out = piece;
    z.avail_out = uInt(sizeof piece);
    rc = deflate(&z, Z_FINISH);
    AOut.insert(AOut.end(), piece, piece + (sizeof piece - z.avail_out));
  } while (rc == Z_OK);
  const size_t total = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw Exception(u"deflate failed");
  return total;
}

void PutAt32(TBytes& B, size_t AAt, uint32_t V) {
  for (int i = 0; i < 4; ++i) B[AAt + size_t(i)] = uint8_t(V >> (8 * i));
}

}  // namespace

TBytes MakeZipArchive(const std::vector<std::pair<AnsiString, TBytes>>& AEntries) {
  std::vector<std::pair<AnsiString, const TBytes*>> refs;
  refs.reserve(AEntries.size());
  for (const auto& [name, data] : AEntries) refs.emplace_back(name, &data);
  return MakeZipArchive(refs);
}

TBytes MakeZipArchive(const std::vector<std::pair<AnsiString, const TBytes*>>& AEntries) {
  TBytes zip, central;
  // DOS date and time of now.
  const TDateTime now = Now();
  Word y, mo, d, h, mi, s, ms;
  DecodeDate(now, y, mo, d);
  DecodeTime(now, h, mi, s, ms);
  const uint32_t dosTime = (uint32_t(h) << 11) | (uint32_t(mi) << 5) | (s / 2);
  const uint32_t dosDate = (uint32_t(y < 1980 ? 0 : y - 1980) << 9) | (uint32_t(mo) << 5) | d;
  for (const auto& [name, block] : AEntries) {
    const TBytes& data = *block;
    const uint32_t crc = EntryCrc(data);
    const uint32_t offset = uint32_t(zip.size());
    Put32(zip, 0x04034B50);
    Put16(zip, 20);
    Put16(zip, 0);
    Put16(zip, 8);
    Put16(zip, dosTime);
    Put16(zip, dosDate);
    Put32(zip, crc);
    const size_t packedSizeAt = zip.size();
    Put32(zip, 0);  // the packed size, once it is known
    Put32(zip, uint32_t(data.size()));
    Put16(zip, uint32_t(name.size()));
    Put16(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    const uint32_t packed = uint32_t(AppendRawDeflate(data, zip));
    PutAt32(zip, packedSizeAt, packed);

    Put32(central, 0x02014B50);
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, 8);
    Put16(central, dosTime);
    Put16(central, dosDate);
    Put32(central, crc);
    Put32(central, packed);
    Put32(central, uint32_t(data.size()));
    Put16(central, uint32_t(name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset);
    central.insert(central.end(), name.begin(), name.end());
  }
  const uint32_t cdOffset = uint32_t(zip.size());
  zip.insert(zip.end(), central.begin(), central.end());
  Put32(zip, 0x06054B50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, uint32_t(AEntries.size()));
  Put16(zip, uint32_t(AEntries.size()));
  Put32(zip, uint32_t(central.size()));
  Put32(zip, cdOffset);
  Put16(zip, 0);
  return zip;
}
