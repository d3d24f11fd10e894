/*
 * Implements the script engine's dynamic value: its memory, its conversions and its comparison. A
 * Value is a kind plus either a plain scalar or a pointer to a reference-counted heap part, for
 * strings, sets, arrays, records and objects. Each heap part records the bytes charged for it in a
 * per-thread total, which CheckValueMemory holds against the innermost MemoryBudgetScope. Strings,
 * arrays and records are copied on write through MutableStr and Unshare, while objects stay
 * shared. The As… conversions and CompareValues rest on the text parsers near the end and raise a
 * script error where a kind does not fit.
 */
#include "pascal/PascalValue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "pascal/PascalScope.h"

namespace pascal {

String SourcePos::Text() const {
  if (!Known()) return String();
  return IntToText(Line) + u":" + IntToText(Col);
}

EScriptError::EScriptError(String message, SourcePos pos, String errorClass)
    : Exception(std::move(message)), Pos(pos), ErrorClass(std::move(errorClass)) {}

namespace {

// Gives accessors that return a reference something that outlives the call when a value has no
// heap part.
const String& EmptyString() {
  static const String empty;
  return empty;
}

const std::bitset<256>& EmptyBits() {
  static const std::bitset<256> empty;
  return empty;
}

// The memory of script values on this thread, and the budget of the run in progress.
thread_local int64_t tlsValueMemory = 0;
// Both variables belong to one thread, so a value freed on a thread other than the one that
// charged it lowers the wrong total. CheckValueMemory therefore has to cope with a negative use.
thread_local const MemoryBudgetScope* tlsBudget = nullptr;

// Counts capacity, not size, since that is what is really allocated. Nested values count only as
// slots here, because their own heap parts carry their own charge. For objects only the reference
// itself counts; the native part is added through SetNativeCharge.
size_t HeapBytes(const HeapObj* h, ValueKind kind) {
  switch (kind) {
    case ValueKind::String:
      return sizeof(StrObj) + static_cast<const StrObj*>(h)->S.capacity() * sizeof(char16_t);
    case ValueKind::Array:
      return sizeof(ArrObj) + static_cast<const ArrObj*>(h)->Items.capacity() * sizeof(Value);
    case ValueKind::Record:
      return sizeof(RecObj) + static_cast<const RecObj*>(h)->Fields.capacity() * sizeof(Value);
    case ValueKind::Set:
      return sizeof(SetObj);
    default:
      return sizeof(ObjRef);
  }
}

// Adds only the difference to the last charge: a part charged at 100 bytes that now takes 160
// raises the total by 60. Destroy later subtracts Charged, so the total must not change without
// Charged changing too. The charge is capped at what 32 bits hold.
void Recharge(HeapObj* h, ValueKind kind) noexcept {
  const size_t bytes = HeapBytes(h, kind);
  const uint32_t now = bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
  tlsValueMemory += int64_t(now) - int64_t(h->Charged);
  h->Charged = now;
}

// The count of a new part already stands for the Value that takes it, so callers store it in h_
// without AddRef. OfHandle, which shares an existing part, does call AddRef.
template <class T>
T* NewHeap() {
  // Heap parts are owned through the intrusive count of Value; Value::Destroy frees them.
  return std::make_unique<T>().release();
}

// Text is quoted in the message, cut to 60 characters; other values are named by kind only,
// because AsString would itself end here for sets, arrays, records and objects.
[[noreturn]] void ConvertError(const Value& v, const char16_t* to) {
  String msg;
  if (v.IsText()) {
    String s = v.AsString();
    if (s.size() > 60) s = s.substr(0, 60) + u"...";
    msg = u"'" + s + u"' is not a valid " + to + u" value";
  } else {
    msg = String(u"Could not convert variant of type (") + v.KindName() + u") into type (" + to +
          u")";
  }
  throw ERuntimeError(std::move(msg), SourcePos{}, u"EConvertError");
}

int64_t RoundHalfEven(double d) {
  // The limit is 2^63 as a double. Casting anything outside the int64 range is undefined in C++,
  // so such values, infinities and NaN must be refused before the cast.
  if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d <= -9.2233720368547758e18)
    throw ERuntimeError(u"Floating point value out of the integer range");
  // In the default rounding mode a tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  return int64_t(std::nearbyint(d));
}

}  // namespace

