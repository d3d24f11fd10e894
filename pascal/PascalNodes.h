#pragma once
// The node kinds of the compiled form (used by the compiler only). Expressions whose static types are
// known evaluate through typed fast paths (EvalInt, EvalBool); the others use the variant rules.

#include <bitset>

#include "pascal/PascalRuntime.h"

namespace pascal::nodes {

// ---- leaves ----

struct ConstExpr : Expr {
  Value V;
  ConstExpr(Value v, TypePtr t, SourcePos p) : V(std::move(v)) {
    Ty = std::move(t);
    Pos = p;
    Pure = true;
  }
  Value Eval(Frame&) override { return V; }
  int64_t EvalInt(Frame&) override { return V.Kind() == ValueKind::Integer ? V.RawInt() : V.AsInteger(); }
  double EvalFloat(Frame&) override { return V.Kind() == ValueKind::Float ? V.RawFloat() : V.AsFloat(); }
  bool EvalBool(Frame&) override { return V.Kind() == ValueKind::Boolean ? V.RawBool() : V.AsBoolean(); }
};

// Variable access. Mode 0: a local of the current frame; 1: a global; 2: a slot of an enclosing
// frame or a var parameter (followed through its reference).
template <int Mode>
struct VarExpr : LValue {
  int Levels = 0;
  int Slot = 0;
  bool ByRef = false;
  VarExpr() { IsSimpleVar = true; }
  // The slot itself (for a var parameter: what it is bound to).
  Value* SlotAddr(Frame& f) const {
    if constexpr (Mode == 0) {
      return f.Slots + Slot;
    } else if constexpr (Mode == 1) {
      return f.Run->Globals.data() + Slot;
    } else {
      Value* base;
      if (Levels < 0) {
        base = f.Run->Globals.data();
      } else {
        Frame* fr = &f;
        for (int i = 0; i < Levels; ++i) fr = fr->Outer;
        base = fr->Slots;
      }
      return base + Slot;
    }
  }
  Value* Addr(Frame& f) const {
    Value* p = SlotAddr(f);
    if constexpr (Mode == 2) {
      if (ByRef) {
        if (p->Kind() == ValueKind::Ref) return p->RawRef();
        if (p->Kind() == ValueKind::Place) return p->RawPlace()->Resolve();
      }
    }
    return p;
  }
  Value* Locate(Frame& f, Value&) override { return Addr(f); }
  bool BuildPlace(Frame& f, Place& pl) override {
    if constexpr (Mode == 2) {
      Value* p = SlotAddr(f);
      if (ByRef && p->Kind() == ValueKind::Place) {
        const SourcePos pos = pl.Pos;
        pl = *p->RawPlace();
        pl.Pos = pos;
        return true;
      }
    }
    pl.Clear();
    pl.Root = Addr(f);
    return true;
  }
  void Store(Frame& f, Value v) override { *Addr(f) = std::move(v); }
  Value Eval(Frame& f) override { return *Addr(f); }
  int64_t EvalInt(Frame& f) override {
    Value* p = Addr(f);
    return p->Kind() == ValueKind::Integer ? p->RawInt() : p->AsInteger();
  }
  double EvalFloat(Frame& f) override {
    Value* p = Addr(f);
    if (p->Kind() == ValueKind::Float) return p->RawFloat();
    if (p->Kind() == ValueKind::Integer) return double(p->RawInt());
    return p->AsFloat();
  }
  bool EvalBool(Frame& f) override {
    Value* p = Addr(f);
    return p->Kind() == ValueKind::Boolean ? p->RawBool() : p->AsBoolean();
  }
};

// The value of an integer local of the current frame.
inline int64_t LocalInt(const Frame& f, int slot) {
  const Value& v = f.Slots[slot];
  return v.Kind() == ValueKind::Integer ? v.RawInt() : v.AsInteger();
}

// An integer variable of the program (a local of the current frame or a global, not a var
// parameter) that an operator reads in place; Slot -1: the operand is an expression.
struct IntVarRef {
  int Slot = -1;
  bool Global = false;
  int64_t Read(const Frame& f) const {
    const Value& v = Global ? f.Run->Globals[size_t(Slot)] : f.Slots[Slot];
    return v.Kind() == ValueKind::Integer ? v.RawInt() : v.AsInteger();
  }
};

// An integer operand: the variable read in place, else the expression evaluated.
inline int64_t IntOperand(Frame& f, const IntVarRef& v, Expr* e) {
  return v.Slot >= 0 ? v.Read(f) : e->EvalInt(f);
}

// ---- operators ----

struct ConvertExpr : Expr {
  ExprPtr E;
  Value Eval(Frame& f) override { return ConvertTo(E->Eval(f), *Ty); }
};

// An integer expression's value in the storage of a sized integer type (Ty).
struct WrapIntExpr : Expr {
  ExprPtr E;
  int64_t EvalInt(Frame& f) override { return WrapInt(E->EvalInt(f), Ty->Bits, Ty->Signed); }
  Value Eval(Frame& f) override { return Value(EvalInt(f)); }
  double EvalFloat(Frame& f) override { return double(EvalInt(f)); }
};

enum class Cmp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

inline bool CmpResult(Cmp c, int r) {
  switch (c) {
    case Cmp::Eq: return r == 0;
    case Cmp::Ne: return r != 0;
    case Cmp::Lt: return r < 0;
    case Cmp::Le: return r <= 0;
    case Cmp::Gt: return r > 0;
    case Cmp::Ge: return r >= 0;
  }
  return false;
}

struct BinExpr : Expr {
  ExprPtr L, R;
  IntVarRef LV, RV;  // L and R, when they are integer variables read in place
};

template <Op O>
struct IntBin : BinExpr {
  int64_t EvalInt(Frame& f) override {
    const int64_t a = IntOperand(f, LV, L.get());
    const int64_t b = IntOperand(f, RV, R.get());
    if constexpr (O == Op::Add) return int64_t(uint64_t(a) + uint64_t(b));
    else if constexpr (O == Op::Sub) return int64_t(uint64_t(a) - uint64_t(b));
    else if constexpr (O == Op::Mul) return int64_t(uint64_t(a) * uint64_t(b));
    else if constexpr (O == Op::IDiv) {
      if (b == 0) throw ERuntimeError(u"Division by zero", Pos, u"EDivByZero");
      if (b == -1) return int64_t(0 - uint64_t(a));
      return a / b;
    } else if constexpr (O == Op::Mod) {
      if (b == 0) throw ERuntimeError(u"Division by zero", Pos, u"EDivByZero");
      if (b == -1) return 0;
      return a % b;
    } else if constexpr (O == Op::And) return a & b;
    else if constexpr (O == Op::Or) return a | b;
    else if constexpr (O == Op::Xor) return a ^ b;
    else if constexpr (O == Op::Shl) return (b < 0 || b >= 64) ? 0 : int64_t(uint64_t(a) << b);
    else return (b < 0 || b >= 64) ? 0 : int64_t(uint64_t(a) >> b);
  }
  Value Eval(Frame& f) override { return Value(EvalInt(f)); }
  double EvalFloat(Frame& f) override { return double(EvalInt(f)); }
};

// An integer operation with a constant right operand (not 0 or -1 for div and mod).
template <Op O>
inline int64_t ArithK(int64_t a, int64_t K) {
  if constexpr (O == Op::Add) return int64_t(uint64_t(a) + uint64_t(K));
  else if constexpr (O == Op::Sub) return int64_t(uint64_t(a) - uint64_t(K));
  else if constexpr (O == Op::Mul) return int64_t(uint64_t(a) * uint64_t(K));
  else if constexpr (O == Op::IDiv) return a / K;
  else if constexpr (O == Op::Mod) return a % K;
  else if constexpr (O == Op::And) return a & K;
  else if constexpr (O == Op::Or) return a | K;
  else if constexpr (O == Op::Xor) return a ^ K;
  else if constexpr (O == Op::Shl) return (K < 0 || K >= 64) ? 0 : int64_t(uint64_t(a) << K);
  else return (K < 0 || K >= 64) ? 0 : int64_t(uint64_t(a) >> K);
}

// The same with a constant right operand (not 0 or -1 for div and mod).
template <Op O>
struct IntBinK : Expr {
  ExprPtr L;
  IntVarRef LV;
  int64_t K = 0;
  int64_t EvalInt(Frame& f) override { return ArithK<O>(IntOperand(f, LV, L.get()), K); }
  Value Eval(Frame& f) override { return Value(EvalInt(f)); }
  double EvalFloat(Frame& f) override { return double(EvalInt(f)); }
};

// The same on an integer local of the current frame, read in place.
template <Op O>
struct LocalIntBinK : Expr {
  int Slot = 0;
  int64_t K = 0;
  int64_t EvalInt(Frame& f) override { return ArithK<O>(LocalInt(f, Slot), K); }
  Value Eval(Frame& f) override { return Value(EvalInt(f)); }
  double EvalFloat(Frame& f) override { return double(EvalInt(f)); }
};

template <Op O>
struct FloatBin : BinExpr {
  double EvalFloat(Frame& f) override {
    double a = L->EvalFloat(f);
    double b = R->EvalFloat(f);
    if constexpr (O == Op::Add) return a + b;
    else if constexpr (O == Op::Sub) return a - b;
    else if constexpr (O == Op::Mul) return a * b;
    else {
      if (b == 0.0) throw ERuntimeError(u"Division by zero", Pos, u"EZeroDivide");
      return a / b;
    }
  }
  Value Eval(Frame& f) override { return Value(EvalFloat(f)); }
};

struct DynBin : BinExpr {
  Op O = Op::Add;
  Value Eval(Frame& f) override {
    Value a = L->Eval(f);
    Value b = R->Eval(f);
    try {
      return DynArith(O, a, b);
    } catch (ERuntimeError& e) {
      if (!e.Pos.Known()) e.Pos = Pos;
      throw;
    }
  }
};

// a + b + c ... of texts, joined with one allocation.
struct ConcatExpr : Expr {
  std::vector<ExprPtr> Parts;
  Value Eval(Frame& f) override;
};

// and/or of two booleans (short-circuit), or a run-time choice for variant operands.
struct LogicExpr : BinExpr {
  bool IsAnd = true;
  bool Static = true;  // both operands are booleans
  bool EvalBool(Frame& f) override {
    if (Static) {
      if (IsAnd) return L->EvalBool(f) && R->EvalBool(f);
      return L->EvalBool(f) || R->EvalBool(f);
    }
    return Eval(f).AsBoolean();
  }
  Value Eval(Frame& f) override {
    if (Static) return Value(EvalBool(f));
    Value a = L->Eval(f);
    if (a.Kind() == ValueKind::Boolean || a.IsEmpty()) {
      bool x = a.AsBoolean();
      if (IsAnd && !x) return Value(false);
      if (!IsAnd && x) return Value(true);
      return Value(R->Eval(f).AsBoolean());
    }
    Value b = R->Eval(f);
    try {
      return DynArith(IsAnd ? Op::And : Op::Or, a, b);
    } catch (ERuntimeError& e) {
      if (!e.Pos.Known()) e.Pos = Pos;
      throw;
    }
  }
};

template <Cmp C>
struct IntCmp : BinExpr {
  bool EvalBool(Frame& f) override {
    const int64_t a = IntOperand(f, LV, L.get());
    const int64_t b = IntOperand(f, RV, R.get());
    return CmpResult(C, a < b ? -1 : (a > b ? 1 : 0));
  }
  Value Eval(Frame& f) override { return Value(EvalBool(f)); }
};

template <Cmp C>
struct IntCmpK : Expr {
  ExprPtr L;
  IntVarRef LV;
  int64_t K = 0;
  bool EvalBool(Frame& f) override {
    const int64_t a = IntOperand(f, LV, L.get());
    return CmpResult(C, a < K ? -1 : (a > K ? 1 : 0));
  }
  Value Eval(Frame& f) override { return Value(EvalBool(f)); }
};

// A comparison of an integer local of the current frame with a constant, read in place; an if
// statement tests it without a call (Test).
struct LocalCmpK : Expr {
  int Slot = 0;
  int64_t K = 0;
  Cmp Op = Cmp::Eq;
  bool Test(const Frame& f) const {
    const int64_t a = LocalInt(f, Slot);
    return CmpResult(Op, a < K ? -1 : (a > K ? 1 : 0));
  }
};

template <Cmp C>
struct LocalIntCmpK : LocalCmpK {
  LocalIntCmpK() { Op = C; }
  bool EvalBool(Frame& f) override {
    int64_t a = LocalInt(f, Slot);
    return CmpResult(C, a < K ? -1 : (a > K ? 1 : 0));
  }
  Value Eval(Frame& f) override { return Value(EvalBool(f)); }
};

template <Cmp C>
struct FloatCmp : BinExpr {
  bool EvalBool(Frame& f) override {
    double a = L->EvalFloat(f);
    double b = R->EvalFloat(f);
    return CmpResult(C, a < b ? -1 : (a > b ? 1 : 0));
  }
  Value Eval(Frame& f) override { return Value(EvalBool(f)); }
};

struct GenCmp : BinExpr {
  Cmp C = Cmp::Eq;
  bool EvalBool(Frame& f) override {
    Value a = L->Eval(f);
    Value b = R->Eval(f);
    try {
      return CmpResult(C, CompareValues(a, b));
    } catch (ERuntimeError& e) {
      if (!e.Pos.Known()) e.Pos = Pos;
      throw;
    }
  }
  Value Eval(Frame& f) override { return Value(EvalBool(f)); }
};

struct SetCmp : BinExpr {
  bool Subset = true;  // a <= b; otherwise a >= b
  bool EvalBool(Frame& f) override {
    Value a = L->Eval(f);
    Value b = R->Eval(f);
    const auto& x = a.SetBits();
    const auto& y = b.SetBits();
    return Subset ? (x & ~y).none() : (y & ~x).none();
  }
  Value Eval(Frame& f) override { return Value(EvalBool(f)); }
};

struct NegExpr : Expr {
  ExprPtr E;
  bool IntOnly = false;
  int64_t EvalInt(Frame& f) override {
    if (IntOnly) return int64_t(0 - uint64_t(E->EvalInt(f)));
    return Eval(f).AsInteger();
  }
  Value Eval(Frame& f) override {
    if (IntOnly) return Value(EvalInt(f));
    try {
      return DynNeg(E->Eval(f));
    } catch (ERuntimeError& e) {
      if (!e.Pos.Known()) e.Pos = Pos;
      throw;
    }
  }
};

struct NotExpr : Expr {
  ExprPtr E;
  bool BoolOnly = false;
  bool EvalBool(Frame& f) override {
    if (BoolOnly) return !E->EvalBool(f);
    return Eval(f).AsBoolean();
  }
  Value Eval(Frame& f) override {
    if (BoolOnly) return Value(!E->EvalBool(f));
    try {
      return DynNot(E->Eval(f));
    } catch (ERuntimeError& e) {
      if (!e.Pos.Known()) e.Pos = Pos;
      throw;
    }
  }
};

struct SetCtorExpr : Expr {
  std::vector<std::pair<ExprPtr, ExprPtr>> Items;  // second: upper bound of a range, or null
  Value Eval(Frame& f) override;
};

// [a, b, c] passed to an open-array parameter: a fresh dynamic array of the item values.
struct ArrayCtorExpr : Expr {
  std::vector<ExprPtr> Items;
  Value Eval(Frame& f) override;
};

// A Variant argument of an "array of const" parameter: an array passes, an empty value is no items,
// anything else becomes one item.
struct OpenArrayArgExpr : Expr {
  ExprPtr E;
  Value Eval(Frame& f) override;
};

struct InExpr : Expr {
  ExprPtr Elem, Set;
  bool EvalBool(Frame& f) override;
  Value Eval(Frame& f) override { return Value(EvalBool(f)); }
};

struct IsExpr : Expr {
  ExprPtr Obj;
  std::shared_ptr<const ClassInfo> Class;
  bool EvalBool(Frame& f) override {
    Value v = Obj->Eval(f);
    ObjRef* o = v.Obj();
    return o && !o->Freed && o->Class->InheritsFrom(Class.get());
  }
  Value Eval(Frame& f) override { return Value(EvalBool(f)); }
};

// ---- element access ----

struct FieldExpr : LValue {
  ExprPtr Base;  // an LValue when Addressable
  int Index = 0;
  Value Eval(Frame& f) override;
  Value* Locate(Frame& f, Value& holder) override;
  bool BuildPlace(Frame& f, Place& pl) override;
};

// a[i] of an array or s[i] of a string (decided by the value at run time).
struct IndexExpr : LValue {
  ExprPtr Base;
  ExprPtr Index;
  IntVarRef IndexVar;  // the index, when it is an integer variable read in place
  Value Eval(Frame& f) override;
  // An item of an array variable read in place, without a copy of the array or of the item.
  int64_t EvalInt(Frame& f) override;
  Value* Locate(Frame& f, Value& holder) override;
  void Store(Frame& f, Value v) override;
  bool BuildPlace(Frame& f, Place& pl) override;

