#pragma once
// The value type of the script engine: a compact variant (16 bytes) holding empty, null, boolean,
// 64-bit integer, double, character, UTF-16 string, object reference, set, array or record, with
// the Pascal conversions between them. Heap parts (strings, sets, arrays, records, objects) are
// shared by reference count; strings, sets, records and arrays behave as values (copied on write,
// so that no value can contain itself), objects as references. The errors of the engine are
// declared here too.

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace pascal {

class ClassInfo;
struct ObjRef;
struct Place;

// Position in a script text, both counted from 1; {0, 0} when unknown.
struct SourcePos {
  int Line = 0;
  int Col = 0;
  bool Known() const { return Line > 0; }
  String Text() const;  // "line:col", empty when unknown
};

// Every error of the engine: compile errors, run-time errors and the abort.
class EScriptError : public Exception {
 public:
  EScriptError(String message, SourcePos pos = {}, String errorClass = {});
  SourcePos Pos;
  // Name of the exception class a script's handler sees ("EConvertError", "EDivByZero",
  // "ERangeError", "EInvalidCast"); used when a class of that name descending from Exception is
  // registered, else the error is an Exception.
  String ErrorClass;
};
class ECompileError : public EScriptError {
 public:
  using EScriptError::EScriptError;
};
class ERuntimeError : public EScriptError {
 public:
  using EScriptError::EScriptError;
};
// Thrown by a host callback (or the statement hook) to end the run: try/except does not catch it,
// finally blocks still run, and Execute passes it on to its caller.
class EScriptAbort : public ERuntimeError {
 public:
  explicit EScriptAbort(String message = u"Script aborted") : ERuntimeError(std::move(message)) {}
};

enum class ValueKind : uint8_t {
  Empty,
  Null,
  Boolean,
  Integer,
  Float,
  Char,
  Ref,  // engine internal: a var parameter's slot pointing at the caller's variable
  Place,  // engine internal: a var parameter's slot bound to an item or field (Place)
  // kinds below hold a shared heap part (or none: empty string, nil, empty set, nil array)
  String,
  Object,
  Set,
  Array,
  Record,
};

// Shared heap part of a value. A negative count marks a part that is never freed. Charged is what
// the part counts in the memory of script values (ValueMemoryInUse).
struct HeapObj {
  int32_t Refs = 1;
  uint32_t Charged = 0;
  virtual ~HeapObj() = default;
};

struct StrObj : HeapObj {
  String S;
};

struct SetObj : HeapObj {
  std::bitset<256> Bits;
};

class Value;

struct ArrObj;
struct RecObj;

// An object of a host class. Free releases the native part; every later use is a run-time error.
struct ObjRef : HeapObj {
  std::shared_ptr<const ClassInfo> Class;
  std::shared_ptr<void> Native;
  bool Freed = false;
  // The object's weak handle (Value::WeakHandle), made when first asked for: it names the object
  // while the object lives and nothing afterwards.
  std::shared_ptr<ObjRef*> Handle;
  ~ObjRef() override {
    if (Handle) *Handle = nullptr;
  }
};

class Value {
 public:
  Value() noexcept : kind_(ValueKind::Empty), i_(0) {}
  Value(bool b) noexcept : kind_(ValueKind::Boolean), i_(0) { b_ = b; }
  Value(int v) noexcept : kind_(ValueKind::Integer), i_(v) {}
  Value(unsigned v) noexcept : kind_(ValueKind::Integer), i_(v) {}
  Value(long v) noexcept : kind_(ValueKind::Integer), i_(v) {}
  Value(unsigned long v) noexcept : kind_(ValueKind::Integer), i_(int64_t(v)) {}
  Value(long long v) noexcept : kind_(ValueKind::Integer), i_(v) {}
  Value(unsigned long long v) noexcept : kind_(ValueKind::Integer), i_(int64_t(v)) {}
  Value(double d) noexcept : kind_(ValueKind::Float), i_(0) { d_ = d; }
  Value(const String& s);
  Value(String&& s);
  Value(StringView s);
  Value(const char16_t* s) : Value(StringView(s)) {}
  Value(const char*) = delete;  // 8-bit text must be converted first (it would become a boolean)
  Value(const void*) = delete;
  Value(const Value& o) noexcept : kind_(o.kind_), i_(o.i_) { AddRef(); }
  Value(Value&& o) noexcept : kind_(o.kind_), i_(o.i_) {
    o.kind_ = ValueKind::Empty;
    o.i_ = 0;
  }
  ~Value() { Release(); }
  Value& operator=(const Value& o) noexcept {
    if (this != &o) {
      o.AddRef();
      Release();
      kind_ = o.kind_;
      i_ = o.i_;
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      Release();
      kind_ = o.kind_;
      i_ = o.i_;
      o.kind_ = ValueKind::Empty;
      o.i_ = 0;
    }
    return *this;
  }

  static Value Null() {
    Value v;
    v.kind_ = ValueKind::Null;
    return v;
  }
  static Value Char(char16_t c) {
    Value v;
    v.kind_ = ValueKind::Char;
    v.i_ = c;
    return v;
  }
  static Value Nil() {
    Value v;
    v.kind_ = ValueKind::Object;
    return v;
  }
  // A new object of a host class holding the native part (which may be empty).
  static Value NewObject(std::shared_ptr<const ClassInfo> cls, std::shared_ptr<void> native);
  static Value NewSet(const std::bitset<256>& bits);
  static Value EmptySet() {
    Value v;
    v.kind_ = ValueKind::Set;
    return v;
  }
  static Value NewArray(std::vector<Value> items, int64_t low = 0, bool isStatic = false);
  static Value NilArray() {
    Value v;
    v.kind_ = ValueKind::Array;
    return v;
  }
  static Value NewRecord(std::vector<Value> fields,
                         std::shared_ptr<const std::vector<String>> names);
  static Value MakeRef(Value* target) {
    Value v;
    v.kind_ = ValueKind::Ref;
    v.ref_ = target;
    return v;
  }

  // A var parameter's slot bound to an item of an array or a field of a record.
  static Value MakePlace(Place* place) {
    Value v;
    v.kind_ = ValueKind::Place;
    v.place_ = place;
    return v;
  }

  ValueKind Kind() const { return kind_; }
  bool IsEmpty() const { return kind_ == ValueKind::Empty; }
  bool IsNull() const { return kind_ == ValueKind::Null; }
  bool IsNumber() const { return kind_ == ValueKind::Integer || kind_ == ValueKind::Float; }
  bool IsText() const { return kind_ == ValueKind::String || kind_ == ValueKind::Char; }
  bool IsObject() const { return kind_ == ValueKind::Object; }
  bool IsNil() const { return kind_ == ValueKind::Object && h_ == nullptr; }

  // Conversions with Pascal's rules; a value that does not convert raises ERuntimeError.
  int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  String AsString() const;
  char16_t AsChar() const;
  // The ordinal value of an integer, character, boolean or enumeration value.
  int64_t AsOrdinal() const;

  // Raw access without conversion (the kind must match).
  int64_t RawInt() const { return i_; }
  double RawFloat() const { return d_; }
  bool RawBool() const { return b_; }
  char16_t RawChar() const { return char16_t(i_); }
  Value* RawRef() const { return ref_; }
  Place* RawPlace() const { return place_; }
  HeapObj* RawHeap() const { return h_; }
  void SetRawInt(int64_t v) { i_ = v; }
  // Takes a plain value (no string, array, object ...) bit for bit over a value that holds
  // nothing to free either: no counts to change.
  void AssignPlain(const Value& o) noexcept {
    kind_ = o.kind_;
    i_ = o.i_;
  }

  // The text of a string value without copying (empty for any other kind).
  const String& StrRef() const;
  // Mutable text of a string value, unshared first (the kind must be String).
  String& MutableStr();

  // Object access: nullptr for nil. ObjectOf checks that the value is a live object of the class
  // (or a descendant) and raises ERuntimeError otherwise (nil, freed, wrong class, not an object).
  ObjRef* Obj() const { return kind_ == ValueKind::Object ? static_cast<ObjRef*>(h_) : nullptr; }
  ObjRef* ObjectOf(const ClassInfo& cls) const;
  // A handle that names an object without keeping it (what a host keeps beside its own data, so
  // that no object keeps itself alive through it): empty for nil and other values. OfHandle
  // gives the object back while it lives, nil after it is gone.
  std::shared_ptr<ObjRef*> WeakHandle() const;
  static Value OfHandle(const std::shared_ptr<ObjRef*>& handle);
  template <class T>
  T* NativeOf(const ClassInfo& cls) const {
    return static_cast<T*>(ObjectOf(cls)->Native.get());
  }

  const std::bitset<256>& SetBits() const;  // empty for an empty set or another kind
  ArrObj* Arr() const;
  RecObj* Rec() const;
  // Unshares the heap part of an array or a record before it is written.
  void Unshare();
  // Counts the heap part again after its text grew or shrank in place (MutableStr).
  void Recount();
  // The bytes an object's native part holds, as its class's methods count them (the memory
  // budget sees them with the object's own); nothing for other values.
  size_t NativeCharge() const;
  void SetNativeCharge(size_t ABytes) const;

  // Name of the kind as Pascal calls it ("Integer", "String"...), for messages.
  const char16_t* KindName() const;

  void Reset() {
    Release();
    kind_ = ValueKind::Empty;
    i_ = 0;
  }

 private:
  // Counts a new heap part in the memory of script values.
  void Charge() noexcept;
  void AddRef() const noexcept {
    if (kind_ >= ValueKind::String && h_ && h_->Refs >= 0) ++h_->Refs;
  }
  void Release() noexcept {
    if (kind_ >= ValueKind::String && h_ && h_->Refs >= 0 && --h_->Refs == 0) Destroy(h_, kind_);
  }
  static void Destroy(HeapObj* h, ValueKind kind) noexcept;
  // Gives up this value's count; a part that reaches zero is appended to pending (not freed).
  void ReleaseInto(std::vector<std::pair<HeapObj*, ValueKind>>& pending) noexcept;

  ValueKind kind_;
  union {
    bool b_;
    int64_t i_;
    double d_;
    HeapObj* h_;
    Value* ref_;
    Place* place_;
  };
};

struct ArrObj : HeapObj {
  std::vector<Value> Items;
  int64_t Low = 0;
  bool Static = false;  // declared with bounds (SetLength refuses it)
};

struct RecObj : HeapObj {
  std::vector<Value> Fields;
  std::shared_ptr<const std::vector<String>> Names;  // field names (for the host's reading)
};

inline ArrObj* Value::Arr() const {
  return kind_ == ValueKind::Array ? static_cast<ArrObj*>(h_) : nullptr;
}
inline RecObj* Value::Rec() const {
  return kind_ == ValueKind::Record ? static_cast<RecObj*>(h_) : nullptr;
}

// The memory of script values: the heap parts of the values of this thread are counted as they
// are made, grow and are freed. A run with a budget (RunLimits::MaxMemoryBytes) may hold that many
// bytes more than when it began; a run that starts inside another one shares the outer budget
// (the smaller limit counts). CheckValueMemory raises EScriptAbort, which ends the run, when the
// bytes in use plus AExtra pass the budget of the run in progress; the engine tests it before every
// statement and before a value that would take much memory is made.
int64_t ValueMemoryInUse();
void CheckValueMemory(size_t AExtra = 0);

class MemoryBudgetScope {
 public:
  explicit MemoryBudgetScope(size_t ALimit);
  ~MemoryBudgetScope();
  MemoryBudgetScope(const MemoryBudgetScope&) = delete;
  MemoryBudgetScope& operator=(const MemoryBudgetScope&) = delete;
  bool Active() const { return Limit_ != 0; }

  int64_t Base_ = 0;
  size_t Limit_ = 0;  // 0: no budget

 private:
  const MemoryBudgetScope* Outer_;
};

// Texts of numbers the way Pascal's variants convert them.
String IntToText(int64_t v);
String FloatToText(double d);
// Parses a number the way the variant conversion does (blanks around, sign, $hex or 0x hex,
// decimal, float with '.'); false when the text is not a number.
bool TextToInteger(StringView s, int64_t& out);
bool TextToFloat(StringView s, double& out);

// Comparison and equality with the variant rules: numbers by value, texts by code units, mixed
// text and number by converting the text; -1, 0 or 1. Raises for values that do not compare.
int CompareValues(const Value& a, const Value& b);
bool ValuesEqual(const Value& a, const Value& b);

// ASCII upper case of an identifier.
String UpperName(StringView s);

}  // namespace pascal
