/*
 * Carries out the parts of a run that the inline paths in the header hand over: binding var
 * arguments, growing the value stack, counting statements and polls, guarding the native stack,
 * and converting and combining values by their run-time kind. A call binds a var argument to a
 * Place once, and each use walks that Place again from its root variable. ValueStack and RunState
 * come here only when their quick test fails. The stack floor functions share per-thread state, in
 * which a cheap estimate stands in until the real floor has been looked up. Failures leave as
 * ERuntimeError.
 */
#include "pascal/PascalRuntime.h"

#include <cmath>

#if defined(__linux__)
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace pascal {

// Writes through the address Locate answers; holder must outlive the assignment, since it may be
// what keeps the container of that address alive. A target without an address ends in the error,
// so such targets need their own override.
void LValue::Store(Frame& f, Value v) {
  Value holder;
  Value* p = Locate(f, holder);
  if (!p) throw ERuntimeError(u"Left side cannot be assigned to", Pos);
  *p = std::move(v);
}

// Walks from Root one step at a time, each step replacing p by the item or field inside it. The
// first N steps come from Near and the rest from Far, so with N = 3, step k = 4 reads Far[1]. The
// pointer is good until one of the containers on the way changes, which is why callers resolve
// again at each use.
Value* Place::Resolve() const {
  Value* p = Root;
  const size_t n = N + Far.size();
  for (size_t k = 0; k < n; ++k) {
    const Step& s = k < N ? Near[k] : Far[k - N];
    if (s.Field) {
      if (p->Kind() != ValueKind::Record) throw ERuntimeError(u"Record expected", Pos);
      // Unsharing must come before the record's storage is fetched, or the returned pointer could
      // lead into storage that other values still share.
      p->Unshare();
      RecObj* r = p->Rec();
      if (!r || size_t(s.Index) >= r->Fields.size()) throw ERuntimeError(u"Record expected", Pos);
      p = &r->Fields[size_t(s.Index)];
    } else {
      if (p->Kind() != ValueKind::Array) throw ERuntimeError(u"Variable required", Pos);
      p->Unshare();
      ArrObj* a = p->Arr();
      // Low is tested first, so the offset below is not negative when it is compared with the
      // size. With Low = 1 and 3 items, index 3 gives offset 2 and passes, while index 4 gives
      // offset 3 and raises ERangeError.
      if (!a || s.Index < a->Low || s.Index - a->Low >= int64_t(a->Items.size()))
        throw ERuntimeError(u"Index " + IntToText(s.Index) + u" out of range", Pos, u"ERangeError");
      p = &a->Items[size_t(s.Index - a->Low)];
    }
  }
  return p;
}

// arg must be an LValue, since the cast is unchecked. The result of the indirect case points at
// place itself, so place has to live at least as long as the callee's slot holds the value.
Value BindVarArg(Frame& f, Expr& arg, Place& place) {
  place.Pos = arg.Pos;
  if (!static_cast<LValue&>(arg).BuildPlace(f, place) || !place.Root) throw ERuntimeError(u"Variable required", arg.Pos);
  // With no steps the variable itself is meant, so a plain reference does and nothing has to be
  // walked at each use.
  if (place.Direct()) return Value::MakeRef(place.Root);
  place.Resolve();  // an index out of range is an error of the call
  return Value::MakePlace(&place);
}

// Loads the three working pointers from a chunk's record. Used must already be right for that
// chunk, because top_ is rebuilt from it.
void ValueStack::Enter(size_t chunk) {
  cur_ = chunk;
  Chunk& c = chunks_[cur_];
  base_ = c.Data.get();
  top_ = base_ + c.Used;
  end_ = base_ + c.Size;
}

// Runs when the current chunk has become empty and is not the first, so cur_ - 1 exists. The
// emptied chunk stays allocated for the next push that overflows.
void ValueStack::Down() {
  chunks_[cur_].Used = 0;
  Enter(cur_ - 1);
}

// Loops until some chunk can hold n adjacent slots: the current one, a later one kept from before,
// or a new one. A request is not split over two chunks, so the free rest of a chunk may be left
// unused.
Value* ValueStack::PushSlow(size_t n) {
  for (;;) {
    if (cur_ < chunks_.size()) {
      Chunk& c = chunks_[cur_];
      const size_t used = size_t(top_ - base_);
      if (c.Size - used >= n) {
        Value* p = top_;
        top_ += n;
        return p;
      }
      // No live frame points into an empty chunk, so its array can be replaced by a larger one. A
      // request for 10000 slots on an empty chunk of 4096 gives max(10000, 8192) = 10000.
      if (used == 0) {
        const size_t size = std::max<size_t>(n, c.Size * 2);
        c.Data = std::make_unique<Value[]>(size);
        c.Size = size;
        c.Used = 0;
        Enter(cur_);
        continue;
      }
      // Records the fill level before leaving the chunk; Down restores top_ from it when the
      // chunks above are empty again.
      c.Used = used;
      if (cur_ + 1 < chunks_.size()) {
        Enter(cur_ + 1);
        continue;
      }
    }
    Chunk c;
    c.Size = std::max<size_t>(n, 4096);
    c.Data = std::make_unique<Value[]>(c.Size);
    chunks_.push_back(std::move(c));
    Enter(chunks_.size() - 1);
  }
}

// The count rises before the test, so with MaxSteps = 10 ten statements run and the eleventh
// raises the error. Steps stays at 0 when there is no limit, because the && stops first.
void RunState::SlowStatement() {
  if (Limits.MaxSteps && ++Steps > Limits.MaxSteps)
    throw ERuntimeError(u"Statement limit of the run exceeded", Pos);
  if (Hook && *Hook) {
    // The hook gets a copy and Pos is put back afterwards, so later errors of this statement name
    // its own position even if the hook led to a change of Pos.
    SourcePos p = Pos;
    (*Hook)(p);
    Pos = p;
  }
}

void RunState::SlowPoll() {
  // Reset before anything below can throw, so that a run that goes on after an error starts a full
  // interval again.
  PollCountdown = kPollInterval;
  if (MemoryBudget) CheckValueMemory();
  if (PollHook && *PollHook) {
    SourcePos p = Pos;
    (*PollHook)();
    Pos = p;
  }
}

void RunState::StackOverflow(const SourcePos& p) {
  throw ERuntimeError(u"Stack overflow: recursion too deep", p);
}

#if defined(__linux__)
// The main thread's stack pointer at the program's start (the C library's).
extern "C" void* __libc_stack_end;
#endif

namespace {

// Returns the low end of the thread's stack plus a margin of 1 MiB, or nullptr when the bounds
// can't be had or the stack is no larger than the margin. A stack of 8 MiB thus leaves 7 MiB above
// the floor.
const char* FindThreadStackFloor() {
#if defined(__linux__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* addr = nullptr;
  size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || !addr) return nullptr;
  constexpr size_t kMargin = 1u << 20;
  if (size <= kMargin) return nullptr;
  return static_cast<const char*>(addr) + kMargin;
#else
  return nullptr;
#endif
}

// The quick floor lies this far below where the thread first asked: a quarter of the margin the
// floor keeps above the stack's end, so that a run that passes it unnoticed by a whole frame is
// still far from the end when the floor is looked up.
constexpr uintptr_t kQuickReach = 256u << 10;

// Only the main thread's look-up reads the memory map (another thread's stack is in its
// descriptor): the quick floor serves it while it asks near the top of a stack of a few MiB at
// least, so that the quick floor lies far above the stack's end.
bool QuickFloorServes(const char* AHere) {
#if defined(__linux__)
  // On Linux the main thread is the one whose thread id equals the process id.
  if (getpid() != pid_t(syscall(SYS_gettid))) return false;
  const auto* top = static_cast<const char*>(__libc_stack_end);
  // The caller must be within 1 MiB of the top. The quick floor then lies at most 1.25 MiB below
  // the top, well inside the 4 MiB asked for next.
  if (!top || AHere > top || size_t(top - AHere) > (size_t(1) << 20)) return false;
  rlimit r{};
  return getrlimit(RLIMIT_STACK, &r) == 0 &&
         (r.rlim_cur == RLIM_INFINITY || r.rlim_cur >= rlim_t(4) << 20);
#else
  (void)AHere;
  return false;
#endif
}

// Set once this thread has its real floor; from then on QuickStackFloor answers that floor and no
// longer the estimate.
thread_local bool t_floorLooked = false;

}  // namespace

