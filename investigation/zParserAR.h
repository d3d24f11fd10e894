#pragma once
// The command-line parser of autostart entries: TParserAR turns one command line (quoted and
// unquoted paths with blanks, switches, redirections, ";" lists, launchers naming the real file,
// environment variables and path macros) into the list of files it refers to. The rule database
// "par.qvt" adjusts the text before it is split (prefix, substring and suffix replacements) and
// marks whole command lines with a detection level, or clears the level of known harmless lines.

#include <memory>
#include <mutex>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

// Rule kinds.
constexpr Word PAR_PREFIX = 1;
constexpr Word PAR_REPLACE = 2;
constexpr Word PAR_SUFFIX = 3;
constexpr Word PAR_LEVEL = 50;  // SampleTxt: masks, one per line
constexpr Word PAR_RESET = 51;  // SampleTxt: one exact line

struct TParserARRule {
  Word ParseMode = 0;
  int16_t DR = 0;
  String SampleTxt;
  String ReplaceTxt;
};

// The result of a parse: names, each with an integer attached (0 for a file, the detection level
// for a whole flagged command line).
class TParsedNames {
 public:
  int Count() const { return int(FNames.size()); }
  const String& Strings(int AIndex) const { return FNames.at(size_t(AIndex)); }
  Integer Objects(int AIndex) const { return FLevels.at(size_t(AIndex)); }
  void Add(const String& AName, Integer ALevel);
  void Clear();
  int IndexOf(const String& AName) const;  // without regard to case; -1 when absent

 private:
  std::vector<String> FNames;
  std::vector<Integer> FLevels;
};

class TParserAR {
 public:
  explicit TParserAR(const String& ADatabasePath);
  virtual ~TParserAR();
  TParserAR(const TParserAR&) = delete;
  TParserAR& operator=(const TParserAR&) = delete;

  // Clears the rules and loads FDatabasePath + "par.qvt".
  bool LoadBinDatabase();
  // Appends the file's rules; with AMainBase its date becomes MainDBDate.
  bool LoadBinDatabaseFile(const String& AFileName, bool AMainBase);
  // The same over the file's bytes (AFileName names it in the errors).
  bool LoadBinDatabaseData(TBytes AData, const String& AFileName, bool AMainBase);
  void AddError(const String& s);
  const String& LastError() const { return FLastError; }
  void ClearLastError() { FLastError.clear(); }

  // Parses a command line into ParsedNames (callers pass AFirstCall true). True when the line got
  // a detection level above 0, or when no rules are loaded.
  bool Parse(const String& AFileName, bool AFirstCall);
  // Applies the replacement rules; true when a prefix or suffix rule applied.
  bool Prepare(String& s);
  // Reduces one piece of a command line to a file name and offers it to AddFiletoList.
  void AddFile(const String& AFileName);
  // The file filter: adds a drive path or a name with a program extension; true when added.
  bool AddFiletoList(const String& AFileName);
  // "0" for every character of S, "1" where a NoTrimList entry occurs and at the character after.
  String GenerateNoTrimMap(const String& S) const;

  String FDatabasePath;
  Integer DR = 0;
  std::vector<TParserARRule> ParserARRules;
  TDateTime MainDBDate = 0;
  TParsedNames ParsedNames;
  // The folders whose paths hold blanks (the program-files folders' entries and the profile's
  // folders), which a command line's cuts never split: taken at the first parse that needs them.
  const TStringList& NoTrimList() const;
  // The last parse stopped at one of its bounds (pieces, characters, checks or names, all far
  // above any real command line): ParsedNames may lack files the line names.
  bool Truncated = false;

 private:
  mutable std::once_flag FNoTrimListMade;
  mutable TStringList FNoTrimList;
  bool ParsePiece(const String& AFileName, bool AFirstCall, int ADepth);
  // Counts one more piece of AChars characters; true (and Truncated) once the parse's bound of
  // pieces or characters is passed.
  bool OverBudget(size_t AChars);
  // The mask list of each level rule, made from its sample text once (and again when the text
  // changes), not at every line.
  const TStringList& LevelMasks(size_t ARule);
  std::vector<std::pair<String, std::unique_ptr<TStringList>>> FLevelMasks;
  // Whether a name may match a level rule's masks: false when, for every mask, one of the texts
  // between its "*" is not in the name (their letters compared without case). Only told of masks
  // in ASCII without "?" and of names in ASCII; anything else may match.
  bool LevelMayMatch(size_t ARule, const String& AName, String& AUpper);
  // For each rule, as its masks were last made: the pieces of each mask, in capitals; empty when
  // a mask is not of that kind.
  std::vector<std::vector<std::vector<String>>> FLevelPieces;
  String FLastError;
  int FParseCalls = 0;
  size_t FParseChars = 0;
  size_t FSplitWork = 0;
};
