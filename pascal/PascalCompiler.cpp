/*
 * Turns the text of a Pascal script into a tree of executable nodes in one pass. The text is
 * tokenized first; a recursive-descent parser then resolves names, checks types and builds nodes
 * as it reads, so a name must be declared before its use. Names are sought in a stack of levels,
 * then in the host scope and the built-ins, and variables become slot numbers. Operators choose a
 * node class from the static types of their operands, and pure expressions are evaluated at once
 * and replaced by constants. Errors leave as ECompileError with a source position.
 */
#include "pascal/PascalCompiler.h"

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "pascal/PascalLexer.h"
#include "pascal/PascalNodes.h"

namespace pascal {

using namespace nodes;

namespace {

constexpr int kMaxNesting = 500;     // statements and parenthesised expressions inside each other
// A chain such as a + b + c is read in a loop and does not nest the parser, yet each operator
// makes the tree one higher, and destroying the tree recurses through its height. It therefore
// needs a limit apart from kMaxNesting.
constexpr int kMaxExprDepth = 600;   // height of one expression tree
// Counts the items over all dimensions of one array declaration, so 65536 is the limit for their
// product.
constexpr int64_t kMaxStaticItems = 1 << 16;
// Each branch is owned by the Else of the one before it, so destroying a chain recurses once per
// branch even though parsing it does not.
constexpr int kMaxElseIf = 5000;    // branches of one if ... else if chain

// The order matters: the values from Inc onwards are statements and those before it are functions.
// ParseSimpleStatement relies on this with a single >= test, so a new function belongs before Inc
// and a new statement after it.
enum class IntrK : uint8_t {
  Length, High, Low, Ord, Chr, Succ, Pred, Assigned, ExceptionMessage,
  Inc, Dec, SetLength, Include, Exclude, Break, Continue, Exit,
};

// What a name stands for. K decides which fields count: Depth, Slot and ByRef for Var, Val for
// Const, R for RoutineSym, Item for Host, In for Intrinsic. Lookup hands out copies, so changing
// one does not change the symbol table.
struct Sym {
  enum Kind : uint8_t { Var, Const, TypeSym, RoutineSym, Host, Intrinsic } K = Var;
  TypePtr Ty;
  int Depth = 0;  // level depth of a variable (0: global)
  int Slot = 0;
  bool ByRef = false;
  Value Val;
  Routine* R = nullptr;
  ItemPtr Item;
  IntrK In = IntrK::Length;
};

// One scope of names, keyed by upper-cased name. Depth counts routine nesting: 0 for the main
// program, 1 for a routine declared there, 2 for one inside that. The level of an exception
// variable is the exception: it takes over Depth and R from the level around it.
struct Level {
  std::unordered_map<String, Sym> Syms;
  int Depth = 0;
  Routine* R = nullptr;
};

// Variant is in neither this group nor IsStructured, so checks built on the two let it through and
// leave the decision to run time.
bool IsScalar(TypeKind k) {
  return k == TypeKind::Integer || k == TypeKind::Float || k == TypeKind::String || k == TypeKind::Char ||
         k == TypeKind::Boolean || k == TypeKind::Enum;
}
// Nil counts as structured, which keeps it out of arithmetic and conditions.
bool IsStructured(TypeKind k) {
  return k == TypeKind::Class || k == TypeKind::Nil || k == TypeKind::Record || k == TypeKind::Array ||
         k == TypeKind::Set;
}
// A call without a result has a null type and shows up here as Variant. Code that needs a value
// must therefore test Ty itself as well as the kind.
TypeKind KindOf(const Expr& e) { return e.Ty ? e.Ty->Kind : TypeKind::Variant; }
bool IsText(TypeKind k) { return k == TypeKind::String || k == TypeKind::Char; }
bool IsNum(TypeKind k) { return k == TypeKind::Integer || k == TypeKind::Float; }

// Compiles one text and is then discarded. The scope is held by reference and must outlive the
// object. The token list must not change after construction, because the parsing methods keep
// references to tokens while they move on.
class Compiler {
 public:
  Compiler(StringView text, const Scope& scope) : toks_(Tokenize(text)), scope_(scope) {
    prog_ = std::make_shared<CompiledProgram>();
  }

  std::shared_ptr<CompiledProgram> Run() {
    // The global level has to exist before anything is declared, since Declare, CurDepth and
    // CurRoutine read the last level without a test.
    levels_.push_back(std::make_unique<Level>());
    if (Accept(Tok::kProgram)) {
      ExpectIdent();
      Expect(Tok::Semi);
    }
    if (Accept(Tok::kUses)) {
      do {
        // Unit names are read and dropped; what a script can use is decided by the scope alone.
        if (Is(Tok::Str) || Is(Tok::Ident)) Next();
        else Fail(u"Unit name expected but " + TokName(Cur().Kind) + u" found");
      } while (Accept(Tok::Comma));
      Expect(Tok::Semi);
    }
    ParseDeclarations();
    if (Is(Tok::kBegin)) {
      prog_->Main = ParseCompound();
      // the program ends with "end." (what follows is not read)
      if (!Accept(Tok::Dot)) Fail(u"'.' expected but " + TokName(Cur().Kind) + u" found");
    } else if (!Is(Tok::Eof)) {
      Fail(u"'begin' expected but " + TokName(Cur().Kind) + u" found");
    } else {
      // A text of declarations only is valid; it gets an empty block so that Main is not null.
      prog_->Main = std::make_unique<BlockStmt>();
    }
    // Only now can a forward declaration be known to lack its body. Routines holds nested routines
    // too, so their forward declarations are checked here as well, each reported where it was
    // declared.
    for (auto& r : prog_->Routines)
      if (!r->Defined) throw ECompileError(u"Unsatisfied forward declaration: '" + r->Sig.Name + u"'", r->DeclPos);
    return prog_;
  }

 private:
  // ---- tokens ----
  const Token& Cur() const {
    // The index is clamped, so reading beyond the end keeps yielding the last token. The list must
    // hold at least one token, otherwise size() - 1 wraps around.
    const Token& t = toks_[std::min(i_, toks_.size() - 1)];
    // A lexical error is stored as a token and raised only when the parser reaches it, so a syntax
    // error earlier in the text is reported first.
    if (t.Kind == Tok::Error) throw ECompileError(t.Text, t.Pos);
    return t;
  }
  // Unlike Cur, this does not raise for an error token: it only looks ahead, and the error
  // surfaces once the parser gets there.
  const Token& Peek(size_t k) const { return toks_[std::min(i_ + k, toks_.size() - 1)]; }
  bool Is(Tok t) const { return Cur().Kind == t; }
  void Next() {
    // Stays on the last token, so loops that test for Eof keep seeing it.
    if (i_ + 1 < toks_.size()) ++i_;
  }
  bool Accept(Tok t) {
    if (!Is(t)) return false;
    Next();
    return true;
  }
  // Reports at the current token; FailAt serves errors about something already read, whose
  // position the caller has saved.
  [[noreturn]] void Fail(const String& msg) const { throw ECompileError(msg, Cur().Pos); }
  [[noreturn]] static void FailAt(const String& msg, SourcePos p) { throw ECompileError(msg, p); }
  void Expect(Tok t) {
    if (!Accept(t)) Fail(TokName(t) + u" expected but " + TokName(Cur().Kind) + u" found");
  }
  String ExpectIdent() {
    if (!Is(Tok::Ident)) Fail(u"Identifier expected but " + TokName(Cur().Kind) + u" found");
    // Returns the name as spelled, for messages and signatures; lookups need it passed through
    // UpperName.
    String s = Cur().Text;
    Next();
    return s;
  }
  // For words such as ON, OUT and FORWARD, which the lexer delivers as ordinary identifiers and
  // which have a special meaning only in certain places. The argument must be upper-case.
  bool IsWord(const char16_t* upper) const { return Cur().Kind == Tok::Ident && Cur().Upper == upper; }

  // Counts recursion for as long as it lives. ParseExpr and ParseFactor each hold one, so a pair
  // of parentheses uses two of the 500 steps; statements, types and array constants count into the
  // same total. If the constructor throws, the count is not taken back, which does not matter
  // because compilation ends there.
  struct Nest {
    Compiler& C;
    explicit Nest(Compiler& c) : C(c) {
      if (++C.nest_ > kMaxNesting) C.Fail(u"Program nested too deeply");
    }
    ~Nest() { --C.nest_; }
  };

  // ---- levels and symbols ----
  Level& Top() { return *levels_.back(); }
  int CurDepth() const { return levels_.back()->Depth; }
  Routine* CurRoutine() const { return levels_.back()->R; }

  void Declare(const String& name, Sym s, SourcePos pos) {
    String up = UpperName(name);
    auto& syms = Top().Syms;
    // Only the innermost level is searched, so a routine may hide a global name, and a script may
    // hide host items and built-ins, but one level cannot declare a name twice in any mix of
    // cases.
    if (syms.count(up)) FailAt(u"Identifier redeclared: '" + name + u"'", pos);
    syms.emplace(up, std::move(s));
  }

  int AllocSlot(const TypePtr& t, const String& upper) {
    // Reserves the next slot in the frame of the current routine, or among the globals when there
    // is none, and returns its index. Inside an exception handler the level has the R of its
    // surroundings, so the handler's variable lands in the same frame.
    Routine* r = CurRoutine();
    if (!r) {
      // The three global lists run in parallel and must grow together, since one slot number
      // indexes all of them.
      prog_->GlobalInit.push_back(DefaultValue(t));
      prog_->GlobalNames.push_back(upper);
      prog_->GlobalTypes.push_back(t);
      return int(prog_->GlobalInit.size() - 1);
    }
    r->SlotInit.push_back(DefaultValue(t));
    // One slot of another type, or of no type, clears the flag for the whole routine; ParseRoutine
    // sets it before the first slot is taken.
    if (!t || t->Kind != TypeKind::Integer) r->IntSlots = false;
    return int(r->SlotInit.size() - 1);
  }

  // Translates a host item into a symbol. Constants, types and functions are passed on directly,
  // while a variable needs a slot in the program's globals.
  std::optional<Sym> FromItem(const ItemPtr& item) {
    Sym s;
    s.Item = item;
    s.Ty = item->Type;
    switch (item->Kind) {
      case ItemKind::Constant:
        s.K = Sym::Const;
        s.Val = item->Val;
        break;
      case ItemKind::Type: s.K = Sym::TypeSym; break;
      case ItemKind::Function: s.K = Sym::Host; break;
      case ItemKind::Variable: {
        s.K = Sym::Var;
        s.Depth = 0;
        // The slot is created on first use and remembered by item, so later uses of the same
        // variable share it. Host variables that the script never names take no slot and do not
        // appear in HostVars.
        auto it = hostVars_.find(item.get());
        if (it == hostVars_.end()) {
          prog_->GlobalInit.push_back(DefaultValue(item->Type));
          prog_->GlobalNames.push_back(UpperName(item->Name));
          prog_->GlobalTypes.push_back(item->Type);
          int slot = int(prog_->GlobalInit.size() - 1);
          prog_->HostVars.emplace_back(slot, item);
          it = hostVars_.emplace(item.get(), slot).first;
        }
        s.Slot = it->second;
        break;
      }
    }
    return s;
  }

  std::optional<Sym> Lookup(const String& up) {
    // Searches from the innermost level outwards, so the nearest declaration wins. The order of
    // all the steps below decides what can hide what; the name must be upper-case already, and an
    // unknown one gives nullopt.
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
      auto f = (*it)->Syms.find(up);
      if (f != (*it)->Syms.end()) return f->second;
    }
    // These three come before the host scope, so a host item of the same name cannot replace them,
    // although a declaration in the script can.
    static const std::unordered_map<String, IntrK> early = {
        {u"BREAK", IntrK::Break}, {u"CONTINUE", IntrK::Continue}, {u"EXIT", IntrK::Exit}};
    if (auto e = early.find(up); e != early.end()) {
      Sym s;
      s.K = Sym::Intrinsic;
      s.In = e->second;
      return s;
    }
    // Host items come before built-in types, True, False and the remaining intrinsics, so a host
    // may supply its own version of those.
    if (ItemPtr item = scope_.Find(up)) return FromItem(item);
    if (TypePtr t = BuiltinType(up)) {
      Sym s;
      s.K = Sym::TypeSym;
      s.Ty = t;
      return s;
    }
    if (up == u"TRUE" || up == u"FALSE") {
      Sym s;
      s.K = Sym::Const;
      s.Ty = BooleanType();
      s.Val = Value(up == u"TRUE");
      return s;
    }
    static const std::unordered_map<String, IntrK> intr = {
        {u"LENGTH", IntrK::Length},     {u"HIGH", IntrK::High},       {u"LOW", IntrK::Low},
        {u"ORD", IntrK::Ord},           {u"CHR", IntrK::Chr},         {u"SUCC", IntrK::Succ},
        {u"PRED", IntrK::Pred},         {u"ASSIGNED", IntrK::Assigned},
        {u"EXCEPTIONMESSAGE", IntrK::ExceptionMessage},
        {u"INC", IntrK::Inc},           {u"DEC", IntrK::Dec},         {u"SETLENGTH", IntrK::SetLength},
        {u"INCLUDE", IntrK::Include},   {u"EXCLUDE", IntrK::Exclude},
    };
    if (auto e = intr.find(up); e != intr.end()) {
      Sym s;
      s.K = Sym::Intrinsic;
      s.In = e->second;
      return s;
    }
    return std::nullopt;
  }

  ExprPtr MakeVar(const Sym& s, SourcePos pos) {
    // Chooses the node by how the variable is reached: VarExpr<1> for a global, VarExpr<0> for the
    // current frame, VarExpr<2> for an outer frame or a by-reference parameter. Many later choices
    // test for the first two classes, so this split decides which faster nodes are possible.
    std::unique_ptr<LValue> v;
    int cur = CurDepth();
    // The global test must come first: in the main program the current depth is 0 too, and the
    // next test would take a global for a local.
    if (s.Depth == 0 && !s.ByRef) {
      auto x = std::make_unique<VarExpr<1>>();
      x->Slot = s.Slot;
      v = std::move(x);
    } else if (s.Depth == cur && !s.ByRef) {
      auto x = std::make_unique<VarExpr<0>>();
      x->Slot = s.Slot;
      v = std::move(x);
    } else {
      auto x = std::make_unique<VarExpr<2>>();
      x->Slot = s.Slot;
      // The number of frames to go outwards: a variable of depth 1 used in a routine of depth 3
      // gives 2, and a by-reference parameter of the current routine gives 0.
      x->Levels = s.Depth == 0 ? -1 : cur - s.Depth;
      x->ByRef = s.ByRef;
      v = std::move(x);
    }
    // A variable without a type becomes a Variant, since a null type would mark it as a call that
    // has no value.
    v->Ty = s.Ty ? s.Ty : VariantType();
    v->Pos = pos;
    return v;
  }

