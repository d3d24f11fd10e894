#pragma once
// INI files with Windows private-profile semantics: sections and keys compare case-insensitively,
// the first of duplicate sections and keys wins on read, values are trimmed and lose one pair of
// surrounding quotes, lines starting with ';' are comments. Writes keep the order and every other
// line of the file. A file is read as ANSI, or by its BOM as UTF-16 LE/BE or UTF-8, and written back
// in the same encoding.

#include <memory>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

// The lines of an INI file and the private-profile rules over them.
class TIniContent {
 public:
  void SetText(const String& text);
  void SetLines(const TStrings& lines);
  void GetLines(TStrings& lines) const;
  const std::vector<String>& Lines() const { return lines_; }

  bool Read(const String& section, const String& key, String& value) const;
  void Write(const String& section, const String& key, const String& value);
  void Keys(const String& section, TStrings& out) const;
  void Sections(TStrings& out) const;
  void SectionValues(const String& section, TStrings& out) const;  // key=value, as read
  bool SectionExists(const String& section) const;
  bool EraseSection(const String& section);  // every section of that name; false when none
  bool DeleteKey(const String& section, const String& key);

 private:
  int FindSection(const String& section) const;  // index of the header line, -1 when absent
  int SectionEnd(int header) const;              // index after the section's last line
  int FindKey(int header, const String& key) const;
  std::vector<String> lines_;
};

class TCustomIniFile {
 public:
  explicit TCustomIniFile(String fileName) : fileName_(std::move(fileName)) {}
  virtual ~TCustomIniFile() = default;
  const String& FileName() const { return fileName_; }

  virtual String ReadString(const String& section, const String& key, const String& def) = 0;
  virtual void WriteString(const String& section, const String& key, const String& value) = 0;
  virtual void ReadSection(const String& section, TStrings& keys) = 0;
  virtual void ReadSections(TStrings& sections) = 0;
  virtual void ReadSectionValues(const String& section, TStrings& values) = 0;
  virtual void EraseSection(const String& section) = 0;
  virtual void DeleteKey(const String& section, const String& key) = 0;
  virtual void UpdateFile() = 0;

  // "0x" hex accepted as Windows does; a value that is no number gives def.
  Integer ReadInteger(const String& section, const String& key, Integer def);
  Int64 ReadInt64(const String& section, const String& key, Int64 def);
  bool ReadBool(const String& section, const String& key, bool def);  // a number, non-zero true
  double ReadFloat(const String& section, const String& key, double def);
  TDateTime ReadDateTime(const String& section, const String& key, TDateTime def);
  TDateTime ReadDate(const String& section, const String& key, TDateTime def);
  void WriteInteger(const String& section, const String& key, Integer value);
  void WriteInt64(const String& section, const String& key, Int64 value);
  void WriteBool(const String& section, const String& key, bool value);  // "1" / "0"
  void WriteFloat(const String& section, const String& key, double value);
  void WriteDateTime(const String& section, const String& key, TDateTime value);
  void WriteDate(const String& section, const String& key, TDateTime value);
  // True when the section's header is present (also for a section without keys).
  virtual bool SectionExists(const String& section);
  virtual bool ValueExists(const String& section, const String& key);

 protected:
  String fileName_;
};

// Every call reads the current file (re-parsed only when it changed) and every write goes to the
// file at once. A file that does not exist reads as empty; the first write creates it (ANSI).
// A failed write raises EIniFileException.
class TIniFile : public TCustomIniFile {
 public:
  explicit TIniFile(const String& fileName);
  String ReadString(const String& section, const String& key, const String& def) override;
  void WriteString(const String& section, const String& key, const String& value) override;
  void ReadSection(const String& section, TStrings& keys) override;
  void ReadSections(TStrings& sections) override;
  void ReadSectionValues(const String& section, TStrings& values) override;
  void EraseSection(const String& section) override;
  void DeleteKey(const String& section, const String& key) override;
  void UpdateFile() override {}
  bool SectionExists(const String& section) override;
  bool ValueExists(const String& section, const String& key) override;

 private:
  void Load();
  void Save();
  TIniContent content_;
  TEncoding encoding_ = TEncoding::ANSI;
  TBytes lastBytes_;
  bool loaded_ = false;
};

// The same over memory: loaded once at creation (when a file name is given), written by UpdateFile.
class TMemIniFile : public TCustomIniFile {
 public:
  explicit TMemIniFile(const String& fileName = String(), TEncoding encoding = TEncoding::ANSI);
  String ReadString(const String& section, const String& key, const String& def) override;
  void WriteString(const String& section, const String& key, const String& value) override;
  void ReadSection(const String& section, TStrings& keys) override;
  void ReadSections(TStrings& sections) override;
  void ReadSectionValues(const String& section, TStrings& values) override;
  void EraseSection(const String& section) override;
  void DeleteKey(const String& section, const String& key) override;
  void UpdateFile() override;  // raises EIniFileException when the file cannot be written
  bool SectionExists(const String& section) override;
  bool ValueExists(const String& section, const String& key) override;
  void SetStrings(const TStrings& lines);
  void GetStrings(TStrings& lines) const;
  void Clear();
  void Rename(const String& fileName, bool reload);
  TEncoding Encoding() const { return encoding_; }
  void SetEncoding(TEncoding e) { encoding_ = e; }

 private:
  TIniContent content_;
  TEncoding encoding_;
};
