/*
 * Keeps the names a script can use, with their types, classes and signatures, and parses the
 * Pascal declaration texts by which a host registers them. Built-in types and the two base classes
 * are made on first use and shared by all scopes. A look-up goes from a scope out through its
 * parents, and a type name that no scope knows ends at the built-in types. DeclParser turns a
 * declaration into a Signature, asking the same look-up for type names, so a type must be known
 * when the text that names it is parsed. Functions may put this parsing off until they are first
 * found.
 */
#include "pascal/PascalScope.h"

#include <algorithm>

#include "pascal/PascalLexer.h"
#include "pascal/PascalRuntime.h"

namespace pascal {

namespace {

TypePtr MakeType(TypeKind k, String name) {
  auto t = std::make_shared<Type>();
  t->Kind = k;
  t->Name = std::move(name);
  return t;
}

// Built once, keyed by upper-cased name, which makes type names case-insensitive. Each name has a
// Type object of its own, so code that compares types can't rely on the pointer: Integer and Int64
// differ in it.
const std::unordered_map<String, TypePtr>& Builtins() {
  static const std::unordered_map<String, TypePtr> map = [] {
    std::unordered_map<String, TypePtr> m;
    auto add = [&m](TypeKind k, std::initializer_list<const char16_t*> names) {
      for (const char16_t* n : names) m[UpperName(n)] = MakeType(k, n);
    };
    add(TypeKind::Integer, {u"Integer", u"Int64", u"UInt64", u"NativeInt", u"NativeUInt", u"THandle"});
    // the sized types: their bounds and the bits a value keeps
    const struct {
      const char16_t* Name;
      uint8_t Bits;
      bool Signed;
    } sized[] = {{u"Byte", 8, false},      {u"ShortInt", 8, true},  {u"Word", 16, false},
                 {u"SmallInt", 16, true},  {u"Cardinal", 32, false}, {u"LongWord", 32, false},
                 {u"DWord", 32, false},    {u"LongInt", 32, true}};
    for (const auto& z : sized) {
      auto t = std::make_shared<Type>();
      t->Kind = TypeKind::Integer;
      t->Name = z.Name;
      t->Bits = z.Bits;
      t->Signed = z.Signed;
      // ShortInt has 8 bits, so 1 shl 7 = 128 gives -128..127, and Byte gives 256 - 1 = 255. The
      // shift is done in 64 bits because the 32-bit types would overflow an int.
      t->Low = z.Signed ? -(int64_t(1) << (z.Bits - 1)) : 0;
      t->High = z.Signed ? (int64_t(1) << (z.Bits - 1)) - 1 : (int64_t(1) << z.Bits) - 1;
      m[UpperName(z.Name)] = std::move(t);
    }
    add(TypeKind::Boolean, {u"Boolean", u"ByteBool", u"WordBool", u"LongBool"});
    add(TypeKind::String, {u"String", u"AnsiString", u"WideString", u"UnicodeString", u"ShortString"});
    add(TypeKind::Char, {u"Char", u"WideChar", u"AnsiChar"});
    add(TypeKind::Float, {u"Double", u"Extended", u"Real", u"Single", u"Currency", u"TDateTime", u"TDate",
                          u"TTime", u"Comp"});
    add(TypeKind::Variant, {u"Variant", u"OleVariant", u"Pointer"});
    return m;
  }();
  return map;
}

// The type owns its class through the shared pointer. The class must not own such a type back,
// which is what AddMember takes care of for its members.
TypePtr ClassType(const std::shared_ptr<const ClassInfo>& cls) {
  auto t = std::make_shared<Type>();
  t->Kind = TypeKind::Class;
  t->Name = cls->Name;
  t->Class = cls;
  return t;
}

struct BuiltinClasses {
  std::shared_ptr<ClassInfo> TObject, Exception;
  TypePtr TObjectT, ExceptionT;
};

// Made at the first call. Declarations parsed in here must not name TObject or Exception:
// BuiltinType would call Classes again while its static is still being initialized, which is
// undefined. The type string is found in Builtins before that point.
const BuiltinClasses& Classes() {
  static const BuiltinClasses bc = [] {
    BuiltinClasses b;
    b.TObject = std::make_shared<ClassInfo>();
    b.TObject->Name = u"TObject";
    // Free and Destroy share this. The object record stays and is only marked, so that other
    // references to it can still see Freed; the native part is released at once. A second call
    // finds nothing more to release.
    auto release = [](Call& c) -> Value {
      if (ObjRef* o = c.Self.Obj()) {
        o->Freed = true;
        o->Native.reset();
      }
      return Value();
    };
    b.TObject->AddConstructor(u"constructor Create", [](Call& c) { return c.Self; });
    b.TObject->AddMethod(u"procedure Free", release);
    b.TObject->AddMethod(u"procedure Destroy", release);
    b.TObject->AddMethod(u"function ClassName: string", [](Call& c) -> Value {
      ObjRef* o = c.Self.Obj();
      return o ? Value(o->Class->Name) : Value(String());
    });
    b.TObjectT = ClassType(b.TObject);

    b.Exception = std::make_shared<ClassInfo>();
    b.Exception->Name = u"Exception";
    b.Exception->Parent = b.TObject;
    // Descendants find this factory through NewNative, so their Native is an ExceptionData too.
    // The unchecked casts in Create and Message, and in ExceptionText, depend on it.
    b.Exception->Create = [](const ClassInfo&) { return std::make_shared<ExceptionData>(); };
    b.ExceptionT = ClassType(b.Exception);
    b.Exception->AddConstructor(u"constructor Create(Msg: string)", [](Call& c) -> Value {
      if (ObjRef* o = c.Self.Obj())
        if (o->Native) static_cast<ExceptionData*>(o->Native.get())->Message = c[0].AsString();
      return c.Self;
    });
    // The native part is tested on each access because Free removes it; Message then reads as an
    // empty text and a write to it has no effect.
    b.Exception->AddProperty(
        u"property Message: string",
        [](Call& c) -> Value {
          ObjRef* o = c.Self.Obj();
          return o && o->Native ? Value(static_cast<ExceptionData*>(o->Native.get())->Message) : Value(String());
        },
        [](Call& c) -> Value {
          ObjRef* o = c.Self.Obj();
          if (o && o->Native) static_cast<ExceptionData*>(o->Native.get())->Message = c[0].AsString();
          return Value();
        });
    return b;
  }();
  return bc;
}

// A small cursor over the tokens of a declaration text.
class DeclParser {
 public:
  // A lexing error is expected as the last token, so testing that one is enough. The initializer
  // list follows the order of the members, toks_ before scope_.
  DeclParser(StringView text, const Scope* scope) : toks_(Tokenize(text)), scope_(scope) {
    if (toks_.back().Kind == Tok::Error) throw ECompileError(toks_.back().Text, toks_.back().Pos);
  }

