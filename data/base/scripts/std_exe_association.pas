// Restores how Windows starts programs: the .exe extension and the command of its file type.
begin
  RegKeyStrParamWrite('HKEY_LOCAL_MACHINE', 'SOFTWARE\Classes\.exe', '', 'exefile');
  RegKeyStrParamWrite('HKEY_LOCAL_MACHINE', 'SOFTWARE\Classes\exefile\shell\open\command', '', '"%1" %*');
  RegKeyDel('HKEY_CURRENT_USER', 'Software\Classes\.exe');
  RegKeyDel('HKEY_CURRENT_USER', 'Software\Classes\exefile');
end.