  // ---- type checks and conversions ----
  void CheckAssign(const TypePtr& target, const TypePtr& src, SourcePos pos) {
    // Decides only whether the assignment is allowed; Coerce then adds the conversion. A null
    // target means there is nothing to check. With a Variant on either side the decision is left
    // to run time.
    if (!target) return;
    if (!src) FailAt(u"Expression expected, but a procedure call has no value", pos);
    TypeKind tk = target->Kind, sk = src->Kind;
    if (tk == TypeKind::Variant || sk == TypeKind::Variant) return;
    // Scalars are accepted for one another in any combination, for instance an Integer for a
    // String.
    if (IsScalar(tk) && IsScalar(sk)) return;
    if (tk == TypeKind::Class) {
      if (sk == TypeKind::Nil) return;
      if (sk == TypeKind::Class &&
          (src->Class->InheritsFrom(target->Class.get()) || target->Class->InheritsFrom(src->Class.get())))
        return;
    }
    if (tk == TypeKind::Set && sk == TypeKind::Set) return;
    // The element types are not compared.
    if (tk == TypeKind::Array && (sk == TypeKind::Array || sk == TypeKind::Nil)) return;
    // FieldNames is a shared pointer, so this compares identity: two record types declared
    // separately are incompatible even if their fields are spelled alike.
    if (tk == TypeKind::Record && sk == TypeKind::Record && target->FieldNames == src->FieldNames) return;
    FailAt(u"Incompatible types: '" + TypeName(target) + u"' and '" + TypeName(src) + u"'", pos);
  }

  // Tells whether a value that passed CheckAssign needs a conversion node; neither type may be
  // null. Integers need one unless every value of the source fits the target. Enum and Integer
  // share one representation and pass as they are, and a Variant target takes whatever it is
  // given.
  static bool NeedsConvert(const TypePtr& target, const TypePtr& src) {
    TypeKind tk = target->Kind, sk = src->Kind;
    if (tk == TypeKind::Variant) return false;
    if (tk == TypeKind::Class) return !(sk == TypeKind::Class && src->Class->InheritsFrom(target->Class.get()));
    if (tk == TypeKind::Integer && sk == TypeKind::Integer) return !IntFits(*target, *src);
    if (tk == sk) return false;
    if (tk == TypeKind::Enum && sk == TypeKind::Integer) return false;
    if (tk == TypeKind::Integer && sk == TypeKind::Enum) return false;
    return true;
  }

  ExprPtr Coerce(ExprPtr e, const TypePtr& target, SourcePos pos) {
    // Without a target type the expression is returned unchanged; otherwise the result is e itself
    // or a node that owns it.
    if (!target) return e;
    CheckAssign(target, e->Ty, pos);
    if (!NeedsConvert(target, e->Ty)) return e;
    // an integer into a sized type is wrapped to its storage on the integer path
    if (target->Kind == TypeKind::Integer && target->Bits && KindOf(*e) == TypeKind::Integer)
      return Converted<WrapIntExpr>(std::move(e), target);
    return Converted<ConvertExpr>(std::move(e), target);
  }

  // e under a node N that converts it to the type (folded when e is constant).
  template <class N>
  ExprPtr Converted(ExprPtr e, const TypePtr& target) {
    auto c = std::make_unique<N>();
    c->Pos = e->Pos;
    c->Ty = target;
    c->Pure = e->Pure;
    c->Depth = e->Depth + 1;
    c->E = std::move(e);
    ExprPtr r = std::move(c);
    // Folding here keeps a converted constant a ConstExpr. ParseConsts depends on that, because it
    // casts the result of Coerce without a test.
    Fold(r);
    return r;
  }

  // Replaces a pure expression by its value. Non-pure nodes and constants are left alone, so
  // repeated calls do no harm.
  void Fold(ExprPtr& e) {
    if (!e->Pure || dynamic_cast<ConstExpr*>(e.get())) return;
    RunState r;
    // The frame has no variables behind it, so a node may be marked Pure only if its evaluation
    // never touches a slot or the host.
    Frame fr{nullptr, nullptr, &r};
    try {
      Value v = e->Eval(fr);
      e = std::make_unique<ConstExpr>(std::move(v), e->Ty, e->Pos);
    } catch (ERuntimeError& x) {
      // What would be a run-time error in a pure expression is reported while compiling, at the
      // failing node if its position is known and otherwise at the whole expression.
      FailAt(x.Message, x.Pos.Known() ? x.Pos : e->Pos);
    }
  }

  // Takes ownership of the expression and returns just its value; anything that does not fold to a
  // constant is an error.
  Value ConstValue(ExprPtr e) {
    Fold(e);
    auto* c = dynamic_cast<ConstExpr*>(e.get());
    if (!c) FailAt(u"Constant expression expected", e->Pos);
    return c->V;
  }

  // Like ConstValue, but keeps the node so that the caller can still coerce it, and optionally
  // passes out its type.
  ExprPtr ParseConstExpr(TypePtr* type = nullptr) {
    ExprPtr e = ParseExpr();
    Fold(e);
    if (!dynamic_cast<ConstExpr*>(e.get())) FailAt(u"Constant expression expected", e->Pos);
    if (type) *type = e->Ty;
    return e;
  }

  // The last step in building a node. Height is checked before Fold evaluates anything. The node's
  // fields must be filled in by then, because Fold may run it at once; the result can be a
  // ConstExpr in place of an N, so the caller must not cast it back.
  template <class N>
  ExprPtr Finish(std::unique_ptr<N> n) {
    if (n->Depth > kMaxExprDepth) FailAt(u"Expression too complex", n->Pos);
    ExprPtr e = std::move(n);
    Fold(e);
    return e;
  }

  // An integer variable of the program (local or global, not a var parameter) read by e.
  static IntVarRef IntVarOf(const Expr* e) {
    // Slot keeps its initial value when e is null, not an integer or not such a variable; users
    // recognize that by a negative slot.
    IntVarRef v;
    if (!e || KindOf(*e) != TypeKind::Integer) return v;
    if (auto* l = dynamic_cast<const VarExpr<0>*>(e)) {
      v.Slot = l->Slot;
    } else if (auto* g = dynamic_cast<const VarExpr<1>*>(e)) {
      v.Slot = g->Slot;
      v.Global = true;
    }
    return v;
  }

  // Builds a node with two operands but does not finish it, so the caller can set further fields
  // first. The variable references are taken before the operands are moved, since l and r are null
  // afterwards.
  template <class N>
  std::unique_ptr<N> Bin(ExprPtr l, ExprPtr r, TypePtr ty, SourcePos pos) {
    auto n = std::make_unique<N>();
    n->Pos = pos;
    n->Ty = std::move(ty);
    n->Pure = l->Pure && r->Pure;
    n->Depth = 1 + std::max(l->Depth, r->Depth);
    n->LV = IntVarOf(l.get());
    n->RV = IntVarOf(r.get());
    n->L = std::move(l);
    n->R = std::move(r);
    return n;
  }

  template <template <Op> class N>
  ExprPtr ByOp(Op op, ExprPtr l, ExprPtr r, TypePtr ty, SourcePos pos) {
    switch (op) {
      case Op::Add: return Finish(Bin<N<Op::Add>>(std::move(l), std::move(r), ty, pos));
      case Op::Sub: return Finish(Bin<N<Op::Sub>>(std::move(l), std::move(r), ty, pos));
      case Op::Mul: return Finish(Bin<N<Op::Mul>>(std::move(l), std::move(r), ty, pos));
      default: return nullptr;
    }
  }

  // The slot of an integer local of the current frame read by the expression, else -1.
  static int LocalIntSlot(const Expr* e) {
    // Outer variables, by-reference parameters and globals are other node classes and give -1, as
    // does a local of a different type.
    auto* v = dynamic_cast<const VarExpr<0>*>(e);
    return v && KindOf(*v) == TypeKind::Integer ? v->Slot : -1;
  }

  // An integer operation with a constant on the right. If the left side is an integer local of the
  // current frame, the node stores the slot alone and the operand node is dropped; otherwise the
  // operand is kept.
  template <Op O>
  ExprPtr IntK(ExprPtr l, int64_t k, SourcePos pos) {
    if (const int slot = LocalIntSlot(l.get()); slot >= 0) {
      auto n = std::make_unique<LocalIntBinK<O>>();
      n->Pos = pos;
      n->Ty = IntegerType();
      // Counts the node and the local it reads, although no child node remains.
      n->Depth = 2;
      n->Slot = slot;
      n->K = k;
      return Finish(std::move(n));
    }
    auto n = std::make_unique<IntBinK<O>>();
    n->Pos = pos;
    n->Ty = IntegerType();
    n->Pure = l->Pure;
    n->Depth = l->Depth + 1;
    n->LV = IntVarOf(l.get());
    n->L = std::move(l);
    n->K = k;
    return Finish(std::move(n));
  }

  ExprPtr IntOp(Op op, ExprPtr l, ExprPtr r, SourcePos pos) {
    TypePtr t = IntegerType();
    auto* kc = dynamic_cast<ConstExpr*>(r.get());
    // A pure left side is left out on purpose: with both operands constant, the general node below
    // is built and folded away immediately. Only a constant on the right is recognized, so 2 + x
    // takes the general path too.
    if (kc && kc->V.Kind() == ValueKind::Integer && !l->Pure) {
      int64_t k = kc->V.RawInt();
      switch (op) {
        case Op::Add: return IntK<Op::Add>(std::move(l), k, pos);
        case Op::Sub: return IntK<Op::Sub>(std::move(l), k, pos);
        case Op::Mul: return IntK<Op::Mul>(std::move(l), k, pos);
        case Op::IDiv:
          // A divisor of 0 has no result, and INT64_MIN div -1 does not fit into 64 bits. Both are
          // left to the general node, as they are for mod, so the constant forms never receive
          // such a divisor.
          if (k != 0 && k != -1) return IntK<Op::IDiv>(std::move(l), k, pos);
          break;
        case Op::Mod:
          if (k != 0 && k != -1) return IntK<Op::Mod>(std::move(l), k, pos);
          break;
        case Op::And: return IntK<Op::And>(std::move(l), k, pos);
        case Op::Or: return IntK<Op::Or>(std::move(l), k, pos);
        case Op::Xor: return IntK<Op::Xor>(std::move(l), k, pos);
        case Op::Shl: return IntK<Op::Shl>(std::move(l), k, pos);
        case Op::Shr: return IntK<Op::Shr>(std::move(l), k, pos);
        default: break;
      }
    }
    switch (op) {
      case Op::Add: return Finish(Bin<IntBin<Op::Add>>(std::move(l), std::move(r), t, pos));
      case Op::Sub: return Finish(Bin<IntBin<Op::Sub>>(std::move(l), std::move(r), t, pos));
      case Op::Mul: return Finish(Bin<IntBin<Op::Mul>>(std::move(l), std::move(r), t, pos));
      case Op::IDiv: return Finish(Bin<IntBin<Op::IDiv>>(std::move(l), std::move(r), t, pos));
      case Op::Mod: return Finish(Bin<IntBin<Op::Mod>>(std::move(l), std::move(r), t, pos));
      case Op::And: return Finish(Bin<IntBin<Op::And>>(std::move(l), std::move(r), t, pos));
      case Op::Or: return Finish(Bin<IntBin<Op::Or>>(std::move(l), std::move(r), t, pos));
      case Op::Xor: return Finish(Bin<IntBin<Op::Xor>>(std::move(l), std::move(r), t, pos));
      case Op::Shl: return Finish(Bin<IntBin<Op::Shl>>(std::move(l), std::move(r), t, pos));
      case Op::Shr: return Finish(Bin<IntBin<Op::Shr>>(std::move(l), std::move(r), t, pos));
      // Not reached from Arith, which sends / to FloatOp or DynOp.
      default: return nullptr;
    }
  }

  ExprPtr FloatOp(Op op, ExprPtr l, ExprPtr r, SourcePos pos) {
    TypePtr t = FloatType();
    switch (op) {
      case Op::Add: return Finish(Bin<FloatBin<Op::Add>>(std::move(l), std::move(r), t, pos));
      case Op::Sub: return Finish(Bin<FloatBin<Op::Sub>>(std::move(l), std::move(r), t, pos));
      case Op::Mul: return Finish(Bin<FloatBin<Op::Mul>>(std::move(l), std::move(r), t, pos));
      case Op::FDiv: return Finish(Bin<FloatBin<Op::FDiv>>(std::move(l), std::move(r), t, pos));
      default: return nullptr;
    }
  }

  ExprPtr DynOp(Op op, ExprPtr l, ExprPtr r, TypePtr ty, SourcePos pos) {
    auto n = Bin<DynBin>(std::move(l), std::move(r), std::move(ty), pos);
    // The operator has to be set before Finish, which may evaluate the node straight away.
    n->O = op;
    return Finish(std::move(n));
  }

