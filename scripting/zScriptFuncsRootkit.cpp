/*
 * Passes the script's two booleans to SearchRootkit in order, returning an empty Value.
 */
#include "scripting/zScriptFuncsRootkit.h"

#include "engine/zAntiRootkit.h"
#include "scripting/zQvtUserScript.h"

pascal::Value SearchRootkitFn(TQvtUserScript&, pascal::Call& ACall) {
  SearchRootkit(ACall[0].AsBoolean(), ACall[1].AsBoolean());
  return pascal::Value();
}