// A thread's stack stays where it is: it is looked up once per thread (the main thread's look-up
// reads the process's memory map).
const char* ThreadStackFloor() {
  // The initializer runs at the thread's first call, and a nullptr result is kept too, so a failed
  // look-up is not repeated.
  thread_local const char* floor = FindThreadStackFloor();
  t_floorLooked = true;
  return floor;
}

const char* QuickStackFloor() {
  if (t_floorLooked) return ThreadStackFloor();
  thread_local const char* quick = nullptr;
  if (!quick) {
    char probe = 0;
    if (!QuickFloorServes(&probe)) return ThreadStackFloor();
    const uintptr_t at = reinterpret_cast<uintptr_t>(&probe);
    // The test keeps the unsigned subtraction from wrapping. The fallback is 1 and not 0, because
    // a null pointer would read as not yet set.
    quick = reinterpret_cast<const char*>(at > kQuickReach ? at - kQuickReach : 1);
  }
  return quick;
}

// Tests in two stages: an address above the quick floor is settled without a look-up, and only a
// lower one is measured against the real floor. An unknown floor answers false.
bool BelowStackFloor(const char* here) {
  if (here >= QuickStackFloor()) return false;
  const char* floor = ThreadStackFloor();
  return floor && here < floor;
}

void RunState::NearStackFloor(const SourcePos& p, const char* here) {
  // The real floor replaces the quick one, so later checks compare with it directly. If it is
  // unknown, StackFloor becomes nullptr and CheckStack goes on with its byte and call depth limits
  // alone.
  StackFloor = ThreadStackFloor();
  if (StackFloor && here < StackFloor) StackOverflow(p);
}

