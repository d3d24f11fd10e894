/*
 * Runs a script's tree by having nodes compute themselves against a Frame, whose slots lie on the
 * value stack of the shared RunState. Expressions return values through Eval, EvalInt or EvalBool,
 * while statements return a Flow that tells the enclosing node whether to go on, break or exit.
 * Writes go through Store, or through Locate, which yields a pointer plus a holder that keeps the
 * pointed-to container alive; var arguments to calls are bound as places instead. Calls push their
 * slots or arguments on the value stack, and guards undo that on return and on throw. Errors
 * travel as C++ exceptions that gather a script position on the way, and the try statement turns
 * them into script objects.
 */
#include "pascal/PascalNodes.h"

#include <new>

#include "pascal/PascalEngine.h"

namespace pascal::nodes {

namespace {

// Gives the N pushed values back when the scope ends, by return or by throw, so the value stack
// stays balanced when evaluating an argument fails halfway. A null P pops nothing.
struct StackGuard {
  ValueStack& S;
  Value* P;
  size_t N;
  ~StackGuard() {
    if (P) S.Pop(P, N);
  }
};

// Counts a script call for as long as it runs; the destructor also lowers the count when the body
// throws, so a caught error leaves the depth right.
struct DepthGuard {
  RunState& R;
  explicit DepthGuard(RunState& r) : R(r) { ++R.CallDepth; }
  ~DepthGuard() { --R.CallDepth; }
};

// Marks obj as the exception being handled while a handler runs. The last entry is what a bare
// raise throws again and what the ExceptionMessage intrinsic reads, so nested handlers need strict
// push and pop order.
struct HandlingGuard {
  RunState& R;
  HandlingGuard(RunState& r, Value obj) : R(r) { R.Handling.push_back(std::move(obj)); }
  ~HandlingGuard() { R.Handling.pop_back(); }
};

[[noreturn]] void Fail(const String& msg, const SourcePos& pos) { throw ERuntimeError(msg, pos); }
[[noreturn]] void RangeFail(const String& msg, const SourcePos& pos) { throw ERuntimeError(msg, pos, u"ERangeError"); }

// The object a handler sees for an error: of the registered class named by the error, else Exception.
Value ErrorObject(RunState& r, const String& message, const String& errorClass) {
  // The named class is used just when it is found and inherits from the base exception class,
  // because the native data attached below is an ExceptionData. An empty or unknown name, or a run
  // without Owner, falls through to the plain object.
  if (!errorClass.empty() && r.Owner) {
    TypePtr t = r.Owner->Globals().FindType(errorClass);
    if (t && t->Kind == TypeKind::Class && t->Class->InheritsFrom(ExceptionClass().get())) {
      auto data = std::make_shared<ExceptionData>();
      data->Message = message;
      return Value::NewObject(t->Class, data);
    }
  }
  return MakeExceptionObject(message);
}

// Runs a host callback; whatever it throws becomes a run-time error of the script at the call,
// except the abort, which keeps its kind.
template <class F>
auto Guarded(RunState& r, const SourcePos& pos, F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (EScriptAbort& e) {
    // An abort keeps a position it already has; otherwise the last position the run recorded is
    // preferred, and the call's own position is the last resort.
    if (!e.Pos.Known()) e.Pos = r.Pos.Known() ? r.Pos : pos;
    throw;
  } catch (EScriptError& e) {
    // Message and error class survive, but the position becomes that of the call in the script.
    throw ERuntimeError(e.Message, pos, e.ErrorClass);
  } catch (Exception& e) {
    throw ERuntimeError(e.Message, pos);
  } catch (std::bad_alloc&) {
    throw ERuntimeError(u"Out of memory", pos);
  } catch (std::exception& e) {
    throw ERuntimeError(UTF8ToString(e.what()), pos);
  }
}

// Converts v to t and adds pos to a failure that has no position yet, so a more exact position set
// deeper down is kept. OrdinalAt follows the same rule.
Value ConvertAt(const Value& v, const Type& t, const SourcePos& pos) {
  try {
    return ConvertTo(v, t);
  } catch (ERuntimeError& e) {
    if (!e.Pos.Known()) e.Pos = pos;
    throw;
  }
}

int64_t OrdinalAt(const Value& v, const SourcePos& pos) {
  try {
    return v.AsOrdinal();
  } catch (ERuntimeError& e) {
    if (!e.Pos.Known()) e.Pos = pos;
    throw;
  }
}

// Callers use this mainly for its check: it throws when v does not hold a usable object of cls.
// Unlike ConvertAt it overwrites the position in the error.
ObjRef* LiveObject(const Value& v, const ClassInfo& cls, const SourcePos& pos) {
  try {
    return v.ObjectOf(cls);
  } catch (ERuntimeError& e) {
    e.Pos = pos;
    throw;
  }
}

// Calls a host callback with the argument values.
Value CallHost(RunState& r, const SourcePos& pos, const HostFunction& fn, const Value& self, const ClassInfo* cls,
               StringView upper, Value* args, size_t n) {
  Call c;
  c.Name = upper;
  c.Self = self;
  c.Class = cls;
  c.Args = args;
  c.ArgCount = n;
  c.engine = r.Owner;
  c.Run = &r;
  Value res = Guarded(r, pos, [&] { return fn ? fn(c) : Value(); });
  // The callback receives the run state and may move the current position, so it is set back to
  // the call for whatever is reported next.
  r.Pos = pos;
  return res;
}

// A call with argument values already evaluated (late-bound members).
Value CallValues(RunState& r, const SourcePos& pos, const Member& m, const HostFunction& fn, const Value& self,
                 StringView upper, std::vector<Value>& args, const TypePtr& result) {
  // fn must be passed as a reference to the member's own Fn or Setter, since comparing addresses
  // is how a setter call is recognised. A setter carries the assigned value as an extra last
  // argument: for a property with one index, args is {index, value}, so given is 2, fixed is 1 and
  // declared is 2, leaving one argument to match against the signature.
  const auto& ps = m.Sig.Params;
  size_t declared = ps.size() + (fn && &fn == &m.Setter ? 1 : 0);
  size_t given = args.size();
  size_t fixed = &fn == &m.Setter ? 1 : 0;
  if (given - fixed < m.Sig.MinArgs()) Fail(u"Not enough actual parameters for " + m.Sig.Name, pos);
  if (given > declared) Fail(u"Too many actual parameters for " + m.Sig.Name, pos);
  std::vector<Value> full;
  // Given arguments are converted to their parameter types and omitted trailing ones take the
  // declared defaults.
  for (size_t i = 0; i < ps.size(); ++i) {
    if (i < given - fixed) full.push_back(ConvertAt(args[i], *ps[i].Type, pos));
    else full.push_back(ps[i].Default);
  }
  // The assigned value is passed on unconverted; DynMemberExpr::Store has already converted it to
  // the property's type.
  if (fixed) full.push_back(args.back());
  Value res = CallHost(r, pos, fn, self, m.Owner, upper, full.data(), full.size());
  if (result) return ConvertAt(res, *result, pos);
  return Value();
}

}  // namespace

// ---- sets ----

Value SetCtorExpr::Eval(Frame& f) {
  std::bitset<256> bits;
  for (auto& [lo, hi] : Items) {
    // Both bounds are checked before any bit is set, so the loop cannot index outside the 256
    // bits. A reversed range such as 5..3 adds nothing and is no error.
    int64_t a = OrdinalAt(lo->Eval(f), Pos);
    int64_t b = hi ? OrdinalAt(hi->Eval(f), Pos) : a;
    if (a < 0 || a > 255 || b < 0 || b > 255) Fail(u"Set element out of range (0..255)", Pos);
    for (int64_t i = a; i <= b; ++i) bits.set(size_t(i));
  }
  return Value::NewSet(bits);
}

// ---- open-array arguments ----

Value ArrayCtorExpr::Eval(Frame& f) {
  std::vector<Value> items;
  items.reserve(Items.size());
  for (auto& e : Items) items.push_back(e->Eval(f));
  return Value::NewArray(std::move(items), 0, false);
}

// Lets a single value stand for an open array: an array passes through as it is, an empty value
// becomes an array of no items, and anything else an array of one item with index 0.
Value OpenArrayArgExpr::Eval(Frame& f) {
  Value v = E->Eval(f);
  if (v.Kind() == ValueKind::Array) return v;
  std::vector<Value> items;
  if (!v.IsEmpty()) items.push_back(std::move(v));
  return Value::NewArray(std::move(items), 0, false);
}

bool InExpr::EvalBool(Frame& f) {
  int64_t e = OrdinalAt(Elem->Eval(f), Pos);
  // The set is evaluated before the range test, so its side effects and errors occur even for an
  // element that cannot be a member. Such an element gives false here, whereas a set constructor
  // rejects it.
  Value s = Set->Eval(f);
  if (e < 0 || e > 255) return false;
  return s.SetBits()[size_t(e)];
}

// ---- element access ----

Value FieldExpr::Eval(Frame& f) {
  Value b = Base->Eval(f);
  RecObj* r = b.Rec();
  // The cast turns a negative Index into a huge number, so one comparison covers both ends.
  if (!r || size_t(Index) >= r->Fields.size()) Fail(u"Record expected", Pos);
  return r->Fields[size_t(Index)];
}

Value* FieldExpr::Locate(Frame& f, Value& holder) {
  Value* b = static_cast<LValue*>(Base.get())->Locate(f, holder);
  if (!b) return nullptr;
  // The record must be made unshared before its address is handed out, or a write through the
  // pointer would also change other values that share it. Rec is read afterwards because unsharing
  // may replace the object.
  b->Unshare();
  RecObj* r = b->Rec();
  if (!r || size_t(Index) >= r->Fields.size()) Fail(u"Record expected", Pos);
  // The holder now refers to the record that owns the returned field, so the pointer stays valid
  // for as long as the caller keeps the holder.
  holder = *b;
  return &r->Fields[size_t(Index)];
}

// Appends a field step after the steps of the base, so a place lists its path from the root
// outwards: for a[2].X the step {2, false} comes first, then the field's {Index, true}.
bool FieldExpr::BuildPlace(Frame& f, Place& pl) {
  if (!Addressable || !static_cast<LValue*>(Base.get())->BuildPlace(f, pl)) return false;
  pl.Push({Index, true});
  return true;
}

bool IndexExpr::BuildPlace(Frame& f, Place& pl) {
  if (!Addressable) return false;
  // The index is worked out now and stored as a number, so resolving the place later does not run
  // the index expression again.
  const int64_t i = Index->EvalInt(f);
  if (!static_cast<LValue*>(Base.get())->BuildPlace(f, pl)) return false;
  pl.Push({i, false});
  return true;
}

namespace {

// The item i of an array, the character i of a string (or of a character).
Value ItemAt(const Value& b, int64_t i, const SourcePos& pos) {
  if (b.Kind() == ValueKind::Array) {
    ArrObj* a = b.Arr();
    // The lower bound is tested first, which keeps the subtraction from going negative. With Low 5
    // and three items, index 7 reads slot 2 and index 8 fails.
    if (!a || i < a->Low || i - a->Low >= int64_t(a->Items.size()))
      RangeFail(u"Index " + IntToText(i) + u" out of range", pos);
    return a->Items[size_t(i - a->Low)];
  }
  if (b.Kind() == ValueKind::String || b.Kind() == ValueKind::Empty) {
    const String& s = b.StrRef();
    // Strings count from 1, so index 1 reads position 0. An Empty value takes this route too, and
    // a Char below acts as a string of length 1.
    if (i < 1 || i > int64_t(s.size())) RangeFail(u"String index " + IntToText(i) + u" out of range", pos);
    return Value::Char(s[size_t(i - 1)]);
  }
  if (b.Kind() == ValueKind::Char) {
    if (i != 1) RangeFail(u"String index " + IntToText(i) + u" out of range", pos);
    return b;
  }
  Fail(String(u"Array or string expected, found ") + b.KindName(), pos);
}

}  // namespace

Value IndexExpr::Eval(Frame& f) {
  Value b = Base->Eval(f);
  int64_t i = Index->EvalInt(f);
  return ItemAt(b, i, Pos);
}

int64_t IndexExpr::IntAt(const Value& b, int64_t i) { return ItemAt(b, i, Pos).AsInteger(); }

template <int Mode>
Value VarIndexExpr<Mode>::ItemOf(const Value& b, int64_t i) {
  return ItemAt(b, i, Pos);
}
// ItemAt is local to this unit, so ItemOf has to be defined here and instantiated for both modes;
// use of another Mode needs its own line or it will not link.
template struct VarIndexExpr<0>;
template struct VarIndexExpr<1>;

// Reads an integer item without copying the array value out of its variable. This shortcut is for
// a base that is a simple variable; other bases go through Eval.
int64_t IndexExpr::EvalInt(Frame& f) {
  auto* base = static_cast<LValue*>(Base.get());
  if (!base->IsSimpleVar) return Eval(f).AsInteger();
  // The index runs before the variable is located, because it may call script code that changes
  // the array and would leave an earlier pointer stale.
  const int64_t i = Index->EvalInt(f);
  Value none;
  const Value* b = base->Locate(f, none);
  if (b && b->Kind() == ValueKind::Ref) b = b->RawRef();
  if (!b) Fail(u"Variable required", Pos);
  if (b->Kind() != ValueKind::Array) return ItemAt(*b, i, Pos).AsInteger();
  const ArrObj* a = b->Arr();
  if (!a || i < a->Low || i - a->Low >= int64_t(a->Items.size()))
    RangeFail(u"Index " + IntToText(i) + u" out of range", Pos);
  const Value& item = a->Items[size_t(i - a->Low)];
  return item.Kind() == ValueKind::Integer ? item.RawInt() : item.AsInteger();
}

Value* IndexExpr::Locate(Frame& f, Value& holder) {
  int64_t i = Index->EvalInt(f);
  Value* b = static_cast<LValue*>(Base.get())->Locate(f, holder);
  // A null result means the item has no address of its own, as with a character of a string.
  // Assignment to such a character goes through StoreAt, while callers that need a pointer report
  // an error.
  if (!b || b->Kind() != ValueKind::Array) return nullptr;
  // Same order as for a record field: unshare, read the object again, check the range, then let
  // the holder keep it alive.
  b->Unshare();
  ArrObj* a = b->Arr();
  if (!a || i < a->Low || i - a->Low >= int64_t(a->Items.size()))
    RangeFail(u"Index " + IntToText(i) + u" out of range", Pos);
  holder = *b;
  return &a->Items[size_t(i - a->Low)];
}

// v is already computed on entry, then comes the index, and the base is located last so that no
// script code runs between taking the pointer and writing through it.
void IndexExpr::Store(Frame& f, Value v) {
  Value holder;
  int64_t i = Index->EvalInt(f);
  Value* b = static_cast<LValue*>(Base.get())->Locate(f, holder);
  if (!b) Fail(u"Left side cannot be assigned to", Pos);
  StoreAt(b, i, std::move(v));
}

void IndexExpr::StoreAt(Value* b, int64_t i, Value v) {
  if (b->Kind() == ValueKind::Array) {
    // Detaches this array from other values that share it before the item is overwritten.
    b->Unshare();
    ArrObj* a = b->Arr();
    if (!a || i < a->Low || i - a->Low >= int64_t(a->Items.size()))
      RangeFail(u"Index " + IntToText(i) + u" out of range", Pos);
    a->Items[size_t(i - a->Low)] = std::move(v);
    return;
  }
  // A variable holding a single character is turned into a string of length 1, so that index 1 can
  // be written in place. An Empty value becomes a string of length 0, for which the range check
  // below rejects any index.
  if (b->Kind() == ValueKind::Char) *b = Value(b->AsString());
  if (b->Kind() == ValueKind::String || b->Kind() == ValueKind::Empty) {
    if (b->Kind() == ValueKind::Empty) *b = Value(String());
    int64_t n = int64_t(b->StrRef().size());
    if (i < 1 || i > n) RangeFail(u"String index " + IntToText(i) + u" out of range", Pos);
    char16_t c;
    try {
      c = v.AsChar();
    } catch (ERuntimeError& e) {
      e.Pos = Pos;
      throw;
    }
    b->MutableStr()[size_t(i - 1)] = c;
    return;
  }
  Fail(String(u"Array or string expected, found ") + b->KindName(), Pos);
}

// ---- calls ----

Value HostArgs::Invoke(Frame& f, const SourcePos& pos, const HostFunction& fn, const Value& self,
                       const ClassInfo* cls, const TypePtr& result, const Value* extra) {
  // By-value arguments are evaluated left to right straight into value stack slots, which then
  // serve as the callback's argument array. A setter's value, passed as extra, takes the slot
  // after them.
  if (AnyByRef) return InvokeByRef(f, pos, fn, self, cls, result, extra);
  RunState& r = *f.Run;
  size_t na = Args.size();
  size_t n = na + (extra ? 1 : 0);
  Value* a = r.Stack.Push(n);
  StackGuard ga{r.Stack, a, n};
  for (size_t i = 0; i < na; ++i) a[i] = Args[i]->Eval(f);
  if (extra) a[na] = *extra;
  Value res = CallHost(r, pos, fn, self, cls, Upper, a, n);
  if (result) return ConvertAt(res, *result, pos);
  return Value();
}

// Var arguments go to the callback as values and come back into the items their places name,
// each found again after the call.
Value HostArgs::InvokeByRef(Frame& f, const SourcePos& pos, const HostFunction& fn, const Value& self,
                            const ClassInfo* cls, const TypePtr& result, const Value* extra) {
  RunState& r = *f.Run;
  size_t na = Args.size();
  size_t n = na + (extra ? 1 : 0);
  Value* a = r.Stack.Push(n);
  StackGuard ga{r.Stack, a, n};
  PlaceList places(na);
  for (size_t i = 0; i < na; ++i) {
    if (Params[i] && Params[i]->ByRef()) {
      Value bound = BindVarArg(f, *Args[i], places[i]);
      // The callback works on a copy of the variable's current value, read through the reference
      // if binding gave one and through the place otherwise.
      a[i] = bound.Kind() == ValueKind::Ref ? *bound.RawRef() : *places[i].Resolve();
    } else {
      a[i] = Args[i]->Eval(f);
    }
  }
  if (extra) a[na] = *extra;
  Value res = CallHost(r, pos, fn, self, cls, Upper, a, n);
  // Results are copied back in argument order after the callback has returned, so if it throws, no
  // variable is changed by this step. When one variable is passed twice, the later argument's
  // value stays.
  for (size_t i = 0; i < na; ++i) {
    if (!Params[i] || !Params[i]->ByRef()) continue;
    // The value is first converted to the parameter's type. The place is then resolved afresh
    // unless it is direct, because the callback may have replaced or resized the container it
    // leads into.
    Value v = ConvertAt(a[i], *Params[i]->Type, pos);
    // a variable of a sized integer type keeps its range whatever the parameter's type
    if (const TypePtr& t = Args[i]->Ty; t && t->Kind == TypeKind::Integer && t->Bits) v = ConvertAt(v, *t, pos);
    *(places[i].Direct() ? places[i].Root : places[i].Resolve()) = std::move(v);
  }
  if (result) return ConvertAt(res, *result, pos);
  return Value();
}

Value MethodCallExpr::Eval(Frame& f) {
  Value obj = Obj->Eval(f);
  // A NilSafe call on nil ends here with an empty result, before the check that would throw.
  if (NilSafe && obj.IsNil()) return Value();
  LiveObject(obj, *M->Owner, Pos);
  return H.Invoke(f, Pos, M->Fn, obj, M->Owner, M->Sig.Result);
}

Value CtorExpr::Eval(Frame& f) {
  RunState& r = *f.Run;
  // Creating the native part is host code, so it is guarded like a callback. The object is wrapped
  // first and passed as Self to the constructor, whose own result is dropped in favour of obj.
  std::shared_ptr<void> native = Guarded(r, Pos, [&] { return Class->NewNative(); });
  Value obj = Value::NewObject(Class, std::move(native));
  Value res = H.Invoke(f, Pos, M->Fn, obj, Class.get(), nullptr);
  (void)res;
  return obj;
}

Value PropExpr::Eval(Frame& f) {
  Value obj = Obj->Eval(f);
  LiveObject(obj, *M->Owner, Pos);
  return H.Invoke(f, Pos, M->Fn, obj, M->Owner, M->Sig.Result);
}

void PropExpr::Store(Frame& f, Value v) {
  // Checked before the object expression runs, so a rejected assignment has no side effects from
  // it.
  if (!M->Setter) Fail(u"Cannot assign to a read-only property", Pos);
  Value obj = Obj->Eval(f);
  LiveObject(obj, *M->Owner, Pos);
  H.Invoke(f, Pos, M->Setter, obj, M->Owner, nullptr, &v);
}

// The member is looked up by name in the object's actual class at run time, so the checks made
// here cover kind, nil and freed state before o->Class is searched. FREE on a nil object is
// accepted and does nothing.
Value DynMemberExpr::Eval(Frame& f) {
  RunState& r = *f.Run;
  Value obj = Obj->Eval(f);
  ObjRef* o = obj.Obj();
  if (!o && obj.Kind() == ValueKind::Object && Name == u"FREE") return Value();
  if (obj.Kind() != ValueKind::Object) Fail(String(u"Object expected before '.") + Name + u"', found " + obj.KindName(), Pos);
  if (!o) Fail(u"Object reference is nil (member " + Name + u")", Pos);
  if (o->Freed) Fail(u"Object of class " + o->Class->Name + u" was already freed", Pos);
  const Member* m = o->Class->FindMember(Name);
  if (!m) Fail(u"Class " + o->Class->Name + u" has no member " + Name, Pos);
  if (m->Kind == MemberKind::Constructor) Fail(u"Constructor called on an instance", Pos);
  std::vector<Value> args;
  for (auto& a : Args) args.push_back(a->Eval(f));
  return CallValues(r, Pos, *m, m->Fn, obj, Name, args, m->Sig.Result);
}

void DynMemberExpr::Store(Frame& f, Value v) {
  RunState& r = *f.Run;
  Value obj = Obj->Eval(f);
  ObjRef* o = obj.Obj();
  if (obj.Kind() != ValueKind::Object) Fail(String(u"Object expected before '.") + Name + u"', found " + obj.KindName(), Pos);
  if (!o) Fail(u"Object reference is nil (member " + Name + u")", Pos);
  if (o->Freed) Fail(u"Object of class " + o->Class->Name + u" was already freed", Pos);
  const Member* m = o->Class->FindMember(Name);
  if (!m || m->Kind != MemberKind::Property) Fail(u"Class " + o->Class->Name + u" has no property " + Name, Pos);
  if (!m->Setter) Fail(u"Cannot assign to a read-only property", Pos);
  std::vector<Value> args;
  for (auto& a : Args) args.push_back(a->Eval(f));
  // Converted here because CallValues passes the last setter argument on as it is.
  args.push_back(ConvertAt(v, *m->Sig.Result, Pos));
  CallValues(r, Pos, *m, m->Setter, obj, Name, args, nullptr);
}

// Works out once whether this call can take the quick route and stores the answer in Simple, where
// a negative value means undecided. Without a body nothing is stored, so the question is asked
// again at a later call.
bool ScriptCallExpr::Decide() {
  if (!R->Body) return false;  // the error of Run, not a decision
  bool ok = !AnyByRef && Args.size() <= R->SlotInit.size();
  // The quick route needs by-value arguments of static Integer type going into slots that start as
  // Integer. The next loop also requires the remaining slots to start with a kind ordered before
  // Ref, so it depends on the order of ValueKind.
  for (size_t i = 0; ok && i < Args.size(); ++i)
    ok = R->SlotInit[i].Kind() == ValueKind::Integer && Args[i]->Ty &&
         Args[i]->Ty->Kind == TypeKind::Integer;
  for (size_t i = 0; ok && i < R->SlotInit.size(); ++i)
    ok = R->SlotInit[i].Kind() < ValueKind::Ref;
  Simple = ok ? 1 : 0;
  LocalArgs.assign(Args.size(), LocalArg{});
  // An argument that is a local variable, or a local plus or minus a constant, is recorded as slot
  // and addend: n - 1 becomes the slot of n with -1.
  for (size_t i = 0; ok && i < Args.size(); ++i) {
    const Expr* a = Args[i].get();
    if (auto* v = dynamic_cast<const VarExpr<0>*>(a)) {
      LocalArgs[i].Slot = v->Slot;
    } else if (auto* add = dynamic_cast<const LocalIntBinK<Op::Add>*>(a)) {
      LocalArgs[i] = {add->Slot, add->K};
    } else if (auto* sub = dynamic_cast<const LocalIntBinK<Op::Sub>*>(a)) {
      // Negated as unsigned so that the smallest 64-bit integer wraps instead of overflowing a
      // signed type.
      LocalArgs[i] = {sub->Slot, int64_t(0 - uint64_t(sub->K))};
    }
  }
  // A stricter case than Simple: the routine must also return a result and start with Integer in
  // every slot, which lets EvalInt drop the frame without freeing values.
  IntFrame = ok && R->ResultSlot >= 0 && R->IntSlots;
  for (size_t i = 0; IntFrame && i < R->SlotInit.size(); ++i)
    IntFrame = R->SlotInit[i].Kind() == ValueKind::Integer;
  return ok;
}

void ScriptCallExpr::Run(Frame& f, Value* slots) {
  Routine& rt = *R;
  if (!rt.Body) Fail(u"Routine " + rt.Sig.Name + u" is declared but not defined", Pos);
  const size_t n = rt.SlotInit.size(), np = Args.size();
  if (IsSimple()) {
    // Plain values only: the slots take their first values bit for bit, the arguments as integers.
    for (size_t i = 0; i < n; ++i) slots[i] = rt.SlotInit[i];
    // The slot must already hold its initial Integer, since this replaces just the number.
    // Arguments are evaluated in the caller's frame f, not in the slots being filled.
    for (size_t i = 0; i < np; ++i) slots[i].SetRawInt(IntArg(f, i));
  } else {
    if (AnyByRef) return RunByRef(f, slots);
    for (size_t i = 0; i < np; ++i) slots[i] = Args[i]->Eval(f);
    // Parameters occupy the first slots; locals and the result follow and start from the routine's
    // initial values.
    for (size_t i = np; i < n; ++i) slots[i] = rt.SlotInit[i];
  }
  Enter(f, slots);
}

void ScriptCallExpr::RunByRef(Frame& f, Value* slots) {
  Routine& rt = *R;
  const size_t n = rt.SlotInit.size(), np = Args.size();
  // The places live in this function so that what the reference slots were bound to lasts until
  // the callee has returned.
  PlaceList places(np);
  for (size_t i = 0; i < np; ++i)
    slots[i] = ByRef[i] ? BindVarArg(f, *Args[i], places[i]) : Args[i]->Eval(f);
  for (size_t i = np; i < n; ++i) slots[i] = rt.SlotInit[i];
  Enter(f, slots);
}

// Inlined into both calls: the hot path of a script's call holds no call of its own.
__attribute__((always_inline)) inline void ScriptCallExpr::Enter(Frame& f, Value* slots) {
  RunState& r = *f.Run;
  Routine& rt = *R;
  Frame nf{slots, nullptr, &r};
  // Finds the frame of the enclosing routine for a nested one. With Hops 0 it is the caller's own
  // frame, as when a routine calls its nested routine; with 1 it is the caller's Outer, as when
  // two nested siblings call each other. A negative Hops leaves Outer null.
  if (Hops >= 0) {
    Frame* o = &f;
    for (int i = 0; i < Hops && o; ++i) o = o->Outer;
    nf.Outer = o;
  }
  DepthGuard dg(r);
  r.CheckStack(Pos);
  // Polling on entry means that a recursion without loops is still polled.
  r.Poll();
  if (rt.Single)
    RunStmt(rt.Single, nf);
  else
    rt.Body->Exec(nf);
  // The body has moved the current position, so it returns to the call. After a throw this is
  // skipped, and the inner position remains for a try statement to use.
  r.Pos = Pos;
}

Value ScriptCallExpr::Eval(Frame& f) {
  RunState& r = *f.Run;
  const size_t n = R->SlotInit.size();
  Value* slots = r.Stack.Push(n);
  StackGuard gs{r.Stack, slots, n};
  Run(f, slots);
  // The result is moved out before the guard pops the slots, because the return value is built
  // before local destructors run.
  if (R->ResultSlot >= 0) return std::move(slots[R->ResultSlot]);
  return Value();
}

int64_t ScriptCallExpr::EvalInt(Frame& f) {
  RunState& r = *f.Run;
  const size_t n = R->SlotInit.size(), np = Args.size();
  // The call is classified on first use. Afterwards IntFrame alone answers, and calls that do not
  // qualify take the general route below.
  if (IntFrame || (Simple < 0 && Decide() && IntFrame)) {
    // Integers in, an integer out: the frame is filled and dropped without anything to free.
    struct Dropper {
      ValueStack& S;
      size_t N;
      ~Dropper() { S.Drop(N); }
    };
    const Value* init = R->SlotInit.data();
    Value* slots = r.Stack.Push(n);
    Dropper drop{r.Stack, n};
    // Initial values go in first because they give the slots the Integer kind that SetRawInt and
    // the final RawInt rely on.
    for (size_t i = 0; i < n; ++i) slots[i].AssignPlain(init[i]);
    for (size_t i = 0; i < np; ++i) slots[i].SetRawInt(IntArg(f, i));
    Enter(f, slots);
    return slots[R->ResultSlot].RawInt();
  }
  Value* slots = r.Stack.Push(n);
  StackGuard gs{r.Stack, slots, n};
  Run(f, slots);
  if (R->ResultSlot < 0) return Value().AsInteger();
  const Value& v = slots[R->ResultSlot];
  return v.Kind() == ValueKind::Integer ? v.RawInt() : v.AsInteger();
}

// ---- intrinsics ----

Value IntrinsicExpr::Eval(Frame& f) {
  RunState& r = *f.Run;
  // This intrinsic is answered before A is evaluated. Outside a handler it yields an empty string.
  if (K == Intr::ExceptionMessage) return r.Handling.empty() ? Value(String()) : Value(ExceptionText(r.Handling.back()));
  Value v = A->Eval(f);
  if (v.Kind() == ValueKind::Ref) v = *v.RawRef();
  switch (K) {
    case Intr::Length:
      if (v.Kind() == ValueKind::String) return Value(int64_t(v.StrRef().size()));
      if (v.Kind() == ValueKind::Char) return Value(int64_t(1));
      if (v.Kind() == ValueKind::Array) return Value(int64_t(v.Arr() ? v.Arr()->Items.size() : 0));
      if (v.IsEmpty() || v.IsNull()) return Value(int64_t(0));
      return Value(int64_t(v.AsString().size()));
    case Intr::High:
    case Intr::Low: {
      bool high = K == Intr::High;
      if (v.Kind() == ValueKind::Array) {
        ArrObj* a = v.Arr();
        int64_t lo = a ? a->Low : 0, len = a ? int64_t(a->Items.size()) : 0;
        // An array with Low 5 and three items gives 5 + 3 - 1 = 7. An empty zero-based array gives
        // -1, so a loop from 0 to High does not run.
        return Value(high ? lo + len - 1 : lo);
      }
      if (v.IsText() || v.IsEmpty()) return Value(high ? int64_t(v.AsString().size()) : int64_t(1));
      Fail(u"Array or string expected", Pos);
    }
    case Intr::Ord: return Value(OrdinalAt(v, Pos));
    case Intr::Chr: {
      int64_t c = OrdinalAt(v, Pos);
      if (c < 0 || c > 0xFFFF) Fail(u"Character code " + IntToText(c) + u" out of range", Pos);
      return Value::Char(char16_t(c));
    }
    case Intr::Succ:
    case Intr::Pred: {
      // Works on the ordinal and then restores the static type: characters are range checked,
      // while a Boolean is rebuilt by testing for non-zero, so Pred(True) gives 0 and thus False.
      int64_t o = OrdinalAt(v, Pos) + (K == Intr::Succ ? 1 : -1);
      if (Ty && Ty->Kind == TypeKind::Char) {
        if (o < 0 || o > 0xFFFF) Fail(u"Range check error", Pos);
        return Value::Char(char16_t(o));
      }
      if (Ty && Ty->Kind == TypeKind::Boolean) return Value(o != 0);
      return Value(o);
    }
    case Intr::Assigned:
      // A null heap pointer is what marks a nil object or an array without storage.
      if (v.Kind() == ValueKind::Object || v.Kind() == ValueKind::Array) return Value(v.RawHeap() != nullptr);
      if (v.IsEmpty() || v.IsNull()) return Value(false);
      return Value(true);
    default: break;
  }
  return Value();
}

// ---- statements ----

namespace {

void AppendText(String& s, const Value& v) {
  if (v.Kind() == ValueKind::String) s += v.StrRef();
  else if (v.Kind() == ValueKind::Char) s.push_back(v.RawChar());
  else s += v.AsString();
}

size_t TextSize(const Value& v) {
  if (v.Kind() == ValueKind::String) return v.StrRef().size();
  return 1;
}

}  // namespace

Value ConcatExpr::Eval(Frame& f) {
  size_t n = Parts.size();
  Value* vals = f.Run->Stack.Push(n);
  StackGuard g{f.Run->Stack, vals, n};
  // The parts are evaluated and measured first, so the length limit and the memory check come
  // before the result is allocated, and the string is then built with one reservation. 'ab' + 'c'
  // counts 2 + 1 = 3.
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    vals[i] = Parts[i]->Eval(f);
    total += TextSize(vals[i]);
  }
  if (total > f.Run->Limits.MaxStringLength) Fail(u"String too long", Pos);
  CheckValueMemory(total * sizeof(char16_t));
  String s;
  s.reserve(total);
  for (size_t i = 0; i < n; ++i) AppendText(s, vals[i]);
  return Value(std::move(s));
}