// Folds only a to z; accented and other letters stay as they are, so names differing in the case
// of such letters remain different.
String UpperName(StringView s) {
  String r(s);
  for (auto& c : r)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return r;
}

int64_t ValueMemoryInUse() { return tlsValueMemory; }

// To be called before an allocation of AExtra bytes, so that the run stops before the memory is
// taken. Without a scope, or with a limit of 0, nothing is checked.
void CheckValueMemory(size_t AExtra) {
  const MemoryBudgetScope* b = tlsBudget;
  if (!b || !b->Limit_) return;
  const int64_t used = tlsValueMemory - b->Base_;
  // Use is negative when a run has freed more than it created since its base was taken; that
  // passes, and must be tested before the cast to unsigned.
  if (used < 0 || uint64_t(used) + AExtra <= b->Limit_) return;
  throw EScriptAbort(u"Out of memory: the values of the script would pass its budget of " +
                     IntToText(int64_t(b->Limit_ >> 20)) + u" MB");
}

MemoryBudgetScope::MemoryBudgetScope(size_t ALimit) : Outer_(tlsBudget) {
  if (Outer_ && Outer_->Limit_) {
    // A run inside another one spends the outer run's budget.
    Base_ = Outer_->Base_;
    // An inner limit can only tighten the outer one, and it counts from the outer base. With 100
    // MB outside, 30 MB inside and 20 MB already used, the inner run may add 10 MB.
    Limit_ = ALimit ? std::min(ALimit, Outer_->Limit_) : Outer_->Limit_;
  } else {
    Base_ = tlsValueMemory;
    Limit_ = ALimit;
  }
  tlsBudget = this;
}

// Scopes must end in the reverse order of their creation and on the same thread, or tlsBudget
// would point to a scope that is gone.
MemoryBudgetScope::~MemoryBudgetScope() { tlsBudget = Outer_; }

void Value::Charge() noexcept {
  if (kind_ >= ValueKind::String && h_) Recharge(h_, kind_);
}

// To be called after the contents of a string, array or record have grown or shrunk in place, as
// the charge is otherwise that of the last count. Parts with a negative reference count are left
// out of the accounting here.
void Value::Recount() {
  if (kind_ >= ValueKind::String && h_ && h_->Refs >= 0) Recharge(h_, kind_);
}

size_t Value::NativeCharge() const {
  if (kind_ != ValueKind::Object || !h_) return 0;
  return h_->Charged > sizeof(ObjRef) ? h_->Charged - sizeof(ObjRef) : 0;
}

// Sets the bytes held by the native object behind a script object, replacing the earlier figure
// instead of adding to it. It can be const because it changes the shared ObjRef, not the Value.
void Value::SetNativeCharge(size_t ABytes) const {
  if (kind_ != ValueKind::Object || !h_ || h_->Refs < 0) return;
  const size_t bytes = std::min<size_t>(sizeof(ObjRef) + ABytes, UINT32_MAX);
  tlsValueMemory += int64_t(bytes) - int64_t(h_->Charged);
  h_->Charged = uint32_t(bytes);
}

// An empty string gets no heap part: h_ stays null, and StrRef and MutableStr both handle that
// case.
Value::Value(const String& s) : kind_(ValueKind::String), i_(0) {
  if (!s.empty()) {
    auto* o = NewHeap<StrObj>();
    o->S = s;
    h_ = o;
    Charge();
  }
}
Value::Value(String&& s) : kind_(ValueKind::String), i_(0) {
  if (!s.empty()) {
    auto* o = NewHeap<StrObj>();
    o->S = std::move(s);
    h_ = o;
    Charge();
  }
}
Value::Value(StringView s) : Value(String(s)) {}

