#pragma once
// The system's forgiving XML reader: turns a text into a tree of tokens (elements with attribute
// lines, texts, comments, CDATA, processing instructions, document-type and entity declarations).
// Texts are kept as they stand; references are never decoded. Structural problems go to the trace
// event only. The tree is bounded in depth and size: a document beyond the bounds is cut off with
// an error line and ParseXML answers false.

#include <functional>
#include <memory>
#include <vector>

#include "rtl/RtlTypes.h"

enum TXmlTokenType {
  xttProcessingInstruction,
  xttDocumentType,
  xttComment,
  xttCData,
  xttEntity,
  xttTag,
  xttText
};

class TXMLToken;

class TXMLTokenList {
 public:
  TXMLTokenList() = default;
  ~TXMLTokenList();
  TXMLTokenList(const TXMLTokenList&) = delete;
  TXMLTokenList& operator=(const TXMLTokenList&) = delete;

  TXMLToken* Add(std::unique_ptr<TXMLToken> token);
  TXMLToken* GetToken(int index) const;
  int Count() const { return static_cast<int>(FTokenList.size()); }
  void Clear();
  // The first token whose upper-cased name equals the trimmed, upper-cased AName; nullptr if none.
  TXMLToken* GetTokenByName(const String& AName) const;

 private:
  friend class TXMLToken;
  std::vector<std::unique_ptr<TXMLToken>> FTokenList;
};

class TXMLToken {
 public:
  TXMLToken(TXMLToken* AParentToken, TXmlTokenType ATokenType, const String& ATagText);
  ~TXMLToken();
  TXMLToken(const TXMLToken&) = delete;
  TXMLToken& operator=(const TXMLToken&) = delete;

  TXMLToken* AddToken(TXmlTokenType ATokenType, const String& ATagText);
  bool ParseParams(const String& ATagText);

  String ReadString(const String& AName, const String& ADefVal) const;
  Integer ReadInteger(const String& AName, Integer ADefVal) const;
  double ReadFloat(const String& AName, double ADefVal) const;
  bool ReadBool(const String& AName, bool ADefVal) const;
  String GetFullText() const;

  TXMLToken* ParentToken() const { return FParentToken; }
  // Attribute lines, each name + "=" + value, in document order.
  const std::vector<String>& Params() const { return FParams; }
  TXMLTokenList& SubNodes() { return FSubNodes; }
  const TXMLTokenList& SubNodes() const { return FSubNodes; }
  TXmlTokenType TokenType() const { return FTokenType; }
  const String& TokenName() const { return FTokenName; }
  String UpperTokenName() const;
  const String& Text() const { return FText; }
  bool IsEmpty() const { return FSubNodes.Count() == 0; }

 private:
  TXMLToken* FParentToken;
  std::vector<String> FParams;
  TXMLTokenList FSubNodes;
  TXmlTokenType FTokenType;
  String FTokenName;
  String FText;
};

class TXMLParser;
using TXMLDebugHandler = std::function<void(TXMLParser* Sender, const String& Msg)>;

class TXMLParser {
 public:
  // Bounds of one document: deeper elements and further tokens are not taken.
  static constexpr int MaxDepth = 512;
  static constexpr size_t MaxTokens = 4'000'000;

  TXMLParser() = default;
  ~TXMLParser();
  TXMLParser(const TXMLParser&) = delete;
  TXMLParser& operator=(const TXMLParser&) = delete;

  // Builds the tree; true unless a bound was reached (the tree then holds what came before it).
  bool ParseXML(const String& AXMLText);
  // Reads the file's bytes as ANSI text and parses them; raises the file error of the stream.
  bool LoadAndParseXML(const String& AXMLFile);
  void Clear();
  TXMLToken* SearchToken(const String& ATagName) const;

  bool AddTag(TXmlTokenType ATokenType, const String& ATagText);
  bool AddTagText(const String& ATagText);

  TXMLToken* XMLRootToken() const { return FXMLRootToken.get(); }
  TXMLDebugHandler OnXMLDebug;
  bool Eof() const { return FXmlTextPoz > FXMLText.size(); }
  // The reason ParseXML answered false; empty otherwise.
  const String& LastError() const { return FLastError; }

 private:
  void Debug(const String& Msg);
  bool CountToken();

  String FXMLText;
  size_t FXmlTextPoz = 1;
  TXMLToken* FCurrentXMLNode = nullptr;
  int FCurrentDepth = 0;
  size_t FTokenCount = 0;
  bool FLimitHit = false;
  String FLastError;
  std::unique_ptr<TXMLToken> FXMLRootToken;
};
