program P;
const N = 10; S = 'a'#13#10'b';
type TC = (cA, cB, cC); TR = record X: integer; Y: string; end;
var i, j: integer; s: string; a: array of integer; r: TR; st: set of TC; b: TBox; v: variant;
function F(n: integer; var k: integer; d: string = 'x'): string;
  procedure Inner; begin Inc(k); end;
begin Inner; if n > 0 then Result := F(n - 1, k) + d else Exit('.'); end;
begin
  for i := 1 to N do begin s := s + IntToStr(i); if i mod 3 = 0 then Continue; end;
  j := 0; OutRes := F(3, j);
  SetLength(a, 5); a[2] := 7; r.X := a[2]; r.Y := s[2];
  st := [cA, cC]; if cB in st then OutRes := '' else Include(st, cB);
  case i of 1..5: j := 1; 6, 7: j := 2; else j := 3; end;
  repeat Dec(j) until j <= 0;
  while j < 5 do j := j + 2;
  b := TBox.Create; b.Add(5); b.N := b.N + b[3]; Twice(j); v := b; v.Add(1); b.Free;
  try raise Exception.Create('e'); except on E: Exception do OutRes := E.Message; end;
  try j := j div 0; finally OutRes := OutRes + ExceptionMessage; end;
end.