// Gives up this value's reference, but queues a part whose count reaches zero instead of freeing
// it, so the loop in Destroy does the work without recursion. A negative count is never lowered,
// so such a part is never freed from here.
void Value::ReleaseInto(std::vector<std::pair<HeapObj*, ValueKind>>& pending) noexcept {
  if (kind_ >= ValueKind::String && h_ && h_->Refs >= 0 && --h_->Refs == 0) {
    try {
      pending.emplace_back(h_, kind_);
    } catch (...) {
      // If the list cannot grow, the part is freed at once, at the price of one nested call.
      Destroy(h_, kind_);
    }
  }
  // Leaves the slot Empty, so that destroying the container afterwards does not release the same
  // part twice.
  kind_ = ValueKind::Empty;
  i_ = 0;
}

void Value::Destroy(HeapObj* h, ValueKind kind) noexcept {
  if (kind != ValueKind::Array && kind != ValueKind::Record) {
    tlsValueMemory -= h->Charged;
    std::unique_ptr<HeapObj> owner(h);
    return;
  }
  // Arrays and records are taken apart with a work list, so that values nested deeply inside each
  // other cannot exhaust the stack when they are freed.
  std::vector<std::pair<HeapObj*, ValueKind>> pending;
  pending.emplace_back(h, kind);
  while (!pending.empty()) {
    // The entry is copied out, since pop_back removes it and ReleaseInto may reallocate the list.
    // For an array holding an array, the outer one is popped, the inner one queued when its count
    // reaches zero, the outer one freed, and the next round takes the inner one.
    auto [o, k] = pending.back();
    pending.pop_back();
    tlsValueMemory -= o->Charged;
    std::unique_ptr<HeapObj> owner(o);
    std::vector<Value>* items = nullptr;
    if (k == ValueKind::Array)
      items = &static_cast<ArrObj*>(o)->Items;
    else if (k == ValueKind::Record)
      items = &static_cast<RecObj*>(o)->Fields;
    if (items)
      for (auto& v : *items) v.ReleaseInto(pending);
  }
}

Value Value::NewObject(std::shared_ptr<const ClassInfo> cls, std::shared_ptr<void> native) {
  auto* o = NewHeap<ObjRef>();
  o->Class = std::move(cls);
  o->Native = std::move(native);
  Value v;
  v.kind_ = ValueKind::Object;
  v.h_ = o;
  v.Charge();
  return v;
}

// All weak handles of one object share a single cell, made on the first call. The cell holds a
// plain pointer and does not raise the object's count, so a handle alone does not keep the object
// alive.
std::shared_ptr<ObjRef*> Value::WeakHandle() const {
  ObjRef* o = Obj();
  if (!o) return nullptr;
  if (!o->Handle) o->Handle = std::make_shared<ObjRef*>(o);
  return o->Handle;
}

// Turns a weak handle back into a counted reference. A null handle, or a cell whose pointer is
// null, gives nil.
Value Value::OfHandle(const std::shared_ptr<ObjRef*>& handle) {
  ObjRef* o = handle ? *handle : nullptr;
  if (!o) return Nil();
  Value v;
  v.kind_ = ValueKind::Object;
  v.h_ = o;
  v.AddRef();
  return v;
}

// As with strings, the empty set has no heap part, and SetBits reads the null pointer as no bits
// set. Arrays and records always get a part, even with no elements.
Value Value::NewSet(const std::bitset<256>& bits) {
  Value v;
  v.kind_ = ValueKind::Set;
  if (bits.any()) {
    auto* o = NewHeap<SetObj>();
    o->Bits = bits;
    v.h_ = o;
    v.Charge();
  }
  return v;
}

Value Value::NewArray(std::vector<Value> items, int64_t low, bool isStatic) {
  auto* o = NewHeap<ArrObj>();
  o->Items = std::move(items);
  o->Low = low;
  o->Static = isStatic;
  Value v;
  v.kind_ = ValueKind::Array;
  v.h_ = o;
  v.Charge();
  return v;
}

Value Value::NewRecord(std::vector<Value> fields,
                       std::shared_ptr<const std::vector<String>> names) {
  auto* o = NewHeap<RecObj>();
  o->Fields = std::move(fields);
  o->Names = std::move(names);
  Value v;
  v.kind_ = ValueKind::Record;
  v.h_ = o;
  v.Charge();
  return v;
}

// Gives the empty string for every other kind, including Char, so callers that accept any text
// must treat a Char separately, as CompareValues does. The reference lasts only as long as the
// string's heap part.
const String& Value::StrRef() const {
  if (kind_ == ValueKind::String && h_) return static_cast<StrObj*>(h_)->S;
  return EmptyString();
}