  ExprPtr Arith(Tok t, ExprPtr l, ExprPtr r, SourcePos pos) {
    // Picks the node family from the static kinds, in the order sets, integers, numbers, text, and
    // DynOp for what remains. So 1 + 2 is an integer operation, 1 + 2.5 a float one, 'a' + 'b' a
    // concatenation, and a String plus an Integer is settled at run time.
    TypeKind lk = KindOf(*l), rk = KindOf(*r);
    if (!l->Ty || !r->Ty) FailAt(u"Expression expected, but a procedure call has no value", pos);
    bool sets = lk == TypeKind::Set || rk == TypeKind::Set;
    if (sets) {
      if (!((lk == TypeKind::Set || lk == TypeKind::Variant) && (rk == TypeKind::Set || rk == TypeKind::Variant)))
        FailAt(u"Operator not applicable to this operand type", pos);
      if (t != Tok::Plus && t != Tok::Minus && t != Tok::Star) FailAt(u"Operator not applicable to sets", pos);
      // With a set on one side and a Variant on the other, the result takes the type of the side
      // known to be a set.
      TypePtr ty = lk == TypeKind::Set ? l->Ty : r->Ty;
      return DynOp(t == Tok::Plus ? Op::Add : t == Tok::Minus ? Op::Sub : Op::Mul, std::move(l), std::move(r), ty, pos);
    }
    if ((IsStructured(lk) || IsStructured(rk)))
      FailAt(u"Operator not applicable to this operand type", pos);
    bool ints = lk == TypeKind::Integer && rk == TypeKind::Integer;
    bool nums = IsNum(lk) && IsNum(rk);
    switch (t) {
      case Tok::Plus:
        if (ints) return IntOp(Op::Add, std::move(l), std::move(r), pos);
        if (nums) return FloatOp(Op::Add, std::move(l), std::move(r), pos);
        if (IsText(lk) && IsText(rk)) return Concat(std::move(l), std::move(r), pos);
        return DynOp(Op::Add, std::move(l), std::move(r), VariantType(), pos);
      case Tok::Minus:
      case Tok::Star: {
        Op op = t == Tok::Minus ? Op::Sub : Op::Mul;
        if (ints) return IntOp(op, std::move(l), std::move(r), pos);
        if (nums) return FloatOp(op, std::move(l), std::move(r), pos);
        return DynOp(op, std::move(l), std::move(r), VariantType(), pos);
      }
      case Tok::Slash:
        // Two integers also go this way, so the type of 7 / 2 is Float.
        if (nums) return FloatOp(Op::FDiv, std::move(l), std::move(r), pos);
        return DynOp(Op::FDiv, std::move(l), std::move(r), FloatType(), pos);
      case Tok::kDiv:
      case Tok::kMod:
      case Tok::kShl:
      case Tok::kShr: {
        Op op = t == Tok::kDiv ? Op::IDiv : t == Tok::kMod ? Op::Mod : t == Tok::kShl ? Op::Shl : Op::Shr;
        // A Float is refused here only when its type is known; a Variant that holds one gets
        // through to run time.
        if (lk == TypeKind::Float || rk == TypeKind::Float) FailAt(u"Operator not applicable to this operand type", pos);
        if (ints) return IntOp(op, std::move(l), std::move(r), pos);
        return DynOp(op, std::move(l), std::move(r), IntegerType(), pos);
      }
      case Tok::kAnd:
      case Tok::kOr: {
        bool isAnd = t == Tok::kAnd;
        // For two integers, and and or work on bits. Other operands get a LogicExpr, whose Static
        // flag tells that both are known to be Boolean.
        if (ints) return IntOp(isAnd ? Op::And : Op::Or, std::move(l), std::move(r), pos);
        bool bools = lk == TypeKind::Boolean && rk == TypeKind::Boolean;
        auto n = Bin<LogicExpr>(std::move(l), std::move(r), bools ? BooleanType() : VariantType(), pos);
        n->IsAnd = isAnd;
        n->Static = bools;
        return Finish(std::move(n));
      }
      case Tok::kXor:
        if (ints) return IntOp(Op::Xor, std::move(l), std::move(r), pos);
        return DynOp(Op::Xor, std::move(l), std::move(r),
                     lk == TypeKind::Boolean && rk == TypeKind::Boolean ? BooleanType() : VariantType(), pos);
      default: break;
    }
    FailAt(u"Operator expected", pos);
  }

  ExprPtr Concat(ExprPtr l, ExprPtr r, SourcePos pos) {
    // Joins a chain into one node: a + b + c becomes a single ConcatExpr with three parts and does
    // not grow in height with each +. MakeAssign relies on this flat list to recognize s := s + a
    // + b. Only the left side is flattened, so a + (b + c) keeps the inner node as one part.
    if (auto* c = dynamic_cast<ConcatExpr*>(l.get())) {
      c->Pure = c->Pure && r->Pure;
      c->Depth = std::max(c->Depth, r->Depth + 1);
      c->Parts.push_back(std::move(r));
      // c points into l and must not be used after this call, which may replace the node.
      Fold(l);
      return l;
    }
    auto c = std::make_unique<ConcatExpr>();
    c->Pos = pos;
    c->Ty = StringType();
    c->Pure = l->Pure && r->Pure;
    c->Depth = 1 + std::max(l->Depth, r->Depth);
    c->Parts.push_back(std::move(l));
    c->Parts.push_back(std::move(r));
    return Finish(std::move(c));
  }

  // a[i] <op> x for an array variable of the program indexed by an integer local (l), x an integer
  // local (r); nullptr (l kept) when l is not such an item.
  template <Cmp C, int Mode>
  ExprPtr ItemCmp(ExprPtr& l, const Expr* r, SourcePos pos) {
    auto* item = dynamic_cast<VarIndexExpr<Mode>*>(l.get());
    // A negative slot means that the index is not a plain integer variable. IndexVar can refer to
    // a global as well as to a local.
    if (!item || item->IndexVar.Slot < 0) return nullptr;
    auto n = std::make_unique<ItemCmpLocal<C, Mode>>();
    n->Pos = pos;
    n->Ty = BooleanType();
    n->Depth = l->Depth + 1;
    n->Pure = l->Pure && r->Pure;
    n->Slot = LocalIntSlot(r);
    // l is moved only once success is certain, so the caller can go on with it after a nullptr.
    // From r only the slot number is kept.
    n->L = std::move(l);
    return Finish(std::move(n));
  }

  // kind is 0 for integers and enums, 1 for numbers with a float among them, and 2 for everything
  // else. The most specialized nodes are tried first: local with constant, array item with local,
  // any operand with constant, then two general operands.
  template <Cmp C>
  ExprPtr CmpTyped(int kind, ExprPtr l, ExprPtr r, SourcePos pos) {
    auto* kc = dynamic_cast<ConstExpr*>(r.get());
    // LocalIntSlot accepts only Integer, so an enum local compared with a constant passes on to
    // IntCmpK. Enum constants are stored as integer values and therefore qualify there.
    if (kind == 0 && kc && kc->V.Kind() == ValueKind::Integer && LocalIntSlot(l.get()) >= 0) {
      auto n = std::make_unique<LocalIntCmpK<C>>();
      n->Pos = pos;
      n->Ty = BooleanType();
      n->Depth = 2;
      n->K = kc->V.RawInt();
      n->Slot = LocalIntSlot(l.get());
      return Finish(std::move(n));
    }
    // An item compared with a local has a node of its own; any other integer comparison reads the
    // operands that are variables in place (IntCmp).
    if (kind == 0 && LocalIntSlot(r.get()) >= 0) {
      if (ExprPtr n = ItemCmp<C, 0>(l, r.get(), pos)) return n;
      if (ExprPtr n = ItemCmp<C, 1>(l, r.get(), pos)) return n;
    }
    // Two constants skip this node and are folded through the general one.
    if (kind == 0 && kc && kc->V.Kind() == ValueKind::Integer && !l->Pure) {
      auto n = std::make_unique<IntCmpK<C>>();
      n->Pos = pos;
      n->Ty = BooleanType();
      n->Depth = l->Depth + 1;
      n->LV = IntVarOf(l.get());
      n->K = kc->V.RawInt();
      n->L = std::move(l);
      return Finish(std::move(n));
    }
    if (kind == 0) return Finish(Bin<IntCmp<C>>(std::move(l), std::move(r), BooleanType(), pos));
    if (kind == 1) return Finish(Bin<FloatCmp<C>>(std::move(l), std::move(r), BooleanType(), pos));
    auto n = Bin<GenCmp>(std::move(l), std::move(r), BooleanType(), pos);
    n->C = C;
    return Finish(std::move(n));
  }

  ExprPtr Compare(Tok t, ExprPtr l, ExprPtr r, SourcePos pos) {
    if (!l->Ty || !r->Ty) FailAt(u"Expression expected, but a procedure call has no value", pos);
    TypeKind lk = KindOf(*l), rk = KindOf(*r);
    // The operator in is handled first, because its operands have different kinds and the
    // compatibility tests below would reject them.
    if (t == Tok::kIn) {
      if (!(rk == TypeKind::Set || rk == TypeKind::Variant)) FailAt(u"Set expected after 'in'", pos);
      if (IsStructured(lk)) FailAt(u"Ordinal value expected before 'in'", pos);
      auto n = std::make_unique<InExpr>();
      n->Pos = pos;
      n->Ty = BooleanType();
      n->Pure = l->Pure && r->Pure;
      n->Depth = 1 + std::max(l->Depth, r->Depth);
      n->Elem = std::move(l);
      n->Set = std::move(r);
      return Finish(std::move(n));
    }
    bool objL = lk == TypeKind::Class || lk == TypeKind::Nil, objR = rk == TypeKind::Class || rk == TypeKind::Nil;
    if ((objL && IsScalar(rk)) || (objR && IsScalar(lk)) || (lk == TypeKind::Set && IsScalar(rk)) ||
        (rk == TypeKind::Set && IsScalar(lk)))
      FailAt(u"Incompatible types: '" + TypeName(l->Ty) + u"' and '" + TypeName(r->Ty) + u"'", pos);
    // Object references can only be tested for equality; nil counts as an object here.
    if ((objL || objR) && t != Tok::Eq && t != Tok::Ne) FailAt(u"Operator not applicable to this operand type", pos);
    if (lk == TypeKind::Set && rk == TypeKind::Set && (t == Tok::Le || t == Tok::Ge)) {
      auto n = Bin<SetCmp>(std::move(l), std::move(r), BooleanType(), pos);
      // Subset is true for <= and false for >=; the operands stay in their written order.
      n->Subset = t == Tok::Le;
      return Finish(std::move(n));
    }
    int kind = 2;
    // Enums compare as integers. Boolean, Char, text and Variants stay at kind 2, so 'a' < 'b'
    // goes to GenCmp while 3 < 2.5 goes to FloatCmp.
    if ((lk == TypeKind::Integer || lk == TypeKind::Enum) && (rk == TypeKind::Integer || rk == TypeKind::Enum)) kind = 0;
    else if (IsNum(lk) && IsNum(rk)) kind = 1;
    switch (t) {
      case Tok::Eq: return CmpTyped<Cmp::Eq>(kind, std::move(l), std::move(r), pos);
      case Tok::Ne: return CmpTyped<Cmp::Ne>(kind, std::move(l), std::move(r), pos);
      case Tok::Lt: return CmpTyped<Cmp::Lt>(kind, std::move(l), std::move(r), pos);
      case Tok::Le: return CmpTyped<Cmp::Le>(kind, std::move(l), std::move(r), pos);
      case Tok::Gt: return CmpTyped<Cmp::Gt>(kind, std::move(l), std::move(r), pos);
      default: return CmpTyped<Cmp::Ge>(kind, std::move(l), std::move(r), pos);
    }
  }

  // ---- expressions ----
  ExprPtr ParseExpr() {
    // Relations bind weakest, as in Pascal, so a = 1 and b = 2 is read as (a = (1 and b)) = 2. The
    // loop groups from the left.
    Nest n(*this);
    ExprPtr l = ParseSimple();
    for (;;) {
      Tok t = Cur().Kind;
      SourcePos pos = Cur().Pos;
      if (t == Tok::Eq || t == Tok::Ne || t == Tok::Lt || t == Tok::Le || t == Tok::Gt || t == Tok::Ge ||
          t == Tok::kIn) {
        Next();
        ExprPtr r = ParseSimple();
        l = Compare(t, std::move(l), std::move(r), pos);
      } else if (t == Tok::kIs) {
        Next();
        String name = ExpectIdent();
        auto s = Lookup(UpperName(name));
        // The right side of is must be the name of a class type; the test is not marked pure and
        // so is never folded.
        if (!s || s->K != Sym::TypeSym || s->Ty->Kind != TypeKind::Class) FailAt(u"Class type expected after 'is'", pos);
        auto n2 = std::make_unique<IsExpr>();
        n2->Pos = pos;
        n2->Ty = BooleanType();
        n2->Depth = l->Depth + 1;
        n2->Obj = std::move(l);
        n2->Class = s->Ty->Class;
        l = Finish(std::move(n2));
      } else {
        return l;
      }
    }
  }

  ExprPtr ParseSimple() {
    // Handles the operators +, -, or and xor, grouping from the left: 10 - 3 - 2 is (10 - 3) - 2 =
    // 5.
    ExprPtr l = ParseTerm();
    for (;;) {
      Tok t = Cur().Kind;
      if (t != Tok::Plus && t != Tok::Minus && t != Tok::kOr && t != Tok::kXor) return l;
      SourcePos pos = Cur().Pos;
      Next();
      ExprPtr r = ParseTerm();
      l = Arith(t, std::move(l), std::move(r), pos);
    }
  }

  ExprPtr ParseTerm() {
    // The operator and stands at this level with *, / and the shifts, so a or b and c is a or (b
    // and c).
    ExprPtr l = ParseFactor();
    for (;;) {
      Tok t = Cur().Kind;
      if (t != Tok::Star && t != Tok::Slash && t != Tok::kDiv && t != Tok::kMod && t != Tok::kAnd &&
          t != Tok::kShl && t != Tok::kShr)
        return l;
      SourcePos pos = Cur().Pos;
      Next();
      ExprPtr r = ParseFactor();
      l = Arith(t, std::move(l), std::move(r), pos);
    }
  }

  ExprPtr ParseFactor() {
    Nest n(*this);
    // The reference stays valid while the parser moves on, since the token list does not change;
    // the error messages below still read the first token through it.
    const Token& t = Cur();
    SourcePos pos = t.Pos;
    switch (t.Kind) {
      case Tok::Int: {
        Value v(t.Int);
        Next();
        return std::make_unique<ConstExpr>(v, IntegerType(), pos);
      }
      case Tok::Float: {
        Value v(t.Float);
        Next();
        return std::make_unique<ConstExpr>(v, FloatType(), pos);
      }
      case Tok::Str: {
        String s = t.Text;
        Next();
        // A literal of one UTF-16 unit is a Char, while an empty or longer one is a String.
        // ParseSetCtor makes a difference between the two. Indexing may follow directly, as in
        // 'abc'[1].
        if (s.size() == 1) return ParseSuffixes(std::make_unique<ConstExpr>(Value::Char(s[0]), CharType(), pos));
        return ParseSuffixes(std::make_unique<ConstExpr>(Value(std::move(s)), StringType(), pos));
      }
      case Tok::kNil:
        Next();
        return std::make_unique<ConstExpr>(Value::Nil(), NilType(), pos);
      case Tok::LParen: {
        Next();
        ExprPtr e = ParseExpr();
        Expect(Tok::RParen);
        return ParseSuffixes(std::move(e));
      }
      case Tok::kNot: {
        Next();
        // Takes just one factor, so not a = b means (not a) = b.
        ExprPtr e = ParseFactor();
        if (!e->Ty) FailAt(u"Expression expected, but a procedure call has no value", pos);
        if (IsStructured(KindOf(*e))) FailAt(u"Operator not applicable to this operand type", pos);
        auto x = std::make_unique<NotExpr>();
        x->Pos = pos;
        x->BoolOnly = KindOf(*e) == TypeKind::Boolean;
        // On an Integer the result is an Integer, on a Boolean a Boolean, and otherwise the type
        // stays open as Variant.
        x->Ty = KindOf(*e) == TypeKind::Integer ? IntegerType() : x->BoolOnly ? BooleanType() : VariantType();
        x->Pure = e->Pure;
        x->Depth = e->Depth + 1;
        x->E = std::move(e);
        return Finish(std::move(x));
      }
      case Tok::Minus:
      case Tok::Plus: {
        bool neg = t.Kind == Tok::Minus;
        Next();
        // A sign also takes one factor only: -a * b is (-a) * b. A plus is checked like a minus
        // but leaves no node.
        ExprPtr e = ParseFactor();
        if (!e->Ty) FailAt(u"Expression expected, but a procedure call has no value", pos);
        if (IsStructured(KindOf(*e))) FailAt(u"Operator not applicable to this operand type", pos);
        if (!neg) return e;
        auto x = std::make_unique<NegExpr>();
        x->Pos = pos;
        x->IntOnly = KindOf(*e) == TypeKind::Integer;
        x->Ty = x->IntOnly ? IntegerType() : KindOf(*e) == TypeKind::Float ? FloatType() : VariantType();
        x->Pure = e->Pure;
        x->Depth = e->Depth + 1;
        x->E = std::move(e);
        return Finish(std::move(x));
      }
      case Tok::LBrack: return ParseSetCtor();
      case Tok::Ident: {
        ExprPtr e = ParseDesignator();
        // ParseDesignator lets calls without a result through, because a statement may consist of
        // one; inside an expression they end here.
        if (!e->Ty) FailAt(u"Expression expected, but procedure '" + t.Text + u"' has no value", pos);
        return e;
      }
      case Tok::At: Fail(u"Addresses (@) are not supported");
      default: break;
    }
    Fail(u"Expression expected but " + TokName(t.Kind) + u" found");
  }