  const Token& Cur() const { return toks_[i_]; }
  // Is only looks at the current token, Accept also steps over it when it matches, and Expect
  // turns a mismatch into an error at that token.
  bool Is(Tok t) const { return Cur().Kind == t; }
  bool Accept(Tok t) {
    if (!Is(t)) return false;
    ++i_;
    return true;
  }
  [[noreturn]] void Fail(const String& what) const {
    throw ECompileError(what + u" in declaration", Cur().Pos);
  }
  void Expect(Tok t) {
    if (!Accept(t)) Fail(TokName(t) + u" expected but " + TokName(Cur().Kind) + u" found");
  }
  String Ident() {
    if (!Is(Tok::Ident)) Fail(u"Identifier expected but " + TokName(Cur().Kind) + u" found");
    return toks_[i_++].Text;
  }

  // Reads a type recursively: array of set of Byte makes an array type whose Elem is a set type
  // whose Elem is Byte. Names are put together on the way back, when the element's name is known.
  TypePtr TypeRef() {
    if (Accept(Tok::kArray)) {
      Expect(Tok::kOf);
      auto t = std::make_shared<Type>();
      t->Kind = TypeKind::Array;
      if (Accept(Tok::kConst)) {
        // The items of an array of const may be of different types, so the element type is
        // Variant.
        t->Elem = VariantType();
        t->Name = u"array of const";
        return t;
      }
      t->Elem = TypeRef();
      t->Name = u"array of " + t->Elem->Name;
      return t;
    }
    if (Accept(Tok::kSet)) {
      Expect(Tok::kOf);
      auto t = std::make_shared<Type>();
      t->Kind = TypeKind::Set;
      t->Elem = TypeRef();
      t->Name = u"set of " + t->Elem->Name;
      return t;
    }
    String name = Ident();
    TypePtr t = scope_ ? scope_->FindType(name) : BuiltinType(name);
    // Ident has already stepped past the name, so the error takes the position of the token before
    // the current one.
    if (!t) throw ECompileError(u"Unknown type '" + name + u"' in declaration", toks_[i_ - 1].Pos);
    return t;
  }

