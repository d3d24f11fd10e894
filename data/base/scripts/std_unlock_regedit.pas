// Removes the policy values that forbid the registry editor, for the current user and the machine.
begin
  RegKeyParamDel('HKEY_CURRENT_USER', 'Software\Microsoft\Windows\CurrentVersion\Policies\System', 'DisableRegistryTools');
  RegKeyParamDel('HKEY_LOCAL_MACHINE', 'SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System', 'DisableRegistryTools');
end.