Flow AppendStmt::Exec(Frame& f) {
  size_t n = Pieces.size();
  Value* vals = f.Run->Stack.Push(n);
  StackGuard g{f.Run->Stack, vals, n};
  size_t add = 0;
  // The pieces are evaluated before the target is located. They may run script code that changes
  // the target, and they may read the target itself, so their values must be fixed before the
  // append starts.
  for (size_t i = 0; i < n; ++i) {
    vals[i] = Pieces[i]->Eval(f);
    add += TextSize(vals[i]);
  }
  Value h;
  Value* p = static_cast<LValue*>(Target.get())->Locate(f, h);
  if (p->Kind() == ValueKind::Ref) p = p->RawRef();
  if (p->Kind() != ValueKind::String) *p = Value(p->AsString());
  String& s = p->MutableStr();
  if (s.size() + add > f.Run->Limits.MaxStringLength) Fail(u"String too long", Pos);
  if (s.capacity() < s.size() + add) {
    // Growing to at least double the size keeps repeated appends in a loop from copying the text
    // each time. With size and capacity 10 and 3 to add, cap is max(13, 20) = 20, and the check
    // covers the 10 extra characters.
    const size_t cap = std::max(s.size() + add, s.size() * 2);
    CheckValueMemory((cap - s.capacity()) * sizeof(char16_t));
    s.reserve(cap);
  }
  for (size_t i = 0; i < n; ++i) AppendText(s, vals[i]);
  // Recount follows a change of length made through MutableStr, here and in SetLengthStmt; StoreAt
  // keeps the length and does without it.
  p->Recount();
  return Flow::Normal;
}