 protected:
  // The item i of the array (or character of the text) b, read as an integer; stores v there.
  int64_t IntAt(const Value& b, int64_t i);
  void StoreAt(Value* b, int64_t i, Value v);
};

// a[i] where a is a local (Mode 0) or a global (Mode 1) variable of the program, not a var
// parameter: the variable is found without a call, the item read and written in place.
template <int Mode>
struct VarIndexExpr : IndexExpr {
  int Slot = 0;
  Value* Var(Frame& f) const {
    if constexpr (Mode == 0) return f.Slots + Slot;
    else return f.Run->Globals.data() + Slot;
  }
  int64_t IndexOf(Frame& f) const {
    return IntOperand(f, IndexVar, Index.get());
  }
  int64_t EvalInt(Frame& f) override { return ItemInt(f); }
  // The item as an integer, inlined where the item is read by a fused node.
  __attribute__((always_inline)) int64_t ItemInt(Frame& f) {
    const int64_t i = IndexOf(f);
    const Value* b = Var(f);
    if (b->Kind() == ValueKind::Array) {
      const ArrObj* a = b->Arr();
      if (a && i >= a->Low && i - a->Low < int64_t(a->Items.size())) {
        const Value& item = a->Items[size_t(i - a->Low)];
        if (item.Kind() == ValueKind::Integer) return item.RawInt();
      }
    }
    return IntAt(*b, i);
  }
  Value Eval(Frame& f) override {
    const int64_t i = IndexOf(f);
    const Value* b = Var(f);
    if (b->Kind() == ValueKind::Array) {
      const ArrObj* a = b->Arr();
      if (a && i >= a->Low && i - a->Low < int64_t(a->Items.size()))
        return a->Items[size_t(i - a->Low)];
    }
    Value whole = *b;
    return ItemOf(whole, i);
  }
  void Store(Frame& f, Value v) override {
    const int64_t i = IndexOf(f);
    StoreAt(Var(f), i, std::move(v));
  }
  // Store of an integer: an integer item of an array held by this variable alone is set in
  // place; anything else goes the way of Store.
  void StoreInt(Frame& f, int64_t v) {
    const int64_t i = IndexOf(f);
    Value* b = Var(f);
    if (b->Kind() == ValueKind::Array) {
      ArrObj* a = b->Arr();
      if (a && a->Refs == 1 && i >= a->Low && i - a->Low < int64_t(a->Items.size())) {
        Value& item = a->Items[size_t(i - a->Low)];
        if (item.Kind() == ValueKind::Integer) {
          item.SetRawInt(v);
          return;
        }
      }
    }
    StoreAt(b, i, Value(v));
  }