  // A bracketed list: a set, or an array constructor when it stands as the whole argument of an
  // open-array parameter (or of a Variant parameter and holds items that cannot be set elements).
  ExprPtr ParseSetCtor() {
    SourcePos pos = Cur().Pos;
    // Must be worked out before the bracket is consumed, while i_ still stands on it. Only a
    // bracket at the argument's very first token qualifies, so in f(a + [1]) the list is a set.
    // By-reference parameters never get an array constructor.
    const Param* p = argParam_ && argStart_ == i_ && !argParam_->ByRef() ? argParam_ : nullptr;
    const TypeKind pk = p && p->Type ? p->Type->Kind : TypeKind::Set;
    Expect(Tok::LBrack);
    std::vector<std::pair<ExprPtr, ExprPtr>> items;
    bool setItems = true;  // every item can be a set element
    bool ranges = false;
    if (!Is(Tok::RBrack)) {
      do {
        ExprPtr a = ParseExpr();
        ExprPtr b;
        if (Accept(Tok::DotDot)) {
          b = ParseExpr();
          ranges = true;
        }
        for (Expr* x : {a.get(), b.get()}) {
          if (!x) continue;
          if (!x->Ty) FailAt(u"Expression expected, but a procedure call has no value", x->Pos);
          const TypeKind k = KindOf(*x);
          // For a Variant parameter this decides the outcome: ['a', 'b'] holds Chars and stays a
          // set, while ['ab', 'cd'] holds Strings and becomes an array. An empty list stays a set
          // there, but is an empty array for an array parameter.
          if (IsStructured(k) || k == TypeKind::String || k == TypeKind::Float) setItems = false;
        }
        items.emplace_back(std::move(a), std::move(b));
      } while (Accept(Tok::Comma));
    }
    Expect(Tok::RBrack);
    if (pk == TypeKind::Array || (pk == TypeKind::Variant && !setItems && !ranges)) {
      if (ranges) FailAt(u"Ranges are not allowed in an array constructor", pos);
      TypePtr arrTy = p->Type;
      if (pk != TypeKind::Array) {
        // A Variant parameter supplies no array type, so one with Variant items is made for this
        // constructor.
        auto t = std::make_shared<Type>();
        t->Kind = TypeKind::Array;
        t->Elem = VariantType();
        t->Name = u"array of Variant";
        arrTy = t;
      }
      std::vector<ExprPtr> elems;
      for (auto& it : items) {
        // The position is read first because the call moves the expression, and C++ does not fix
        // the order in which arguments are evaluated.
        SourcePos ip = it.first->Pos;
        elems.push_back(Coerce(std::move(it.first), arrTy->Elem, ip));
      }
      return ArrayCtor(std::move(elems), arrTy, pos);
    }
    auto s = std::make_unique<SetCtorExpr>();
    s->Pos = pos;
    // Starts as pure and stays so only while each item is, so an empty set or a set of constants
    // folds to one value.
    s->Pure = true;
    TypePtr elem;
    for (auto& it : items) {
      for (Expr* x : {it.first.get(), it.second.get()}) {
        if (!x) continue;
        if (IsStructured(KindOf(*x))) FailAt(u"Ordinal value expected in a set", x->Pos);
        s->Pure = s->Pure && x->Pure;
        s->Depth = std::max(s->Depth, x->Depth + 1);
        // The first item gives the element type; for an empty set it remains null.
        if (!elem) elem = x->Ty;
      }
    }
    s->Items = std::move(items);
    auto t = std::make_shared<Type>();
    t->Kind = TypeKind::Set;
    t->Name = u"set";
    t->Elem = elem;
    s->Ty = t;
    return Finish(std::move(s));
  }

  // The items become a fresh array on every evaluation (never folded: a host may keep what it gets).
  ExprPtr ArrayCtor(std::vector<ExprPtr> elems, TypePtr ty, SourcePos pos) {
    auto a = std::make_unique<ArrayCtorExpr>();
    a->Pos = pos;
    a->Ty = std::move(ty);
    // The node is not marked Pure, which is what keeps Finish from folding it.
    for (auto& e : elems) a->Depth = std::max(a->Depth, e->Depth + 1);
    a->Items = std::move(elems);
    return Finish(std::move(a));
  }

  static bool IsArrayOfConst(const TypePtr& t) {
    // The type is recognized by its name, so the text must match the one ParseParamList assigns.
    return t && t->Kind == TypeKind::Array && t->Dynamic && t->Elem && t->Elem->Kind == TypeKind::Variant &&
           t->Name == u"array of const";
  }

  // An argument of an "array of const" parameter that is not an array becomes an array of one item
  // (a Variant holding an array passes as it is, an empty one as no items).
  ExprPtr OpenConstArg(ExprPtr e, const TypePtr& ty) {
    const TypeKind k = KindOf(*e);
    // A missing type is passed on unchanged, so that Coerce reports the error.
    if (!e->Ty || k == TypeKind::Array || k == TypeKind::Nil) return e;
    SourcePos pos = e->Pos;
    if (k == TypeKind::Variant) {
      auto w = std::make_unique<OpenArrayArgExpr>();
      w->Pos = pos;
      w->Ty = ty;
      w->Depth = e->Depth + 1;
      w->E = std::move(e);
      return Finish(std::move(w));
    }
    std::vector<ExprPtr> one;
    one.push_back(std::move(e));
    return ArrayCtor(std::move(one), ty, pos);
  }

  // Arguments of a call; omitted parameters get their defaults.
  // A var parameter of a script routine writes into the variable itself: a sized integer on
  // either side must be the other's very type (as Delphi asks), so that no variable is given
  // a value beyond its range. Host routines write back through the variable's own type.
  static bool SameIntStorage(const TypePtr& a, const TypePtr& b) {
    // Only sized integers are compared here. If neither type is one, CheckAssign has already
    // decided. An unsigned 8-bit variable given to a plain Integer parameter fails, while two
    // types with equal Bits and Signed match whatever their names.
    const bool sa = a && a->Kind == TypeKind::Integer && a->Bits;
    const bool sb = b && b->Kind == TypeKind::Integer && b->Bits;
    if (!sa && !sb) return true;
    return a && b && a->Kind == b->Kind && a->Bits == b->Bits && a->Signed == b->Signed;
  }

  std::vector<ExprPtr> ParseArgs(const Signature& sig, SourcePos pos, Tok open = Tok::LParen, Tok close = Tok::RParen,
                                 bool required = false, bool scriptRoutine = false) {
    // Reads the arguments, checks their number, then fits each one to its parameter, in that
    // order. The result has exactly one entry per parameter. With required set, a missing opening
    // bracket is an error; index properties use that.
    std::vector<ExprPtr> args;
    if (Accept(open)) {
      if (!Accept(close)) {
        do {
          // An argument may contain another call, which sets these two fields for itself, so the
          // outer values are saved and put back. They tell ParseSetCtor which parameter a
          // bracketed list belongs to; an argument beyond the last parameter has none.
          const Param* savedParam = argParam_;
          const size_t savedStart = argStart_;
          argParam_ = args.size() < sig.Params.size() ? &sig.Params[args.size()] : nullptr;
          argStart_ = i_;
          args.push_back(ParseExpr());
          argParam_ = savedParam;
          argStart_ = savedStart;
        } while (Accept(Tok::Comma));
        Expect(close);
      }
    } else if (required) {
      Expect(open);
    }
    // Both count checks must precede the loop, which indexes the parameters by argument number.
    if (args.size() > sig.Params.size()) FailAt(u"Too many actual parameters for '" + sig.Name + u"'", args[sig.Params.size()]->Pos);
    if (args.size() < sig.MinArgs()) FailAt(u"Not enough actual parameters for '" + sig.Name + u"'", pos);
    for (size_t i = 0; i < args.size(); ++i) {
      const Param& p = sig.Params[i];
      if (p.ByRef()) {
        auto* lv = dynamic_cast<LValue*>(args[i].get());
        // A by-reference argument must be a real variable and is never converted: a conversion
        // would yield a temporary, and what the routine writes would be lost.
        if (!lv || !lv->Addressable || !lv->Assignable)
          FailAt(u"Variable required for var parameter '" + p.Name + u"' of '" + sig.Name + u"'", args[i]->Pos);
        CheckAssign(p.Type, args[i]->Ty, args[i]->Pos);
        if (scriptRoutine && !SameIntStorage(p.Type, args[i]->Ty))
          FailAt(u"Types of actual and formal var parameters must be identical: '" + TypeName(args[i]->Ty) +
                     u"' and '" + TypeName(p.Type) + u"'",
                 args[i]->Pos);
      } else {
        SourcePos ap = args[i]->Pos;
        // Wrapping comes before Coerce, because a single scalar would otherwise fail as
        // incompatible with the array type.
        if (IsArrayOfConst(p.Type)) args[i] = OpenConstArg(std::move(args[i]), p.Type);
        args[i] = Coerce(std::move(args[i]), p.Type, ap);
      }
    }
    // The arguments read so far cover at least the parameters without a default, so those filled
    // in here have one.
    for (size_t i = args.size(); i < sig.Params.size(); ++i)
      args.push_back(std::make_unique<ConstExpr>(sig.Params[i].Default, sig.Params[i].Type, pos));
    return args;
  }

  // The node keeps pointers to the parameters inside sig, so its owner must hold whatever contains
  // the signature; hence Item, Class and Keep in the calling methods. depth is raised to one above
  // the highest argument.
  void FillHostArgs(HostArgs& h, const Signature& sig, std::vector<ExprPtr> args, const String& upper, int& depth) {
    h.Upper = upper;
    for (size_t i = 0; i < args.size(); ++i) {
      depth = std::max(depth, args[i]->Depth + 1);
      h.Params.push_back(&sig.Params[i]);
      if (sig.Params[i].ByRef()) h.AnyByRef = true;
    }
    h.Args = std::move(args);
  }

  ExprPtr MakeScriptCall(Routine* r, SourcePos pos) {
    auto c = std::make_unique<ScriptCallExpr>();
    c->Pos = pos;
    c->R = r;
    c->IsCall = true;
    c->Ty = r->Sig.Result;
    // Only the signature is needed, so a routine can be called from its own body or after a
    // forward declaration, before its own body is complete.
    c->Args = ParseArgs(r->Sig, pos, Tok::LParen, Tok::RParen, false, true);
    for (size_t i = 0; i < c->Args.size(); ++i) {
      bool br = r->Sig.Params[i].ByRef();
      c->ByRef.push_back(br);
      if (br) c->AnyByRef = true;
      c->Depth = std::max(c->Depth, c->Args[i]->Depth + 1);
    }
    // Counts the frames from the caller outwards to the one in which the routine was declared. For
    // a routine of depth 2, a call from its parent at depth 1 gives 0, and one from its own body
    // or a sibling at depth 2 gives 1. A routine declared at global level needs no outer frame and
    // gets -1.
    c->Hops = r->Depth <= 1 ? -1 : CurDepth() - (r->Depth - 1);
    return c;
  }

  ExprPtr MakeHostCall(const ItemPtr& item, SourcePos pos) {
    auto c = std::make_unique<HostCallExpr>();
    c->Pos = pos;
    c->Item = item;
    // Each host call is recorded in the program together with its place in the source.
    prog_->HostCalls.emplace_back(item, pos);
    c->IsCall = true;
    c->Ty = item->Sig.Result;
    FillHostArgs(c->H, item->Sig, ParseArgs(item->Sig, pos), UpperName(item->Name), c->Depth);
    return c;
  }

  ExprPtr OneArg(SourcePos pos, const char16_t* name) {
    // The name serves the error message only; the intrinsic itself has already been consumed.
    if (!Accept(Tok::LParen)) FailAt(String(u"'(' expected after ") + name, pos);
    ExprPtr e = ParseExpr();
    Expect(Tok::RParen);
    return e;
  }

  ExprPtr Intrinsic(Intr k, ExprPtr a, TypePtr ty, SourcePos pos, bool pure) {
    auto n = std::make_unique<IntrinsicExpr>();
    n->Pos = pos;
    n->K = k;
    n->Ty = std::move(ty);
    // Purity is the caller's decision, as it depends on the function as well as on the argument:
    // Length of a constant may be folded, but ExceptionMessage may not.
    n->Pure = pure;
    if (a) n->Depth = a->Depth + 1;
    n->A = std::move(a);
    return Finish(std::move(n));
  }