// The value must already be a String, as the cast is unchecked. A part that is shared, or has a
// negative count, is copied first, so that writing does not show in other values. The charge is
// taken before the caller writes; growth after that needs Recount.
String& Value::MutableStr() {
  if (!h_) {
    h_ = NewHeap<StrObj>();
    Charge();
  } else if (h_->Refs != 1) {
    auto* o = NewHeap<StrObj>();
    o->S = static_cast<StrObj*>(h_)->S;
    Release();
    h_ = o;
    Charge();
  }
  return static_cast<StrObj*>(h_)->S;
}

// Does for arrays and records what MutableStr does for strings, and must run before an element or
// field is changed in place. The copy is complete before the old part is released. Other kinds are
// left alone.
void Value::Unshare() {
  if (!h_ || h_->Refs == 1) return;
  if (kind_ == ValueKind::Record) {
    auto* o = NewHeap<RecObj>();
    o->Fields = static_cast<RecObj*>(h_)->Fields;
    o->Names = static_cast<RecObj*>(h_)->Names;
    Release();
    h_ = o;
    Charge();
  } else if (kind_ == ValueKind::Array) {
    auto* src = static_cast<ArrObj*>(h_);
    auto* o = NewHeap<ArrObj>();
    o->Items = src->Items;
    o->Low = src->Low;
    o->Static = src->Static;
    Release();
    h_ = o;
    Charge();
  }
}

const std::bitset<256>& Value::SetBits() const {
  if (kind_ == ValueKind::Set && h_) return static_cast<SetObj*>(h_)->Bits;
  return EmptyBits();
}

// The checks go from kind to nil to freed to class, so the script gets the most exact error. A
// freed object still has its ObjRef while references remain, which is why the Freed flag can be
// read here. Descendants of cls are accepted.
ObjRef* Value::ObjectOf(const ClassInfo& cls) const {
  if (kind_ != ValueKind::Object)
    throw ERuntimeError(String(u"Object of class ") + cls.Name + u" expected, found " + KindName());
  auto* o = static_cast<ObjRef*>(h_);
  if (!o) throw ERuntimeError(u"Object reference is nil (" + cls.Name + u" expected)");
  if (o->Freed) throw ERuntimeError(u"Object of class " + o->Class->Name + u" was already freed");
  if (!o->Class->InheritsFrom(&cls))
    throw ERuntimeError(u"Invalid class typecast: " + o->Class->Name + u" is not " + cls.Name,
                        SourcePos{}, u"EInvalidCast");
  return o;
}

const char16_t* Value::KindName() const {
  switch (kind_) {
    case ValueKind::Empty:
      return u"Empty";
    case ValueKind::Null:
      return u"Null";
    case ValueKind::Boolean:
      return u"Boolean";
    case ValueKind::Integer:
      return u"Integer";
    case ValueKind::Float:
      return u"Double";
    case ValueKind::Char:
      return u"Char";
    case ValueKind::Ref:
    case ValueKind::Place:
      return u"Reference";
    case ValueKind::String:
      return u"String";
    case ValueKind::Object:
      return u"Object";
    case ValueKind::Set:
      return u"Set";
    case ValueKind::Array:
      return u"Array";
    case ValueKind::Record:
      return u"Record";
  }
  return u"?";
}

// Empty counts as 0, but Null raises, as do sets, arrays, records and objects. A Char gives its
// code, not the digit it shows.
int64_t Value::AsInteger() const {
  switch (kind_) {
    case ValueKind::Integer:
      return i_;
    case ValueKind::Empty:
      return 0;
    case ValueKind::Boolean:
      return b_ ? 1 : 0;
    case ValueKind::Float:
      return RoundHalfEven(d_);
    case ValueKind::Char:
      return int64_t(char16_t(i_));
    case ValueKind::Ref:
      return ref_->AsInteger();
    case ValueKind::String: {
      int64_t r;
      // Whole numbers are tried first because a double holds only 53 bits exactly:
      // '9007199254740993' would come out one lower through TextToFloat. Text such as '2.5' falls
      // through and rounds to 2.
      if (TextToInteger(StrRef(), r)) return r;
      double d;
      if (TextToFloat(StrRef(), d)) return RoundHalfEven(d);
      ConvertError(*this, u"integer");
    }
    default:
      ConvertError(*this, u"Integer");
  }
}