 private:
  Value ItemOf(const Value& b, int64_t i);
};

// A comparison read in place without a call of its own: a[i] <op> x, where a is an array variable
// of the program indexed by an integer variable and x an integer local (the inner loops of a sort,
// a search).
template <Cmp C, int Mode>
struct ItemCmpLocal : Expr {
  ExprPtr L;  // VarIndexExpr<Mode> indexed by a variable (IndexVar)
  int Slot = 0;
  bool EvalBool(Frame& f) override {
    const int64_t a = static_cast<VarIndexExpr<Mode>*>(L.get())->ItemInt(f);
    const int64_t b = LocalInt(f, Slot);
    return CmpResult(C, a < b ? -1 : (a > b ? 1 : 0));
  }
  Value Eval(Frame& f) override { return Value(EvalBool(f)); }
};

// ---- calls ----

// Calls into the host share this: argument values, var write-back, errors placed at the call.
struct HostArgs {
  std::vector<ExprPtr> Args;
  std::vector<const Param*> Params;  // parallel to Args
  bool AnyByRef = false;
  String Upper;
  // Evaluates the arguments (plus an extra last one, the value of a property write), calls fn and
  // writes var arguments back.
  Value Invoke(Frame& f, const SourcePos& pos, const HostFunction& fn, const Value& self, const ClassInfo* cls,
               const TypePtr& result, const Value* extra = nullptr);

