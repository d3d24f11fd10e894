// Copies the programs of the autostart places into the quarantine, for analysis (nothing is deleted).
begin
  ExecuteAutoQuarantine;
end.
