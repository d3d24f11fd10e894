// Backs up the Run keys of the machine and the current user before a clean-up changes them.
begin
  BackupRegKey('HKEY_LOCAL_MACHINE', 'SOFTWARE\Microsoft\Windows\CurrentVersion\Run', 'RunHKLM');
  BackupRegKey('HKEY_CURRENT_USER', 'Software\Microsoft\Windows\CurrentVersion\Run', 'RunHKCU');
end.
