// A debugger set for a system program runs that debugger in place of the program. Process
// Explorer or Process Hacker in place of the Task Manager is the user's choice.
const
  IFEO = 'SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\';
var
  Progs : array[0..5] of string = ('explorer.exe', 'taskmgr.exe', 'regedit.exe', 'cmd.exe', 'msconfig.exe', 'winlogon.exe');
  i : integer;
  S, F : string;
begin
  for i := 0 to 5 do begin
    S := RegKeyStrParamRead('HKEY_LOCAL_MACHINE', IFEO + Progs[i], 'Debugger');
    F := LowerCase(ExtractFileName(NormalFileName(Trim(S))));
    if (Trim(S) <> '') and not ((Progs[i] = 'taskmgr.exe') and
       ((F = 'procexp.exe') or (F = 'procexp64.exe') or (F = 'processhacker.exe'))) then
      AddToLog('$QVT2846 ' + Progs[i] + ': ' + S);
  end;
end.
