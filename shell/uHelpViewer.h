#pragma once
// The help viewer's logic, without Qt: a help request ("<help file>::/<page>") split into the file
// and its page, the help file read through the program's own CHM unpacker (its pages, style sheets
// and pictures, and the start page the file names), the page that stands for a topic the file
// lacks, and what a link of a page leads to. The window is uHelpViewerView.

#include <memory>

#include "core/zTranslateDB.h"
#include "rtl/RtlTypes.h"

class TCHMUnpacker;

// "C:\qvt\qvt_en.chm::/t_main_1.htm" gives the file and "/t_main_1.htm"; without "::" the page is
// empty (the file's start page).
void SplitHelpRequest(const String& ARequest, String& AFile, String& APage);

// Where a link of a help page leads.
enum class THelpLinkKind {
  Page,      // a page of the help file (APage: its name from the root, "/t_bho.htm")
  External,  // an address the desktop opens (web, mail)
  Refused,   // anything else (other schemes, files of the machine): never opened from help
};
// AHref is the link as the page gives it, already resolved against the page's own name for a
// relative one ("/t_bho.htm#x"); the forms "ms-its:<file>::/<page>" and "mk:@MSITStore:<file>::/
// <page>" of compiled help name a page of the same file. APage gets the page without its fragment.
THelpLinkKind ClassifyHelpLink(const String& AHref, String& APage);

enum class THelpOpen {
  Opened,
  Missing,  // there is no such file
  Damaged,  // the file is no compiled help file or cannot be read
};

class THelpFile {
 public:
  THelpFile();
  ~THelpFile();
  THelpFile(const THelpFile&) = delete;
  THelpFile& operator=(const THelpFile&) = delete;

  // Opens the file anew (also when it is the one already open: it may have been rebuilt).
  THelpOpen Open(const String& AFileName);
  void Close();
  bool IsOpen() const { return bool(FCHM); }
  const String& FileName() const { return FFileName; }
  // The page a request without a topic opens: the file's default topic, else "/index.htm".
  const String& StartPage() const { return FStartPage; }
  // Whether the file has the page ("/t_bho.htm"; case and surrounding blanks do not matter).
  bool HasPage(const String& APage) const;
  // The page's bytes; false when the file has no such page or it cannot be read.
  bool Read(const String& APage, TBytes& AData);

 private:
  String ReadStartPage();

  std::unique_ptr<TCHMUnpacker> FCHM;
  String FFileName;
  String FStartPage;
};

// The help of a process without windows: a topic cannot be shown there, which the log says ("not
// available here", with the request) and the request fails; there is never a window to close.
THtmlHelpHandler MakeWindowlessHelpHandler();

// The page shown for a topic the help file does not have: the translated "topic missing" text
// with the topic's name (HTML-escaped), in UTF-8.
TBytes MissingTopicPage(const String& APage);
