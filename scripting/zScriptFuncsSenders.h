#pragma once
// Script library, group: message senders: the Messenger message to a host's mailslot, the syslog
// line over UDP and the e-mail through the SMTP client of zNetClients.

#include "scripting/zScriptLibrary.h"

void AddSenderScriptFunctions(TScriptBranchTable& ATable);
