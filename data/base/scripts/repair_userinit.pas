// Restores the standard Userinit program of Winlogon.
begin
  RegKeyStrParamWrite('HKEY_LOCAL_MACHINE', 'SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon', 'Userinit', GetEnvironmentVariable('SystemRoot') + '\system32\userinit.exe,');
end.