int64_t Value::AsOrdinal() const {
  switch (kind_) {
    case ValueKind::Integer:
      return i_;
    case ValueKind::Boolean:
      return b_ ? 1 : 0;
    case ValueKind::Char:
      return int64_t(char16_t(i_));
    case ValueKind::Empty:
      return 0;
    case ValueKind::Ref:
      return ref_->AsOrdinal();
    case ValueKind::String:
      // Text of one character gives its code, longer text its number: '5' gives 53, while '12'
      // gives 12. AsInteger would give 5 for '5'.
      if (StrRef().size() == 1) return StrRef()[0];
      return AsInteger();
    default:
      return AsInteger();
  }
}

double Value::AsFloat() const {
  switch (kind_) {
    case ValueKind::Float:
      return d_;
    case ValueKind::Integer:
      return double(i_);
    case ValueKind::Empty:
      return 0.0;
    case ValueKind::Boolean:
      return b_ ? 1.0 : 0.0;
    case ValueKind::Ref:
      return ref_->AsFloat();
    case ValueKind::String: {
      double d;
      if (TextToFloat(StrRef(), d)) return d;
      ConvertError(*this, u"floating point");
    }
    default:
      ConvertError(*this, u"Double");
  }
}

bool Value::AsBoolean() const {
  switch (kind_) {
    case ValueKind::Boolean:
      return b_;
    case ValueKind::Empty:
      return false;
    case ValueKind::Integer:
      return i_ != 0;
    case ValueKind::Float:
      return d_ != 0.0;
    case ValueKind::Ref:
      return ref_->AsBoolean();
    case ValueKind::String: {
      // Text is true or false in any letter case, or else a whole number, where '0' is false and
      // '2' is true. Text like '1.5' raises.
      String u = UpperName(StrRef());
      if (u == u"TRUE") return true;
      if (u == u"FALSE") return false;
      int64_t r;
      if (TextToInteger(u, r)) return r != 0;
      ConvertError(*this, u"boolean");
    }
    default:
      ConvertError(*this, u"Boolean");
  }
}

String Value::AsString() const {
  switch (kind_) {
    case ValueKind::String:
      return StrRef();
    case ValueKind::Empty:
    case ValueKind::Null:
      return String();
    case ValueKind::Char:
      return String(1, char16_t(i_));
    case ValueKind::Integer:
      return IntToText(i_);
    case ValueKind::Float:
      return FloatToText(d_);
    case ValueKind::Boolean:
      return b_ ? u"True" : u"False";
    case ValueKind::Ref:
      return ref_->AsString();
    default:
      ConvertError(*this, u"String");
  }
}

// Empty text and Empty give character 0; longer text and integers outside 0 to 65535 raise instead
// of being cut.
char16_t Value::AsChar() const {
  switch (kind_) {
    case ValueKind::Char:
      return char16_t(i_);
    case ValueKind::String:
      if (StrRef().size() == 1) return StrRef()[0];
      if (StrRef().empty()) return 0;
      ConvertError(*this, u"Char");
    case ValueKind::Integer:
      if (i_ >= 0 && i_ <= 0xFFFF) return char16_t(i_);
      ConvertError(*this, u"Char");
    case ValueKind::Empty:
      return 0;
    case ValueKind::Ref:
      return ref_->AsChar();
    default:
      ConvertError(*this, u"Char");
  }
}

String IntToText(int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  return String(buf, buf + std::char_traits<char>::length(buf));
}

// Writes 15 significant digits, so 0.1 + 0.2 shows as 0.3, and reading the text back need not give
// the same double.
String FloatToText(double d) {
  if (std::isnan(d)) return u"NAN";
  if (std::isinf(d)) return d > 0 ? u"INF" : u"-INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", d);
  std::string s(buf);
  auto e = s.find('E');
  if (e != std::string::npos) {
    // 1.5E-05 -> 1.5E-5, 1E+20 -> 1E20
    std::string mant = s.substr(0, e), ex = s.substr(e + 1);
    bool neg = !ex.empty() && ex[0] == '-';
    if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.erase(0, 1);
    while (ex.size() > 1 && ex[0] == '0') ex.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + ex;
  }
  return String(s.begin(), s.end());
}

