// Backs up the policy keys of the current user before the standard scripts change them.
begin
  BackupRegKey('HKEY_CURRENT_USER', 'Software\Microsoft\Windows\CurrentVersion\Policies', 'PoliciesHKCU');
end.
