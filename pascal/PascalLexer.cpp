#include "pascal/PascalLexer.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace pascal {

namespace {

const std::unordered_map<String, Tok>& Keywords() {
  static const std::unordered_map<String, Tok> map = {
      {u"AND", Tok::kAnd},       {u"ARRAY", Tok::kArray},   {u"BEGIN", Tok::kBegin},
      {u"CASE", Tok::kCase},     {u"CONST", Tok::kConst},   {u"CONSTRUCTOR", Tok::kConstructor},
      {u"DIV", Tok::kDiv},       {u"DO", Tok::kDo},         {u"DOWNTO", Tok::kDownto},
      {u"ELSE", Tok::kElse},     {u"END", Tok::kEnd},       {u"EXCEPT", Tok::kExcept},
      {u"FINALLY", Tok::kFinally}, {u"FOR", Tok::kFor},     {u"FUNCTION", Tok::kFunction},
      {u"GOTO", Tok::kGoto},     {u"IF", Tok::kIf},         {u"IN", Tok::kIn},
      {u"IS", Tok::kIs},         {u"AS", Tok::kAs},         {u"LABEL", Tok::kLabel},
      {u"MOD", Tok::kMod},       {u"NIL", Tok::kNil},       {u"NOT", Tok::kNot},
      {u"OF", Tok::kOf},         {u"OR", Tok::kOr},         {u"PROCEDURE", Tok::kProcedure},
      {u"PROGRAM", Tok::kProgram}, {u"PROPERTY", Tok::kProperty}, {u"RAISE", Tok::kRaise},
      {u"RECORD", Tok::kRecord}, {u"REPEAT", Tok::kRepeat}, {u"SET", Tok::kSet},
      {u"SHL", Tok::kShl},       {u"SHR", Tok::kShr},       {u"THEN", Tok::kThen},
      {u"TO", Tok::kTo},         {u"TRY", Tok::kTry},       {u"TYPE", Tok::kType},
      {u"UNTIL", Tok::kUntil},   {u"USES", Tok::kUses},     {u"VAR", Tok::kVar},
      {u"WHILE", Tok::kWhile},   {u"WITH", Tok::kWith},     {u"XOR", Tok::kXor},
  };
  return map;
}

bool IsIdentStart(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
int HexVal(char16_t c) {
  if (IsDigit(c)) return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

class Lexer {
 public:
  explicit Lexer(StringView s) : s_(s) {}

  std::vector<Token> Run() {
    std::vector<Token> out;
    for (;;) {
      Token t;
      try {
        SkipBlanks();
        t.Pos = {line_, col_};
        if (i_ >= s_.size()) {
          if (!conds_.empty())
            Fail(u"Unterminated conditional directive: $" + conds_.back().Name + u" without $ENDIF",
                 conds_.back().Pos);
          t.Kind = Tok::Eof;
          out.push_back(std::move(t));
          return out;
        }
        Next(t);
      } catch (ECompileError& e) {
        Token err;
        err.Kind = Tok::Error;
        err.Pos = e.Pos;
        err.Text = e.Message;
        out.push_back(std::move(err));
        return out;
      }
      out.push_back(std::move(t));
    }
  }

 private:
  [[noreturn]] void Fail(const String& msg, SourcePos p) { throw ECompileError(msg, p); }

  char16_t Peek(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : 0; }
  void Adv() {
    char16_t c = s_[i_++];
    if (c == u'\r') {
      if (i_ < s_.size() && s_[i_] == u'\n') ++i_;
      ++line_;
      col_ = 1;
    } else if (c == u'\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
  }

  // Blanks, comments and conditional directives; text in a branch that is not taken is skipped
  // as far as its comments and strings, so that a directive in them is not taken for one.
  void SkipBlanks() {
    for (;;) {
      if (i_ >= s_.size()) return;
      char16_t c = s_[i_];
      if (c == u'/' && Peek(1) == u'/') {
        while (i_ < s_.size() && s_[i_] != u'\r' && s_[i_] != u'\n') Adv();
      } else if (c == u'{' || (c == u'(' && Peek(1) == u'*')) {
        const bool paren = c == u'(';
        SourcePos p{line_, col_};
        Adv();
        if (paren) Adv();
        String body;
        while (i_ < s_.size() && !(paren ? s_[i_] == u'*' && Peek(1) == u')' : s_[i_] == u'}')) {
          body.push_back(s_[i_]);
          Adv();
        }
        if (i_ >= s_.size()) Fail(u"Unterminated comment", p);
        Adv();
        if (paren) Adv();
        if (!body.empty() && body[0] == u'$') Directive(body, p);
      } else if (c <= u' ' || c == 0xFEFF) {
        Adv();
      } else if (!Active()) {
        if (c == u'\'') {
          Adv();
          while (i_ < s_.size() && s_[i_] != u'\'' && s_[i_] != u'\r' && s_[i_] != u'\n') Adv();
          if (i_ < s_.size() && s_[i_] == u'\'') Adv();
        } else {
          Adv();
        }
      } else {
        return;
      }
    }
  }

  // The conditional directives DEFINE, UNDEF, IFDEF, IFNDEF, ELSE and ENDIF; the forms that would
  // need more (IF, ELSEIF, IFOPT, include files) are refused; the switches and settings of a
  // compiler mean nothing here and are passed over, as Delphi passes over those it does not know.
  void Directive(const String& body, SourcePos p) {
    size_t k = 1;
    while (k < body.size() && (IsIdentStart(body[k]) || IsDigit(body[k]))) ++k;
    const String name = UpperName(body.substr(1, k - 1));
    size_t a = k;
    while (a < body.size() && body[a] <= u' ') ++a;
    size_t b = a;
    while (b < body.size() && (IsIdentStart(body[b]) || IsDigit(body[b]))) ++b;
    const String arg = UpperName(body.substr(a, b - a));
    auto needName = [&] {
      if (arg.empty()) Fail(u"Name expected after $" + name, p);
    };
    if (name == u"DEFINE" || name == u"UNDEF") {
      needName();
      if (Active()) {
        if (name == u"DEFINE") defines_.insert(arg);
        else defines_.erase(arg);
      }
    } else if (name == u"IFDEF" || name == u"IFNDEF") {
      needName();
      const bool holds = (defines_.count(arg) != 0) == (name == u"IFDEF");
      conds_.push_back({Active() && holds, holds, false, name, p});
    } else if (name == u"ELSE") {
      if (conds_.empty()) Fail(u"$ELSE without $IFDEF", p);
      Cond& c = conds_.back();
      if (c.ElseSeen) Fail(u"$ELSE after $ELSE", p);
      c.ElseSeen = true;
      c.Active = (conds_.size() < 2 || conds_[conds_.size() - 2].Active) && !c.Holds;
    } else if (name == u"ENDIF") {
      if (conds_.empty()) Fail(u"$ENDIF without $IFDEF", p);
      conds_.pop_back();
    } else if (name == u"IF" || name == u"ELSEIF" || name == u"IFEND" || name == u"IFOPT") {
      Fail(u"Directive $" + name + u" is not supported (only $IFDEF, $IFNDEF, $ELSE, $ENDIF)", p);
    } else if (name == u"INCLUDE" || (name == u"I" && (k >= body.size() || (body[k] != u'+' && body[k] != u'-')))) {
      Fail(u"Include files are not supported ($" + name + u")", p);
    }
  }

  bool Active() const { return conds_.empty() || conds_.back().Active; }

  void Next(Token& t) {
    char16_t c = s_[i_];
    if (IsIdentStart(c)) {
      size_t b = i_;
      while (i_ < s_.size() && (IsIdentStart(s_[i_]) || IsDigit(s_[i_]))) Adv();
      t.Text = String(s_.substr(b, i_ - b));
      t.Upper = UpperName(t.Text);
      auto it = Keywords().find(t.Upper);
      t.Kind = it == Keywords().end() ? Tok::Ident : it->second;
      return;
    }
    if (IsDigit(c)) return Number(t);
    if (c == u'$') return HexNumber(t);
    if (c == u'\'' || c == u'#') return StringLit(t);
    Adv();
    switch (c) {
      case u'+': t.Kind = Tok::Plus; return;
      case u'-': t.Kind = Tok::Minus; return;
      case u'*': t.Kind = Tok::Star; return;
      case u'/': t.Kind = Tok::Slash; return;
      case u'=': t.Kind = Tok::Eq; return;
      case u'<':
        if (Peek() == u'>') { Adv(); t.Kind = Tok::Ne; }
        else if (Peek() == u'=') { Adv(); t.Kind = Tok::Le; }
        else t.Kind = Tok::Lt;
        return;
      case u'>':
        if (Peek() == u'=') { Adv(); t.Kind = Tok::Ge; }
        else t.Kind = Tok::Gt;
        return;
      case u'(': t.Kind = Tok::LParen; return;
      case u')': t.Kind = Tok::RParen; return;
      case u'[': t.Kind = Tok::LBrack; return;
      case u']': t.Kind = Tok::RBrack; return;
      case u',': t.Kind = Tok::Comma; return;
      case u';': t.Kind = Tok::Semi; return;
      case u':':
        if (Peek() == u'=') { Adv(); t.Kind = Tok::Assign; }
        else t.Kind = Tok::Colon;
        return;
      case u'.':
        if (Peek() == u'.') { Adv(); t.Kind = Tok::DotDot; }
        else t.Kind = Tok::Dot;
        return;
      case u'^': t.Kind = Tok::Caret; return;
      case u'@': t.Kind = Tok::At; return;
      default: break;
    }
    String msg = u"Illegal character in input file: ";
    if (c >= 0x20 && c < 0x7F) msg += String(u"'") + c + u"'";
    else msg += u"#" + IntToText(c);
    Fail(msg, t.Pos);
  }

  void Number(Token& t) {
    size_t b = i_;
    while (IsDigit(Peek())) Adv();
    bool isFloat = false;
    if (Peek() == u'.' && IsDigit(Peek(1))) {
      isFloat = true;
      Adv();
      while (IsDigit(Peek())) Adv();
    }
    if ((Peek() == u'e' || Peek() == u'E') &&
        (IsDigit(Peek(1)) || ((Peek(1) == u'+' || Peek(1) == u'-') && IsDigit(Peek(2))))) {
      isFloat = true;
      Adv();
      if (Peek() == u'+' || Peek() == u'-') Adv();
      while (IsDigit(Peek())) Adv();
    }
    std::string a;
    for (size_t k = b; k < i_; ++k) a.push_back(char(s_[k]));
    if (!isFloat) {
      uint64_t v = 0;
      bool over = false;
      for (char ch : a) {
        unsigned d = unsigned(ch - '0');
        if (v > (UINT64_MAX - d) / 10) { over = true; break; }
        v = v * 10 + d;
      }
      if (!over && v <= uint64_t(INT64_MAX)) {
        t.Kind = Tok::Int;
        t.Int = int64_t(v);
        return;
      }
    }
    t.Kind = Tok::Float;
    t.Float = std::strtod(a.c_str(), nullptr);
  }

  void HexNumber(Token& t) {
    Adv();
    if (HexVal(Peek()) < 0) Fail(u"Hexadecimal digit expected", t.Pos);
    uint64_t v = 0;
    while (HexVal(Peek()) >= 0) {
      if (v >> 60) Fail(u"Integer constant too large", t.Pos);
      v = v * 16 + unsigned(HexVal(Peek()));
      Adv();
    }
    t.Kind = Tok::Int;
    t.Int = int64_t(v);
  }

  void StringLit(Token& t) {
    t.Kind = Tok::Str;
    String& out = t.Text;
    for (;;) {
      char16_t c = Peek();
      if (c == u'\'') {
        SourcePos p{line_, col_};
        Adv();
        for (;;) {
          if (i_ >= s_.size() || s_[i_] == u'\r' || s_[i_] == u'\n') Fail(u"Unterminated string", p);
          if (s_[i_] == u'\'') {
            if (Peek(1) == u'\'') {
              out.push_back(u'\'');
              Adv();
              Adv();
              continue;
            }
            Adv();
            break;
          }
          out.push_back(s_[i_]);
          Adv();
        }
      } else if (c == u'#') {
        SourcePos p{line_, col_};
        Adv();
        uint64_t v = 0;
        if (Peek() == u'$') {
          Adv();
          if (HexVal(Peek()) < 0) Fail(u"Hexadecimal digit expected", p);
          while (HexVal(Peek()) >= 0) {
            v = v * 16 + unsigned(HexVal(Peek()));
            if (v > 0x10FFFF) Fail(u"Character code out of range", p);
            Adv();
          }
        } else {
          if (!IsDigit(Peek())) Fail(u"Character code expected after '#'", p);
          while (IsDigit(Peek())) {
            v = v * 10 + unsigned(Peek() - u'0');
            if (v > 0x10FFFF) Fail(u"Character code out of range", p);
            Adv();
          }
        }
        if (v >= 0x10000) {
          v -= 0x10000;
          out.push_back(char16_t(0xD800 + (v >> 10)));
          out.push_back(char16_t(0xDC00 + (v & 0x3FF)));
        } else {
          out.push_back(char16_t(v));
        }
      } else {
        return;
      }
    }
  }

  struct Cond {
    bool Active;    // the text is read
    bool Holds;     // the condition held (its first branch is taken)
    bool ElseSeen;
    String Name;    // IFDEF or IFNDEF
    SourcePos Pos;
  };

  StringView s_;
  size_t i_ = 0;
  int line_ = 1, col_ = 1;
  std::vector<Cond> conds_;
  std::unordered_set<String> defines_;  // upper-cased
};

}  // namespace

std::vector<Token> Tokenize(StringView text) { return Lexer(text).Run(); }

String TokName(Tok t) {
  switch (t) {
    case Tok::Eof: return u"end of file";
    case Tok::Error: return u"invalid text";
    case Tok::Ident: return u"identifier";
    case Tok::Int: return u"integer constant";
    case Tok::Float: return u"real constant";
    case Tok::Str: return u"string constant";
    case Tok::Plus: return u"'+'";
    case Tok::Minus: return u"'-'";
    case Tok::Star: return u"'*'";
    case Tok::Slash: return u"'/'";
    case Tok::Eq: return u"'='";
    case Tok::Ne: return u"'<>'";
    case Tok::Lt: return u"'<'";
    case Tok::Le: return u"'<='";
    case Tok::Gt: return u"'>'";
    case Tok::Ge: return u"'>='";
    case Tok::LParen: return u"'('";
    case Tok::RParen: return u"')'";
    case Tok::LBrack: return u"'['";
    case Tok::RBrack: return u"']'";
    case Tok::Comma: return u"','";
    case Tok::Semi: return u"';'";
    case Tok::Colon: return u"':'";
    case Tok::Assign: return u"':='";
    case Tok::Dot: return u"'.'";
    case Tok::DotDot: return u"'..'";
    case Tok::Caret: return u"'^'";
    case Tok::At: return u"'@'";
    default: break;
  }
  for (const auto& [name, tok] : Keywords()) {
    if (tok == t) {
      String lower = name;
      for (auto& c : lower)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
      return u"'" + lower + u"'";
    }
  }
  return u"token";
}

}  // namespace pascal
