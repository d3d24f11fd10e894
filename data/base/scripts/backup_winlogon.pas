// Backs up the Winlogon key before a repair changes it.
begin
  BackupRegKey('HKEY_LOCAL_MACHINE', 'SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon', 'Winlogon');
end.
