// A hidden process from a hidden file that loads a keyboard-hook library is a likely keylogger.
begin
  if (QueryTokenVal('PROC.Hidden#', 0) = 1) and (QueryTokenVal('FILE.Hidden#', 0) = 1) and
     (QueryTokenCnt('SIGN.HOOK.') > 0) then
    AddToken('ES.Keylogger#', 1);
end.