// Follows one reference, then returns the value itself if its kind already fits and otherwise
// builds a converted one. Cases that break out of the switch, such as a record wanted from a
// number, reach the common error at the end.
Value ConvertTo(const Value& v0, const Type& t) {
  const Value& v = v0.Kind() == ValueKind::Ref ? *v0.RawRef() : v0;
  switch (t.Kind) {
    case TypeKind::Variant:
      return v;
    case TypeKind::Integer:
      // A sized type wraps even a value that is an integer already, since it may lie outside the
      // width; the shortcut on the next line is for unsized integers only.
      if (t.Bits) return Value(WrapInt(v.AsInteger(), t.Bits, t.Signed));
      if (v.Kind() == ValueKind::Integer) return v;
      return Value(v.AsInteger());
    case TypeKind::Enum:
      if (v.Kind() == ValueKind::Integer) return v;
      return Value(v.AsOrdinal());
    case TypeKind::Float:
      if (v.Kind() == ValueKind::Float) return v;
      return Value(v.AsFloat());
    case TypeKind::String:
      if (v.Kind() == ValueKind::String) return v;
      return Value(v.AsString());
    case TypeKind::Char:
      if (v.Kind() == ValueKind::Char) return v;
      return Value::Char(v.AsChar());
    case TypeKind::Boolean:
      if (v.Kind() == ValueKind::Boolean) return v;
      return Value(v.AsBoolean());
    case TypeKind::Set:
      if (v.Kind() == ValueKind::Set) return v;
      if (v.IsEmpty()) return Value::EmptySet();
      break;
    case TypeKind::Class:
    case TypeKind::Nil:
      if (v.Kind() == ValueKind::Object) {
        // The class is tested only when the type names one and the object is not nil, so nil
        // converts to every class type.
        if (t.Class && v.Obj() && !v.Obj()->Class->InheritsFrom(t.Class.get()))
          throw ERuntimeError(
              u"Invalid class typecast: " + v.Obj()->Class->Name + u" is not " + t.Class->Name,
              SourcePos{}, u"EInvalidCast");
        return v;
      }
      if (v.IsEmpty() || v.IsNull()) return Value::Nil();
      break;
    case TypeKind::Array:
      if (v.Kind() == ValueKind::Array) return v;
      if (v.IsEmpty()) return DefaultValue(std::make_shared<Type>(t));
      break;
    case TypeKind::Record:
      if (v.Kind() == ValueKind::Record) return v;
      break;
  }
  throw ERuntimeError(String(u"Incompatible types: ") + v.KindName() + u" and " +
                      TypeName(std::make_shared<Type>(t)));
}

Value DefaultValue(const TypePtr& t) {
  if (!t) return Value();
  switch (t->Kind) {
    case TypeKind::Variant:
      return Value();
    case TypeKind::Integer:
    case TypeKind::Enum:
      return Value(int64_t(0));
    case TypeKind::Float:
      return Value(0.0);
    case TypeKind::String:
      return Value(String());
    case TypeKind::Char:
      return Value::Char(0);
    case TypeKind::Boolean:
      return Value(false);
    case TypeKind::Set:
      return Value::EmptySet();
    case TypeKind::Class:
    case TypeKind::Nil:
      return Value::Nil();
    case TypeKind::Array: {
      if (t->Dynamic) return Value::NilArray();
      // Both bounds count, so 1..3 gives 3 items. Bounds in reverse order, such as 5..3, give -1
      // and become an empty array.
      int64_t n = t->High - t->Low + 1;
      if (n < 0) n = 0;
      std::vector<Value> items(size_t(n), DefaultValue(t->Elem));
      return Value::NewArray(std::move(items), t->Low, true);
    }
    case TypeKind::Record: {
      std::vector<Value> fields;
      for (auto& ft : t->FieldTypes) fields.push_back(DefaultValue(ft));
      return Value::NewRecord(std::move(fields), t->FieldNames);
    }
  }
  return Value();
}

