#pragma once
// What a host registers for scripts: types, constants, variables, functions and classes, each from
// its declaration text ("function FileExists(FileName: string): boolean"), held in a Scope. An
// engine's own scope chains to a parent scope (the standard library shared by many engines), and an
// item of the engine's scope shadows one of the same name in the parent.

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "pascal/PascalValue.h"

namespace pascal {

class Engine;
class RunState;
class Scope;

enum class TypeKind : uint8_t {
  Variant,
  Integer,
  Float,
  String,
  Char,
  Boolean,
  Enum,
  Set,
  Class,
  Array,
  Record,
  Nil,
};

struct Type;
using TypePtr = std::shared_ptr<const Type>;

struct Type {
  TypeKind Kind = TypeKind::Variant;
  String Name;
  std::vector<String> EnumNames;  // Enum: the names of its values 0..n-1
  TypePtr Elem;                   // Set: the element type; Array: the item type
  int64_t Low = 0, High = -1;     // Array (static): bounds; Enum: 0..n-1; Integer: a sized
                                  // type's or a subrange's bounds (none for Integer, Int64)
  // Integer: the bits a value of the type keeps (8, 16 or 32; 0: all 64) and whether they are
  // read with a sign. A value stored into such a variable wraps as Delphi's do without range
  // checks (Byte 256 is 0, Word -1 is 65535).
  uint8_t Bits = 0;
  bool Signed = true;
  bool Dynamic = true;            // Array: dynamic (reference) or static (value)
  std::shared_ptr<const std::vector<String>> FieldNames;  // Record (upper-cased)
  std::vector<TypePtr> FieldTypes;                        // Record
  std::shared_ptr<const ClassInfo> Class;                 // Class
  bool IsOrdinal() const {
    return Kind == TypeKind::Integer || Kind == TypeKind::Char || Kind == TypeKind::Boolean ||
           Kind == TypeKind::Enum;
  }
};

// A value in the storage of a sized integer type (bits 1..63; wraps).
inline int64_t WrapInt(int64_t v, uint8_t bits, bool isSigned) {
  const int shift = 64 - bits;
  return isSigned ? int64_t(uint64_t(v) << shift) >> shift : int64_t((uint64_t(v) << shift) >> shift);
}
// Whether every value an integer type s holds is a value of the integer type t.
bool IntFits(const Type& t, const Type& s);
// The storage of a subrange lo..hi of an integer type, as Delphi chooses it: the smallest of
// Byte, ShortInt, Word, SmallInt, Cardinal, LongInt that holds it (none beyond them).
void SetSubrangeStorage(Type& t);

// The types every engine knows: Integer, Cardinal, Int64, Byte, Word, DWord, LongInt, Boolean,
// String, Char, Double, Extended, TDateTime, Variant, Pointer and their relatives; nullptr for others.
TypePtr BuiltinType(StringView name);
TypePtr VariantType();
TypePtr IntegerType();
TypePtr FloatType();
TypePtr StringType();
TypePtr CharType();
TypePtr BooleanType();
TypePtr NilType();
// Name of a type for messages.
String TypeName(const TypePtr& t);

enum class ParamMode : uint8_t { Value, Const, Var, Out };

struct Param {
  String Name;
  TypePtr Type;
  ParamMode Mode = ParamMode::Value;
  bool HasDefault = false;
  Value Default;
  bool ByRef() const { return Mode == ParamMode::Var || Mode == ParamMode::Out; }
};

struct Signature {
  String Name;  // as declared
  std::vector<Param> Params;
  TypePtr Result;  // nullptr: a procedure
  size_t MinArgs() const;
};

// One call from a script into the host. Args hold every declared parameter (omitted ones carry their
// defaults); storing a value into the Args entry of a var parameter writes it back to the caller's
// variable after the callback returns. Throwing EScriptAbort ends the run; any other exception is a
// run-time error of the script at the call.
class Call {
 public:
  StringView Name;                   // upper-cased name of the function, method or property
  Value Self;                        // the instance (methods, properties, constructors), else empty
  const ClassInfo* Class = nullptr;  // the class of the member; for constructors the class created
  Value* Args = nullptr;             // Count() values, index 0 first
  size_t ArgCount = 0;
  Engine* engine = nullptr;          // the engine that runs the script (nullptr while folding)
  RunState* Run = nullptr;

  size_t Count() const { return ArgCount; }
  Value& operator[](size_t i) const;  // raises ERuntimeError for an index out of range
  // Message of the exception being handled by the innermost except block ("" outside one).
  String ExceptionMessage() const;
};

using HostFunction = std::function<Value(Call&)>;

enum class MemberKind : uint8_t { Method, Constructor, Property };

struct Member {
  MemberKind Kind = MemberKind::Method;
  Signature Sig;  // Property: Params are the indexes, Result the property's type
  String Decl;    // the declaration text as registered
  HostFunction Fn;  // method, constructor, property getter
  HostFunction Setter;  // property setter (the value is the last argument); empty: read-only
  const ClassInfo* Owner = nullptr;
};

// A class of the host. Objects are made by the nearest factory up the ancestor chain (so a
// constructor inherited from an ancestor creates the native part of the class asked for), then the
// constructor's callback runs with Self set to the new object and answers nothing or Self.
class ClassInfo {
 public:
  using Factory = std::function<std::shared_ptr<void>(const ClassInfo& cls)>;