  // Reads a constant, or a set in brackets, whose elements are read by a recursive call. [1, 3]
  // sets bits 1 and 3, and [] gives the empty set. Elements must have ordinals 0..255 to fit the
  // bit set.
  Value DefaultValue() {
    if (Accept(Tok::LBrack)) {
      std::bitset<256> bits;
      if (!Accept(Tok::RBrack)) {
        do {
          Value e = DefaultValue();
          int64_t o = e.AsOrdinal();
          if (o < 0 || o > 255) Fail(u"Set element out of range");
          bits.set(size_t(o));
        } while (Accept(Tok::Comma));
        Expect(Tok::RBrack);
      }
      return Value::NewSet(bits);
    }
    bool neg = false;
    if (Accept(Tok::Minus)) neg = true;
    else Accept(Tok::Plus);
    const Token& t = Cur();
    Value v;
    switch (t.Kind) {
      case Tok::Int: v = Value(neg ? -t.Int : t.Int); break;
      case Tok::Float: v = Value(neg ? -t.Float : t.Float); break;
      case Tok::Str:
        if (neg) Fail(u"Number expected");
        v = t.Text.size() == 1 ? Value(t.Text) : Value(t.Text);
        break;
      case Tok::kNil: v = Value::Nil(); break;
      case Tok::Ident: {
        if (t.Upper == u"TRUE") v = Value(true);
        else if (t.Upper == u"FALSE") v = Value(false);
        else {
          // A name other than True and False must be a constant the scope already knows; without a
          // scope it is refused.
          ItemPtr item = scope_ ? scope_->Find(t.Text) : nullptr;
          if (!item || item->Kind != ItemKind::Constant) Fail(u"Constant expected");
          v = neg ? DynNeg(item->Val) : item->Val;
        }
        break;
      }
      default: Fail(u"Constant expected");
    }
    // The token is passed only after the switch, so that a Fail inside it reports the position of
    // the constant itself.
    ++i_;
    return v;
  }

  // Parameter groups up to the closing bracket.
  void Params(Signature& sig, Tok close) {
    // Reached with the opening bracket consumed; an immediate closing one means no parameters.
    if (Accept(close)) return;
    for (;;) {
      // out is not a keyword of the lexer, so it counts as a mode only when another identifier
      // follows. In (out x: Integer) it is the mode, in (out: Integer) it is the parameter's name.
      // Looking one token ahead stays in range because the current token is an identifier and the
      // end token comes after it.
      ParamMode mode = ParamMode::Value;
      if (Accept(Tok::kVar)) mode = ParamMode::Var;
      else if (Accept(Tok::kConst)) mode = ParamMode::Const;
      else if (Is(Tok::Ident) && Cur().Upper == u"OUT" && toks_[i_ + 1].Kind == Tok::Ident) {
        ++i_;
        mode = ParamMode::Out;
      }
      std::vector<String> names{Ident()};
      while (Accept(Tok::Comma)) names.push_back(Ident());
      // A group without a type takes Variant.
      TypePtr type = VariantType();
      if (Accept(Tok::Colon)) type = TypeRef();
      bool hasDef = false;
      Value def;
      if (Accept(Tok::Eq)) {
        hasDef = true;
        // DefaultValue here is the parser's own method, not the free function of that name.
        // Converting now means a default that doesn't suit the type fails at the declaration and
        // not at a call.
        def = ConvertTo(DefaultValue(), *type);
      }
      // Type, mode and default hold for the whole group: a, b: Integer = 1 makes two parameters
      // that both default to 1.
      for (auto& n : names) {
        Param p;
        p.Name = n;
        p.Type = type;
        p.Mode = mode;
        p.HasDefault = hasDef;
        p.Default = def;
        sig.Params.push_back(std::move(p));
      }
      // A semicolon demands another group, so (a: Integer;) fails when the next identifier is
      // read.
      if (Accept(Tok::Semi)) continue;
      Expect(close);
      return;
    }
  }