String ExceptionText(const Value& obj) {
  ObjRef* o = obj.Obj();
  if (!o) return u"nil";
  // Freeing an object drops its native part, so a freed exception falls through to its class name
  // instead of its message.
  if (!o->Freed && o->Class->InheritsFrom(ExceptionClass().get()) && o->Native)
    return static_cast<ExceptionData*>(o->Native.get())->Message;
  return o->Class->Name;
}

// Builds the object with its native part at hand, without running the script-visible constructor
// Create.
Value MakeExceptionObject(const String& message) {
  auto data = std::make_shared<ExceptionData>();
  data->Message = message;
  return Value::NewObject(ExceptionClass(), data);
}

namespace {

[[noreturn]] void BadOperands(const char16_t* op, const Value& a, const Value& b) {
  throw ERuntimeError(String(u"Invalid operands for ") + op + u": " + a.KindName() + u" and " +
                      b.KindName());
}

bool IsIntLike(const Value& v) {
  return v.Kind() == ValueKind::Integer || v.Kind() == ValueKind::Boolean ||
         v.Kind() == ValueKind::Empty;
}

// Text operands of arithmetic become numbers; the result says whether both are integral.
bool NumericPair(const Value& a, const Value& b, Value& x, Value& y) {
  // Integral text stays integral: '12' becomes the integer 12, while '1.5' becomes a float and
  // makes the whole operation a float one. An empty value counts as 0 and True as 1.
  auto num = [](const Value& v) -> Value {
    switch (v.Kind()) {
      case ValueKind::Integer:
      case ValueKind::Float:
        return v;
      case ValueKind::Empty:
        return Value(int64_t(0));
      case ValueKind::Boolean:
        return Value(int64_t(v.RawBool() ? 1 : 0));
      case ValueKind::String:
      case ValueKind::Char: {
        String s = v.AsString();
        int64_t i;
        if (TextToInteger(s, i)) return Value(i);
        return Value(v.AsFloat());
      }
      default:
        return Value(v.AsFloat());
    }
  };
  x = num(a);
  y = num(b);
  return x.Kind() == ValueKind::Integer && y.Kind() == ValueKind::Integer;
}

}  // namespace

