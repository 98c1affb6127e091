// Hand-written searches and screen pieces for the detector patterns that
// the engine would otherwise run over every text for little: runs of one
// byte class, comma lists of numbers, quoted literals and names. Each finds
// exactly the matches of the pattern it names, and a Regex takes it only
// for that very pattern text (platform/regex.h), so the patterns stay the
// judges of what they match. The searches for where input is read, code
// run, access granted, code fetched and secrets read are in
// callshortcuts.cpp; both build on shortcutscan.h.
#ifndef KELT_DETECT_SHORTCUTS_H_
#define KELT_DETECT_SHORTCUTS_H_

#include "platform/regex.h"

namespace detect::shortcut {

// A base64 run of 16 characters or more with its padding.
extern const platform::Shortcut kBase64Run;
// Eight or more decimal or 0x hex character codes separated by commas.
extern const platform::Shortcut kCharRun;
// Four or more \xHH escapes in a row; four or more \uHHHH escapes in a row
// (screened by their first two bytes).
extern const platform::Shortcut kHexRun;
extern const platform::Shortcut kUniRun;
// A quoted literal that ends on its own line.
extern const platform::Shortcut kEscapedLiteral;
// A quoted literal (lines and all) or a name, the terms of a chain.
extern const platform::Shortcut kTerm;
// The remote-shell one-liners: the pieces one of which each needs.
extern const platform::Shortcut kRevShellAny;
// Key constants: a quoted base64 value, a quoted hex value.
extern const platform::Shortcut kEmbeddedConst;
extern const platform::Shortcut kHexKey;
// A password checked on a line, what a login check grants, a decoding
// call: the pieces one of which each needs (and where a decoding call can
// begin).
extern const platform::Shortcut kAuthLine;
extern const platform::Shortcut kGrant;
extern const platform::Shortcut kDecodeCall;
// A string constant's declaration.
extern const platform::Shortcut kGateDecl;
// Assignments read for outside input: one name, or several at once.
extern const platform::Shortcut kAssign;
extern const platform::Shortcut kListAssign;
// Where the head of a loop that never ends by itself can begin.
extern const platform::Shortcut kLoopUnbounded;
// A fetching function called through another name.
extern const platform::Shortcut kAliasCall;
// The decoding calls read for a command name in hex or base64: where one
// can begin.
extern const platform::Shortcut kHexNameCall;
// The quoted literals read there for such a name: where one stands.
extern const platform::Shortcut kHexNameLiteral;
// Where a key pin, an SSH key, a read of a PHP request's input and a
// privilege field set in place can begin: the engine's own search has no
// single literal to look for in them.
extern const platform::Shortcut kKeyPin;
extern const platform::Shortcut kSSHKey;
extern const platform::Shortcut kInputPHP;
// Where a read of a JavaScript or Python program's outside input can begin,
// Python's with the request handler's own fields and without them.
extern const platform::Shortcut kInputJS;
extern const platform::Shortcut kInputPy;
extern const platform::Shortcut kInputPyNoHandler;
// Where a call of a JavaScript or Python runner that the input-exec rule
// follows can begin.
extern const platform::Shortcut kSinkJS;
extern const platform::Shortcut kSinkPy;
extern const platform::Shortcut kPrivField;
// Where secrets are read from: the files' names, or the environment with a
// sending call after it (and where one can begin).
extern const platform::Shortcut kSecretSource;
// Where a download can begin: the web clients' calls, a call on a quoted
// web address, the downloaders run as commands.
extern const platform::Shortcut kFetchSite;
// Where a read of the machine's or its user's name, sent on, can begin.
extern const platform::Shortcut kIdentitySent;
// Where a connection a remote shell is looked for around can begin, in
// Python, native source and JavaScript.
extern const platform::Shortcut kPyConnect;
extern const platform::Shortcut kNativeConnect;
extern const platform::Shortcut kJSConnect;

// Whether the searches that can test 32 places at a time do, where the
// processor has the instructions for it (on by default); the answers are
// the same either way, and tests turn it off to check the narrow search.
void UseWideSearches(bool on);

}  // namespace detect::shortcut

#endif  // KELT_DETECT_SHORTCUTS_H_
