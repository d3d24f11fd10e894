/*
 * Reads and edits INI text kept as a plain list of lines, which every lookup scans again instead
 * of consulting an index, so comments, blank lines and order outlive an edit. TIniContent holds
 * that list and finds a section's header first, then a key between it and the next header. The
 * typed reads and writes of TCustomIniFile convert to and from text and go through the virtual
 * ReadString and WriteString, so both file classes share them. TIniFile surrounds its content
 * calls with Load and, after a change, Save; TMemIniFile changes memory only until UpdateFile
 * writes the lines out.
 */
#include "rtl/IniFiles.h"

#include "rtl/SysUtils.h"

namespace {

// Tells whether a line opens a section and gives its trimmed name; name is left alone when the
// answer is false. Text after the bracket is ignored, so "  [ Main ] x" gives "Main".
bool SectionHeader(const String& line, String& name) {
  size_t b = 0;
  while (b < line.size() && line[b] <= u' ') ++b;
  if (b >= line.size() || line[b] != u'[') return false;
  size_t e = line.find(u']', b + 1);
  // Without a closing bracket the rest of the line is the name: "[Main" still opens Main.
  name = Trim(line.substr(b + 1, e == String::npos ? String::npos : e - b - 1));
  return true;
}

// A key line: not a comment, holding '='. The key and the value are trimmed; one pair of matching
// quotes around the value is removed.
bool KeyLine(const String& line, String& key, String* value) {
  size_t b = 0;
  while (b < line.size() && line[b] <= u' ') ++b;
  if (b >= line.size() || line[b] == u';' || line[b] == u'[') return false;
  // The first '=' divides the line, so "a=b=c" is key "a" with value "b=c".
  size_t eq = line.find(u'=', b);
  if (eq == String::npos) return false;
  key = Trim(line.substr(b, eq - b));
  if (value) {
    String v = Trim(line.substr(eq + 1));
    // The length check keeps a lone quote character from counting as its own closing partner.
    // Trimming came before this step, so spaces inside the quotes survive.
    if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
    *value = v;
  }
  return true;
}

// Line breaks inside a name or value would start new lines (and new keys) in the file.
String OneLine(const String& s) {
  // Each CR or LF becomes one space, so a CRLF leaves two and the length stays the same.
  String r(s);
  for (auto& c : r)
    if (c == u'\r' || c == u'\n') c = u' ';
  return r;
}

}  // namespace

// ---- TIniContent ---------------------------------------------------------------------------------
void TIniContent::SetText(const String& text) {
  TStringList l;
  l.SetText(text);
  lines_ = l.Items();
}

void TIniContent::SetLines(const TStrings& lines) { lines_ = lines.Items(); }

void TIniContent::GetLines(TStrings& lines) const {
  lines.Clear();
  lines.AddStrings(lines_);
}

// Stops at the first match, which is why later sections of the same name are not reached by Read,
// Write, Keys or DeleteKey.
int TIniContent::FindSection(const String& section) const {
  String name;
  for (size_t i = 0; i < lines_.size(); ++i)
    if (SectionHeader(lines_[i], name) && AnsiSameText(name, section)) return int(i);
  return -1;
}

// header must be the index of a header line: the scan starts one past it, since starting on it
// would end at once. For the last section the result is the number of lines.
int TIniContent::SectionEnd(int header) const {
  String name;
  size_t i = size_t(header) + 1;
  while (i < lines_.size() && !SectionHeader(lines_[i], name)) ++i;
  return int(i);
}

// The result indexes lines_ itself, not a position within the section. Passing nullptr to KeyLine
// skips the work on the value, as only the name matters here.
int TIniContent::FindKey(int header, const String& key) const {
  int end = SectionEnd(header);
  String k;
  for (int i = header + 1; i < end; ++i)
    if (KeyLine(lines_[size_t(i)], k, nullptr) && AnsiSameText(k, key)) return i;
  return -1;
}

