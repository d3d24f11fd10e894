#pragma once
// Script library, group: message senders. Built: the Messenger message to a host's mailslot.
// The syslog line and the e-mail are not built yet (no UDP or SMTP client in the platform layer).

#include "scripting/zScriptLibrary.h"

void AddSenderScriptFunctions(TScriptBranchTable& ATable);
