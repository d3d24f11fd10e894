#include "pascal/PascalEngine.h"

#include <new>

#include "pascal/PascalCompiler.h"

namespace pascal {

Engine::Engine(std::shared_ptr<const Scope> parent)
    : parent_(std::move(parent)), scope_(std::make_unique<Scope>(parent_)) {}

Engine::~Engine() = default;

void Engine::Clear() {
  scope_ = std::make_unique<Scope>(parent_);
  text_.clear();
  program_.reset();
  ClearError();
}

void Engine::SetProgram(StringView text) {
  text_ = String(text);
  program_.reset();
}

void Engine::ClearError() {
  errorMessage_.clear();
  errorPos_ = {};
}

bool Engine::Compile() {
  ClearError();
  program_.reset();
  char probe = 0;
  if (BelowStackFloor(&probe)) {
    errorMessage_ = u"Stack overflow: runs nested too deeply";
    return false;
  }
  try {
    program_ = CompileProgram(text_, *scope_);
    return true;
  } catch (ECompileError& e) {
    errorMessage_ = e.Message;
    errorPos_ = e.Pos;
  } catch (std::bad_alloc&) {
    errorMessage_ = u"Out of memory while compiling";
  }
  return false;
}

void Engine::Execute() {
  if (!program_ && !Compile()) throw ECompileError(errorMessage_, errorPos_);
  Execute(program_);
}

void Engine::Execute(const std::shared_ptr<const CompiledProgram>& program) {
  ClearError();
  if (!program) throw ERuntimeError(u"No program to run");
  MemoryBudgetScope budget(Limits.MaxMemoryBytes);
  RunState run;
  run.Owner = this;
  run.Limits = Limits;
  run.Hook = OnStatement ? &OnStatement : nullptr;
  run.PollHook = OnPoll ? &OnPoll : nullptr;
  run.MemoryBudget = budget.Active();
  run.Slow = run.Hook != nullptr || Limits.MaxSteps != 0;
  char base = 0;
  run.StackBase = &base;
  run.StackFloor = QuickStackFloor();
  if (BelowStackFloor(&base)) {
    errorMessage_ = u"Stack overflow: runs nested too deeply";
    throw ERuntimeError(errorMessage_);
  }
  run.Globals = program->GlobalInit;
  for (auto& [slot, item] : program->HostVars) {
    try {
      run.Globals[size_t(slot)] = ConvertTo(item->Val, *item->Type);
    } catch (ERuntimeError&) {
      run.Globals[size_t(slot)] = DefaultValue(item->Type);
    }
  }
  Frame main{run.Globals.data(), nullptr, &run};
  auto finish = [&] {
    lastProgram_ = program;
    lastGlobals_ = std::move(run.Globals);
  };
  auto fail = [&](const String& msg, SourcePos pos) {
    errorMessage_ = msg;
    errorPos_ = pos.Known() ? pos : run.Pos;
  };
  try {
    program->Main->Exec(main);
  } catch (EScriptError& e) {
    if (!e.Pos.Known()) e.Pos = run.Pos;
    fail(e.Message, e.Pos);
    finish();
    throw;
  } catch (Exception& e) {
    fail(e.Message, run.Pos);
    finish();
    throw ERuntimeError(e.Message, errorPos_);
  } catch (std::bad_alloc&) {
    fail(u"Out of memory", run.Pos);
    finish();
    throw ERuntimeError(errorMessage_, errorPos_);
  } catch (std::exception& e) {
    fail(UTF8ToString(e.what()), run.Pos);
    finish();
    throw ERuntimeError(errorMessage_, errorPos_);
  }
  finish();
}

Value Engine::GetVariable(StringView name) const {
  String up = UpperName(name);
  if (lastProgram_) {
    const auto& names = lastProgram_->GlobalNames;
    for (size_t i = 0; i < names.size() && i < lastGlobals_.size(); ++i)
      if (names[i] == up) return lastGlobals_[i];
  }
  if (ItemPtr item = scope_->Find(up))
    if (item->Kind == ItemKind::Variable) return item->Val;
  return Value();
}

bool Engine::HasVariable(StringView name) const {
  String up = UpperName(name);
  if (lastProgram_)
    for (const auto& n : lastProgram_->GlobalNames)
      if (n == up) return true;
  ItemPtr item = scope_->Find(up);
  return item && item->Kind == ItemKind::Variable;
}

}  // namespace pascal
