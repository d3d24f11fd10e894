// The neural profile "Spy" weighs the process's keyboard hooks, concealment and network use; its
// output, the token NN.SPY (0 to 100), is read by the detection rule Suspicious.Spy.Neuro.
begin
  ExecuteNeuro('Spy');
end.
