// A changed Winlogon shell: anything but Explorer starts in its place at every logon. Winlogon
// reads the 64-bit registry view on 64-bit Windows (on 32-bit Windows there is only one view).
var
  S : string;
begin
  S := Trim(RegKeyStrParamRead('HKEY_LOCAL_MACHINE', 'SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon', 'Shell', '64'));
  if (S <> '') and (LowerCase(S) <> 'explorer.exe') and
     (LowerCase(S) <> LowerCase(GetEnvironmentVariable('SystemRoot')) + '\explorer.exe') then
    AddToLog('$QVT2847 "' + S + '": $QVT2848');
end.
