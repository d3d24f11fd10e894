// Restores a blank start page of the browser for the current user.
begin
  RegKeyStrParamWrite('HKEY_CURRENT_USER', 'Software\Microsoft\Internet Explorer\Main', 'Start Page', 'about:blank');
end.
