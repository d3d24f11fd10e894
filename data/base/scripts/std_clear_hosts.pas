// Empties the HOSTS file (the standard entries stay).
begin
  ClearHostsFile;
end.