Flow ForStmt::Exec(Frame& f) {
  // Both bounds are evaluated once, before the first pass. An empty range returns without touching
  // the loop variable.
  int64_t from = From->EvalInt(f);
  int64_t to = To->EvalInt(f);
  if (Down ? from < to : from > to) return Flow::Normal;
  // The raw pointer is kept for the whole loop, so the globals must not be reallocated while the
  // body runs. Without a fast mode the variable is stored with conversion on each pass.
  Value* fast = FastMode == 1 ? f.Slots + Slot : FastMode == 2 ? f.Run->Globals.data() + Slot : nullptr;
  // The count lives in i, so a body that assigns to the loop variable does not change the number
  // of passes.
  for (int64_t i = from;; Down ? --i : ++i) {
    f.Run->Poll();
    if (fast) fast->SetRawInt(i);
    else Var->Store(f, ConvertAt(Value(i), *Var->Ty, Pos));
    if (Body) {
      Flow fl = RunStmt(Body.get(), f);
      if (fl == Flow::Break) break;
      if (fl == Flow::Exit) return fl;
    } else {
      // An empty body still enters a statement on each pass.
      f.Run->EnterStatement(Pos);
    }
    // Testing for the last value before stepping avoids overflow when the bound is the largest
    // 64-bit integer. It also leaves the variable at the bound: 1 to 3 ends with 3, not 4.
    if (i == to) break;
  }
  return Flow::Normal;
}

