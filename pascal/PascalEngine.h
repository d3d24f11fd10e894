#pragma once
// The script engine as a host uses it: registrations in the engine's own scope (chained to a shared
// parent scope such as the standard library), a program text, Compile (which only checks: nothing
// runs), Execute, the variables of the last run, the last error with its "line:col" position, and a
// poll hook in loops and calls (to test a stop request and to pump window messages). Each Execute
// has its own frames and stack, so a host callback may start another engine or this one again.

#include <functional>
#include <memory>

#include "pascal/PascalRuntime.h"

namespace pascal {

class Engine {
 public:
  explicit Engine(std::shared_ptr<const Scope> parent = nullptr);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine's own registrations; an item here shadows one of the parent scope.
  Scope& Globals() { return *scope_; }
  const std::shared_ptr<const Scope>& Parent() const { return parent_; }

  // Forgets the program, its compiled form and every registration of the engine's own scope.
  void Clear();
  void SetProgram(StringView text);
  const String& ProgramText() const { return text_; }

  // Compiles the program against the current registrations. False on a compile error, with
  // ErrorMessage and ErrorPos set; nothing of the script runs either way.
  bool Compile();
  // The compiled program of the last successful Compile (kept alive and runnable again).
  std::shared_ptr<const CompiledProgram> Program() const { return program_; }

  // Runs the compiled program (compiling first when needed). A compile error raises ECompileError,
  // a run-time error ERuntimeError, a host abort EScriptAbort; ErrorMessage and ErrorPos are set.
  void Execute();
  void Execute(const std::shared_ptr<const CompiledProgram>& program);

  // A global variable of the last run (or the registered variable's value when the program did not
  // use it); empty when there is none.
  Value GetVariable(StringView name) const;
  bool HasVariable(StringView name) const;

  const String& ErrorMessage() const { return errorMessage_; }
  SourcePos ErrorPosition() const { return errorPos_; }
  String ErrorPos() const { return errorPos_.Text(); }
  void ClearError();

  // Called before every statement with its position; may throw EScriptAbort to end the run.
  // Costs a call per statement: for tracing and tests.
  std::function<void(const SourcePos&)> OnStatement;
  // Called now and then while the run goes on: at every RunState::kPollInterval-th turn of a loop
  // or start of a routine, so a run that loops or recurses sees it within microseconds; the place
  // to test a stop request and to pump window messages (may throw EScriptAbort).
  std::function<void()> OnPoll;
  RunLimits Limits;

 private:
  std::shared_ptr<const Scope> parent_;
  std::unique_ptr<Scope> scope_;
  String text_;
  std::shared_ptr<const CompiledProgram> program_;
  // globals of the last finished run and the program they belong to
  std::shared_ptr<const CompiledProgram> lastProgram_;
  std::vector<Value> lastGlobals_;
  String errorMessage_;
  SourcePos errorPos_;
};

}  // namespace pascal