  std::vector<Token> toks_;
  size_t i_ = 0;
  const Scope* scope_;
};

}  // namespace

namespace {
// The values the storage of an integer type holds.
void StorageRange(const Type& t, int64_t& lo, int64_t& hi) {
  // Zero Bits stands for the full 64-bit range. The shifts below need Bits under 64; the types
  // made here use 32 at most.
  if (!t.Bits) {
    lo = INT64_MIN;
    hi = INT64_MAX;
  } else if (t.Signed) {
    lo = -(int64_t(1) << (t.Bits - 1));
    hi = (int64_t(1) << (t.Bits - 1)) - 1;
  } else {
    lo = 0;
    hi = (int64_t(1) << t.Bits) - 1;
  }
}
}  // namespace

// True when every value of s can be stored in t without wrapping. Byte fits Word, as 0..255 lies
// within 0..65535; ShortInt doesn't, because of -128. An unsized s fits no sized t.
bool IntFits(const Type& t, const Type& s) {
  if (!t.Bits) return true;
  int64_t tl, th, sl, sh;
  StorageRange(t, tl, th);
  StorageRange(s, sl, sh);
  return sl >= tl && sh <= th;
}

// Takes the first storage that holds Low..High, tried from narrow to wide and unsigned before
// signed. So 0..100 gets 8 bits unsigned, and -1..200 passes over both 8-bit kinds and unsigned 16
// to get 16 bits signed.
void SetSubrangeStorage(Type& t) {
  const int64_t lo = t.Low, hi = t.High;
  const struct {
    uint8_t Bits;
    bool Signed;
  } kinds[] = {{8, false}, {8, true}, {16, false}, {16, true}, {32, false}, {32, true}};
  // This stands when nothing in the table is wide enough, and leaves the subrange in 64-bit
  // storage.
  t.Bits = 0;
  t.Signed = true;
  for (const auto& k : kinds) {
    Type probe;
    probe.Bits = k.Bits;
    probe.Signed = k.Signed;
    int64_t pl, ph;
    StorageRange(probe, pl, ph);
    if (lo >= pl && hi <= ph) {
      t.Bits = k.Bits;
      t.Signed = k.Signed;
      return;
    }
  }
}

// The map is asked before Classes is touched, which the building of the base classes depends on.
// An unknown name gives nullptr and the caller raises the error.
TypePtr BuiltinType(StringView name) {
  String u = UpperName(name);
  auto it = Builtins().find(u);
  if (it != Builtins().end()) return it->second;
  if (u == u"TOBJECT") return Classes().TObjectT;
  if (u == u"EXCEPTION") return Classes().ExceptionT;
  return nullptr;
}
TypePtr VariantType() { return BuiltinType(u"Variant"); }
TypePtr IntegerType() { return BuiltinType(u"Integer"); }
TypePtr FloatType() { return BuiltinType(u"Extended"); }
TypePtr StringType() { return BuiltinType(u"String"); }
TypePtr CharType() { return BuiltinType(u"Char"); }
TypePtr BooleanType() { return BuiltinType(u"Boolean"); }
// Kept out of Builtins, so a type name in a declaration can't lead to it.
TypePtr NilType() {
  static const TypePtr t = MakeType(TypeKind::Nil, u"nil");
  return t;
}

String TypeName(const TypePtr& t) { return t ? t->Name : String(u"untyped"); }

std::shared_ptr<const ClassInfo> TObjectClass() { return Classes().TObject; }
std::shared_ptr<const ClassInfo> ExceptionClass() { return Classes().Exception; }

// Counts back from the end while parameters have defaults. (a; b = 1; c = 2) needs 1 argument, but
// (a; b = 1; c) needs 3, since the default of b can't be used without leaving out c.
size_t Signature::MinArgs() const {
  size_t n = Params.size();
  while (n > 0 && Params[n - 1].HasDefault) --n;
  return n;
}

// Gives a reference into the caller's arguments, so assigning to it changes the argument slot
// itself.
Value& Call::operator[](size_t i) const {
  if (i >= ArgCount) throw ERuntimeError(u"Argument index out of range in call of " + String(Name));
  return Args[i];
}

// The last entry of Handling belongs to the innermost except block being run; outside of any the
// text is empty.
String Call::ExceptionMessage() const {
  if (!Run || Run->Handling.empty()) return String();
  return ExceptionText(Run->Handling.back());
}

// ---- ClassInfo ----

void ClassInfo::AddConstructor(StringView decl, HostFunction fn) {
  AddMember(MemberKind::Constructor, decl, std::move(fn), nullptr, false);
}
void ClassInfo::AddMethod(StringView decl, HostFunction fn) {
  AddMember(MemberKind::Method, decl, std::move(fn), nullptr, false);
}
void ClassInfo::AddProperty(StringView decl, HostFunction getter, HostFunction setter, bool isDefault) {
  AddMember(MemberKind::Property, decl, std::move(getter), std::move(setter), isDefault);
}

// Parses the declaration into a new member and stores it under its upper-cased name. Nothing is
// stored until parsing has succeeded, so a bad declaration leaves the class as it was.
void ClassInfo::AddMember(MemberKind kind, StringView decl, HostFunction fn, HostFunction setter, bool isDefault) {
  // A class without a scope parses against an empty one, through which the built-in types are
  // still found.
  Scope empty;
  const Scope* scope = scope_ ? scope_ : &empty;
  auto m = std::make_unique<Member>();
  m->Kind = kind;
  m->Decl = String(decl);
  m->Fn = std::move(fn);
  m->Setter = std::move(setter);
  m->Owner = this;
  if (kind == MemberKind::Property) {
    DeclParser p(decl, scope);
    if (!p.Accept(Tok::kProperty)) p.Fail(u"'property' expected");
    m->Sig.Name = p.Ident();
    // Index parameters in brackets become ordinary parameters of the signature, read by the same
    // code as those of a routine.
    if (p.Accept(Tok::LBrack)) p.Params(m->Sig, Tok::RBrack);
    p.Expect(Tok::Colon);
    m->Sig.Result = p.TypeRef();
    p.Accept(Tok::Semi);
    if (!p.Is(Tok::Eof)) p.Fail(u"Unexpected text");
  } else {
    bool isFunc = false, isCtor = false;
    m->Sig = ParseDeclaration(decl, *scope, &isFunc, &isCtor);
    // A constructor's signature carries no result type, whatever its text declares.
    if (kind == MemberKind::Constructor) m->Sig.Result = nullptr;
  }
  // A member's types that name this class or an ancestor do not own it (the class owns the member,
  // and its ancestors through Parent), so that no ownership cycle forms.
  auto weaken = [this](TypePtr& t) {
    if (!t || t->Kind != TypeKind::Class || !t->Class || !InheritsFrom(t->Class.get())) return;
    // The type may be shared with a scope or other members, so a copy is changed and not the
    // original, which must go on owning its class.
    auto copy = std::make_shared<Type>(*t);
    // Sharing ownership with an empty pointer gives a pointer that owns nothing. It stays good
    // because the class or its ancestor outlives the member that holds it.
    copy->Class = std::shared_ptr<const ClassInfo>(std::shared_ptr<const ClassInfo>(), t->Class.get());
    t = copy;
  };
  for (auto& p : m->Sig.Params) weaken(p.Type);
  weaken(m->Sig.Result);
  String key = UpperName(m->Sig.Name);
  // Must run before the member is moved into the map. Storing a member of the same name destroys
  // the old one, so default_ has to move to the new member or be cleared, or it would point at
  // freed memory.
  if (isDefault) default_ = m.get();
  else if (default_ && UpperName(default_->Sig.Name) == key) default_ = nullptr;
  members_[key] = std::move(m);
}

// The nearest class wins, so a descendant's member hides one of the same name in an ancestor. The
// pointer belongs to the class and ends when that member is replaced.
const Member* ClassInfo::FindMember(StringView name) const {
  String key = UpperName(name);
  for (const ClassInfo* c = this; c; c = c->Parent.get()) {
    auto it = c->members_.find(key);
    if (it != c->members_.end()) return it->second.get();
  }
  return nullptr;
}

// Lists this class's own members, without those of its ancestors, in order of their upper-cased
// names. The keys are unique, so the sort doesn't get to comparing the pointers.
std::vector<const Member*> ClassInfo::Members() const {
  std::vector<std::pair<String, const Member*>> byName;
  for (const auto& [key, m] : members_) byName.emplace_back(key, m.get());
  std::sort(byName.begin(), byName.end());
  std::vector<const Member*> r;
  for (const auto& [key, m] : byName) r.push_back(m);
  return r;
}

const Member* ClassInfo::DefaultProperty() const {
  for (const ClassInfo* c = this; c; c = c->Parent.get())
    if (c->default_) return c->default_;
  return nullptr;
}

// A class counts as inheriting from itself, and nullptr gives false.
bool ClassInfo::InheritsFrom(const ClassInfo* other) const {
  for (const ClassInfo* c = this; c; c = c->Parent.get())
    if (c == other) return true;
  return false;
}

// The nearest factory up the chain is used, but it is passed the class being instantiated, so an
// ancestor's factory can tell which descendant it serves. Without a factory the object has no
// native part.
std::shared_ptr<void> ClassInfo::NewNative() const {
  for (const ClassInfo* c = this; c; c = c->Parent.get())
    if (c->Create) return c->Create(*this);
  return nullptr;
}

// ---- Scope ----

Scope::Scope(std::shared_ptr<const Scope> parent) : parent_(std::move(parent)) {}
Scope::~Scope() = default;

namespace {
// Only ASCII letters, digits and the underscore pass, with no digit in front: _x1 is accepted, 1x
// and an empty name are not.
void CheckName(StringView name) {
  bool ok = !name.empty();
  for (size_t i = 0; ok && i < name.size(); ++i) {
    char16_t c = name[i];
    ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || (i > 0 && c >= u'0' && c <= u'9');
  }
  if (!ok) throw ECompileError(u"Invalid identifier '" + String(name) + u"'");
}

// The value part of a constant's declaration: ordinal values only (see ScopeItem::Decl).
String ConstantValueText(const Value& v, const Type& t) {
  switch (t.Kind) {
    case TypeKind::Integer:
      return u" = " + v.AsString();
    case TypeKind::Boolean:
      return v.AsBoolean() ? u" = True" : u" = False";
    default:
      return String();
  }
}
}  // namespace

// Without a type name the constant is a Variant. The value is converted before the item is stored,
// so an unsuitable one raises an error and registers nothing.
void Scope::AddConstant(StringView name, StringView typeName, Value value) {
  CheckName(name);
  auto item = std::make_shared<ScopeItem>();
  item->Kind = ItemKind::Constant;
  item->Name = String(name);
  item->Type = typeName.empty() ? VariantType() : FindType(typeName);
  if (!item->Type) throw ECompileError(u"Unknown type '" + String(typeName) + u"'");
  item->Val = ConvertTo(value, *item->Type);
  // An enum value is written as a cast of its ordinal: a constant of type TColor with ordinal 2
  // ends in TColor(2).
  if (item->Type->Kind == TypeKind::Enum)
    item->Decl =
        u"const " + item->Name + u" = " + item->Type->Name + u"(" + item->Val.AsString() + u")";
  else
    item->Decl = u"const " + item->Name + u": " + String(typeName.empty() ? u"Variant" : typeName) +
                 ConstantValueText(item->Val, *item->Type);
  // An entry of the same name is replaced. Holders of the old ItemPtr keep the old item.
  items_[UpperName(name)] = std::move(item);
}

void Scope::AddVariable(StringView name, StringView typeName, Value value) {
  CheckName(name);
  auto item = std::make_shared<ScopeItem>();
  item->Kind = ItemKind::Variable;
  item->Name = String(name);
  item->Type = typeName.empty() ? VariantType() : FindType(typeName);
  if (!item->Type) throw ECompileError(u"Unknown type '" + String(typeName) + u"'");
  // An empty value means none was given, so the variable starts with its type's default, such as 0
  // for an integer type.
  item->Val = value.IsEmpty() ? DefaultValue(item->Type) : ConvertTo(value, *item->Type);
  item->Decl = u"var " + item->Name + u": " + String(typeName.empty() ? u"Variant" : typeName);
  items_[UpperName(name)] = std::move(item);
}

void Scope::AddTypeItem(StringView name, TypePtr type) {
  // The text is made first, because the next line moves type away.
  String decl = u"type " + String(name) + u" = " + TypeName(type);
  AddTypeItem(name, std::move(type), std::move(decl));
}

void Scope::AddTypeItem(StringView name, TypePtr type, String decl) {
  CheckName(name);
  auto item = std::make_shared<ScopeItem>();
  item->Kind = ItemKind::Type;
  item->Name = String(name);
  item->Type = std::move(type);
  item->Decl = std::move(decl);
  items_[UpperName(name)] = std::move(item);
}

void Scope::AddType(StringView name, StringView typeName) {
  TypePtr t = FindType(typeName);
  if (!t) throw ECompileError(u"Unknown type '" + String(typeName) + u"'");
  // A copy, so that the new name doesn't rename the original. Kind, bounds and the class pointer
  // carry over, so an alias of a class passes the same inheritance tests.
  auto alias = std::make_shared<Type>(*t);
  alias->Name = String(name);
  AddTypeItem(name, alias, u"type " + String(name) + u" = " + String(typeName));
}

// Registers the type and then one constant per name, with ordinals counted from 0: three names
// give Low = 0, High = 2 and the values 0, 1 and 2. The constants share the scope with everything
// else, so one replaces an item that has its name.
TypePtr Scope::AddEnum(StringView name, const std::vector<String>& valueNames) {
  auto t = std::make_shared<Type>();
  t->Kind = TypeKind::Enum;
  t->Name = String(name);
  t->EnumNames = valueNames;
  t->Low = 0;
  t->High = int64_t(valueNames.size()) - 1;
  String decl = u"type " + String(name) + u" = (";
  for (size_t i = 0; i < valueNames.size(); ++i) decl += (i ? u", " : u"") + valueNames[i];
  AddTypeItem(name, t, decl + u")");
  for (size_t i = 0; i < valueNames.size(); ++i) {
    CheckName(valueNames[i]);
    auto item = std::make_shared<ScopeItem>();
    item->Kind = ItemKind::Constant;
    item->Name = valueNames[i];
    item->Type = t;
    item->Val = Value(int64_t(i));
    item->Decl = u"const " + valueNames[i] + u" = " + String(name) + u"(" +
                 Value(int64_t(i)).AsString() + u")";
    items_[UpperName(valueNames[i])] = std::move(item);
  }
  return t;
}

void Scope::AddSetType(StringView name, StringView elemTypeName) {
  TypePtr e = FindType(elemTypeName);
  // The elements are kept as bits numbered by ordinal, so a type without ordinals can't be an
  // element type.
  if (!e || !e->IsOrdinal()) throw ECompileError(u"Ordinal type expected for set '" + String(name) + u"'");
  auto t = std::make_shared<Type>();
  t->Kind = TypeKind::Set;
  t->Name = String(name);
  t->Elem = e;
  AddTypeItem(name, t, u"type " + String(name) + u" = set of " + String(elemTypeName));
}

std::shared_ptr<ClassInfo> Scope::AddClass(StringView name, StringView ancestorName, ClassInfo::Factory factory) {
  std::shared_ptr<const ClassInfo> parent = TObjectClass();
  if (!ancestorName.empty()) {
    TypePtr a = FindType(ancestorName);
    if (!a || a->Kind != TypeKind::Class) throw ECompileError(u"Unknown class '" + String(ancestorName) + u"'");
    parent = a->Class;
  }
  // Exception and its methods cast the native part to ExceptionData without a check, so a
  // descendant with a factory of another kind would break them.
  if (factory && parent->InheritsFrom(ExceptionClass().get()))
    throw ECompileError(u"Exception class '" + String(name) + u"' cannot have a native part of its own");
  auto cls = std::make_shared<ClassInfo>();
  cls->Name = String(name);
  cls->Parent = parent;
  cls->Create = std::move(factory);
  // A plain pointer that AddMember uses to resolve type names, so the scope must still exist
  // whenever members are added to the class.
  cls->scope_ = this;
  // Registered before the caller adds members, so that their declarations can name the class
  // itself.
  AddTypeItem(name, ClassType(cls),
              u"type " + String(name) + u" = class(" +
                  (ancestorName.empty() ? String(u"TObject") : String(ancestorName)) + u")");
  return cls;
}

// Parses at once, so the types it names must be registered already and errors appear here.
void Scope::AddFunction(StringView declaration, HostFunction fn) {
  bool isFunc = false;
  auto item = std::make_shared<ScopeItem>();
  item->Kind = ItemKind::Function;
  item->Sig = ParseDeclaration(declaration, *this, &isFunc);
  item->Name = item->Sig.Name;
  item->Decl = String(declaration);
  item->Fn = std::move(fn);
  items_[UpperName(item->Name)] = std::move(item);
}

namespace {

bool IdentStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}
bool IdentPart(char16_t c) { return IdentStart(c) || (c >= u'0' && c <= u'9'); }

// The routine's name of a declaration ("function Name(...", or the name alone), read without the
// parser; empty where it does not begin so (the parser then says why).
StringView DeclaredName(StringView decl) {
  size_t i = 0;
  auto ident = [&]() {
    while (i < decl.size() && (decl[i] == u' ' || decl[i] == u'\t')) ++i;
    const size_t from = i;
    if (i < decl.size() && IdentStart(decl[i]))
      while (i < decl.size() && IdentPart(decl[i])) ++i;
    return decl.substr(from, i - from);
  };
  // Clearing bit 0x20 turns an ASCII lower-case letter into its capital, so Function and FUNCTION
  // both match. The final length test rejects longer words that merely begin with the keyword,
  // such as FunctionX.
  auto is = [](StringView w, const char* keyword) {
    size_t k = 0;
    for (; keyword[k]; ++k)
      if (k >= w.size() || (w[k] & ~0x20) != keyword[k]) return false;
    return k == w.size();
  };
  const StringView first = ident();
  // After a keyword the next word is the name, else the first word is: both function Foo(x: Byte)
  // and Foo(x: Byte) give Foo.
  if (is(first, "FUNCTION") || is(first, "PROCEDURE") || is(first, "CONSTRUCTOR")) return ident();
  return first;
}

// A function item's signature, parsed once by the first look-up that finds it.
const ItemPtr& WithSignature(const ItemPtr& AItem) {
  // ParseIn is set only for items whose parsing was put off. call_once lets threads that look up
  // the same item wait for one parse; if the parse throws, the flag stays unset and the next
  // look-up tries again.
  if (AItem && AItem->ParseIn)
    std::call_once(AItem->Parsed, [&] {
      AItem->Sig = ParseDeclaration(AItem->Decl, *AItem->ParseIn);
    });
  return AItem;
}

}  // namespace