Flow CaseStmt::Exec(Frame& f) {
  Value v = Sel->Eval(f);
  try {
    // Labels are tried in source order and the first hit wins. Integers are compared directly;
    // other kinds go through the general comparison, which may throw.
    for (auto& b : Branches) {
      for (auto& l : b.Labels) {
        bool hit;
        if (v.Kind() == ValueKind::Integer && l.Lo.Kind() == ValueKind::Integer &&
            (!l.Range || l.Hi.Kind() == ValueKind::Integer)) {
          hit = l.Range ? (v.RawInt() >= l.Lo.RawInt() && v.RawInt() <= l.Hi.RawInt()) : v.RawInt() == l.Lo.RawInt();
        } else {
          hit = l.Range ? (CompareValues(v, l.Lo) >= 0 && CompareValues(v, l.Hi) <= 0) : ValuesEqual(v, l.Lo);
        }
        if (hit) return b.Body ? RunStmt(b.Body.get(), f) : Flow::Normal;
      }
    }
  } catch (ERuntimeError& e) {
    // Covers failed comparisons and also errors without a position from a branch body, since that
    // runs inside the same try block.
    if (!e.Pos.Known()) e.Pos = Pos;
    throw;
  }
  return Else ? RunStmt(Else.get(), f) : Flow::Normal;
}

