#pragma once
// Delphi's string lists and streams. Files are reached through rtl::GetFileOpener().

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "rtl/FileHooks.h"
#include "rtl/RtlTypes.h"
#include "rtl/SysUtils.h"

class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

// ---- streams --------------------------------------------------------------------------------------
enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };
constexpr TSeekOrigin soFromBeginning = soBeginning;
constexpr TSeekOrigin soFromCurrent = soCurrent;
constexpr TSeekOrigin soFromEnd = soEnd;

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual Int64 Read(void* buffer, Int64 count) = 0;
  // Writes up to count bytes; returns how many were written.
  virtual Int64 Write(const void* buffer, Int64 count) = 0;
  // Returns the new position; a position before 0 raises EStreamError.
  virtual Int64 Seek(Int64 offset, TSeekOrigin origin) = 0;
  virtual Int64 Size();
  virtual void SetSize(Int64 newSize);  // raises EStreamError when the stream cannot resize
  Int64 Position() { return Seek(0, soCurrent); }
  void SetPosition(Int64 pos) { Seek(pos, soBeginning); }

  void ReadBuffer(void* buffer, Int64 count);         // EReadError when short
  void WriteBuffer(const void* buffer, Int64 count);  // EWriteError when short
  // Copies count bytes from source's position; count 0 copies all of source from its start.
  // Returns the number of bytes copied.
  Int64 CopyFrom(TStream& source, Int64 count);
  // Reads everything from the current position to the end.
  TBytes ReadAll();
};

// Growable memory stream.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(TBytes data) : data_(std::move(data)) {}
  Int64 Read(void* buffer, Int64 count) override;
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 Size() override { return Int64(data_.size()); }
  void SetSize(Int64 newSize) override;

  uint8_t* Memory() { return data_.data(); }
  const uint8_t* Memory() const { return data_.data(); }
  const TBytes& Bytes() const { return data_; }
  TBytes TakeBytes();  // moves the content out; the stream is empty afterwards
  void Clear();
  void LoadFromStream(TStream& stream);  // the whole of stream, from its start
  void SaveToStream(TStream& stream);    // the whole of this stream
  void LoadFromFile(const String& fileName);  // EFOpenError
  void SaveToFile(const String& fileName);    // EFCreateError

 private:
  TBytes data_;
  size_t pos_ = 0;
};

// The owning bytes stream (Delphi's TBytesStream).
class TBytesStream : public TMemoryStream {
 public:
  TBytesStream() = default;
  explicit TBytesStream(TBytes data) : TMemoryStream(std::move(data)) {}
};

