#pragma once
// Lexer of the script language: case-insensitive identifiers and keywords, integers ($hex), floats,
// 'strings' with '' escapes joined with #13 and #$0D character codes, the comments //, { } and (* *),
// and line ends CR LF, LF or CR. Positions are line:col counted from 1.

#include <vector>

#include "pascal/PascalValue.h"

namespace pascal {

enum class Tok : uint8_t {
  Eof,
  Error,  // a lexical error: Text holds the message; nothing follows it
  Ident,
  Int,
  Float,
  Str,
  Plus,
  Minus,
  Star,
  Slash,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  LParen,
  RParen,
  LBrack,
  RBrack,
  Comma,
  Semi,
  Colon,
  Assign,
  Dot,
  DotDot,
  Caret,
  At,
  // keywords
  kAnd,
  kArray,
  kBegin,
  kCase,
  kConst,
  kConstructor,
  kDiv,
  kDo,
  kDownto,
  kElse,
  kEnd,
  kExcept,
  kFinally,
  kFor,
  kFunction,
  kGoto,
  kIf,
  kIn,
  kIs,
  kAs,
  kLabel,
  kMod,
  kNil,
  kNot,
  kOf,
  kOr,
  kProcedure,
  kProgram,
  kProperty,
  kRaise,
  kRecord,
  kRepeat,
  kSet,
  kShl,
  kShr,
  kThen,
  kTo,
  kTry,
  kType,
  kUntil,
  kUses,
  kVar,
  kWhile,
  kWith,
  kXor,
};

struct Token {
  Tok Kind = Tok::Eof;
  SourcePos Pos;
  String Text;   // identifier as written, or the decoded string literal
  String Upper;  // identifier upper-cased
  int64_t Int = 0;
  double Float = 0;
};

// Splits the whole text into tokens ending with Eof, or with an Error token at the first lexical
// error (unterminated string or comment, bad character code, illegal character), so that a parser
// that stops early (text after the final "end.") never sees it.
std::vector<Token> Tokenize(StringView text);

// Text of a token kind for messages ("':='", "'end'", "identifier").
String TokName(Tok t);

}  // namespace pascal
