#pragma once
// TAboutDLG: the About window: the program's name and version, links to the maker's pages and
// e-mail addresses (opened through the shell), and the list of the databases with their dates.

#include <functional>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

// One link label: its caption and what a click opens (an address, or a new mail).
struct TAboutLink {
  String Name;     // the label's control name
  String Caption;  // message keys, translated when shown
  String Shown;    // the address the label shows
  String Target;   // what a click opens
  bool Visible = true;
};

// The maker's endpoints: the web server (reached over https) and the two mail addresses.
struct TAboutEndpoints {
  String WebHost = u"www.example.com";
  String SupportMail = u"support@example.com";
  String SamplesMail = u"samples@example.com";
};
TAboutEndpoints& AboutEndpoints();

class TAboutDLG {
 public:
  TAboutDLG();
  String Caption = u"$QVT0530";
  String HelpKeyword = u"t_about";
  String Title = u"$QVT0063";
  String Text1 = u"$QVT1108";
  String Text2 = u"$QVT0897";
  String lbAbout;  // the translated version line
  String LinksPage = u"$QVT0228";
  String BasesPage = u"$QVT0074";
  String BaseColumns[2] = {u"$QVT0070", u"$QVT0206"};
  std::vector<TAboutLink> Links;
  // name=value rows of the database page (the first "=" separates the columns).
  TStringList vleBaseInfo;
  Word ModalResult = 0;

  // The "*.qvt" files of the database folder with their container dates.
  void RefreshBaseInfo();
  // Opens the link's target through the shell.
  void LinkClick(const TAboutLink& ALink);
  // RefreshBaseInfo, then the window through the service; true when closed with OK.
  bool Execute();
};

using TAboutDLGService = std::function<void(TAboutDLG& AWindow)>;
void SetAboutDLGService(TAboutDLGService AService);
bool HasAboutDLGService();
void ShowAboutDialog();