  ExprPtr ParseIntrinsicFunc(IntrK k, SourcePos pos, const String& name) {
    switch (k) {
      case IntrK::ExceptionMessage:
        if (Accept(Tok::LParen)) Expect(Tok::RParen);
        return Intrinsic(Intr::ExceptionMessage, nullptr, StringType(), pos, false);
      case IntrK::High:
      case IntrK::Low: {
        bool high = k == IntrK::High;
        Expect(Tok::LParen);
        // a type name: its bounds
        if (Is(Tok::Ident) && Peek(1).Kind == Tok::RParen) {
          // An identifier followed directly by ) may be a type or a variable, so it is looked up
          // before anything is consumed. The two Next calls skip the name and the parenthesis.
          auto s = Lookup(Cur().Upper);
          if (s && s->K == Sym::TypeSym) {
            Next();
            Next();
            return BoundsOf(s->Ty, high, pos);
          }
        }
        ExprPtr e = ParseExpr();
        Expect(Tok::RParen);
        // For static arrays and ordinals the type alone gives the answer. The expression is
        // discarded without being evaluated, so a function called inside it does not run.
        if (e->Ty && e->Ty->Kind == TypeKind::Array && !e->Ty->Dynamic) return BoundsOf(e->Ty, high, pos);
        if (e->Ty && (e->Ty->Kind == TypeKind::Enum || e->Ty->Kind == TypeKind::Boolean ||
                      e->Ty->Kind == TypeKind::Integer || e->Ty->Kind == TypeKind::Char))
          return BoundsOf(e->Ty, high, pos);
        if (e->Ty && !(e->Ty->Kind == TypeKind::Array || IsText(e->Ty->Kind) || e->Ty->Kind == TypeKind::Variant))
          FailAt(u"Array or string expected in " + name, pos);
        // Dynamic arrays, text and Variants have bounds known only at run time.
        return Intrinsic(high ? Intr::High : Intr::Low, std::move(e), IntegerType(), pos, false);
      }
      case IntrK::Length: {
        ExprPtr e = OneArg(pos, u"Length");
        if (e->Ty && !(e->Ty->Kind == TypeKind::Array || IsText(e->Ty->Kind) || e->Ty->Kind == TypeKind::Variant))
          FailAt(u"Array or string expected in Length", pos);
        // Read before the call, since e is moved in the same argument list.
        bool pure = e->Pure;
        return Intrinsic(Intr::Length, std::move(e), IntegerType(), pos, pure);
      }
      case IntrK::Ord:
      case IntrK::Chr:
      case IntrK::Succ:
      case IntrK::Pred: {
        ExprPtr e = OneArg(pos, name.c_str());
        if (!e->Ty || IsStructured(e->Ty->Kind)) FailAt(u"Ordinal type required in " + name, pos);
        bool pure = e->Pure;
        // Succ and Pred keep the type of their argument, so Succ of an enum value is still that
        // enum.
        TypePtr ty = k == IntrK::Ord ? IntegerType() : k == IntrK::Chr ? CharType() : e->Ty;
        Intr ik = k == IntrK::Ord ? Intr::Ord : k == IntrK::Chr ? Intr::Chr : k == IntrK::Succ ? Intr::Succ : Intr::Pred;
        return Intrinsic(ik, std::move(e), ty, pos, pure);
      }
      case IntrK::Assigned: {
        ExprPtr e = OneArg(pos, u"Assigned");
        if (!e->Ty) FailAt(u"Expression expected in Assigned", pos);
        return Intrinsic(Intr::Assigned, std::move(e), BooleanType(), pos, false);
      }
      default: break;
    }
    // Reached for Inc, SetLength and the other statements when they are used as values.
    FailAt(u"'" + name + u"' is a procedure and has no value", pos);
  }

  ExprPtr BoundsOf(const TypePtr& t, bool high, SourcePos pos) {
    switch (t->Kind) {
      case TypeKind::Array:
        if (t->Dynamic) FailAt(u"High and Low of a dynamic array type need a variable", pos);
        return std::make_unique<ConstExpr>(Value(high ? t->High : t->Low), IntegerType(), pos);
      case TypeKind::Enum:
        return std::make_unique<ConstExpr>(Value(high ? t->High : t->Low), t, pos);
      case TypeKind::Boolean: return std::make_unique<ConstExpr>(Value(high), BooleanType(), pos);
      case TypeKind::Char:
        return std::make_unique<ConstExpr>(Value::Char(high ? 0xFFFF : 0), CharType(), pos);
      case TypeKind::Integer:
        // A High below Low marks an integer type without a declared range; it gets the full 64-bit
        // range. A subrange such as 2..5 gives its own bounds, typed as plain Integer.
        if (t->High >= t->Low) return std::make_unique<ConstExpr>(Value(high ? t->High : t->Low), IntegerType(), pos);
        return std::make_unique<ConstExpr>(Value(high ? INT64_MAX : INT64_MIN), IntegerType(), pos);
      default: FailAt(u"Ordinal or array type expected", pos);
    }
  }

  ExprPtr ParseDesignator() {
    const Token& t = Cur();
    SourcePos pos = t.Pos;
    // Name and spelling are copied before moving on: the upper-case form for Lookup, the original
    // for messages. The kind of the symbol then selects the node, and suffixes are read after it.
    String text = t.Text, up = t.Upper;
    Next();
    auto s = Lookup(up);
    if (!s) FailAt(u"Undeclared identifier: '" + text + u"'", pos);
    ExprPtr e;
    switch (s->K) {
      case Sym::Var: e = MakeVar(*s, pos); break;
      case Sym::Const: e = std::make_unique<ConstExpr>(s->Val, s->Ty, pos); break;
      case Sym::TypeSym:
        // A type name can begin an expression in two ways only: a typecast T(x), or a constructor
        // call on a class.
        if (Accept(Tok::LParen)) {
          ExprPtr a = ParseExpr();
          Expect(Tok::RParen);
          if (!a->Ty) FailAt(u"Expression expected in the typecast", pos);
          // A cast must not cross between structured and scalar types, unless a Variant on one
          // side leaves the question open.
          if (IsStructured(s->Ty->Kind) != IsStructured(KindOf(*a)) && KindOf(*a) != TypeKind::Variant &&
              s->Ty->Kind != TypeKind::Variant)
            FailAt(u"Invalid typecast: '" + TypeName(a->Ty) + u"' to '" + TypeName(s->Ty) + u"'", pos);
          auto c = std::make_unique<ConvertExpr>();
          c->Pos = pos;
          c->Ty = s->Ty;
          c->Pure = a->Pure;
          c->Depth = a->Depth + 1;
          c->E = std::move(a);
          e = Finish(std::move(c));
        } else if (s->Ty->Kind == TypeKind::Class && Is(Tok::Dot)) {
          Next();
          SourcePos mpos = Cur().Pos;
          String mname = ExpectIdent();
          const pascal::Member* m = s->Ty->Class->FindMember(mname);
          // On the class itself only constructors can be called; other members need an object.
          if (!m || m->Kind != MemberKind::Constructor)
            FailAt(u"Constructor expected: '" + s->Ty->Class->Name + u"." + mname + u"'", mpos);
          auto c = std::make_unique<CtorExpr>();
          c->Pos = mpos;
          c->Class = s->Ty->Class;
          c->M = m;
          c->Ty = s->Ty;
          c->IsCall = true;
          FillHostArgs(c->H, m->Sig, ParseArgs(m->Sig, mpos), UpperName(m->Sig.Name), c->Depth);
          e = std::move(c);
        } else {
          FailAt(u"Expression expected but type '" + text + u"' found", pos);
        }
        break;
      case Sym::RoutineSym: e = MakeScriptCall(s->R, pos); break;
      case Sym::Host: e = MakeHostCall(s->Item, pos); break;
      case Sym::Intrinsic: e = ParseIntrinsicFunc(s->In, pos, text); break;
    }
    return ParseSuffixes(std::move(e));
  }

  ExprPtr ParseSuffixes(ExprPtr e) {
    for (;;) {
      // Member and index nodes do not pass through Finish, so a long chain such as a.b.c has its
      // height checked here, once per suffix.
      if (e->Depth > kMaxExprDepth) FailAt(u"Expression too complex", e->Pos);
      if (Is(Tok::Dot)) {
        Next();
        SourcePos pos = Cur().Pos;
        String name = ExpectIdent();
        e = Member(std::move(e), name, pos);
      } else if (Is(Tok::LBrack)) {
        SourcePos pos = Cur().Pos;
        e = Index(std::move(e), pos);
      } else {
        return e;
      }
    }
  }

  static bool BaseAssignable(const Expr* e) {
    // Tells whether a part of e can be written: the expression must be a variable or a writable
    // part of one, so a function result does not qualify.
    auto* lv = dynamic_cast<const LValue*>(e);
    return lv && lv->Addressable && lv->Assignable;
  }

  ExprPtr Member(ExprPtr obj, const String& name, SourcePos pos) {
    // Resolves a name after a dot. Class members and record fields are found now, while a member
    // of a Variant is left to run time with its name and arguments.
    TypeKind k = KindOf(*obj);
    if (!obj->Ty) FailAt(u"Expression expected, but a procedure call has no value", pos);
    if (k == TypeKind::Class) {
      const auto& cls = obj->Ty->Class;
      const pascal::Member* m = cls->FindMember(name);
      if (!m) FailAt(u"Undeclared identifier: '" + name + u"' (not a member of " + cls->Name + u")", pos);
      if (m->Kind == MemberKind::Constructor) FailAt(u"Constructors are called on the class: " + cls->Name + u"." + name, pos);
      if (m->Kind == MemberKind::Method) {
        auto c = std::make_unique<MethodCallExpr>();
        c->Pos = pos;
        c->M = m;
        // Keeps the class alive for as long as the node, because M and the parameter pointers in H
        // point into it.
        c->Keep = cls;
        c->Ty = m->Sig.Result;
        c->IsCall = true;
        // In Delphi, Free may be called on a nil reference; the flag marks that one method by
        // name.
        c->NilSafe = UpperName(name) == u"FREE";
        c->Depth = obj->Depth + 1;
        FillHostArgs(c->H, m->Sig, ParseArgs(m->Sig, pos), UpperName(m->Sig.Name), c->Depth);
        // Moved last, since the lines above still read obj.
        c->Obj = std::move(obj);
        return c;
      }
      auto p = std::make_unique<PropExpr>();
      p->Pos = pos;
      p->M = m;
      p->Keep = cls;
      p->Ty = m->Sig.Result;
      // A property without a setter is read-only; ParseSimpleStatement turns this flag into its
      // error message.
      p->Assignable = bool(m->Setter);
      p->Depth = obj->Depth + 1;
      std::vector<ExprPtr> idx;
      // An indexed property requires its bracketed index, whereas for a plain one a following
      // bracket is left to ParseSuffixes.
      if (!m->Sig.Params.empty()) idx = ParseArgs(m->Sig, pos, Tok::LBrack, Tok::RBrack, true);
      FillHostArgs(p->H, m->Sig, std::move(idx), UpperName(m->Sig.Name), p->Depth);
      p->Obj = std::move(obj);
      return p;
    }
    if (k == TypeKind::Record) {
      const auto& names = *obj->Ty->FieldNames;
      String up = UpperName(name);
      for (size_t i = 0; i < names.size(); ++i) {
        // Fields are stored upper-cased, so the comparison ignores case; the position found
        // becomes the field's index.
        if (names[i] != up) continue;
        auto f = std::make_unique<FieldExpr>();
        f->Pos = pos;
        f->Index = int(i);
        f->Ty = obj->Ty->FieldTypes[i];
        // A field can be written only if the record it belongs to can, which rules out fields of
        // function results.
        f->Addressable = BaseAssignable(obj.get());
        f->Assignable = f->Addressable;
        f->Depth = obj->Depth + 1;
        f->Base = std::move(obj);
        return f;
      }
      FailAt(u"Undeclared identifier: '" + name + u"' (not a field of the record)", pos);
    }
    if (k == TypeKind::Variant) {
      auto d = std::make_unique<DynMemberExpr>();
      d->Pos = pos;
      d->Name = UpperName(name);
      d->Ty = VariantType();
      // Nothing is known about the member yet, so it may also stand alone as a statement.
      // Arguments may come in parentheses or brackets, and their number is not checked here.
      d->IsCall = true;
      d->Depth = obj->Depth + 1;
      if (Accept(Tok::LParen)) {
        if (!Accept(Tok::RParen)) {
          do {
            d->Args.push_back(ParseExpr());
            d->Depth = std::max(d->Depth, d->Args.back()->Depth + 1);
          } while (Accept(Tok::Comma));
          Expect(Tok::RParen);
        }
      } else if (Accept(Tok::LBrack)) {
        do {
          d->Args.push_back(ParseExpr());
          d->Depth = std::max(d->Depth, d->Args.back()->Depth + 1);
        } while (Accept(Tok::Comma));
        Expect(Tok::RBrack);
      }
      d->Obj = std::move(obj);
      return d;
    }
    FailAt(u"Record, object or class type required before '." + name + u"'", pos);
  }

  ExprPtr Index(ExprPtr base, SourcePos pos) {
    TypeKind k = KindOf(*base);
    if (!base->Ty) FailAt(u"Expression expected, but a procedure call has no value", pos);
    if (k == TypeKind::Class) {
      // On an object the brackets mean the default property, which takes all indexes at once as
      // its arguments.
      const pascal::Member* m = base->Ty->Class->DefaultProperty();
      if (!m) FailAt(u"Class " + base->Ty->Class->Name + u" has no default property", pos);
      auto p = std::make_unique<PropExpr>();
      p->Pos = pos;
      p->M = m;
      p->Keep = base->Ty->Class;
      p->Ty = m->Sig.Result;
      p->Assignable = bool(m->Setter);
      p->Depth = base->Depth + 1;
      FillHostArgs(p->H, m->Sig, ParseArgs(m->Sig, pos, Tok::LBrack, Tok::RBrack, true), UpperName(m->Sig.Name),
                   p->Depth);
      p->Obj = std::move(base);
      return p;
    }
    if (!(k == TypeKind::Array || IsText(k) || k == TypeKind::Variant))
      FailAt(u"Array type required before '['", pos);
    Expect(Tok::LBrack);
    // Each index wraps the base built so far, so a[i, j] yields the same tree as a[i][j].
    do {
      ExprPtr idx = ParseExpr();
      if (!idx->Ty || IsStructured(KindOf(*idx))) FailAt(u"Ordinal index expected", idx->Pos);
      TypeKind bk = KindOf(*base);
      std::unique_ptr<IndexExpr> n;
      // An array variable of the program (not a var parameter) is indexed in place.
      int slot = 0;
      // For a simple variable a the first index of a[i, j] gets a VarIndexExpr. For the second the
      // base is an item and no longer a variable, so the mode is 0 and a plain IndexExpr is used.
      const int mode = bk == TypeKind::Array ? SimpleSlot(base.get(), slot) : 0;
      if (mode == 1) {
        auto v = std::make_unique<VarIndexExpr<0>>();
        v->Slot = slot;
        n = std::move(v);
      } else if (mode == 2) {
        auto v = std::make_unique<VarIndexExpr<1>>();
        v->Slot = slot;
        n = std::move(v);
      } else {
        n = std::make_unique<IndexExpr>();
      }
      n->Pos = pos;
      n->Ty = bk == TypeKind::Array ? base->Ty->Elem : IsText(bk) ? CharType() : VariantType();
      if (!IsText(bk) && bk != TypeKind::Array && bk != TypeKind::Variant)
        FailAt(u"Array type required before '['", pos);
      bool baseOk = BaseAssignable(base.get());
      // A character of a string can be assigned, but it is not a variable of its own and cannot be
      // passed by reference.
      n->Addressable = baseOk && !IsText(bk);
      n->Assignable = baseOk;
      n->Depth = 1 + std::max(base->Depth, idx->Depth);
      // Must precede the move of idx below, which leaves it null.
      if (mode) n->IndexVar = IntVarOf(idx.get());
      n->Base = std::move(base);
      n->Index = std::move(idx);
      base = std::move(n);
    } while (Accept(Tok::Comma));
    Expect(Tok::RBrack);
    return base;
  }