// value is assigned only when the key is found; on false the caller's text is unchanged.
bool TIniContent::Read(const String& section, const String& key, String& value) const {
  int h = FindSection(section);
  if (h < 0) return false;
  int i = FindKey(h, key);
  if (i < 0) return false;
  String k;
  // The line is parsed a second time, now for its value; the result needs no check because FindKey
  // has already accepted this line.
  KeyLine(lines_[size_t(i)], k, &value);
  return true;
}

void TIniContent::Write(const String& section, const String& key, const String& value) {
  // The key is trimmed because KeyLine yields trimmed names, and an untrimmed one would never
  // match in FindKey.
  String sec = OneLine(section), k = OneLine(Trim(key)), v = OneLine(value);
  String line = k + u"=" + v;
  int h = FindSection(sec);
  if (h < 0) {
    lines_.push_back(u"[" + sec + u"]");
    lines_.push_back(line);
    return;
  }
  int i = FindKey(h, k);
  if (i >= 0) {
    // The whole line is replaced, so spacing around '=' and quotes around the old value are not
    // kept.
    lines_[size_t(i)] = line;
    return;
  }
  // after the section's last line that is not blank
  int end = SectionEnd(h);
  // Steps back over blank lines so that they go on separating this section from the next. With the
  // header at 0, keys at 1 and 2, a blank at 3 and the next header at 4, at goes from 4 to 3 and
  // the new line lands before the blank. It stops at h + 1, so in a section of blanks the key
  // directly follows its header.
  int at = end;
  while (at - 1 > h && Trim(lines_[size_t(at - 1)]).empty()) --at;
  lines_.insert(lines_.begin() + at, line);
}

void TIniContent::Keys(const String& section, TStrings& out) const {
  // Cleared before the lookup, so an absent section gives an empty list rather than the caller's
  // old entries.
  out.Clear();
  int h = FindSection(section);
  if (h < 0) return;
  int end = SectionEnd(h);
  String k;
  std::vector<String> seen;
  for (int i = h + 1; i < end; ++i) {
    if (!KeyLine(lines_[size_t(i)], k, nullptr)) continue;
    bool dup = false;
    for (const auto& s : seen)
      if (AnsiSameText(s, k)) dup = true;
    if (dup) continue;
    // The spelling of the first occurrence is the one listed; "Name" followed by "NAME" gives just
    // "Name".
    seen.push_back(k);
    out.Add(k);
  }
}

void TIniContent::Sections(TStrings& out) const {
  out.Clear();
  std::vector<String> seen;
  String name;
  for (const auto& line : lines_) {
    if (!SectionHeader(line, name)) continue;
    bool dup = false;
    for (const auto& s : seen)
      if (AnsiSameText(s, name)) dup = true;
    if (dup) continue;
    seen.push_back(name);
    out.Add(name);
  }
}

void TIniContent::SectionValues(const String& section, TStrings& out) const {
  TStringList keys;
  Keys(section, keys);
  out.Clear();
  for (const auto& k : keys) {
    String v;
    // Going through Read gives each key the same value a single lookup would, with quotes removed
    // and the first duplicate chosen.
    Read(section, k, v);
    out.Add(k + u"=" + v);
  }
}

bool TIniContent::SectionExists(const String& section) const { return FindSection(section) >= 0; }

bool TIniContent::EraseSection(const String& section) {
  bool any = false;
  // Searches afresh after each removal because erasing shifts the indexes. Each pass takes out at
  // least the header it found, so the loop ends.
  for (int h = FindSection(section); h >= 0; h = FindSection(section)) {
    lines_.erase(lines_.begin() + h, lines_.begin() + SectionEnd(h));
    any = true;
  }
  return any;
}

bool TIniContent::DeleteKey(const String& section, const String& key) {
  int h = FindSection(section);
  if (h < 0) return false;
  int i = FindKey(h, key);
  if (i < 0) return false;
  // Removes just the line that Read answers from; a later line with the same key stays in the
  // list.
  lines_.erase(lines_.begin() + i);
  return true;
}

