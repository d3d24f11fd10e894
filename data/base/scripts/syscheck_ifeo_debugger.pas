// A debugger set for a system program runs that debugger in place of the program.
const
  IFEO = 'SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\';
var
  Progs : array[0..5] of string = ('explorer.exe', 'taskmgr.exe', 'regedit.exe', 'cmd.exe', 'msconfig.exe', 'winlogon.exe');
  i : integer;
  S : string;
begin
  for i := 0 to 5 do begin
    S := RegKeyStrParamRead('HKEY_LOCAL_MACHINE', IFEO + Progs[i], 'Debugger');
    if Trim(S) <> '' then
      AddToLog('$QVT2846 ' + Progs[i] + ': ' + S);
  end;
end.
