#pragma once
// The compiled form of a script and the state of one run: a tree of resolved nodes (variables are
// slot indexes, calls point at their routine or host function) that evaluates over frames taken
// from a value stack owned by the run. Nothing here is global, so runs nest and re-enter freely.

#include <functional>
#include <memory>
#include <vector>

#include "pascal/PascalScope.h"

namespace pascal {

class RunState;

struct Frame {
  Value* Slots = nullptr;
  Frame* Outer = nullptr;  // frame of the lexically enclosing routine
  RunState* Run = nullptr;
};

enum class Flow : uint8_t { Normal, Break, Continue, Exit };

struct Expr {
  SourcePos Pos;
  TypePtr Ty;           // static type of the result
  bool Pure = false;    // no side effects and only constant inputs: may be folded
  bool IsCall = false;  // a call that may stand as a statement
  int Depth = 1;  // height of the tree below (bounded so that evaluation cannot exhaust the stack)
  virtual ~Expr() = default;
  virtual Value Eval(Frame& f) = 0;
  virtual int64_t EvalInt(Frame& f) { return Eval(f).AsInteger(); }
  virtual double EvalFloat(Frame& f) { return Eval(f).AsFloat(); }
  virtual bool EvalBool(Frame& f) { return Eval(f).AsBoolean(); }
};
using ExprPtr = std::unique_ptr<Expr>;

// What a var argument names: a variable (Root, whose address stays while the call runs) and the
// way from it down to an item of an array or a field of a record, the indexes taken once, at the
// call. The item is found again at every use, so that a write lands in the variable as it is then,
// whatever the call did to the containers on the way (another argument bound to the same array,
// a store of the routine, a copy taken of the record).
struct Place {
  struct Step {
    int64_t Index = 0;  // the item's index, or the field's number
    bool Field = false;
  };
  Value* Root = nullptr;
  SourcePos Pos;  // of the argument, for the errors of a use
  uint8_t N = 0;  // steps held in Near; more go to Far
  Step Near[3];
  std::vector<Step> Far;

  void Clear() {
    Root = nullptr;
    N = 0;
    Far.clear();
  }
  void Push(Step s) {
    if (N < 3 && Far.empty()) Near[N++] = s;
    else Far.push_back(s);
  }
  bool Direct() const { return N == 0; }
  // The item itself, the containers on the way unshared (for a write); raises ERangeError for an
  // index that no longer exists.
  Value* Resolve() const;
};

// The places of the var arguments of one call: a few in place, more on the heap.
class PlaceList {
 public:
  explicit PlaceList(size_t n) {
    if (n > kNear) far_.resize(n);
  }
  Place& operator[](size_t i) { return far_.empty() ? near_[i] : far_[i]; }

 private:
  static constexpr size_t kNear = 4;
  Place near_[kNear];
  std::vector<Place> far_;
};

// An expression that can be assigned to. Locate answers the storage (keeping its container alive in
// holder) or nullptr when the target is not addressable (properties, characters of a string).
struct LValue : Expr {
  bool Addressable = true;
  bool Assignable = true;
  bool IsSimpleVar = false;  // a variable or var parameter: found without evaluating anything
  virtual Value* Locate(Frame& f, Value& holder) = 0;
  virtual void Store(Frame& f, Value v);  // v already converted to Ty
  // The place a var argument names (false: not a variable).
  virtual bool BuildPlace(Frame&, Place&) { return false; }
};

// Binds a var argument: its place, checked at once, and the value a var parameter's slot holds
// (a reference to a variable, or to the place of an item).
Value BindVarArg(Frame& f, Expr& arg, Place& place);

struct Stmt {
  SourcePos Pos;
  virtual ~Stmt() = default;
  virtual Flow Exec(Frame& f) = 0;
};
using StmtPtr = std::unique_ptr<Stmt>;

struct Routine {
  Signature Sig;
  String UpperName;
  int Depth = 1;                // 1 for routines of the program, +1 per nesting
  int ResultSlot = -1;          // functions: the slot of Result
  std::vector<Value> SlotInit;  // initial value of every slot (parameters first)
  bool IntSlots = true;         // every slot is of an integer type
  StmtPtr Body;
  Stmt* Single = nullptr;  // the body's one statement, run without the block around it
  bool Defined = false;    // false while only declared forward
  SourcePos DeclPos;
};

struct CompiledProgram {
  std::vector<std::unique_ptr<Routine>> Routines;
  StmtPtr Main;
  std::vector<Value> GlobalInit;    // initial values of the global slots
  std::vector<String> GlobalNames;  // upper-cased name of each global slot ("" for hidden ones)
  std::vector<std::pair<int, ItemPtr>> HostVars;  // global slots seeded from registered variables
  std::vector<TypePtr> GlobalTypes;
  // Every call of a host function in the text, in source order (a host checks what a text calls
  // without running it).
  std::vector<std::pair<ItemPtr, SourcePos>> HostCalls;
};

// Limits of one run; exceeding one is a run-time error.
struct RunLimits {
  int MaxCallDepth = 1000;
  size_t MaxStackBytes = 4u << 20;      // native stack a run may use below its start
  size_t MaxStringLength = 256u << 20;  // characters
  size_t MaxArrayLength = 64u << 20;    // items
  uint64_t MaxSteps = 0;                // statements per run; 0: no limit
  // Bytes the run's values may hold beyond those held when it began (strings, arrays, records,
  // sets, objects; the native parts of host objects aside); 0: no budget. Spending it ends the run.
  size_t MaxMemoryBytes = 0;
};

// A stack of value slots in chunks whose addresses never move while a frame is alive. The current
// chunk's free part is held as two pointers, so that a push is one comparison.
class ValueStack {
 public:
  Value* Push(size_t n) {
    if (size_t(end_ - top_) >= n) {
      Value* p = top_;
      top_ += n;
      return p;
    }
    return PushSlow(n);
  }
  void Pop(Value* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i].Reset();
    Drop(n);
  }
  // Pops n slots that hold plain values only (nothing to free).
  void Drop(size_t n) {
    top_ -= n;
    if (top_ == base_ && cur_ > 0) Down();
  }

