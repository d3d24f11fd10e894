#pragma once
// libcurl, loaded at the first transfer instead of linked: the library and the dozen libraries it
// draws in (HTTP/2, SSH, LDAP, Kerberos, IDN...) are then mapped only by the runs that use the
// network (updates, a script's mail and FTP), not at every start of the program.
//
// The functions are those of libcurl's easy interface under the same names in this namespace (the
// option and information numbers taken as int, as the variable arguments that follow require).
// When the library cannot be loaded, easy_init answers nullptr (every caller already takes that as
// "no transfer possible") and LoadError() says why.

#include <curl/curl.h>

namespace qcurl {

// True when libcurl is loaded (the first call loads it, and runs its global initialisation).
bool Available();
// Why libcurl could not be loaded ("" when it was).
const char* LoadError();

CURL* easy_init();
void easy_cleanup(CURL* h);
CURLcode easy_setopt(CURL* h, int option, ...);
CURLcode easy_perform(CURL* h);
CURLcode easy_getinfo(CURL* h, int info, ...);
const char* easy_strerror(CURLcode code);
curl_slist* slist_append(curl_slist* list, const char* text);
void slist_free_all(curl_slist* list);

}  // namespace qcurl