 private:
  Value InvokeByRef(Frame& f, const SourcePos& pos, const HostFunction& fn, const Value& self,
                    const ClassInfo* cls, const TypePtr& result, const Value* extra);
};

struct HostCallExpr : Expr {
  HostArgs H;
  ItemPtr Item;
  Value Eval(Frame& f) override { return H.Invoke(f, Pos, Item->Fn, Value(), nullptr, Item->Sig.Result); }
};

struct MethodCallExpr : Expr {
  HostArgs H;
  ExprPtr Obj;
  const Member* M = nullptr;
  std::shared_ptr<const ClassInfo> Keep;
  bool NilSafe = false;  // Free
  Value Eval(Frame& f) override;
};

struct CtorExpr : Expr {
  HostArgs H;
  std::shared_ptr<const ClassInfo> Class;
  const Member* M = nullptr;
  Value Eval(Frame& f) override;
};

struct PropExpr : LValue {
  HostArgs H;  // the index arguments
  ExprPtr Obj;
  const Member* M = nullptr;
  std::shared_ptr<const ClassInfo> Keep;
  PropExpr() { Addressable = false; }
  Value Eval(Frame& f) override;
  Value* Locate(Frame&, Value&) override { return nullptr; }
  void Store(Frame& f, Value v) override;
};

// Member of a variant value, looked up by name at run time.
struct DynMemberExpr : LValue {
  ExprPtr Obj;
  String Name;  // upper-cased
  std::vector<ExprPtr> Args;
  DynMemberExpr() { Addressable = false; }
  Value Eval(Frame& f) override;
  Value* Locate(Frame&, Value&) override { return nullptr; }
  void Store(Frame& f, Value v) override;
};

struct ScriptCallExpr : Expr {
  Routine* R = nullptr;
  std::vector<ExprPtr> Args;
  std::vector<char> ByRef;
  bool AnyByRef = false;
  int Hops = -1;  // Outer hops from the caller's frame to the callee's enclosing frame; -1: none
  // 1: every argument an integer passed by value into an integer slot and every slot starting as
  // a plain value, so that the frame is filled without temporaries (known at the first call,
  // once the routine is defined); 0: not; -1: not known yet.
  int8_t Simple = -1;
  // Simple, and every slot of the routine is an integer (also Result): the frame holds nothing
  // to free when it ends.
  bool IntFrame = false;
  // For each argument of a simple call: an integer local of the caller plus a constant (n, n - 1,
  // i + 2), read in place; Slot -1: evaluated as an expression.
  struct LocalArg {
    int Slot = -1;
    int64_t K = 0;
  };
  std::vector<LocalArg> LocalArgs;
  Value Eval(Frame& f) override;
  int64_t EvalInt(Frame& f) override;