// Registers many functions cheaply by reading only the name. A faulty declaration therefore shows
// at the first look-up, and the types it names may be registered after it, as long as they are
// there by then.
void Scope::AddFunctionParsedAtFirstUse(StringView declaration, HostFunction fn) {
  const StringView name = DeclaredName(declaration);
  if (name.empty()) return AddFunction(declaration, std::move(fn));
  auto item = std::make_shared<ScopeItem>();
  item->Kind = ItemKind::Function;
  item->Name = String(name);
  item->Decl = String(declaration);
  item->Fn = std::move(fn);
  // Kept as a plain pointer, so the first look-up must come while this scope exists; once parsed,
  // the item no longer uses it.
  item->ParseIn = this;
  items_[UpperName(name)] = std::move(item);
}

bool Scope::Remove(StringView name) { return items_.erase(UpperName(name)) > 0; }
void Scope::Clear() { items_.clear(); }

ItemPtr Scope::FindLocal(StringView name) const {
  auto it = items_.find(UpperName(name));
  return it == items_.end() ? nullptr : WithSignature(it->second);
}

// Parses each signature still pending, so listing the scope can raise the error of a declaration
// nobody has used yet. Sorting by key makes the order independent of the map.
std::vector<ItemPtr> Scope::Items() const {
  std::vector<std::pair<String, ItemPtr>> byName(items_.begin(), items_.end());
  std::sort(byName.begin(), byName.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ItemPtr> r;
  for (auto& [key, item] : byName) r.push_back(WithSignature(item));
  return r;
}

// An inner scope's item hides one of the same name further out.
ItemPtr Scope::Find(StringView name) const {
  String key = UpperName(name);
  for (const Scope* s = this; s; s = s->parent_.get()) {
    auto it = s->items_.find(key);
    if (it != s->items_.end()) return WithSignature(it->second);
  }
  return nullptr;
}

TypePtr Scope::FindType(StringView name) const {
  ItemPtr item = Find(name);
  // An item that is not a type hides a type of the same name: with a variable called Integer in
  // scope, the type name Integer gives nullptr instead of the built-in type.
  if (item) return item->Kind == ItemKind::Type ? item->Type : nullptr;
  return BuiltinType(name);
}

// Accepts an optional keyword, a name, parameters and a result type, with an optional semicolon
// after them. Without a keyword the result type alone decides, so Foo: Integer counts as a
// function and Foo as a procedure.
Signature ParseDeclaration(StringView decl, const Scope& scope, bool* isFunction, bool* isConstructor) {
  DeclParser p(decl, &scope);
  bool func = false, ctor = false;
  if (p.Accept(Tok::kFunction)) func = true;
  else if (p.Accept(Tok::kConstructor)) ctor = true;
  else p.Accept(Tok::kProcedure);
  Signature sig;
  sig.Name = p.Ident();
  if (p.Accept(Tok::LParen)) p.Params(sig, Tok::RParen);
  if (p.Accept(Tok::Colon)) sig.Result = p.TypeRef();
  else if (func) p.Fail(u"Result type expected");
  p.Accept(Tok::Semi);
  // The text must end here, so a second declaration or a directive after the semicolon is an
  // error.
  if (!p.Is(Tok::Eof)) p.Fail(u"Unexpected " + TokName(p.Cur().Kind));
  if (isFunction) *isFunction = func || sig.Result != nullptr;
  if (isConstructor) *isConstructor = ctor;
  return sig;
}

}  // namespace pascal
