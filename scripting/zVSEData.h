#pragma once
// The command reference of the script language ("vse.qvt" in the database folder): groups of
// commands, one record per command (its name as scripts write it, its declaration and comments) and
// templates per group. TVSEData reads it; the script editor shows it and takes the command names as
// the extra keywords of its highlighter. ScriptReferenceItems lists what a script can name, so
// that the reference and the library can be held against each other.
//
// File: a database container with the key row 2; after the 30-byte header (magic "QVT", minimum
// version at offset 11 as a six-byte real, refused above 5.0, record count at offset 17) come the
// records, each led by a tag byte: 1 group (GroupID u16, IsPublic u8, Naim), 2 command (ID u16,
// GroupID u16, PrgType u8, Naim, CmdTxt, Cmt, ScriptCmt, QVTVer single), 3 template (GroupID u16,
// CmdTxt, Cmt, ScriptCmt, QVTVer single); any other tag is that byte alone. A text is a u16 count
// of UTF-16 code units and the units (little-endian).

#include <cstdint>
#include <vector>

#include "rtl/RtlTypes.h"

struct TQVTCmdGroup {
  Integer GroupID = 0;
  String Naim;
  Integer IsPublic = 0;
};

struct TQVTCmdDescr {
  Integer ID = 0;
  Integer GroupID = 0;
  Integer PrgType = 0;  // the kind of the command (TVSEKind)
  String Naim;          // as scripts write it; a class member as "Class.Member"
  String CmdTxt;        // the declaration as registered
  String Cmt;
  String ScriptCmt;
  float QVTVer = 0;
};

struct TQVTCmdTemplate {
  Integer GroupID = 0;
  String CmdTxt;
  String Cmt;
  String ScriptCmt;
  float QVTVer = 0;
};

// The kinds of commands as this system stores them in PrgType.
enum TVSEKind : uint8_t {
  vkFunction = 1,
  vkProcedure = 2,
  vkClass = 3,
  vkMethod = 4,
  vkProperty = 5,
  vkConstructor = 6,
  vkConstant = 7,
  vkVariable = 8,
  vkType = 9,
};

class TVSEData {
 public:
  explicit TVSEData(const String& ADatabasePath);
  ~TVSEData();

  // Empties the arrays and loads the folder's "vse.qvt".
  bool LoadBinDatabase();
  // Appends the records of one file; false when it cannot be read, is not a reference database, is
  // of a newer version or ends inside a record (the records before stay). AMainBase has no effect.
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase);
  void AddError(const String&) {}
  const String& LastError() const { return FLastError; }
  const String& DatabasePath() const { return FDatabasePath; }

  std::vector<TQVTCmdGroup> CmdGroups;
  std::vector<TQVTCmdDescr> CmdDescr;
  std::vector<TQVTCmdTemplate> CmdTemplate;

 private:
  String FDatabasePath;
  String FLastError;  // stays empty: the reference records no errors
};

// The extra keywords of the editor: "," before every command's name, in file order.
String VSEKeywordText(const TVSEData& AData);

// One thing a script can name: a function or procedure of the library or the standard library, a
// constant, variable or type, a class, or a member of a class ("TStrings.Add"), with its
// declaration as registered (pascal::ScopeItem::Decl).
struct TScriptRefItem {
  TVSEKind Kind = vkFunction;
  String Name;
  String Declaration;
};
// Everything a script run can name beyond the language's intrinsics: the host's items, the
// library (TFileSearch included), the standard library's items that the library does not shadow,
// and the classes every engine knows (TObject, Exception), each class followed by its members.
std::vector<TScriptRefItem> ScriptReferenceItems();