 private:
  bool IsSimple() { return Simple == 1 || (Simple < 0 && Decide()); }
  bool Decide();
  // Fills the callee's slots and runs its body; the slots stay pushed for the caller to read.
  void Run(Frame& f, Value* slots);
  // The same for a call with var arguments: their places live while the body runs.
  void RunByRef(Frame& f, Value* slots);
  // Runs the body over the filled slots.
  void Enter(Frame& f, Value* slots);
  // The integer argument i of a simple call.
  int64_t IntArg(Frame& f, size_t i) {
    const LocalArg& a = LocalArgs[i];
    return a.Slot >= 0 ? int64_t(uint64_t(LocalInt(f, a.Slot)) + uint64_t(a.K)) : Args[i]->EvalInt(f);
  }
};

// ---- intrinsics ----

enum class Intr : uint8_t {
  Length,
  High,
  Low,
  Ord,
  Chr,
  Succ,
  Pred,
  Assigned,
  ExceptionMessage,
};

struct IntrinsicExpr : Expr {
  Intr K = Intr::Length;
  ExprPtr A;
  Value Eval(Frame& f) override;
};

// ---- statements ----

struct BlockStmt : Stmt {
  std::vector<StmtPtr> List;
  Flow Exec(Frame& f) override {
    for (auto& s : List) {
      Flow fl = RunStmt(s.get(), f);
      if (fl != Flow::Normal) return fl;
    }
    return Flow::Normal;
  }
};

struct AssignStmt : Stmt {
  LValue* Target = nullptr;
  ExprPtr TargetOwner;
  ExprPtr Src;
  Flow Exec(Frame& f) override {
    Value v = Src->Eval(f);
    Target->Store(f, std::move(v));
    return Flow::Normal;
  }
};

// x := <integer expression> for a local or global of an integer type.
template <bool Global>
struct IntAssignStmt : Stmt {
  int Slot = 0;
  IntVarRef SrcVar;  // the source, when it is an integer variable read in place
  ExprPtr Src;
  Flow Exec(Frame& f) override {
    const int64_t v = IntOperand(f, SrcVar, Src.get());
    Value* p = Global ? f.Run->Globals.data() + Slot : f.Slots + Slot;
    p->SetRawInt(v);
    return Flow::Normal;
  }
};

// a[i] := <integer expression> for an array variable of the program of an integer item type.
template <int Mode>
struct IntItemAssignStmt : Stmt {
  VarIndexExpr<Mode>* Target = nullptr;
  ExprPtr TargetOwner;
  ExprPtr Src;
  IntVarRef SrcVar;
  Flow Exec(Frame& f) override {
    const int64_t v = IntOperand(f, SrcVar, Src.get());  // the value first, then the index, as in AssignStmt
    Target->StoreInt(f, v);
    return Flow::Normal;
  }
};

// x := x + k (or x - k) for an integer variable of the program, in place.
struct StepStmt : Stmt {
  IntVarRef Var;  // a local or a global
  int64_t K = 0;
  Flow Exec(Frame& f) override {
    Value* p = Var.Global ? f.Run->Globals.data() + Var.Slot : f.Slots + Var.Slot;
    p->SetRawInt(int64_t(uint64_t(Var.Read(f)) + uint64_t(K)));
    return Flow::Normal;
  }
};

// s := s + <text>: appends in place.
struct AppendStmt : Stmt {
  ExprPtr Target;  // LValue, simple variable of a string type
  std::vector<ExprPtr> Pieces;
  Flow Exec(Frame& f) override;
};

struct CallStmt : Stmt {
  ExprPtr E;
  Flow Exec(Frame& f) override {
    E->Eval(f);
    return Flow::Normal;
  }
};

struct IfStmt : Stmt {
  ExprPtr Cond;
  StmtPtr Then, Else;
  const LocalCmpK* LocalCond = nullptr;  // the condition, when it is "local <op> constant"
  Flow Exec(Frame& f) override {
    if (LocalCond ? LocalCond->Test(f) : Cond->EvalBool(f)) return Then ? RunStmt(Then.get(), f) : Flow::Normal;
    return Else ? RunStmt(Else.get(), f) : Flow::Normal;
  }
};

struct WhileStmt : Stmt {
  ExprPtr Cond;
  StmtPtr Body;
  StepStmt* Step = nullptr;  // the body, when it is one step of a variable (while ... do i := i + 1)
  Flow Exec(Frame& f) override {
    if (Step) {
      while (Cond->EvalBool(f)) {
        f.Run->Poll();
        f.Run->EnterStatement(Step->Pos);
        Step->StepStmt::Exec(f);
      }
      return Flow::Normal;
    }
    while (Cond->EvalBool(f)) {
      f.Run->Poll();
      if (!Body) {
        f.Run->EnterStatement(Pos);
        continue;
      }
      Flow fl = RunStmt(Body.get(), f);
      if (fl == Flow::Break) break;
      if (fl == Flow::Exit) return fl;
    }
    return Flow::Normal;
  }
};

struct RepeatStmt : Stmt {
  BlockStmt Body;
  ExprPtr Cond;
  Flow Exec(Frame& f) override {
    do {
      f.Run->Poll();
      f.Run->EnterStatement(Pos);
      Flow fl = Body.Exec(f);
      if (fl == Flow::Break) break;
      if (fl == Flow::Exit) return fl;
    } while (!Cond->EvalBool(f));
    return Flow::Normal;
  }
};

struct ForStmt : Stmt {
  ExprPtr VarOwner;
  LValue* Var = nullptr;
  int FastMode = 0;  // an integer variable: 1 a local slot, 2 a global slot
  int Slot = 0;
  ExprPtr From, To;
  bool Down = false;
  StmtPtr Body;
  Flow Exec(Frame& f) override;
};

struct CaseStmt : Stmt {
  struct Label {
    Value Lo, Hi;
    bool Range = false;
  };
  struct Branch {
    std::vector<Label> Labels;
    StmtPtr Body;
  };
  ExprPtr Sel;
  std::vector<Branch> Branches;
  StmtPtr Else;
  Flow Exec(Frame& f) override;
};

struct BreakStmt : Stmt {
  Flow Exec(Frame&) override { return Flow::Break; }
};
struct ContinueStmt : Stmt {
  Flow Exec(Frame&) override { return Flow::Continue; }
};
struct ExitStmt : Stmt {
  ExprPtr Result;  // Exit(value)
  ExprPtr Target;  // the function's Result
  Flow Exec(Frame& f) override {
    if (Result) static_cast<LValue*>(Target.get())->Store(f, Result->Eval(f));
    return Flow::Exit;
  }
};

struct TryStmt : Stmt {
  struct Handler {
    std::shared_ptr<const ClassInfo> Class;  // null: any
    ExprPtr Var;                             // LValue receiving the exception object, or null
    StmtPtr Body;
  };
  StmtPtr Body;
  bool HasExcept = false;
  std::vector<Handler> Handlers;
  StmtPtr ExceptBody;  // plain except block, or the else part after handlers
  StmtPtr Finally;
  Flow Exec(Frame& f) override;

 private:
  Flow RunExcept(Frame& f);
  Flow Handle(Frame& f, Value obj);
};

struct RaiseStmt : Stmt {
  ExprPtr Obj;  // null: re-raise
  Flow Exec(Frame& f) override;
};

struct IncDecStmt : Stmt {
  ExprPtr Target;  // addressable LValue
  ExprPtr Delta;   // null: 1
  bool Dec = false;
  uint8_t Bits = 0;  // a sized integer target: the bits it keeps
  bool Signed = true;
  Flow Exec(Frame& f) override;
};

struct SetLengthStmt : Stmt {
  ExprPtr Target;
  ExprPtr Len;
  TypePtr ElemType;  // arrays
  Flow Exec(Frame& f) override;
};

struct IncludeStmt : Stmt {
  ExprPtr Target;
  ExprPtr Elem;
  bool Exclude = false;
  Flow Exec(Frame& f) override;
};

}  // namespace pascal::nodes