// A read-only view over memory the caller keeps alive; Write raises EWriteError through
// WriteBuffer (Write returns 0).
class TViewStream : public TStream {
 public:
  TViewStream(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit TViewStream(const TBytes& bytes) : TViewStream(bytes.data(), bytes.size()) {}
  Int64 Read(void* buffer, Int64 count) override;
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 Size() override { return Int64(size_); }
  const uint8_t* Memory() const { return data_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A memory stream over 8-bit or UTF-8 bytes held in a std::string.
class TStringStream : public TMemoryStream {
 public:
  TStringStream() = default;
  explicit TStringStream(const std::string& bytes);
  explicit TStringStream(const String& text);  // stored as UTF-8
  std::string DataString() const;              // the bytes
  String DataText() const;                     // the bytes read as UTF-8
};

class TFileStream : public TStream {
 public:
  // Raises EFCreateError (fmCreate) or EFOpenError with the file name in the message.
  TFileStream(const String& fileName, uint32_t mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  Int64 Read(void* buffer, Int64 count) override;
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 Size() override;
  void SetSize(Int64 newSize) override;
  int Handle() const { return fd_; }
  const String& FileName() const { return fileName_; }
  // The Windows error code of the failed open, for callers that catch the exception and need it.
  static uint32_t LastOpenError();

 private:
  String fileName_;
  int fd_ = -1;
  rtl::FileOpener* opener_ = nullptr;  // the opener that opened fd_ closes it
};

// Reads a whole file through the opener; false (with the Windows error in err) when it cannot be
// opened or read.
bool ReadFileBytes(const String& fileName, TBytes& out, uint32_t* err = nullptr);
// Creates or replaces a file through the opener.
bool WriteFileBytes(const String& fileName, const uint8_t* data, size_t size, uint32_t* err = nullptr);

// ---- string lists ---------------------------------------------------------------------------------
// Text encodings of files. Loading: a BOM decides (UTF-8, UTF-16 LE or BE); without one the given
// encoding is used (ANSI: the current ANSI code page).
enum class TEncoding { ANSI, UTF8, UTF16LE, UTF8NoBOM, UTF16BE, OEM };

// Decodes file bytes: the BOM (if any) wins, else `fallback`; `used` receives the encoding found.
String DecodeText(const uint8_t* data, size_t size, TEncoding fallback, TEncoding* used = nullptr);
// The encoding of a text file without byte-order mark that may have been written on this computer
// (UTF-8) or on Windows (its ANSI code page): UTF8NoBOM when the bytes are valid UTF-8 holding a
// character beyond ASCII (8-bit text of a Windows code page practically never is), else ANSI. A
// file with a byte-order mark is decoded by its mark whatever this answers.
TEncoding TextFileEncoding(const uint8_t* data, size_t size);
// Encodes text with its BOM (UTF8, UTF16LE, UTF16BE) or without (ANSI, OEM, UTF8NoBOM).
TBytes EncodeText(const String& text, TEncoding encoding);

enum TDuplicates { dupIgnore, dupAccept, dupError };

// What a list keeps beside a line (TStrings::Objects), of a kind its owner knows.
class TListObject {
 public:
  virtual ~TListObject() = default;
};

class TStrings {
 public:
  TStrings() = default;
  TStrings(const TStrings&) = default;
  TStrings& operator=(const TStrings&) = default;
  virtual ~TStrings() = default;

  int Count() const { return int(items_.size()); }
  bool IsEmpty() const { return items_.empty(); }
  const String& Get(int index) const;  // EStringListError when out of range
  virtual void Put(int index, const String& s);
  virtual void Put(int index, String&& s);
  const String& operator[](int index) const { return Get(index); }
  const String& Strings(int index) const { return Get(index); }
  virtual int Add(const String& s);  // returns the index
  virtual int Add(String&& s);       // the same, the text moved in
  void Append(const String& s) { Add(s); }
  virtual void Insert(int index, const String& s);
  void Delete(int index);
  void Clear();
  void Exchange(int a, int b);
  void Move(int from, int to);
  virtual int IndexOf(const String& s) const;  // case-insensitive unless CaseSensitive()
  int IndexOfName(const String& name) const;
  void AddStrings(const TStrings& other);
  void AddStrings(const std::vector<String>& lines);
  // The lines of other moved in; other is left empty.
  void AddStrings(TStrings&& other);
  virtual void Assign(const TStrings& other);
  bool Equals(const TStrings& other) const;

  // name=value lines
  String Names(int index) const;           // "" when the line has no separator
  String ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const String& value);
  String Values(const String& name) const;
  void SetValues(const String& name, const String& value);  // "" removes the line
  char16_t NameValueSeparator = u'=';

  // Text: lines joined with CRLF and a trailing CRLF; set: split at CR, LF or CRLF.
  String Text() const;
  void SetText(const String& text);
  String LineBreak = u"\r\n";
  bool TrailingLineBreak = true;

  // Delimited forms, with Delphi's quoting: an item holding a blank (unless StrictDelimiter), the
  // delimiter, the quote or a control character is quoted with inner quotes doubled.
  String CommaText() const;
  void SetCommaText(const String& text);
  String DelimitedText() const;
  void SetDelimitedText(const String& text);
  char16_t Delimiter = u',';
  char16_t QuoteChar = u'"';
  bool StrictDelimiter = false;

  bool CaseSensitive() const { return caseSensitive_; }
  virtual void SetCaseSensitive(bool value) { caseSensitive_ = value; }

  // An object kept beside each line (Objects): it goes with its line when lines are inserted,
  // deleted, exchanged, sorted or copied to another list; none until one is set. The list only
  // holds what it is given (what the object is, is its owner's business).
  const std::shared_ptr<TListObject>& GetObject(int index) const;  // EStringListError when out of range
  void PutObject(int index, std::shared_ptr<TListObject> object);
  int AddObject(const String& s, std::shared_ptr<TListObject> object);

  void LoadFromFile(const String& fileName, TEncoding encoding = TEncoding::ANSI);
  void LoadFromStream(TStream& stream, TEncoding encoding = TEncoding::ANSI);
  // Without an encoding: the one found by the last load (ANSI for a list never loaded).
  void SaveToFile(const String& fileName) const;
  void SaveToFile(const String& fileName, TEncoding encoding) const;
  void SaveToStream(TStream& stream) const;
  void SaveToStream(TStream& stream, TEncoding encoding) const;
  TEncoding Encoding() const { return encoding_; }
  void SetEncoding(TEncoding e) { encoding_ = e; }

  std::deque<String>::const_iterator begin() const { return items_.begin(); }
  std::deque<String>::const_iterator end() const { return items_.end(); }
  std::vector<String> Items() const { return std::vector<String>(items_.begin(), items_.end()); }

 protected:
  int CompareStrings(const String& a, const String& b) const;
  void CheckIndex(int index) const;
  // A deque, not a vector: a line deleted or inserted moves the lines on its shorter side only, so
  // that a list emptied from its front (Delete(0) again and again) takes a constant time a line.
  std::deque<String> items_;
  std::deque<std::shared_ptr<TListObject>> objects_;  // empty, or one beside each line
  bool caseSensitive_ = false;
  TEncoding encoding_ = TEncoding::ANSI;
  bool updating_ = false;

 private:
  void SetDelimited(const String& text, char16_t delimiter, char16_t quote, bool strict);
  String GetDelimited(char16_t delimiter, char16_t quote, bool strict) const;
};

class TStringList : public TStrings {
 public:
  using TListSortCompare = std::function<int(const TStringList& list, int a, int b)>;

  TStringList() = default;
  explicit TStringList(bool sorted, TDuplicates dups = dupIgnore) : duplicates_(dups) { SetSorted(sorted); }

  int Add(const String& s) override;  // sorted: at its place, by Duplicates
  int Add(String&& s) override;
  void Insert(int index, const String& s) override;  // EStringListError when sorted
  void Put(int index, const String& s) override;     // EStringListError when sorted
  void Put(int index, String&& s) override;
  int IndexOf(const String& s) const override;      // binary search when sorted
  void Assign(const TStrings& other) override;
  void SetCaseSensitive(bool value) override;

  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates d) { duplicates_ = d; }
  // Binary search of a sorted list: true when found; index is the match or the insertion point.
  bool Find(const String& s, int& index) const;
  void Sort();  // by CompareStrings (AnsiCompareText unless CaseSensitive)
  // Stable sort by a comparison of two indices (the list is unsorted afterwards if Sorted was off).
  void CustomSort(const TListSortCompare& compare);

 private:
  bool sorted_ = false;
  TDuplicates duplicates_ = dupIgnore;
};