  // ---- statements ----
  std::unique_ptr<BlockStmt> ParseCompound() {
    auto b = std::make_unique<BlockStmt>();
    b->Pos = Cur().Pos;
    Expect(Tok::kBegin);
    ParseStmtList(*b);
    // After a complete statement the likely omission is a semicolon, so the message names that; at
    // the end of the text the missing end is reported instead.
    if (!Is(Tok::kEnd) && !Is(Tok::Eof)) Fail(u"';' expected but " + TokName(Cur().Kind) + u" found");
    Expect(Tok::kEnd);
    return b;
  }

  void ParseStmtList(BlockStmt& b) {
    // Empty statements come back as null and are not stored. The list stops at the first token
    // that is not a semicolon, without judging it; the caller checks for its own terminator.
    for (;;) {
      StmtPtr s = ParseStatement();
      if (s) b.List.push_back(std::move(s));
      if (!Accept(Tok::Semi)) return;
    }
  }

  StmtPtr ParseStatement() {
    // Returns null for an empty statement, so a Then or Body may be null. The first token selects
    // the form, and the position is set here for all of them.
    Nest n(*this);
    SourcePos pos = Cur().Pos;
    StmtPtr s;
    switch (Cur().Kind) {
      case Tok::kBegin: s = ParseCompound(); break;
      case Tok::kIf: s = ParseIf(); break;
      case Tok::kWhile: s = ParseWhile(); break;
      case Tok::kRepeat: s = ParseRepeat(); break;
      case Tok::kFor: s = ParseFor(); break;
      case Tok::kCase: s = ParseCase(); break;
      case Tok::kTry: s = ParseTry(); break;
      case Tok::kRaise: s = ParseRaise(); break;
      case Tok::kWith: Fail(u"'with' statements are not supported");
      case Tok::kGoto:
      case Tok::kLabel: Fail(u"Labels and goto are not supported");
      // These tokens end or continue a surrounding construct. They are not consumed, which is what
      // makes if a then else b and a semicolon before end valid.
      case Tok::Semi:
      case Tok::kEnd:
      case Tok::kElse:
      case Tok::kUntil:
      case Tok::kExcept:
      case Tok::kFinally:
      case Tok::Eof: return nullptr;
      case Tok::Ident: s = ParseSimpleStatement(); break;
      default: Fail(u"Statement expected but " + TokName(Cur().Kind) + u" found");
    }
    if (s) s->Pos = pos;
    return s;
  }

  Routine* ResultTarget(const String& up) {
    // Finds the function whose name is being assigned to, the innermost first. Outer functions are
    // on the stack too, so a nested routine can set the result of the one around it.
    for (auto it = routineStack_.rbegin(); it != routineStack_.rend(); ++it) {
      Routine* r = *it;
      if (r->UpperName == up && r->ResultSlot >= 0) {
        auto s = Lookup(up);
        // A local variable or parameter may hide the function's name; the assignment then means
        // that variable.
        if (s && s->K == Sym::RoutineSym && s->R == r) return r;
      }
    }
    return nullptr;
  }

  ExprPtr ResultVar(Routine* r, SourcePos pos) {
    // MakeVar works out the distance to the frame, so the result of an outer function is reached
    // like any other outer variable.
    Sym s;
    s.K = Sym::Var;
    s.Depth = r->Depth;
    s.Slot = r->ResultSlot;
    s.Ty = r->Sig.Result;
    return MakeVar(s, pos);
  }

  StmtPtr ParseSimpleStatement() {
    SourcePos pos = Cur().Pos;
    String up = Cur().Upper;
    auto sym = Lookup(up);
    // Relies on the order of IntrK. Functions such as Length fall through to ParseDesignator.
    if (sym && sym->K == Sym::Intrinsic && sym->In >= IntrK::Inc) {
      Next();
      return ParseIntrinsicStmt(sym->In, pos);
    }
    ExprPtr e;
    // Only a name directly followed by := means the function result; in any other form the name of
    // a function is a call.
    if (Peek(1).Kind == Tok::Assign) {
      if (Routine* r = ResultTarget(up)) {
        Next();
        e = ResultVar(r, pos);
      }
    }
    if (!e) e = ParseDesignator();
    if (Accept(Tok::Assign)) {
      auto* lv = dynamic_cast<LValue*>(e.get());
      if (!lv) FailAt(u"Left side cannot be assigned to", pos);
      if (!lv->Assignable) {
        if (dynamic_cast<PropExpr*>(lv)) FailAt(u"Cannot assign to a read-only property", pos);
        FailAt(u"Left side cannot be assigned to", pos);
      }
      SourcePos rpos = Cur().Pos;
      ExprPtr rhs = ParseExpr();
      // The value is brought to the target's type here, so MakeAssign only has to choose a node.
      rhs = Coerce(std::move(rhs), lv->Ty, rpos);
      return MakeAssign(std::move(e), std::move(rhs), pos);
    }
    // A lone expression such as x + 1 or a plain variable does nothing and is refused; calls and
    // Variant members pass.
    if (!e->IsCall) FailAt(u"Statement expected, but an expression was found", pos);
    auto c = std::make_unique<CallStmt>();
    c->E = std::move(e);
    return c;
  }

  // The slot of a simple local (mode 1) or global (mode 2) variable of the expression, else 0.
  static int SimpleSlot(const Expr* e, int& slot) {
    if (auto* v = dynamic_cast<const VarExpr<0>*>(e)) {
      slot = v->Slot;
      return 1;
    }
    if (auto* v = dynamic_cast<const VarExpr<1>*>(e)) {
      slot = v->Slot;
      return 2;
    }
    return 0;
  }

  static bool SameVar(const Expr* a, const Expr* b) {
    // Local and global slots are numbered separately, so the mode must match as well as the slot.
    // Variables reached through VarExpr<2> are equal only if slot, level count and by-reference
    // flag agree.
    int sa = 0, sb = 0;
    int ma = SimpleSlot(a, sa), mb = SimpleSlot(b, sb);
    if (ma && ma == mb) return sa == sb;
    auto* x = dynamic_cast<const VarExpr<2>*>(a);
    auto* y = dynamic_cast<const VarExpr<2>*>(b);
    return x && y && x->Slot == y->Slot && x->Levels == y->Levels && x->ByRef == y->ByRef;
  }

  // item points into target, so the statement keeps target in TargetOwner along with it. SrcVar is
  // taken before rhs is moved.
  template <int Mode>
  static StmtPtr MakeIntItemAssign(VarIndexExpr<Mode>* item, ExprPtr target, ExprPtr rhs) {
    auto s = std::make_unique<IntItemAssignStmt<Mode>>();
    s->Target = item;
    s->TargetOwner = std::move(target);
    s->SrcVar = IntVarOf(rhs.get());
    s->Src = std::move(rhs);
    return s;
  }

  StmtPtr MakeAssign(ExprPtr target, ExprPtr rhs, SourcePos pos) {
    // Both sides have compatible types by now; this only picks the most specific node. The order
    // goes from a step in place over integer assignments and string appends to the general
    // AssignStmt.
    auto* lv = static_cast<LValue*>(target.get());
    TypeKind tk = KindOf(*lv);
    int slot = 0;
    int mode = SimpleSlot(lv, slot);
    if (mode && tk == TypeKind::Integer && KindOf(*rhs) == TypeKind::Integer) {
      // x := x + k, x := x - k on a local: one step in place.
      auto* add = dynamic_cast<LocalIntBinK<Op::Add>*>(rhs.get());
      auto* sub = dynamic_cast<LocalIntBinK<Op::Sub>*>(rhs.get());
      if (mode == 1 && ((add && add->Slot == slot) || (sub && sub->Slot == slot))) {
        auto s = std::make_unique<StepStmt>();
        s->Var.Slot = slot;
        // Negates in unsigned arithmetic, because the negative of INT64_MIN overflows a signed
        // integer. For x := x - 5 the step becomes -5.
        s->K = add ? add->K : int64_t(0 - uint64_t(sub->K));
        return s;
      }
      // The same for a global: g := g + k, g := g - k.
      auto* gadd = dynamic_cast<IntBinK<Op::Add>*>(rhs.get());
      auto* gsub = dynamic_cast<IntBinK<Op::Sub>*>(rhs.get());
      // The sum must read the very global being assigned, so g := h + 1 is not taken for a step.
      const IntVarRef gv = gadd ? gadd->LV : gsub ? gsub->LV : IntVarRef{};
      if (mode == 2 && gv.Global && gv.Slot == slot) {
        auto s = std::make_unique<StepStmt>();
        s->Var = gv;
        s->K = gadd ? gadd->K : int64_t(0 - uint64_t(gsub->K));
        return s;
      }
      if (mode == 1) {
        auto s = std::make_unique<IntAssignStmt<false>>();
        s->Slot = slot;
        s->SrcVar = IntVarOf(rhs.get());
        s->Src = std::move(rhs);
        return s;
      }
      auto s = std::make_unique<IntAssignStmt<true>>();
      s->Slot = slot;
      s->SrcVar = IntVarOf(rhs.get());
      s->Src = std::move(rhs);
      return s;
    }
    if (tk == TypeKind::Integer && KindOf(*rhs) == TypeKind::Integer) {
      if (auto* item = dynamic_cast<VarIndexExpr<0>*>(lv)) return MakeIntItemAssign(item, std::move(target), std::move(rhs));
      if (auto* item = dynamic_cast<VarIndexExpr<1>*>(lv)) return MakeIntItemAssign(item, std::move(target), std::move(rhs));
    }
    if (tk == TypeKind::String && lv->IsSimpleVar) {
      if (auto* cat = dynamic_cast<ConcatExpr*>(rhs.get())) {
        // Works because Concat keeps a chain flat with its first operand in Parts[0]: s := s + a +
        // b appends a and b. In s := a + s the first part is another variable, so it is assigned
        // in full.
        if (SameVar(cat->Parts[0].get(), lv)) {
          auto s = std::make_unique<AppendStmt>();
          s->Target = std::move(target);
          for (size_t i = 1; i < cat->Parts.size(); ++i) s->Pieces.push_back(std::move(cat->Parts[i]));
          return s;
        }
      }
    }
    auto s = std::make_unique<AssignStmt>();
    // Target is a plain pointer into the tree that TargetOwner owns; the two must stay together.
    s->Target = lv;
    s->TargetOwner = std::move(target);
    s->Src = std::move(rhs);
    (void)pos;
    return s;
  }

  ExprPtr ParseVarArg(const char16_t* what) {
    ExprPtr e = ParseExpr();
    auto* lv = dynamic_cast<LValue*>(e.get());
    // Asks the same of the expression as a by-reference parameter does, since these statements
    // change the variable they are given.
    if (!lv || !lv->Addressable || !lv->Assignable) FailAt(String(u"Variable required in ") + what, e->Pos);
    return e;
  }

  StmtPtr ParseIntrinsicStmt(IntrK k, SourcePos pos) {
    switch (k) {
      case IntrK::Break:
      case IntrK::Continue:
        // The count covers only loops of the current routine, because ParseRoutine resets it.
        if (loopDepth_ == 0) FailAt(u"BREAK or CONTINUE outside of a loop", pos);
        if (Accept(Tok::LParen)) Expect(Tok::RParen);
        if (k == IntrK::Break) return std::make_unique<BreakStmt>();
        return std::make_unique<ContinueStmt>();
      case IntrK::Exit: {
        auto s = std::make_unique<ExitStmt>();
        if (Accept(Tok::LParen)) {
          if (!Accept(Tok::RParen)) {
            // The value belongs to the innermost routine, not to an outer function. Empty
            // parentheses mean a plain Exit, and in the main program no value is allowed.
            Routine* r = CurRoutine();
            if (!r || r->ResultSlot < 0) FailAt(u"Exit with a value is only allowed in a function", pos);
            SourcePos vp = Cur().Pos;
            ExprPtr v = ParseExpr();
            Expect(Tok::RParen);
            s->Target = ResultVar(r, pos);
            s->Result = Coerce(std::move(v), r->Sig.Result, vp);
          }
        }
        return s;
      }
      case IntrK::Inc:
      case IntrK::Dec: {
        auto s = std::make_unique<IncDecStmt>();
        s->Dec = k == IntrK::Dec;
        Expect(Tok::LParen);
        s->Target = ParseVarArg(s->Dec ? u"Dec" : u"Inc");
        TypeKind tk = KindOf(*s->Target);
        if (!(tk == TypeKind::Integer || tk == TypeKind::Char || tk == TypeKind::Enum || tk == TypeKind::Variant))
          FailAt(u"Ordinal type required in Inc/Dec", pos);
        if (tk == TypeKind::Integer) {
          // The width of the target travels with the statement, because the sum is formed at run
          // time and no WrapIntExpr is placed around it.
          s->Bits = s->Target->Ty->Bits;
          s->Signed = s->Target->Ty->Signed;
        }
        // Without a second argument Delta stays null.
        if (Accept(Tok::Comma)) s->Delta = Coerce(ParseExpr(), IntegerType(), pos);
        Expect(Tok::RParen);
        return s;
      }
      case IntrK::SetLength: {
        auto s = std::make_unique<SetLengthStmt>();
        Expect(Tok::LParen);
        s->Target = ParseVarArg(u"SetLength");
        TypeKind tk = KindOf(*s->Target);
        if (tk == TypeKind::Array) {
          if (!s->Target->Ty->Dynamic) FailAt(u"SetLength needs a dynamic array", pos);
          // Only arrays have an element type to pass on; for strings and Variants it stays unset.
          s->ElemType = s->Target->Ty->Elem;
        } else if (!(IsText(tk) || tk == TypeKind::Variant)) {
          FailAt(u"SetLength needs a string or a dynamic array", pos);
        }
        Expect(Tok::Comma);
        s->Len = Coerce(ParseExpr(), IntegerType(), pos);
        Expect(Tok::RParen);
        return s;
      }
      case IntrK::Include:
      case IntrK::Exclude: {
        auto s = std::make_unique<IncludeStmt>();
        s->Exclude = k == IntrK::Exclude;
        Expect(Tok::LParen);
        s->Target = ParseVarArg(s->Exclude ? u"Exclude" : u"Include");
        TypeKind tk = KindOf(*s->Target);
        if (!(tk == TypeKind::Set || tk == TypeKind::Variant)) FailAt(u"Set variable required", pos);
        Expect(Tok::Comma);
        s->Elem = ParseExpr();
        Expect(Tok::RParen);
        return s;
      }
      default: break;
    }
    FailAt(u"Statement expected", pos);
  }