 private:
  Value* PushSlow(size_t n);
  // Back to the chunk below, at the top it was left with.
  void Down();
  void Enter(size_t chunk);
  struct Chunk {
    std::unique_ptr<Value[]> Data;
    size_t Size = 0, Used = 0;  // Used: of the chunks below the current one
  };
  std::vector<Chunk> chunks_;
  size_t cur_ = 0;
  Value* base_ = nullptr;  // the current chunk: its start, the first free slot, its end
  Value* top_ = nullptr;
  Value* end_ = nullptr;
};

class RunState {
 public:
  Engine* Owner = nullptr;
  ValueStack Stack;
  std::vector<Value> Globals;
  SourcePos Pos;  // statement being run
  RunLimits Limits;
  const std::function<void(const SourcePos&)>* Hook = nullptr;  // before every statement
  const std::function<void()>* PollHook = nullptr;              // at every kPollInterval-th poll
  bool Slow = false;  // a statement hook or a step limit is set
  bool MemoryBudget = false;
  // Polls are made where a run can go on for ever or grow: the next turn of a loop, the start of
  // a routine. Every kPollInterval-th one tests the memory budget and calls the poll hook (the
  // host's stop test); the others cost a decrement.
  static constexpr int kPollInterval = 64;
  int PollCountdown = kPollInterval;
  uint64_t Steps = 0;
  int CallDepth = 0;
  const char* StackBase = nullptr;
  const char* StackFloor = nullptr;  // lowest address the thread's stack may reach with a margin
  std::vector<Value> Handling;       // exception objects of the except blocks being run

  void EnterStatement(const SourcePos& p) {
    Pos = p;
    if (Slow) SlowStatement();
  }
  void SlowStatement();
  void Poll() {
    if (--PollCountdown <= 0) SlowPoll();
  }
  void SlowPoll();
  void CheckStack(const SourcePos& p) {
    char probe = 0;
    const char* here = &probe;
    const size_t used = StackBase > here ? size_t(StackBase - here) : size_t(here - StackBase);
    if (used > Limits.MaxStackBytes || CallDepth > Limits.MaxCallDepth) StackOverflow(p);
    if (StackFloor && here < StackFloor) NearStackFloor(p, here);
  }
  // Below the thread's quick floor: the floor itself is looked up, and below it the run ends.
  void NearStackFloor(const SourcePos& p, const char* here);
  [[noreturn]] void StackOverflow(const SourcePos& p);
};

// The lowest stack address the calling thread may use, less a safety margin (nullptr: unknown).
// The look-up reads the process's memory map; it is made once per thread.
const char* ThreadStackFloor();
// A floor for the calling thread that costs no look-up: the thread's floor once it was looked
// up, else an address a little below where the thread first asked (well within the floor's
// margin), at which the floor itself is to be looked up (NearStackFloor, BelowStackFloor).
const char* QuickStackFloor();
// True when here lies below the calling thread's floor; looked up only below the quick floor.
bool BelowStackFloor(const char* here);

inline Flow RunStmt(Stmt* s, Frame& f) {
  f.Run->EnterStatement(s->Pos);
  return s->Exec(f);
}

// A value raised by the script's raise statement (an object, normally of class Exception).
class EScriptRaise : public ERuntimeError {
 public:
  EScriptRaise(Value obj, String message, SourcePos pos)
      : ERuntimeError(std::move(message), pos), Obj(std::move(obj)) {}
  Value Obj;
};

// Converts a value to a static type with Pascal's rules (raises ERuntimeError).
Value ConvertTo(const Value& v, const Type& t);
// Default value of a variable of the type.
Value DefaultValue(const TypePtr& t);
// Text of an exception object for messages.
String ExceptionText(const Value& obj);
// An Exception object carrying a message.
Value MakeExceptionObject(const String& message);

// Arithmetic with the variant rules (both operands of any kind).
enum class Op : uint8_t { Add, Sub, Mul, FDiv, IDiv, Mod, And, Or, Xor, Shl, Shr };
Value DynArith(Op op, const Value& a, const Value& b);
Value DynNeg(const Value& a);
Value DynNot(const Value& a);

}  // namespace pascal
