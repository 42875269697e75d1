// The account functions of the pages: the groupware web server's logon check,
// the canonical spelling of user, group and terminal names, membership of the
// product groups KVTAdmin and KVTUser, and whether a user, group or terminal a page
// is about to change exists. Free functions; the only state is the process-wide
// result of the logon check (KVTLogonUser), kept for the page that reports it.
//
// The pages trust the web server to authenticate the browser's user (HTTP Basic)
// and to name it in REMOTE_USER. Under the groupware web server (SERVER_SOFTWARE
// containing "kestrin") the start-up also checks the password that server passes in
// "KVT_AUTH_STRING" (Base64 of user, colon, password) with PAM (service "kvtweb").
// That check fails closed: any failure is recorded, and the page refuses the request
// with "KVT7005" once it can show a page (kvtLogonRefused). There is no
// impersonation on this platform, and REMOTE_USER is never rewritten.
//
// Membership is decided by the account (its uid and its primary and supplementary
// gids from NSS), for the account's own spelling of the name only.
#pragma once

#include "foundation/kvt_message.h"
#include "foundation/kvt_string.h"

class Converter;

// Longest REMOTE_USER the logon check accepts, and longest "KVT_AUTH_STRING".
inline constexpr unsigned kKvtLogonNameMax = 19;
inline constexpr unsigned kKvtAuthStringMax = 255;

// 1 when REMOTE_USER's password in "KVT_AUTH_STRING" was accepted, else 0. Acts only
// under the groupware web server; elsewhere it returns 0 and records nothing.
int KVTLogonUser();
// 1 when KVTLogonUser ran under the groupware web server and did not accept the
// user: the request must be refused ("KVT7005").
int kvtLogonRefused();
// Forgets the recorded result (tests).
void kvtResetLogonState();

// Decodes Base64 from in (leading blanks and tabs skipped; the first byte outside
// the alphabet ends it) into out, writing at most outSize bytes; returns the number
// of bytes written. The output is not terminated.
int decodeBase64(const char* in, unsigned char* out, int outSize);

// "Basic", or "" when the groupware logon check refused the user, so that the
// framework's authentication check turns the refusal into "KVT7005".
KVTString getAuthType();
// REMOTE_USER, or "" when it is not set. The argument is not used.
KVTString getRemoteUser(const KVTString& unused);

// The account database's spelling of a name ("DOMAIN\" prefixes dropped); a name
// the database does not know stays as given.
void normalizeUserName(KVTString& name);
void normalizeGroupName(KVTString& name);
// ASCII letters to lower case.
void normalizeTerminalName(KVTString& name);

// 1 when user (in the account's own spelling) is a member of KVTAdmin / KVTUser.
int isAdministrator(const KVTString& user);
int isInUserGrp(const KVTString& user);

// 1 when name is a known user / group (exact). 0 otherwise; when the lists could
// not be built, err (filled record) or rc (error number) says so and both are left
// as the listing left them.
int verifyUser(KVTString& name, Converter* converter, error_code_struct& err, int& rc);
int verifyGrp(KVTString& name, Converter* converter, error_code_struct& err, int& rc);
// 1 when a terminal of that name (ASCII case ignored) is configured; listedName is
// then its name as listed. An unreadable terminal list counts as no match.
int verifyTerm(KVTString& name, Converter* converter, KVTString& listedName, int& rc);
// 1: a page's data sections are always shown.
int dspTermBrowse();