// The order of the cases decides the meaning: sets first, then joining of text, then logic on two
// booleans, and numbers last. So '3' + '4' joins to '34', while '3' * '4' gets past the join and
// gives the integer 12.
Value DynArith(Op op, const Value& a0, const Value& b0) {
  const Value& a = a0.Kind() == ValueKind::Ref ? *a0.RawRef() : a0;
  const Value& b = b0.Kind() == ValueKind::Ref ? *b0.RawRef() : b0;
  if (a.Kind() == ValueKind::Set || b.Kind() == ValueKind::Set) {
    const auto& x = a.SetBits();
    const auto& y = b.SetBits();
    if (op == Op::Add) return Value::NewSet(x | y);
    if (op == Op::Sub) return Value::NewSet(x & ~y);
    if (op == Op::Mul) return Value::NewSet(x & y);
    BadOperands(u"set", a, b);
  }
  // texts join; a text and a boolean join too (a boolean has no number to add)
  auto textLike = [](const Value& v) { return v.IsText() || v.IsEmpty(); };
  bool joinBool = (a.IsText() && b.Kind() == ValueKind::Boolean) ||
                  (b.IsText() && a.Kind() == ValueKind::Boolean);
  // An empty value next to a text joins as text, but two empty values go on to the numeric part
  // and give 0.
  if (op == Op::Add &&
      ((textLike(a) && textLike(b) && !(a.IsEmpty() && b.IsEmpty())) || joinBool)) {
    String s = a.AsString();
    s += b.AsString();
    return Value(std::move(s));
  }
  // Both must be booleans; with True and 3 the pair becomes integers below and the result is 1 and
  // 3 = 1.
  if ((op == Op::And || op == Op::Or || op == Op::Xor) && a.Kind() == ValueKind::Boolean &&
      b.Kind() == ValueKind::Boolean) {
    bool x = a.RawBool(), y = b.RawBool();
    return Value(op == Op::And ? (x && y) : op == Op::Or ? (x || y) : (x != y));
  }
  if (a.Kind() == ValueKind::Object || b.Kind() == ValueKind::Object ||
      a.Kind() == ValueKind::Array || b.Kind() == ValueKind::Array ||
      a.Kind() == ValueKind::Record || b.Kind() == ValueKind::Record || a.IsNull() || b.IsNull())
    BadOperands(u"arithmetic", a, b);
  Value x, y;
  bool ints = NumericPair(a, b, x, y);
  // Real division yields a float even for two integers, so 6 / 2 is 3.0, and the zero test comes
  // after conversion to float.
  if (op == Op::FDiv) {
    double d = y.AsFloat();
    if (d == 0.0) throw ERuntimeError(u"Division by zero", SourcePos{}, u"EZeroDivide");
    return Value(x.AsFloat() / d);
  }
  if (op == Op::IDiv || op == Op::Mod || op == Op::And || op == Op::Or || op == Op::Xor ||
      op == Op::Shl || op == Op::Shr) {
    int64_t i = x.AsInteger(), j = y.AsInteger();
    switch (op) {
      case Op::IDiv:
        if (j == 0) throw ERuntimeError(u"Division by zero", SourcePos{}, u"EDivByZero");
        // Dividing the smallest int64 by -1 overflows, which is undefined in C++. Negating in
        // unsigned arithmetic wraps back to the smallest value; the Mod case avoids the same trap
        // by answering 0.
        if (j == -1) return Value(int64_t(0 - uint64_t(i)));
        return Value(i / j);
      case Op::Mod:
        if (j == 0) throw ERuntimeError(u"Division by zero", SourcePos{}, u"EDivByZero");
        if (j == -1) return Value(int64_t(0));
        return Value(i % j);
      case Op::And:
        return Value(i & j);
      case Op::Or:
        return Value(i | j);
      case Op::Xor:
        return Value(i ^ j);
      case Op::Shl:
        // A C++ shift by a negative count or by 64 and more is undefined, so these counts give 0.
        return Value(j >= 64 || j < 0 ? int64_t(0) : int64_t(uint64_t(i) << j));
      case Op::Shr:
        // Shifting as unsigned fills with zeros from the left: -1 shr 63 is 1, not -1.
        return Value(j >= 64 || j < 0 ? int64_t(0) : int64_t(uint64_t(i) >> j));
      default:
        break;
    }
  }
  if (ints) {
    // Sums and products are taken unsigned so that overflow wraps instead of being undefined: the
    // largest int64 plus 1 gives the smallest.
    uint64_t i = uint64_t(x.RawInt()), j = uint64_t(y.RawInt());
    switch (op) {
      case Op::Add:
        return Value(int64_t(i + j));
      case Op::Sub:
        return Value(int64_t(i - j));
      case Op::Mul:
        return Value(int64_t(i * j));
      default:
        break;
    }
  }
  double p = x.AsFloat(), q = y.AsFloat();
  switch (op) {
    case Op::Add:
      return Value(p + q);
    case Op::Sub:
      return Value(p - q);
    case Op::Mul:
      return Value(p * q);
    default:
      break;
  }
  BadOperands(u"arithmetic", a, b);
}

// Keeps integers integral, and text that reads as one too, so '5' gives -5. The unsigned
// subtraction lets the smallest int64 wrap to itself.
Value DynNeg(const Value& a0) {
  const Value& a = a0.Kind() == ValueKind::Ref ? *a0.RawRef() : a0;
  if (a.Kind() == ValueKind::Float) return Value(-a.RawFloat());
  if (IsIntLike(a)) return Value(int64_t(0 - uint64_t(a.AsInteger())));
  if (a.IsText()) {
    int64_t i;
    if (TextToInteger(a.AsString(), i)) return Value(int64_t(0 - uint64_t(i)));
    return Value(-a.AsFloat());
  }
  throw ERuntimeError(String(u"Invalid operand for '-': ") + a.KindName());
}

// Logical for booleans, empty values and text, bitwise for integers: not 5 is -6. An empty value
// counts as False and gives True; a float is refused.
Value DynNot(const Value& a0) {
  const Value& a = a0.Kind() == ValueKind::Ref ? *a0.RawRef() : a0;
  if (a.Kind() == ValueKind::Boolean) return Value(!a.RawBool());
  if (a.Kind() == ValueKind::Integer) return Value(~a.RawInt());
  if (a.IsEmpty()) return Value(true);
  if (a.IsText()) return Value(!a.AsBoolean());
  throw ERuntimeError(String(u"Invalid operand for 'not': ") + a.KindName());
}

}  // namespace pascal
