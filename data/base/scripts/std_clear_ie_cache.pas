// Empties the browser cache of every user profile.
begin
  ClearIECache;
end.
