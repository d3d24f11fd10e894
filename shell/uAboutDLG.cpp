/*
 * Gathers what the About window shows and hands it to a view registered as a service. Constructing
 * TAboutDLG builds the version line and the links from AboutEndpoints(), so other endpoints must
 * be set before that. Execute reads the database rows afresh and calls the service, which gets the
 * object by reference and leaves its answer in ModalResult. LinkClick passes a link's target, web
 * address or mailto, to the shell.
 */
#include "shell/uAboutDLG.h"

#include "core/zDBContainer.h"
#include "core/zHTMLXML.h"
#include "core/zMsgDlg.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "platform/WinShell.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

TAboutDLGService& Service() {
  static TAboutDLGService s;
  return s;
}

// The subject key is translated first and then turned into ANSI bytes for URLEncode; the address
// itself goes in unencoded.
String MailTo(const String& AAddress, const String& ASubject) {
  return u"mailto:" + AAddress + u"?subject=" +
         AnsiToString(URLEncode(StringToAnsi(TranslateStr(ASubject))));
}

}  // namespace

TAboutEndpoints& AboutEndpoints() {
  static TAboutEndpoints e;
  return e;
}

TAboutDLG::TAboutDLG() {
  // The version and the date this program was built.
  lbAbout = TranslateStr(ProgramVersionText);
  const TAboutEndpoints& e = AboutEndpoints();
  const String site = u"https://" + e.WebHost;
  auto link = [this](const char16_t* name, const String& caption, const String& shown,
                     const String& target, bool visible = true) {
    Links.push_back({name, caption, shown, target, visible});
  };
  link(u"lbDocLink", u"$QVT0021:", site + u"/secur/qvt_doc/", site + u"/secur/qvt_doc/");
  link(u"lbHomeLink", u"$QVT1061:", site + u"/secur/qvt", site + u"/secur/qvt");
  link(u"lbSupportMail", u"E-mail:", e.SupportMail, MailTo(e.SupportMail, u"$QVT0133"));
  // Two ways to send a sample, each row saying which.
  link(u"lbSamplesMail", u"$QVT7034:", e.SamplesMail, MailTo(e.SamplesMail, u"$QVT0744"));
  // The upload page moved; the label keeps showing the address users know.
  link(u"lbUploadLink", u"$QVT7035:", site + u"/secur/qvt/uploadvir.php",
       site + u"/secur/qvt/upload_qr.php");
  link(u"lbReportLink", u"$QVT1025:", site + u"/secur/qvt/report.php",
       site + u"/secur/qvt/report.php");
  link(u"lbMakerLink", u"$QVT0931", TranslateStr(u"$QVT9001"), TranslateStr(u"$QVT9001"), false);
}

// Clearing first means that a failed listing leaves an empty page, not the rows of an earlier
// call. The first "=" of a row ends the file name, so the translated label stays in the second
// column together with the date.
void TAboutDLG::RefreshBaseInfo() {
  vleBaseInfo.Clear();
  const String folder = ShellSettings().DatabaseFolder;
  TStringList names;
  if (!ListFilesByMask(folder, u"*.qvt", &names)) return;
  for (int i = 0; i < names.Count(); ++i) {
    const String& name = names[i];
    const TDateTime date = GetNewestDatabaseDate(folder, name);
    // A file that is no database container has no date: "?" rather than the calendar's day 0.
    vleBaseInfo.Add(name + u"=" + TranslateStr(u"$QVT0206=") +
                    (date > 0 ? DateToStr(date) : String(u"?")));
  }
}

void TAboutDLG::LinkClick(const TAboutLink& ALink) {
  if (!ALink.Target.empty()) ShellExecuteFile(ALink.Target, String(), String(), win::SW_SHOWNORMAL);
}

// ModalResult is reset so that the answer is false when no service is registered or the service
// sets nothing.
bool TAboutDLG::Execute() {
  RefreshBaseInfo();
  ModalResult = 0;
  if (Service()) Service()(*this);
  return ModalResult == mrOk;
}

void SetAboutDLGService(TAboutDLGService AService) { Service() = std::move(AService); }
bool HasAboutDLGService() { return bool(Service()); }

void ShowAboutDialog() {
  TAboutDLG dlg;
  dlg.Execute();
}
