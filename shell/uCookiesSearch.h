#pragma once
// TCookiesSearch, the cookie search window's state and logic without Qt (form "CookiesSearch",
// caption "$QVT0749", help keyword "t_cookies"): the Internet Explorer cookie files ("*.txt" in a
// user's cookie folder) and the Firefox cookie lists ("cookies.txt" of each profile below a user's
// roaming application-data folder) of every user of the examined machine are searched for any of
// several text fragments, also inside the cookie text after Base64, UUE, quoted-printable and URL
// decoding. The current user's folders come from the user's shell folders; every other profile of
// the machine's profile list adds its own (from its loaded hive, else the usual places below the
// profile folder); each folder is searched once. A file that cannot be read is said in the log.
// The entry point is ShowCookiesSearch.

#include <functional>
#include <vector>

#include "rtl/Classes.h"
#include "shell/uControls.h"

struct TFoundCookie {
  String Name;
  String Browser;
  String Text;
  bool Checked = false;
};

// A user's two folders: the Internet Explorer cookies and the roaming application data.
struct TCookieFolders {
  String Cookies;
  String AppData;
};

class TCookiesSearch {
 public:
  TCookiesSearch();

  TStringList ScanTxt;  // the fragments, lower-cased
  bool StopF = false;
  Word ModalResult = 0;

  TEditState edSearchTest{u"edSearchTest"};
  TButtonState mbStart{u"mbStart"}, mbStop{u"mbStop"}, sbSave{u"sbSave"}, BitBtn1{u"BitBtn1"};
  TLogMemoState LogMemo{u"LogMemo"};
  std::vector<TFoundCookie> lvFoundCookies;  // in the order found
  Integer Selected = -1;
  TCheckBoxState cbCheckExplorer{u"cbCheckExplorer"}, cbCheckFirefox{u"cbCheckFirefox"};
  TCheckBoxState cbCodeBase64{u"cbCodeBase64"}, cbCodeUUE{u"cbCodeUUE"}, cbCodeURL{u"cbCodeURL"},
      cbCodeQP{u"cbCodeQP"};
  bool Busy = false;  // the hourglass

  std::function<void()> OnPump;
  std::function<void()> OnChanged;
  std::function<void(const TFoundCookie&)> OnFoundAdded;

  bool Execute();
  void mbStartClick();
  // Stops a running search at its next file or cookie line.
  void mbStopClick() { StopF = true; }
  // Saves the log lines (as the registry search does).
  void sbSaveClick();
  void CreateMaskList();
  // The index of the first fragment found in the cookie text or one of its decodings; -1 none.
  Integer CheckCookieText(const TStrings& AText) const;
  void SearchIECookies(const String& APath);
  void SearchFirefoxCookies(const String& APath);
  void AddFoundCookie(const String& AName, const String& ABrowser, const String& ACookieText);
  void AddToLog(const String& S);
  // Shows the selected cookie's text in the text view.
  void BitBtn1Click();

  // The folders of every user, the current user first; each folder once.
  static std::vector<TCookieFolders> UserCookieFolders();

  static AnsiString DecodeQuotedPrintable(const AnsiString& S);
  static AnsiString DecodeURLText(const AnsiString& S);

 private:
  // Loads a cookie file; false (and a log line) when it cannot be read.
  bool LoadCookieFile(const String& AFileName, TStringList& ALines);
  void Changed() {
    if (OnChanged) OnChanged();
  }
  void Pump() {
    if (OnPump) OnPump();
  }
};

// Creates the window without owner, runs Execute, frees it (also on an exception). The shell's
// view registers how it is shown (SetCookiesSearchRunner); without one nothing is shown.
bool ShowCookiesSearch();
using TCookiesSearchRunner = std::function<bool(TCookiesSearch& ADialog)>;
void SetCookiesSearchRunner(TCookiesSearchRunner ARunner);
bool HasCookiesSearchRunner();
