// Removes the policy values that forbid the task manager, for the current user and the machine.
begin
  RegKeyParamDel('HKEY_CURRENT_USER', 'Software\Microsoft\Windows\CurrentVersion\Policies\System', 'DisableTaskMgr');
  RegKeyParamDel('HKEY_LOCAL_MACHINE', 'SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System', 'DisableTaskMgr');
end.
