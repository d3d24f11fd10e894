#pragma once
// Message keys and translation: the translator of "$QVT" + four-digit keys, the language database
// ("lang_" + code + ".qvt"), the calling thread's current translator, translated message boxes, the
// help-file viewer and the program's version text. Translating windows (Qt) is core/ui's.

#include <functional>
#include <vector>

#include "rtl/RtlTypes.h"

class TStrings;

struct TQVTTranslate {
  Word ItemID = 0;
  String LocalTxt;
};

using TOnTranslateEvent = std::function<String(const String& S)>;

class TTranslate {
 public:
  // Replacements made for one text at most; the rest of a text that keeps expanding stays as it is.
  static constexpr int MaxReplacements = 10000;

  explicit TTranslate(const String& ADatabasePath);

  bool LoadBinDatabase(const String& ALocale);
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase);
  // The texts of those keys alone from the language's database (the others are passed over, not
  // decoded, and the body is inflated only as far as the last of them); false when the file is
  // damaged (its checksum) or ends before the keys are read.
  bool LoadBinDatabaseTexts(const String& ALocale, const std::vector<Word>& AItems);
  void AddError(const String& s);
  bool TranslateByCode(Integer ItemId, String& Res) const;
  String TranslateStr(const String& S) const;
  // The table made of what was staged since the last build (the loads' records and Translates,
  // in the order they came; the first record of a key is the one that counts); the staging area
  // is emptied. ClearClusters empties the table.
  void BuildClusters();
  void ClearClusters();
  // Empties the staging area (Translates and the records of loads not yet built).
  void ClearStaging();
  // The keys of the table, in order, a key once for each of its records.
  std::vector<Word> Keys() const;

  const String& LastError() const { return FLastError; }
  TOnTranslateEvent OnTranslate;
  TDateTime MainDBDate = 0;
  std::vector<TQVTTranslate> Translates;  // staging area of a load

 private:
  // A text of the table or of the staging area: its key and its place in a buffer of texts. The
  // texts are kept in one buffer, not in a string each: a language's thousands of texts are
  // read, and freed at the end, as one block.
  struct TEntry {
    Word Id;
    uint32_t At;
    uint32_t Units;
  };
  void StageListed();  // Translates moved into the staged records, after those staged before
  String TranslateKeys(const String& S) const;  // the keys replaced, marks left in
  String FDatabasePath;
  String FLastError;
  String FTexts;
  std::vector<TEntry> FEntries;  // sorted by key, a key's records in the order they came
  String FStagedTexts;
  std::vector<TEntry> FStaged;
};

// Language settings, set by the shell at start.
extern String LanguageCode;      // default "RU"; engine start sets the code it loaded
extern String LanguageFontName;  // default empty
extern Byte LanguageCharset;     // default 204

// The version text of the program with the date it was built (translated where it is shown).
extern const String ProgramVersionText;

// The calling thread's translator (the engine thread context's slot); always true.
bool SetThreadTranslator(TTranslate* ATranslate);
// Translates through the calling thread's translator; S unchanged without one.
String TranslateStr(const String& S);
// Replaces every line of the list by its translation; nothing for nullptr.
void TranslateStrings(TStrings* AStrings);

// A name of the examined machine (a file, a key, a value) put into a text that is translated
// later, a log line say: marked so that no message key is read in it ("$QVT0964.exe" is a file
// name, never the program's text for that key). Every translation gives the name back as it was.
String VerbatimName(const String& S);
// The marks of VerbatimName taken out (each translation does it last).
String UnmarkVerbatim(const String& S);

// Translation through an external text database (the shell's OnTranslate): for each "$QVT" from
// the start, the seven characters after the "$" are looked up; a found value loses its first and
// last character (the quotes) and its escapes (backslash + n, backslash + quote, two backslashes;
// any case); an unknown name gives "[?" + the seven characters + "?]".
using TTextLookup = std::function<bool(const String& name, String& value)>;
String TranslateByLookup(const String& S, const TTextLookup& lookup);

// Application texts translated by TranslateApplication (the Qt shell shows them).
extern String ApplicationTitle;
extern String ApplicationHint;
// Translates the application's title and hint and the message dialog's captions, in place.
void TranslateApplication();

// Message boxes: translate Msg and show it in the message dialog, centred on the screen.
Word TranslatedMessageDlg(const String& Msg, Integer DlgType, Cardinal Buttons, Integer HelpCtx);
void TranslatedShowMessage(const String& Msg);
// The same as an error box with one OK button.
void TranslatedErrorMessage(const String& Msg);
// A question whose Yes removes or discards what it names: Yes and No, No the default (Enter and
// Space answer No); true only on Yes.
bool ConfirmLoss(const String& Msg);
// The names a question lists, each on a line of its own after the text before it: at most AShown
// of them, then a line that says how many more there are.
String QuestionList(const std::vector<String>& ANames, size_t AShown = 5);

// Help: opens the program folder (ShellSettings().ProgramFolder) + "qvt_" + lower-cased language
// code + ".chm" (+ "::/" + topic +
// ".htm" when a topic is given) through DynHtmlHelpA with the display-topic command.
void ShowHelpTopic(const String& ATopic);
// The HTML Help entry: -1 when the viewer is not available (it is not on this platform unless the
// shell installs one).
Integer DynHtmlHelpA(void* window, const AnsiString& file, Cardinal command, uintptr_t data);
using THtmlHelpHandler =
    std::function<Integer(void* window, const AnsiString& file, Cardinal command, uintptr_t data)>;
void SetHtmlHelpHandler(THtmlHelpHandler handler);
bool HasHtmlHelpHandler();

constexpr Cardinal HH_DISPLAY_TOPIC = 0;
constexpr Cardinal HH_CLOSE_ALL = 18;
