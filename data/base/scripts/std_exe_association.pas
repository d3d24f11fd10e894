// Restores how Windows starts programs: the .exe extension and the open command of its file type,
// the machine's written back and the user's overriding ones taken away (the rest of the user's
// keys, such as context-menu handlers, stays).
begin
  RegKeyStrParamWrite('HKEY_LOCAL_MACHINE', 'SOFTWARE\Classes\.exe', '', 'exefile');
  RegKeyStrParamWrite('HKEY_LOCAL_MACHINE', 'SOFTWARE\Classes\exefile\shell\open\command', '', '"%1" %*');
  if RegKeyParamExists('HKEY_CURRENT_USER', 'Software\Classes\.exe', '') then
    RegKeyParamDel('HKEY_CURRENT_USER', 'Software\Classes\.exe', '');
  if RegKeyExists('HKEY_CURRENT_USER', 'Software\Classes\exefile\shell\open\command') then
    RegKeyDel('HKEY_CURRENT_USER', 'Software\Classes\exefile\shell\open\command');
end.