// ---- TCustomIniFile --------------------------------------------------------------------------------
Integer TCustomIniFile::ReadInteger(const String& section, const String& key, Integer def) {
  // A missing key and text that is no number leave by the same way: the conversion answers def.
  return StrToIntDef(ReadString(section, key, String()), def);
}
Int64 TCustomIniFile::ReadInt64(const String& section, const String& key, Int64 def) {
  return StrToInt64Def(ReadString(section, key, String()), def);
}
bool TCustomIniFile::ReadBool(const String& section, const String& key, bool def) {
  // The default travels as 1 or 0 through ReadInteger, so "2" reads as true while a word such as
  // "yes" is no number and gives def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}
double TCustomIniFile::ReadFloat(const String& section, const String& key, double def) {
  return StrToFloatDef(ReadString(section, key, String()), def);
}
TDateTime TCustomIniFile::ReadDateTime(const String& section, const String& key, TDateTime def) {
  return StrToDateTimeDef(ReadString(section, key, String()), def);
}
TDateTime TCustomIniFile::ReadDate(const String& section, const String& key, TDateTime def) {
  return StrToDateDef(ReadString(section, key, String()), def);
}
void TCustomIniFile::WriteInteger(const String& section, const String& key, Integer value) {
  WriteString(section, key, IntToStr(value));
}
void TCustomIniFile::WriteInt64(const String& section, const String& key, Int64 value) {
  WriteString(section, key, IntToStr(value));
}
void TCustomIniFile::WriteBool(const String& section, const String& key, bool value) {
  WriteString(section, key, value ? u"1" : u"0");
}
void TCustomIniFile::WriteFloat(const String& section, const String& key, double value) {
  WriteString(section, key, FloatToStr(value));
}
void TCustomIniFile::WriteDateTime(const String& section, const String& key, TDateTime value) {
  // ReadDateTime parses this text back with StrToDateTimeDef, so the two formats must change
  // together.
  WriteString(section, key, DateTimeToStr(value));
}
void TCustomIniFile::WriteDate(const String& section, const String& key, TDateTime value) {
  WriteString(section, key, DateToStr(value));
}
bool TCustomIniFile::SectionExists(const String& section) {
  TStringList keys;
  ReadSection(section, keys);
  return keys.Count() > 0;
}
bool TCustomIniFile::ValueExists(const String& section, const String& key) {
  TStringList keys;
  ReadSection(section, keys);
  return keys.IndexOf(key) >= 0;
}

// ---- TIniFile ------------------------------------------------------------------------------------------
TIniFile::TIniFile(const String& fileName) : TCustomIniFile(fileName) {}

// Brings content_ in step with the file before an operation. A file that cannot be read counts as
// no bytes.
void TIniFile::Load() {
  TBytes bytes;
  if (fileName_.empty() || !ReadFileBytes(fileName_, bytes)) bytes.clear();
  // The bytes themselves are compared, so an edit that keeps the file's size is still noticed;
  // only the decoding and splitting are spared, not the reading.
  if (loaded_ && bytes == lastBytes_) return;
  TEncoding used = TEncoding::ANSI;
  String text = DecodeText(bytes.data(), bytes.size(), TEncoding::ANSI, &used);
  content_.SetText(text);
  // Keeps the encoding that DecodeText reported, for Save to write the text back in.
  encoding_ = used;
  lastBytes_ = std::move(bytes);
  loaded_ = true;
}

void TIniFile::Save() {
  TStringList l;
  content_.GetLines(l);
  TBytes bytes = EncodeText(l.Text(), encoding_);
  if (fileName_.empty() || !WriteFileBytes(fileName_, bytes.data(), bytes.size()))
    throw EIniFileException(u"Unable to write to " + fileName_);
  // With the written bytes remembered, the next Load finds the file unchanged and keeps content_
  // without parsing it again.
  lastBytes_ = std::move(bytes);
}

String TIniFile::ReadString(const String& section, const String& key, const String& def) {
  Load();
  String v;
  return content_.Read(section, key, v) ? v : def;
}
void TIniFile::WriteString(const String& section, const String& key, const String& value) {
  // Loading first matters because Save rewrites the whole file: lines changed there by others
  // since the last call would otherwise be lost.
  Load();
  content_.Write(section, key, value);
  Save();
}
void TIniFile::ReadSection(const String& section, TStrings& keys) {
  Load();
  content_.Keys(section, keys);
}
void TIniFile::ReadSections(TStrings& sections) {
  Load();
  content_.Sections(sections);
}
void TIniFile::ReadSectionValues(const String& section, TStrings& values) {
  Load();
  content_.SectionValues(section, values);
}
void TIniFile::EraseSection(const String& section) {
  Load();
  // Saves only when something was removed, so erasing an absent section neither rewrites nor
  // creates the file.
  if (content_.EraseSection(section)) Save();
}
void TIniFile::DeleteKey(const String& section, const String& key) {
  Load();
  if (content_.DeleteKey(section, key)) Save();
}
bool TIniFile::SectionExists(const String& section) {
  Load();
  return content_.SectionExists(section);
}
bool TIniFile::ValueExists(const String& section, const String& key) {
  Load();
  String v;
  return content_.Read(section, key, v);
}

// ---- TMemIniFile ----------------------------------------------------------------------------------------
TMemIniFile::TMemIniFile(const String& fileName, TEncoding encoding)
    : TCustomIniFile(fileName), encoding_(encoding) {
  Rename(fileName, true);
}

// Without reload just the target name changes, and the lines in memory go to the new file at the
// next UpdateFile. With it, they are replaced by the file's, or emptied when it cannot be read.
void TMemIniFile::Rename(const String& fileName, bool reload) {
  fileName_ = fileName;
  if (!reload) return;
  TBytes bytes;
  if (fileName_.empty() || !ReadFileBytes(fileName_, bytes)) {
    content_.SetText(String());
    return;
  }
  // The current encoding is handed to DecodeText and replaced by the one it reports; when nothing
  // could be read it stays as it was.
  TEncoding used = encoding_;
  content_.SetText(DecodeText(bytes.data(), bytes.size(), encoding_, &used));
  encoding_ = used;
}

String TMemIniFile::ReadString(const String& section, const String& key, const String& def) {
  String v;
  return content_.Read(section, key, v) ? v : def;
}
void TMemIniFile::WriteString(const String& section, const String& key, const String& value) {
  content_.Write(section, key, value);
}
void TMemIniFile::ReadSection(const String& section, TStrings& keys) { content_.Keys(section, keys); }
void TMemIniFile::ReadSections(TStrings& sections) { content_.Sections(sections); }
void TMemIniFile::ReadSectionValues(const String& section, TStrings& values) {
  content_.SectionValues(section, values);
}
void TMemIniFile::EraseSection(const String& section) { content_.EraseSection(section); }
void TMemIniFile::DeleteKey(const String& section, const String& key) { content_.DeleteKey(section, key); }
// An object made without a file name must be given one through Rename first, as an empty name
// raises here.
void TMemIniFile::UpdateFile() {
  TStringList l;
  content_.GetLines(l);
  TBytes bytes = EncodeText(l.Text(), encoding_);
  if (fileName_.empty() || !WriteFileBytes(fileName_, bytes.data(), bytes.size()))
    throw EIniFileException(u"Unable to write to " + fileName_);
}
bool TMemIniFile::SectionExists(const String& section) { return content_.SectionExists(section); }
bool TMemIniFile::ValueExists(const String& section, const String& key) {
  String v;
  return content_.Read(section, key, v);
}
void TMemIniFile::SetStrings(const TStrings& lines) { content_.SetLines(lines); }
void TMemIniFile::GetStrings(TStrings& lines) const { content_.GetLines(lines); }
// Drops the lines only; the file name and encoding stay, and the file on disk is untouched until
// UpdateFile.
void TMemIniFile::Clear() { content_.SetText(String()); }