// Accepts blanks around the number, a sign, and hex digits after $ or 0x, so '-$10' is -16.
// Returns false for anything else and leaves out untouched.
bool TextToInteger(StringView s, int64_t& out) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] <= u' ') ++i;
  while (n > i && s[n - 1] <= u' ') --n;
  if (i >= n) return false;
  bool neg = false;
  if (s[i] == u'+' || s[i] == u'-') {
    neg = s[i] == u'-';
    ++i;
  }
  if (i >= n) return false;
  uint64_t v = 0;
  bool hex = false;
  if (s[i] == u'$') {
    hex = true;
    ++i;
  } else if (s[i] == u'0' && i + 1 < n && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n) return false;
  for (; i < n; ++i) {
    char16_t c = s[i];
    unsigned d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (hex && c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      return false;
    uint64_t base = hex ? 16 : 10;
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. For
    // 18446744073709551616 the value before the last digit is 1844674407370955161, above the limit
    // of 1844674407370955160 for digit 6, so it is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
    v = v * base + d;
  }
  // Only decimal numbers are held to the signed range; hex may use all 64 bits, so
  // $FFFFFFFFFFFFFFFF becomes -1. The negative side allows one more, for -9223372036854775808.
  if (!hex && !neg && v > uint64_t(std::numeric_limits<int64_t>::max())) return false;
  if (!hex && neg && v > uint64_t(std::numeric_limits<int64_t>::max()) + 1) return false;
  // Negating in unsigned arithmetic keeps the lowest int64 value free of signed overflow.
  out = neg ? int64_t(0 - v) : int64_t(v);
  return true;
}

bool TextToFloat(StringView s, double& out) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] <= u' ') ++i;
  while (n > i && s[n - 1] <= u' ') --n;
  if (i >= n || n - i > 64) return false;
  std::string a;
  for (size_t k = i; k < n; ++k) {
    char16_t c = s[k];
    // Keeps out forms strtod would take but scripts should not get, such as inf, nan and hex
    // floats. It also makes the narrowing to char lossless.
    if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'e' || c == u'E' || c == u'+' ||
          c == u'-'))
      return false;
    a.push_back(char(c));
  }
  int64_t iv;
  if (TextToInteger(s, iv)) {
    out = double(iv);
    return true;
  }
  char* end = nullptr;
  out = std::strtod(a.c_str(), &end);
  // The whole text must have been read: '1e' and '1.5.2' stop early and fail. By then out may have
  // been overwritten, so callers must look at the result first.
  return end && *end == 0 && !a.empty() &&
         (std::isdigit(static_cast<unsigned char>(a[0])) || a.size() > 1);
}

namespace {

int Sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

bool IsBlank(const Value& v) { return v.IsEmpty() || v.IsNull(); }

}  // namespace