Flow TryStmt::Exec(Frame& f) {
  if (!Finally) return RunExcept(f);
  Flow fl;
  try {
    // Handlers run inside this try block, so the finally part comes after them and also runs when
    // a handler throws.
    fl = HasExcept ? RunExcept(f) : Body->Exec(f);
  } catch (EScriptError& e) {
    // The position has to be fixed before the finally part runs, because its statements move the
    // current position.
    if (!e.Pos.Known()) e.Pos = f.Run->Pos;
    Finally->Exec(f);
    throw;
  } catch (...) {
    Finally->Exec(f);
    throw;
  }
  Flow ff = Finally->Exec(f);
  // A break or exit from the finally part replaces the one from the body. While an exception is
  // passing, the finally part's flow is dropped and the exception goes on, unless the finally part
  // throws its own.
  return ff != Flow::Normal ? ff : fl;
}

Flow TryStmt::RunExcept(Frame& f) {
  RunState& r = *f.Run;
  Value obj;
  SourcePos pos;
  try {
    return Body->Exec(f);
  } catch (EScriptAbort&) {
    // An abort passes through unhandled, so a script cannot swallow it with an except block.
    throw;
  } catch (EScriptRaise& e) {
    // An object raised by the script is kept as it is, while the errors below get a new object.
    // The catch blocks just collect the object and position; handlers run after them.
    obj = e.Obj;
    pos = e.Pos.Known() ? e.Pos : r.Pos;
  } catch (EScriptError& e) {
    obj = ErrorObject(r, e.Message, e.ErrorClass);
    pos = e.Pos.Known() ? e.Pos : r.Pos;
  } catch (Exception& e) {
    obj = MakeExceptionObject(e.Message);
    pos = r.Pos;
  } catch (std::bad_alloc&) {
    obj = MakeExceptionObject(u"Out of memory");
    pos = r.Pos;
  } catch (std::exception& e) {
    obj = MakeExceptionObject(UTF8ToString(e.what()));
    pos = r.Pos;
  }
  for (auto& h : Handlers) {
    ObjRef* o = obj.Obj();
    // The first handler whose class matches is taken, so a handler for a base class hides later
    // ones for its descendants. A handler without a class matches anything.
    if (h.Class && !(o && o->Class->InheritsFrom(h.Class.get()))) continue;
    if (h.Var) static_cast<LValue*>(h.Var.get())->Store(f, obj);
    HandlingGuard g(r, obj);
    return h.Body ? RunStmt(h.Body.get(), f) : Flow::Normal;
  }
  if (ExceptBody) {
    HandlingGuard g(r, obj);
    return ExceptBody->Exec(f);
  }
  // With no match and no general except part, the same object goes on with its original position,
  // so an outer try sees where it was first raised.
  throw EScriptRaise(obj, ExceptionText(obj), pos);
}