  ExprPtr ParseCond() {
    SourcePos pos = Cur().Pos;
    ExprPtr c = ParseExpr();
    // Not limited to Boolean: any scalar or Variant is accepted, and only structured values and
    // calls without a result are refused.
    if (!c->Ty || IsStructured(KindOf(*c))) FailAt(u"Type of expression must be BOOLEAN", pos);
    return c;
  }

  // if ... else if ... chains are read in a loop, so that long chains do not nest the parser.
  StmtPtr ParseIf() {
    auto head = std::make_unique<IfStmt>();
    IfStmt* cur = head.get();
    for (int branches = 0;; ++branches) {
      if (branches > kMaxElseIf) Fail(u"Too many 'else if' branches");
      Expect(Tok::kIf);
      cur->Cond = ParseCond();
      // A typed view of the condition that Cond owns, null when the condition has another form.
      cur->LocalCond = dynamic_cast<const LocalCmpK*>(cur->Cond.get());
      Expect(Tok::kThen);
      cur->Then = ParseStatement();
      // A nested if inside Then has already taken its own else at this point, so an else belongs
      // to the nearest if.
      if (!Accept(Tok::kElse)) break;
      if (!Is(Tok::kIf)) {
        cur->Else = ParseStatement();
        break;
      }
      auto next = std::make_unique<IfStmt>();
      next->Pos = Cur().Pos;
      // The plain pointer is saved before ownership passes to the Else of the current branch, and
      // the loop goes on from it.
      IfStmt* n = next.get();
      cur->Else = std::move(next);
      cur = n;
    }
    return head;
  }

  StmtPtr ParseWhile() {
    Expect(Tok::kWhile);
    auto s = std::make_unique<WhileStmt>();
    s->Cond = ParseCond();
    Expect(Tok::kDo);
    // Raised for the body only, so that Break and Continue are accepted there.
    ++loopDepth_;
    s->Body = ParseStatement();
    --loopDepth_;
    // Set only when the body is a single step, as in while i < 10 do i := i + 1. With begin and
    // end around it the body is a block, and Step is null.
    s->Step = dynamic_cast<StepStmt*>(s->Body.get());
    return s;
  }

  StmtPtr ParseRepeat() {
    Expect(Tok::kRepeat);
    auto s = std::make_unique<RepeatStmt>();
    ++loopDepth_;
    // No begin is needed, since until closes the list; the condition is read after the loop count
    // is back down.
    ParseStmtList(s->Body);
    --loopDepth_;
    Expect(Tok::kUntil);
    s->Cond = ParseCond();
    return s;
  }

  StmtPtr ParseFor() {
    Expect(Tok::kFor);
    auto s = std::make_unique<ForStmt>();
    SourcePos vpos = Cur().Pos;
    String name = ExpectIdent();
    auto sym = Lookup(UpperName(name));
    if (!sym) FailAt(u"Undeclared identifier: '" + name + u"'", vpos);
    if (sym->K != Sym::Var) FailAt(u"For loop control variable must be a variable", vpos);
    // The control variable may be local, global, from an outer routine or a by-reference
    // parameter.
    ExprPtr var = MakeVar(*sym, vpos);
    TypeKind vk = KindOf(*var);
    if (!(vk == TypeKind::Integer || vk == TypeKind::Char || vk == TypeKind::Enum || vk == TypeKind::Boolean ||
          vk == TypeKind::Variant))
      FailAt(u"For loop control variable must have an ordinal type", vpos);
    // 1 for a local integer, 2 for a global one, with the slot filled in; other variables leave 0
    // and go through Var.
    if (vk == TypeKind::Integer) s->FastMode = SimpleSlot(var.get(), s->Slot);
    Expect(Tok::Assign);
    s->From = ParseExpr();
    if (!s->From->Ty || IsStructured(KindOf(*s->From))) FailAt(u"Ordinal value expected", s->From->Pos);
    if (Accept(Tok::kDownto)) s->Down = true;
    else Expect(Tok::kTo);
    s->To = ParseExpr();
    if (!s->To->Ty || IsStructured(KindOf(*s->To))) FailAt(u"Ordinal value expected", s->To->Pos);
    Expect(Tok::kDo);
    if (vk == TypeKind::Integer && var->Ty->Bits) {
      // the bounds in the control variable's type, as Delphi takes them
      s->From = Coerce(std::move(s->From), var->Ty, vpos);
      s->To = Coerce(std::move(s->To), var->Ty, vpos);
    }
    // Var must be set before the next line moves the owner away.
    s->Var = static_cast<LValue*>(var.get());
    s->VarOwner = std::move(var);
    ++loopDepth_;
    s->Body = ParseStatement();
    --loopDepth_;
    return s;
  }

  StmtPtr ParseCase() {
    Expect(Tok::kCase);
    auto s = std::make_unique<CaseStmt>();
    s->Sel = ParseExpr();
    if (!s->Sel->Ty || IsStructured(KindOf(*s->Sel))) FailAt(u"Ordinal or string selector expected", s->Sel->Pos);
    Expect(Tok::kOf);
    // Reads branches until else or end; a selector without any branch is accepted.
    while (!Is(Tok::kElse) && !Is(Tok::kEnd)) {
      CaseStmt::Branch b;
      do {
        CaseStmt::Label l;
        // Labels must be constant, because their values are stored in the branch. A single label
        // fills Lo only, and a range sets Range and Hi too.
        l.Lo = ConstValue(ParseExpr());
        if (Accept(Tok::DotDot)) {
          l.Range = true;
          l.Hi = ConstValue(ParseExpr());
        }
        b.Labels.push_back(std::move(l));
      } while (Accept(Tok::Comma));
      Expect(Tok::Colon);
      b.Body = ParseStatement();
      s->Branches.push_back(std::move(b));
      // The semicolon after the last branch is optional, so without one the list ends and else or
      // end must follow.
      if (!Accept(Tok::Semi)) break;
    }
    if (Accept(Tok::kElse)) {
      auto e = std::make_unique<BlockStmt>();
      e->Pos = Cur().Pos;
      ParseStmtList(*e);
      s->Else = std::move(e);
    }
    Expect(Tok::kEnd);
    return s;
  }

  StmtPtr ParseTry() {
    Expect(Tok::kTry);
    auto s = std::make_unique<TryStmt>();
    auto body = std::make_unique<BlockStmt>();
    body->Pos = Cur().Pos;
    ParseStmtList(*body);
    s->Body = std::move(body);
    if (Accept(Tok::kExcept)) {
      s->HasExcept = true;
      // A handler starts with on followed by another identifier; a variable named on can therefore
      // still be assigned at this place.
      if (IsWord(u"ON") && Peek(1).Kind == Tok::Ident) {
        while (IsWord(u"ON")) {
          Next();
          TryStmt::Handler h;
          SourcePos hp = Cur().Pos;
          String first = ExpectIdent();
          // In on E: EFoo do the first name is the variable, while in on EFoo do it is already the
          // class; the colon tells them apart.
          String varName, className = first;
          if (Accept(Tok::Colon)) {
            varName = first;
            className = ExpectIdent();
          }
          auto cs = Lookup(UpperName(className));
          if (!cs || cs->K != Sym::TypeSym || cs->Ty->Kind != TypeKind::Class)
            FailAt(u"Exception class expected: '" + className + u"'", hp);
          h.Class = cs->Ty->Class;
          Expect(Tok::kDo);
          if (!varName.empty()) {
            // The exception variable gets a level of its own, so it is known only inside this
            // handler and several handlers can each use the name E. Depth and R are copied so that
            // it counts as a variable of the surrounding frame.
            levels_.push_back(std::make_unique<Level>());
            Top().Depth = levels_[levels_.size() - 2]->Depth;
            Top().R = levels_[levels_.size() - 2]->R;
            Sym v;
            v.K = Sym::Var;
            v.Ty = cs->Ty;
            v.Depth = CurDepth();
            v.Slot = AllocSlot(cs->Ty, String());
            Declare(varName, v, hp);
            h.Var = MakeVar(v, hp);
            h.Body = ParseStatement();
            levels_.pop_back();
          } else {
            h.Body = ParseStatement();
          }
          s->Handlers.push_back(std::move(h));
          if (!Accept(Tok::Semi)) break;
        }
        // After on handlers, else supplies the body for the exceptions none of them names; without
        // handlers the whole except part goes into the same field.
        if (Accept(Tok::kElse)) {
          auto e = std::make_unique<BlockStmt>();
          ParseStmtList(*e);
          s->ExceptBody = std::move(e);
        }
      } else {
        auto e = std::make_unique<BlockStmt>();
        ParseStmtList(*e);
        s->ExceptBody = std::move(e);
      }
    }
    // Tested independently of except, so one try may have both parts.
    if (Accept(Tok::kFinally)) {
      auto f = std::make_unique<BlockStmt>();
      ParseStmtList(*f);
      s->Finally = std::move(f);
    }
    if (!s->HasExcept && !s->Finally) Fail(u"'except' or 'finally' expected but " + TokName(Cur().Kind) + u" found");
    Expect(Tok::kEnd);
    return s;
  }

  StmtPtr ParseRaise() {
    Expect(Tok::kRaise);
    auto s = std::make_unique<RaiseStmt>();
    // A raise followed directly by one of these tokens has no operand, and Obj stays null. A text
    // or Variant is accepted besides an object.
    if (!Is(Tok::Semi) && !Is(Tok::kEnd) && !Is(Tok::kElse) && !Is(Tok::kUntil) && !Is(Tok::kExcept) &&
        !Is(Tok::kFinally)) {
      s->Obj = ParseExpr();
      TypeKind k = KindOf(*s->Obj);
      if (!(k == TypeKind::Class || k == TypeKind::Variant || IsText(k)))
        FailAt(u"Exception object expected in raise", s->Obj->Pos);
    }
    return s;
  }

  // ---- declarations ----
  void ParseDeclarations() {
    // Sections may come in any order and repeat. The first token that starts none of them ends the
    // loop, and the caller decides whether it is allowed there.
    for (;;) {
      switch (Cur().Kind) {
        case Tok::kConst: Next(); ParseConsts(); break;
        case Tok::kType: Next(); ParseTypes(); break;
        case Tok::kVar: Next(); ParseVars(); break;
        case Tok::kProcedure: Next(); ParseRoutine(false); break;
        case Tok::kFunction: Next(); ParseRoutine(true); break;
        case Tok::kLabel: Fail(u"Labels and goto are not supported");
        default: return;
      }
    }
  }

  void ParseConsts() {
    while (Is(Tok::Ident)) {
      SourcePos pos = Cur().Pos;
      String name = ExpectIdent();
      TypePtr declared;
      if (Accept(Tok::Colon)) declared = ParseType();
      Expect(Tok::Eq);
      TypePtr ty;
      Value val;
      // The bracketed form needs the declared type for its bounds and elements, so it is not
      // available to an untyped constant.
      if (declared && declared->Kind == TypeKind::Array && Is(Tok::LParen)) {
        val = ArrayConst(declared);
        ty = declared;
      } else {
        ExprPtr e = ParseConstExpr(&ty);
        if (declared) {
          e = Coerce(std::move(e), declared, pos);
          ty = declared;
        }
        // The cast is valid because ParseConstExpr returns a constant and Coerce folds any
        // conversion it adds.
        val = static_cast<ConstExpr*>(e.get())->V;
      }
      Sym s;
      s.K = Sym::Const;
      s.Ty = ty;
      s.Val = val;
      // Declared after its value has been read, so a constant cannot refer to itself.
      Declare(name, s, pos);
      Expect(Tok::Semi);
    }
  }

  void ParseTypes() {
    while (Is(Tok::Ident)) {
      SourcePos pos = Cur().Pos;
      String name = ExpectIdent();
      Expect(Tok::Eq);
      // The name is not yet known while its type is being read, so a type cannot contain itself.
      TypePtr t = ParseType(name);
      Sym s;
      s.K = Sym::TypeSym;
      s.Ty = t;
      Declare(name, s, pos);
      Expect(Tok::Semi);
    }
  }

  void ParseVars() {
    while (Is(Tok::Ident)) {
      // The names wait in a list because their type comes after them.
      std::vector<std::pair<String, SourcePos>> names;
      do {
        SourcePos p = Cur().Pos;
        names.emplace_back(ExpectIdent(), p);
      } while (Accept(Tok::Comma));
      Expect(Tok::Colon);
      TypePtr t = ParseType();
      std::optional<Value> init;
      if (Accept(Tok::Eq)) {
        SourcePos ip = Cur().Pos;
        if (t->Kind == TypeKind::Array && Is(Tok::LParen)) {
          init = ArrayConst(t);
        } else {
          ExprPtr e = Coerce(ParseConstExpr(), t, ip);
          init = ConstValue(std::move(e));
        }
      }
      for (auto& [n, p] : names) {
        Sym s;
        s.K = Sym::Var;
        s.Ty = t;
        s.Depth = CurDepth();
        // Each name gets its own slot, and each slot its own copy of the initial value, so a, b:
        // Integer = 5 makes two separate variables.
        s.Slot = AllocSlot(t, UpperName(n));
        if (init) {
          if (CurRoutine()) CurRoutine()->SlotInit[size_t(s.Slot)] = *init;
          else prog_->GlobalInit[size_t(s.Slot)] = *init;
        }
        Declare(n, s, p);
      }
      Expect(Tok::Semi);
    }
  }

  // (a, b, c) for a static array type, nested for more dimensions.
  Value ArrayConst(const TypePtr& t) {
    Nest n(*this);
    // The number of items must match the bounds exactly: array[1..3] takes three. Inner dimensions
    // are checked by the recursive call.
    SourcePos pos = Cur().Pos;
    if (t->Dynamic) FailAt(u"Constants of dynamic arrays are not supported", pos);
    Expect(Tok::LParen);
    std::vector<Value> items;
    do {
      SourcePos ip = Cur().Pos;
      if (t->Elem->Kind == TypeKind::Array && Is(Tok::LParen)) {
        items.push_back(ArrayConst(t->Elem));
      } else {
        items.push_back(ConstValue(Coerce(ParseConstExpr(), t->Elem, ip)));
      }
    } while (Accept(Tok::Comma));
    Expect(Tok::RParen);
    if (int64_t(items.size()) != t->High - t->Low + 1)
      FailAt(u"Number of elements (" + IntToText(int64_t(items.size())) + u") differs from the declaration (" +
                 IntToText(t->High - t->Low + 1) + u")",
             pos);
    return Value::NewArray(std::move(items), t->Low, true);
  }

  int64_t OrdinalConst(SourcePos pos) {
    // A value without an ordinal raises a run-time error, which is turned into a compile error at
    // the given position.
    ExprPtr e = ParseConstExpr();
    if (!e->Ty || IsStructured(KindOf(*e))) FailAt(u"Ordinal constant expected", pos);
    try {
      return static_cast<ConstExpr*>(e.get())->V.AsOrdinal();
    } catch (ERuntimeError& x) {
      FailAt(x.Message, pos);
    }
  }