  String Name;
  std::shared_ptr<const ClassInfo> Parent;
  Factory Create;

  // Declarations: "constructor Create(AOwner: TComponent)", "function FindNext : boolean",
  // "property Strings[Index: Integer]: string". The default property serves obj[i].
  void AddConstructor(StringView decl, HostFunction fn);
  void AddMethod(StringView decl, HostFunction fn);
  void AddProperty(StringView decl, HostFunction getter, HostFunction setter = nullptr,
                   bool isDefault = false);

  const Member* FindMember(StringView name) const;  // this class, then ancestors
  // The members declared by this class itself (not its ancestors'), in name order.
  std::vector<const Member*> Members() const;
  const Member* DefaultProperty() const;
  bool InheritsFrom(const ClassInfo* other) const;
  std::shared_ptr<void> NewNative() const;

 private:
  friend class Scope;
  void AddMember(MemberKind kind, StringView decl, HostFunction fn, HostFunction setter, bool isDefault);
  const Scope* scope_ = nullptr;  // resolves the types of member declarations while registering
  std::unordered_map<String, std::unique_ptr<Member>> members_;
  const Member* default_ = nullptr;
};

enum class ItemKind : uint8_t { Constant, Variable, Type, Function };

struct ScopeItem {
  ItemKind Kind = ItemKind::Constant;
  String Name;
  // The declaration: a function's text as registered; for the other items the text that declares
  // them in the language ("const KEY_WOW64_32KEY: integer = 512", "var OutRes: string",
  // "type DWord = Variant", "type TMsgDlgType = (mtWarning, ...)", "type TStringList =
  // class(TStrings)"; an enumeration's value "const mtWarning = TMsgDlgType(0)"; a constant of
  // another than an ordinal type leaves its value out, since hosts give such constants per run).
  String Decl;
  TypePtr Type;      // constant's, variable's or the type itself
  Value Val;         // constant's value, variable's initial value
  // Function. Of a function added to be parsed at its first use, filled by the look-up that
  // finds it (Scope::Find, FindLocal, Items): every item a look-up gives has it.
  mutable Signature Sig;
  HostFunction Fn;   // Function
  // A function whose declaration is parsed at its first look-up: the scope that resolves its
  // types (null when parsed at once).
  const Scope* ParseIn = nullptr;
  mutable std::once_flag Parsed;
};
using ItemPtr = std::shared_ptr<const ScopeItem>;

class Scope {
 public:
  explicit Scope(std::shared_ptr<const Scope> parent = nullptr);
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope();

  const std::shared_ptr<const Scope>& Parent() const { return parent_; }

  // Each Add replaces an item of the same name in this scope. Declarations and type names that do
  // not parse or resolve raise ECompileError.
  void AddConstant(StringView name, StringView typeName, Value value);
  void AddVariable(StringView name, StringView typeName, Value value = Value());
  void AddType(StringView name, StringView typeName);  // an alias ("DWord" -> "Variant")
  TypePtr AddEnum(StringView name, const std::vector<String>& valueNames);  // values become constants
  void AddSetType(StringView name, StringView elemTypeName);
  std::shared_ptr<ClassInfo> AddClass(StringView name, StringView ancestorName,
                                      ClassInfo::Factory factory = nullptr);
  void AddFunction(StringView declaration, HostFunction fn);
  // The same, the declaration parsed when a look-up first finds it: for a library of hundreds of
  // functions of which a script calls a few. Its name is read from the declaration at once; the
  // rest of it must parse (a library's declarations are tested), else the look-up raises.
  void AddFunctionParsedAtFirstUse(StringView declaration, HostFunction fn);
  // Registers an already built type under a name (declared as "type Name = <its type's name>",
  // or with the declaration given).
  void AddTypeItem(StringView name, TypePtr type);
  void AddTypeItem(StringView name, TypePtr type, String decl);

  bool Remove(StringView name);  // this scope only
  void Clear();

  ItemPtr FindLocal(StringView name) const;
  // The items of this scope (not its parents'), in name order.
  std::vector<ItemPtr> Items() const;
  ItemPtr Find(StringView name) const;  // this scope, then the parents
  TypePtr FindType(StringView name) const;  // scope chain, then the built-in types

 private:
  std::shared_ptr<const Scope> parent_;
  std::unordered_map<String, ItemPtr> items_;
};

// Parses a routine declaration ("function F(A, B: integer; var C: string = 'x'): boolean",
// "procedure P", with or without the keyword) with types resolved in the scope; raises ECompileError.
Signature ParseDeclaration(StringView decl, const Scope& scope, bool* isFunction = nullptr,
                           bool* isConstructor = nullptr);

// The class every object class descends from (TObject: Create, Free, Destroy, ClassName) and the
// exception class (Exception: Create(Msg), Message); both are known to every engine.
std::shared_ptr<const ClassInfo> TObjectClass();
std::shared_ptr<const ClassInfo> ExceptionClass();
// Native part of Exception objects.
struct ExceptionData {
  String Message;
};

}  // namespace pascal