// Gives -1, 0 or 1. The order of the cases matters: equal kinds and references come first, and the
// numeric rules at the end see only what the earlier cases let through.
int CompareValues(const Value& a0, const Value& b0) {
  const Value& a = a0.Kind() == ValueKind::Ref ? *a0.RawRef() : a0;
  const Value& b = b0.Kind() == ValueKind::Ref ? *b0.RawRef() : b0;
  ValueKind ka = a.Kind(), kb = b.Kind();
  if (ka == ValueKind::Integer && kb == ValueKind::Integer)
    return a.RawInt() < b.RawInt() ? -1 : (a.RawInt() > b.RawInt() ? 1 : 0);
  if (a.IsText() && b.IsText()) {
    if (ka == ValueKind::Char && kb == ValueKind::Char)
      return a.RawChar() < b.RawChar() ? -1 : (a.RawChar() > b.RawChar() ? 1 : 0);
    String sa = ka == ValueKind::Char ? String(1, a.RawChar()) : String();
    String sb = kb == ValueKind::Char ? String(1, b.RawChar()) : String();
    const String& ra = ka == ValueKind::Char ? sa : a.StrRef();
    const String& rb = kb == ValueKind::Char ? sb : b.StrRef();
    // Text is compared by character codes, so case counts and 'Z' comes before 'a'.
    int c = ra.compare(rb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (ka == ValueKind::Boolean && kb == ValueKind::Boolean)
    return int(a.RawBool()) - int(b.RawBool());
  if (ka == ValueKind::Object || kb == ValueKind::Object) {
    // Objects are compared by identity, and nil equals Empty and Null. The order of two different
    // objects follows their addresses and carries no meaning.
    if ((ka == ValueKind::Object || IsBlank(a)) && (kb == ValueKind::Object || IsBlank(b))) {
      HeapObj* ha = ka == ValueKind::Object ? a.RawHeap() : nullptr;
      HeapObj* hb = kb == ValueKind::Object ? b.RawHeap() : nullptr;
      return ha == hb ? 0 : (ha < hb ? -1 : 1);
    }
    throw ERuntimeError(String(u"Incompatible types: ") + a.KindName() + u" and " + b.KindName());
  }
  if (ka == ValueKind::Set || kb == ValueKind::Set) {
    // Sets have no order: 1 only means different, whichever side is larger. A blank value counts
    // as the empty set.
    if (ka == kb || IsBlank(a) || IsBlank(b)) return a.SetBits() == b.SetBits() ? 0 : 1;
    throw ERuntimeError(String(u"Incompatible types: ") + a.KindName() + u" and " + b.KindName());
  }
  if (ka == ValueKind::Array || ka == ValueKind::Record || kb == ValueKind::Array ||
      kb == ValueKind::Record) {
    // Arrays and records are equal only when they share one heap part; two with the same contents
    // but separate parts differ.
    if (ka == kb) return a.RawHeap() == b.RawHeap() ? 0 : 1;
    throw ERuntimeError(String(u"Incompatible types: ") + a.KindName() + u" and " + b.KindName());
  }
  if (IsBlank(a) && IsBlank(b)) return 0;
  // Blank equals empty text and sorts before other text. This must come ahead of the numeric
  // rules, which would try to read the text as a number.
  if (IsBlank(a) && b.IsText()) return b.AsString().empty() ? 0 : -1;
  if (IsBlank(b) && a.IsText()) return a.AsString().empty() ? 0 : 1;
  if (ka == ValueKind::Boolean || kb == ValueKind::Boolean) {
    // If one side is Boolean, both become Boolean, so True equals 2 as well as 1.
    bool x = a.AsBoolean(), y = b.AsBoolean();
    return int(x) - int(y);
  }
  // A Char takes part by its code here, ahead of the rule for text against numbers: the Char '5'
  // equals 53, whereas a String '5' equals 5.
  if ((ka == ValueKind::Integer || ka == ValueKind::Char || IsBlank(a)) &&
      (kb == ValueKind::Integer || kb == ValueKind::Char || IsBlank(b))) {
    int64_t x = a.AsOrdinal(), y = b.AsOrdinal();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if ((ka == ValueKind::Integer || ka == ValueKind::Float) &&
      (kb == ValueKind::Integer || kb == ValueKind::Float))
    return Sign(a.AsFloat() - b.AsFloat());
  // text against a number: compare as numbers
  if (a.IsNumber() && b.IsText()) {
    int64_t x;
    // Both sides stay int64 when the text is a whole number, so large values are compared exactly;
    // '10' is above 9 here, though not as text. Other text goes through double and raises if it is
    // not a number.
    if (a.Kind() == ValueKind::Integer && TextToInteger(b.AsString(), x))
      return a.RawInt() < x ? -1 : (a.RawInt() > x ? 1 : 0);
    return Sign(a.AsFloat() - b.AsFloat());
  }
  // Swapping the sides and negating keeps the rule in one place, and works because the results are
  // only -1, 0 and 1.
  if (a.IsText() && b.IsNumber()) return -CompareValues(b, a);
  return Sign(a.AsFloat() - b.AsFloat());
}

bool ValuesEqual(const Value& a, const Value& b) { return CompareValues(a, b) == 0; }

}  // namespace pascal