  // An index range of an array: lo..hi or an ordinal type.
  void IndexRange(int64_t& lo, int64_t& hi) {
    SourcePos pos = Cur().Pos;
    // A lone name before ] or a comma may be an ordinal type. If it turns out to be something
    // else, nothing has been consumed and it is read as the start of lo..hi.
    if (Is(Tok::Ident) && (Peek(1).Kind == Tok::RBrack || Peek(1).Kind == Tok::Comma)) {
      auto s = Lookup(Cur().Upper);
      if (s && s->K == Sym::TypeSym) {
        Next();
        const TypePtr& t = s->Ty;
        // An Integer type qualifies only with a declared range; plain Integer is refused as an
        // index.
        if (t->Kind == TypeKind::Enum || (t->Kind == TypeKind::Integer && t->High >= t->Low)) {
          lo = t->Low;
          hi = t->High;
        } else if (t->Kind == TypeKind::Boolean) {
          lo = 0;
          hi = 1;
        } else if (t->Kind == TypeKind::Char) {
          lo = 0;
          hi = 0xFFFF;
        } else {
          FailAt(u"Bounded ordinal type expected as array index", pos);
        }
        return;
      }
    }
    lo = OrdinalConst(pos);
    Expect(Tok::DotDot);
    hi = OrdinalConst(pos);
    if (hi < lo) FailAt(u"Upper bound is less than the lower bound", pos);
  }

  TypePtr ParseType(const String& name = String()) {
    Nest n(*this);
    // Reads any type. name is that of the declaration being made and is empty for a type written
    // in place, which then gets a descriptive name.
    SourcePos pos = Cur().Pos;
    if (Accept(Tok::LParen)) {
      auto t = std::make_shared<Type>();
      t->Kind = TypeKind::Enum;
      t->Name = name.empty() ? String(u"enumeration") : name;
      std::vector<std::pair<String, SourcePos>> names;
      do {
        SourcePos p = Cur().Pos;
        names.emplace_back(ExpectIdent(), p);
      } while (Accept(Tok::Comma));
      Expect(Tok::RParen);
      for (auto& [nm, p] : names) t->EnumNames.push_back(nm);
      // The members are numbered from 0, so three names give Low 0 and High 2.
      t->Low = 0;
      t->High = int64_t(names.size()) - 1;
      for (size_t i = 0; i < names.size(); ++i) {
        Sym s;
        s.K = Sym::Const;
        s.Ty = t;
        s.Val = Value(int64_t(i));
        // The members become constants of the level in which the type stands, not of the type, so
        // two enumerations in one level cannot share a member name.
        Declare(names[i].first, s, names[i].second);
      }
      return t;
    }
    if (Accept(Tok::kSet)) {
      Expect(Tok::kOf);
      TypePtr e = ParseType();
      if (!e->IsOrdinal()) FailAt(u"Ordinal type expected for a set", pos);
      auto t = std::make_shared<Type>();
      t->Kind = TypeKind::Set;
      t->Name = name.empty() ? u"set of " + e->Name : name;
      t->Elem = e;
      return t;
    }
    if (Accept(Tok::kArray)) {
      if (Accept(Tok::LBrack)) {
        std::vector<std::pair<int64_t, int64_t>> dims;
        do {
          int64_t lo, hi;
          IndexRange(lo, hi);
          dims.emplace_back(lo, hi);
        } while (Accept(Tok::Comma));
        Expect(Tok::RBrack);
        Expect(Tok::kOf);
        TypePtr t = ParseType();
        int64_t total = 1;
        // Works from the last dimension to the first, each array wrapping the one before:
        // array[1..2, 0..3] becomes an array 1..2 whose elements are arrays 0..3.
        for (auto it = dims.rbegin(); it != dims.rend(); ++it) {
          int64_t count = it->second - it->first + 1;
          // The product is tested by division, so it cannot overflow. Dimensions of 256 and 256
          // give 65536 and pass; 257 and 256 fail because 256 exceeds 65536 / 257 = 255.
          if (count <= 0 || count > kMaxStaticItems || total > kMaxStaticItems / count)
            FailAt(u"Array type too large", pos);
          total *= count;
          auto a = std::make_shared<Type>();
          a->Kind = TypeKind::Array;
          a->Dynamic = false;
          a->Low = it->first;
          a->High = it->second;
          a->Elem = t;
          a->Name = name.empty() ? u"array of " + t->Name : name;
          t = a;
        }
        return t;
      }
      Expect(Tok::kOf);
      TypePtr e = ParseType();
      auto t = std::make_shared<Type>();
      t->Kind = TypeKind::Array;
      t->Elem = e;
      t->Name = name.empty() ? u"array of " + e->Name : name;
      return t;
    }
    if (Accept(Tok::kRecord)) {
      auto t = std::make_shared<Type>();
      t->Kind = TypeKind::Record;
      t->Name = name.empty() ? String(u"record") : name;
      auto names = std::make_shared<std::vector<String>>();
      while (!Is(Tok::kEnd)) {
        std::vector<std::pair<String, SourcePos>> fs;
        do {
          SourcePos p = Cur().Pos;
          fs.emplace_back(ExpectIdent(), p);
        } while (Accept(Tok::Comma));
        Expect(Tok::Colon);
        TypePtr ft = ParseType();
        for (auto& [f, p] : fs) {
          String up = UpperName(f);
          for (auto& e : *names)
            if (e == up) FailAt(u"Duplicate field '" + f + u"'", p);
          // Names and types are filled in step, since one index is used for both. The name list
          // made here also serves CheckAssign as the identity of the record type.
          names->push_back(up);
          t->FieldTypes.push_back(ft);
        }
        if (!Accept(Tok::Semi)) break;
      }
      Expect(Tok::kEnd);
      t->FieldNames = names;
      return t;
    }
    if (Is(Tok::Ident)) {
      auto s = Lookup(Cur().Upper);
      if (s && s->K == Sym::TypeSym) {
        Next();
        if (s->Ty->Kind == TypeKind::String && Accept(Tok::LBrack)) {
          // A length such as String[20] must be constant, but it is not stored: the type stays the
          // plain String.
          ParseConstExpr();
          Expect(Tok::RBrack);
        }
        // An alias returns the existing type object, so both names mean one type, which keeps its
        // first name.
        return s->Ty;
      }
      // A constant is let through because it can start a subrange, as in First..10.
      if (!s || s->K != Sym::Const) FailAt(u"Undeclared type: '" + Cur().Text + u"'", pos);
    }
    if (Is(Tok::kProcedure) || Is(Tok::kFunction) || Is(Tok::Caret) || IsWord(u"CLASS"))
      Fail(u"This kind of type is not supported");
    // a subrange lo..hi
    ExprPtr lo = ParseConstExpr();
    Expect(Tok::DotDot);
    ExprPtr hi = ParseConstExpr();
    if (!lo->Ty || !hi->Ty || !lo->Ty->IsOrdinal()) FailAt(u"Ordinal subrange expected", pos);
    // Starts from a copy of the lower bound's type, so a subrange of an enum keeps the member
    // names. For 'a'..'z' the result is a Char type with Low 97 and High 122.
    auto t = std::make_shared<Type>(*lo->Ty);
    t->Name = name.empty() ? t->Name : name;
    try {
      t->Low = static_cast<ConstExpr*>(lo.get())->V.AsOrdinal();
      t->High = static_cast<ConstExpr*>(hi.get())->V.AsOrdinal();
    } catch (ERuntimeError& x) {
      FailAt(x.Message, pos);
    }
    if (t->High < t->Low) FailAt(u"Upper bound is less than the lower bound", pos);
    if (t->Kind == TypeKind::Integer) SetSubrangeStorage(*t);
    return t;
  }

  void ParseParamList(Signature& sig) {
    // The opening parenthesis has been consumed by the caller; the closing one is consumed here.
    if (Accept(Tok::RParen)) return;
    for (;;) {
      ParamMode mode = ParamMode::Value;
      if (Accept(Tok::kVar)) mode = ParamMode::Var;
      else if (Accept(Tok::kConst)) mode = ParamMode::Const;
      else if (IsWord(u"OUT") && Peek(1).Kind == Tok::Ident) {
        Next();
        mode = ParamMode::Out;
      }
      std::vector<String> names{ExpectIdent()};
      while (Accept(Tok::Comma)) names.push_back(ExpectIdent());
      // A parameter without a type is a Variant.
      TypePtr t = VariantType();
      if (Accept(Tok::Colon)) {
        if (Is(Tok::kArray) && Peek(1).Kind == Tok::kOf) {
          Next();
          Next();
          auto a = std::make_shared<Type>();
          a->Kind = TypeKind::Array;
          if (Accept(Tok::kConst)) {
            a->Elem = VariantType();
            // IsArrayOfConst looks for exactly this name.
            a->Name = u"array of const";
          } else {
            a->Elem = ParseType();
            a->Name = u"array of " + a->Elem->Name;
          }
          t = a;
        } else {
          t = ParseType();
        }
      }
      bool hasDef = false;
      Value def;
      if (Accept(Tok::Eq)) {
        SourcePos dp = Cur().Pos;
        // A default is a constant and offers no variable to write back to.
        if (mode == ParamMode::Var || mode == ParamMode::Out) FailAt(u"Var parameters cannot have a default", dp);
        def = ConstValue(Coerce(ParseConstExpr(), t, dp));
        hasDef = true;
      }
      // Names that share one declaration become separate parameters with the same type, mode and
      // default.
      for (auto& n : names) {
        Param p;
        p.Name = n;
        p.Type = t;
        p.Mode = mode;
        p.HasDefault = hasDef;
        p.Default = def;
        sig.Params.push_back(std::move(p));
      }
      if (Accept(Tok::Semi)) continue;
      Expect(Tok::RParen);
      return;
    }
  }

  void ParseRoutine(bool isFunc) {
    SourcePos pos = Cur().Pos;
    String name = ExpectIdent();
    String up = UpperName(name);
    Signature sig;
    sig.Name = name;
    bool hasParams = false;
    if (Accept(Tok::LParen)) {
      hasParams = true;
      ParseParamList(sig);
    }
    if (isFunc) {
      if (Accept(Tok::Colon)) sig.Result = ParseType();
      else if (!hasParams) sig.Result = nullptr;
      else Fail(u"':' expected but " + TokName(Cur().Kind) + u" found");
    }
    Expect(Tok::Semi);
    bool fwd = false;
    if (IsWord(u"FORWARD")) {
      Next();
      Expect(Tok::Semi);
      fwd = true;
    }
    Routine* r = nullptr;
    // Only the current level is searched, so a nested routine may reuse an outer name. A name
    // found here must be a routine still waiting for its body.
    auto found = Top().Syms.find(up);
    if (found != Top().Syms.end()) {
      if (found->second.K != Sym::RoutineSym || found->second.R->Defined || fwd)
        FailAt(u"Identifier redeclared: '" + name + u"'", pos);
      r = found->second.R;
      if (hasParams || sig.Result) {
        // A repeated header is compared only by the number of parameters and the presence of a
        // result. The signature of the first declaration stays in force, including its parameter
        // names and modes.
        if (sig.Params.size() != r->Sig.Params.size() || bool(sig.Result) != bool(r->Sig.Result))
          FailAt(u"Declaration of '" + name + u"' differs from the previous declaration", pos);
      }
    } else {
      if (isFunc && !sig.Result) FailAt(u"Result type expected for function '" + name + u"'", pos);
      auto owned = std::make_unique<Routine>();
      r = owned.get();
      // The program owns the routine through a pointer, so r stays valid when the list grows;
      // symbols and call nodes refer to it by that address.
      prog_->Routines.push_back(std::move(owned));
      r->Sig = sig;
      r->UpperName = up;
      r->Depth = CurDepth() + 1;
      r->DeclPos = pos;
      Sym s;
      s.K = Sym::RoutineSym;
      s.R = r;
      s.Ty = sig.Result;
      // Declared before the body is read, which is what makes recursion possible.
      Declare(name, s, pos);
    }
    if (fwd) return;

    auto lvl = std::make_unique<Level>();
    // The routine's depth was set at its first declaration, one more than the level it stands in,
    // and its variables carry the same number.
    lvl->Depth = r->Depth;
    lvl->R = r;
    levels_.push_back(std::move(lvl));
    routineStack_.push_back(r);
    r->SlotInit.clear();
    r->IntSlots = true;
    // Parameters must be allocated first and in order: a routine with two parameters has them in
    // slots 0 and 1, its result in slot 2 and its own variables after that.
    for (auto& p : r->Sig.Params) {
      Sym s;
      s.K = Sym::Var;
      s.Ty = p.Type;
      s.Depth = r->Depth;
      s.ByRef = p.ByRef();
      s.Slot = AllocSlot(p.Type, String());
      Declare(p.Name, s, pos);
    }
    if (r->Sig.Result) {
      Sym s;
      s.K = Sym::Var;
      s.Ty = r->Sig.Result;
      s.Depth = r->Depth;
      s.Slot = AllocSlot(r->Sig.Result, String());
      r->ResultSlot = s.Slot;
      Declare(u"Result", s, pos);
    }
    int savedLoops = loopDepth_;
    loopDepth_ = 0;
    ParseDeclarations();
    if (!Is(Tok::kBegin)) Fail(u"'begin' expected but " + TokName(Cur().Kind) + u" found");
    auto body = ParseCompound();
    // Points at the only statement of a body that has exactly one. Moving the block's owner
    // afterwards does not move the statement.
    r->Single = body->List.size() == 1 ? body->List.front().get() : nullptr;
    r->Body = std::move(body);
    r->Defined = true;
    loopDepth_ = savedLoops;
    Expect(Tok::Semi);
    routineStack_.pop_back();
    // Removes the routine's names; from here on the rest of the program sees only the routine
    // itself.
    levels_.pop_back();
  }

  std::vector<Token> toks_;
  size_t i_ = 0;
  const Scope& scope_;
  std::shared_ptr<CompiledProgram> prog_;
  // The first entry is the global level and the last the one being read.
  std::vector<std::unique_ptr<Level>> levels_;
  // The routines whose bodies are being read, the innermost last; ResultTarget walks it backwards.
  std::vector<Routine*> routineStack_;
  // Slots already given to host variables, keyed by the item's address.
  std::unordered_map<const ScopeItem*, int> hostVars_;
  int nest_ = 0;
  int loopDepth_ = 0;
  // the parameter whose argument is being read and the token where that argument starts
  const Param* argParam_ = nullptr;
  // The initial value matches no token position.
  size_t argStart_ = SIZE_MAX;
};

}  // namespace

// The compiler exists only for this call. Nodes hold their own pointers to the host items and
// classes they use, so those stay alive along with the program.
std::shared_ptr<CompiledProgram> CompileProgram(StringView text, const Scope& scope) {
  return Compiler(text, scope).Run();
}

}  // namespace pascal
