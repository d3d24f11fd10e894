// A process outside the system folder that shows no window but has windows of its own.
begin
  if (QueryTokenVal('WND.All', 0) > 0) and (QueryTokenVal('WND.Visible', 0) = 0) and
     (QueryTokenVal('FILE.SysDir#', 0) = 0) then
    AddToken('ES.InvisibleWindows', QueryTokenVal('WND.All', 0));
  if QueryTokenGrCnt('SIGN.') > 2 then
    AddToLog(AScriptName + ': $QVT2858');
end.
