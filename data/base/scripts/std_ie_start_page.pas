// Puts back a blank start page of the browser and removes the policy that locks it.
begin
  RegKeyStrParamWrite('HKEY_CURRENT_USER', 'Software\Microsoft\Internet Explorer\Main', 'Start Page', 'about:blank');
  RegKeyParamDel('HKEY_CURRENT_USER', 'Software\Policies\Microsoft\Internet Explorer\Control Panel', 'HomePage');
end.