Flow RaiseStmt::Exec(Frame& f) {
  RunState& r = *f.Run;
  if (!Obj) {
    if (r.Handling.empty()) Fail(u"Re-raising an exception is only allowed in an exception handler", Pos);
    // Copied out because unwinding pops the Handling entry. The re-raised error carries the
    // position of this raise statement.
    Value obj = r.Handling.back();
    throw EScriptRaise(obj, ExceptionText(obj), Pos);
  }
  Value v = Obj->Eval(f);
  // Raising plain text is accepted and wraps it in an exception object with that message.
  if (v.IsText()) v = MakeExceptionObject(v.AsString());
  if (!v.Obj()) Fail(u"Exception object expected in raise", Pos);
  throw EScriptRaise(v, ExceptionText(v), Pos);
}

Flow IncDecStmt::Exec(Frame& f) {
  int64_t d = Delta ? Delta->EvalInt(f) : 1;
  // Negation and the integer additions below use unsigned arithmetic, so overflow wraps instead of
  // being undefined.
  if (Dec) d = int64_t(0 - uint64_t(d));
  Value h;
  Value* p = static_cast<LValue*>(Target.get())->Locate(f, h);
  if (!p) Fail(u"Variable required", Pos);
  if (p->Kind() == ValueKind::Ref) p = p->RawRef();
  switch (p->Kind()) {
    case ValueKind::Integer: {
      const int64_t v = int64_t(uint64_t(p->RawInt()) + uint64_t(d));
      // Sized integer types are brought back into their width; Bits of 0 keeps the full 64 bits.
      p->SetRawInt(Bits ? WrapInt(v, Bits, Signed) : v);
      break;
    }
    case ValueKind::Char: {
      int64_t c = int64_t(p->RawChar()) + d;
      if (c < 0 || c > 0xFFFF) Fail(u"Range check error", Pos);
      *p = Value::Char(char16_t(c));
      break;
    }
    case ValueKind::Float: *p = Value(p->RawFloat() + double(d)); break;
    // Other ordinals are stored back as an Integer value.
    default: {
      const int64_t v = int64_t(uint64_t(OrdinalAt(*p, Pos)) + uint64_t(d));
      *p = Value(Bits ? WrapInt(v, Bits, Signed) : v);
      break;
    }
  }
  return Flow::Normal;
}

