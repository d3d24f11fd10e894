// A changed Winlogon shell: anything but Explorer starts in its place at every logon.
var
  S : string;
begin
  S := Trim(RegKeyStrParamRead('HKEY_LOCAL_MACHINE', 'SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon', 'Shell'));
  if (S <> '') and (LowerCase(S) <> 'explorer.exe') and
     (LowerCase(S) <> LowerCase(GetEnvironmentVariable('SystemRoot')) + '\explorer.exe') then
    AddToLog('$QVT2847 "' + S + '": $QVT2848');
end.