Flow SetLengthStmt::Exec(Frame& f) {
  RunState& r = *f.Run;
  int64_t n = Len->EvalInt(f);
  // Must come before the casts to unsigned below, which would turn a negative length into a huge
  // one.
  if (n < 0) Fail(u"Invalid length " + IntToText(n), Pos);
  Value h;
  Value* p = static_cast<LValue*>(Target.get())->Locate(f, h);
  if (!p) Fail(u"Variable required", Pos);
  if (p->Kind() == ValueKind::Ref) p = p->RawRef();
  if (p->Kind() == ValueKind::Array) {
    if (uint64_t(n) > r.Limits.MaxArrayLength) Fail(u"Array length " + IntToText(n) + u" too large", Pos);
    ArrObj* a = p->Arr();
    if (a && a->Static) Fail(u"SetLength needs a dynamic array", Pos);
    const size_t had = a ? a->Items.size() : 0;
    if (size_t(n) > had) CheckValueMemory((size_t(n) - had) * sizeof(Value));
    // Builds a new array instead of resizing in place, so other values that share the old one keep
    // their length. Going from 5 to 3 keeps the first three items; going from 3 to 5 adds two
    // defaults.
    std::vector<Value> items;
    items.reserve(size_t(n));
    size_t keep = a ? std::min(a->Items.size(), size_t(n)) : 0;
    for (size_t i = 0; i < keep; ++i) items.push_back(a->Items[i]);
    Value def = DefaultValue(ElemType);
    while (items.size() < size_t(n)) items.push_back(def);
    *p = Value::NewArray(std::move(items), 0, false);
    return Flow::Normal;
  }
  if (uint64_t(n) > r.Limits.MaxStringLength) Fail(u"String length " + IntToText(n) + u" too large", Pos);
  if (p->Kind() != ValueKind::String) *p = Value(p->AsString());
  const size_t had = p->StrRef().size();
  // Just the growth is checked against the memory limit, so shrinking does not ask for any. Added
  // characters are zero.
  if (size_t(n) > had) CheckValueMemory((size_t(n) - had) * sizeof(char16_t));
  p->MutableStr().resize(size_t(n), u'\0');
  p->Recount();
  return Flow::Normal;
}

Flow IncludeStmt::Exec(Frame& f) {
  int64_t e = OrdinalAt(Elem->Eval(f), Pos);
  // Include and Exclude both reject an element outside the range, unlike the in operator, which
  // answers false.
  if (e < 0 || e > 255) Fail(u"Set element out of range (0..255)", Pos);
  Value h;
  Value* p = static_cast<LValue*>(Target.get())->Locate(f, h);
  if (!p) Fail(u"Variable required", Pos);
  if (p->Kind() == ValueKind::Ref) p = p->RawRef();
  // The bits are copied, changed and stored as a new set value, so the old set is not modified in
  // place.
  std::bitset<256> bits = p->SetBits();
  bits.set(size_t(e), !Exclude);
  *p = Value::NewSet(bits);
  return Flow::Normal;
}

}  // namespace pascal::nodes
