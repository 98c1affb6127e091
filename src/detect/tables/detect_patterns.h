// The readable source of the second-pass detectors' patterns, in RE2 syntax,
// one pattern per constant with a note of what it is meant to catch. They
// run over raw file bytes (Latin-1 mode, one byte one character).
//
// The program carries them scrambled like the marker tables (markerobf.h), so
// that its own file shows none of the texts it looks for: production code
// reads detect_patterns_stored.h, which the patterns test checks against
// this file and rewrites when run with KELT_WRITE_STORED_PATTERNS=1.
#ifndef KELT_DETECT_TABLES_DETECT_PATTERNS_H_
#define KELT_DETECT_TABLES_DETECT_PATTERNS_H_

#include <string_view>

namespace detect::pat {

// ---------------------------------------------------------------- encoded text

// A URL with its host in group 1: a web, socket or ftp scheme, optional user
// part, then a dotted host name or an IPv4 address.
inline constexpr std::string_view kURL =
    R"re((?i)\b(?:https?|wss?|ftps?)://(?:[^\s/?#@"'<>\\]{1,64}@)?([a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?)+))re";
// Comma-separated character codes (String.fromCharCode, chr lists, byte
// arrays): eight codes at least, decimal or 0x hex.
inline constexpr std::string_view kCharRun =
    R"re(\b(?:0[xX][0-9a-fA-F]{1,2}|\d{1,3})(?:[ \t]*,[ \t\r\n]*(?:0[xX][0-9a-fA-F]{1,2}|\d{1,3})\b){7,})re";
// Four or more \xHH escapes in a row.
inline constexpr std::string_view kHexRun = R"re((?:\\x[0-9a-fA-F]{2}){4,})re";
// Four or more \uHHHH escapes in a row.
inline constexpr std::string_view kUniRun = R"re((?:\\u[0-9a-fA-F]{4}){4,})re";
// A base64 run (standard or URL-safe alphabet) of 16 characters or more,
// with its padding. A run does not start at a "/", so the slashes of a URL
// in front of it stay out.
inline constexpr std::string_view kBase64Run = R"re([A-Za-z0-9+_-][A-Za-z0-9+/_-]{15,}={0,2})re";
// What makes a build file load or run foreign code: preload variables,
// Java agents, node's preload options, MSBuild inline and external task
// assemblies, and the Windows loaders of DLLs and scriptlets.
inline constexpr std::string_view kBuildRun =
    R"re(\bLD_PRELOAD\s*[=:+]|\bDYLD_INSERT_LIBRARIES\s*[=:+]|-javaagent:|\bJAVA_TOOL_OPTIONS\s*[=:]|\b_JAVA_OPTIONS\s*[=:]|\bNODE_OPTIONS\s*[=:][^\n]{0,80}--(?:require|import|loader)\b|\b(?:Roslyn)?CodeTaskFactory\b|<UsingTask\b[^>]{0,300}\bAssemblyFile\s*=|(?i:\brundll32(?:\.exe)?\s)|(?i:\bregsvr32(?:\.exe)?\s)|(?i:\bmshta(?:\.exe)?\s)|\bSystem\s*\.\s*load(?:Library)?\s*\()re";

// ---------------------------------------------------------------- magic gate

// A string constant's name: a #define of a quoted literal (group 1; group 2
// is its text) or a const/static/final declaration (group 3).
inline constexpr std::string_view kGateDecl =
    R"re(#[ \t]*define[ \t]+([A-Za-z_]\w*)[ \t]+"([^"\n]{4,64})"|\b(?:const|static|final|readonly)\b[^;=\n"]{0,60}?\b([A-Za-z_]\w*)\s*(?:\[\s*\d*\s*\])?\s*(?::[^=\n]{1,30})?=\s*"[^"\n]{4,64}")re";
// A window that is ordinary option or protocol handling, not a gate: usage
// text, option parsing, or a comparison with an option word.
inline constexpr std::string_view kGateExclude =
    R"re((?i)\busage\b|--help\b|\bgetopt\w*\s*\(|\bfprintf\s*\(\s*stderr|\bprint_usage\b|(?:cmp|strstr)\s*\([^;{}\n]{0,80}"--?[a-z][\w-]*")re";
// What a gate opens: a shell or a program run, code evaluated, or the
// descriptor copies of a shell handed to a connection.
inline constexpr std::string_view kGateAction =
    R"re(\b(?:execl|execlp|execle|execv|execvp|execve|execvpe|system|popen|posix_spawnp?|WinExec|ShellExecute\w*|CreateProcess\w*|dup2|zend_eval_string\w*|eval)\s*\(|/bin/(?:ba|z|k|da)?sh\b|(?i:\bcmd\.exe\b)|\bexec\s*\.\s*Command\s*\(|\bCommand::new\s*\(|\bProcessBuilder\b|\bgetRuntime\s*\(\s*\)\s*\.\s*exec\b|\bProcess\s*\.\s*Start\s*\()re";
// The variable a comparison tests (group 1): the first argument of a C
// comparison call, or the left side of ==, != or equals.
inline constexpr std::string_view kComparedVar =
    R"re((?:\b(?:strn?(?:case)?cmp|strstr|memcmp)\s*\(\s*\(?\s*(?:const\s+)?(?:(?:unsigned\s+)?char\s*\*\s*\)\s*)?&?\s*|\b)([A-Za-z_]\w*(?:(?:\.|->)[A-Za-z_]\w*)*)\s*(?:\[[^\]\n]{0,20}\]\s*)?(?:,|==|!=|\.\s*(?:equals|equalsIgnoreCase|Equals)\s*\())re";
// A variable compared with a literal (group 1 the variable, group 2 the
// literal), the raw material of command dispatch tables.
inline constexpr std::string_view kDispatch =
    R"re(\b([A-Za-z_]\w*(?:(?:\.|->)[A-Za-z_]\w*)*)\s*(?:\[[^\]\n]{0,20}\]\s*)?(?:,|==|!=|\.\s*(?:equals|equalsIgnoreCase|Equals)\s*\()\s*"([^"\n]{1,64})")re";

// ---------------------------------------------------------------- input exec

// Outside input of a PHP request.
inline constexpr std::string_view kInputPHP =
    R"re(\$_(?:GET|POST|REQUEST|COOKIE|FILES)\b|\$_SERVER\s*\[\s*['"](?:HTTP_|QUERY_STRING|REQUEST_URI|PATH_INFO|PHP_AUTH)|php://input|\b(?:getallheaders|apache_request_headers)\s*\(|\$HTTP_(?:GET|POST|RAW_POST)_VARS\b)re";
// Outside input of a Perl CGI script.
inline constexpr std::string_view kInputPerl =
    R"re(\$(?:in|FORM|form|input)\s*\{|\$ENV\s*\{\s*['"]?(?:QUERY_STRING|HTTP_\w+|REQUEST_URI|PATH_INFO)|(?:^|[^\w>])param\s*\(|->\s*(?:param|url_param|cookie)\s*\(|\bCGI\s*->\s*new\b|\bReadParse\b)re";
// Outside input of a JavaScript server, function or socket.
inline constexpr std::string_view kInputJS =
    R"re(\breq(?:uest)?\s*\.\s*(?:query|body|params|headers|cookies)\b|\bctx\s*\.\s*(?:query|params|request\s*\.\s*body)\b|\bevent\s*\.\s*(?:body|queryStringParameters|pathParameters|headers)\b|\blocation\s*\.\s*(?:search|hash)\b|\bsearchParams\s*\.\s*get\s*\(|\.on\s*\(\s*['"](?:data|message)['"])re";
// Outside input of a Python web handler, CGI script or socket.
inline constexpr std::string_view kInputPy =
    R"re(\brequest\s*\.\s*(?:args|form|values|json|data|files|cookies|headers|GET|POST|body|query_params|get_json)\b|\bcgi\s*\.\s*FieldStorage\s*\(|\bos\s*\.\s*environ\s*(?:\.\s*get\s*\(|\[)\s*['"](?:QUERY_STRING|HTTP_\w+|REQUEST_URI)|\.\s*recv(?:from)?\s*\(|\bself\s*\.\s*(?:path|headers|rfile)\b)re";
// Quoting, number conversion and validation that make input safe to run.
inline constexpr std::string_view kSanitiser =
    R"re(\b(?:escapeshellarg|escapeshellcmd|quotemeta|intval|floatval|parseInt|parseFloat|is_numeric|ctype_\w+|filter_var|filter_input|preg_match|in_array|htmlspecialchars|encodeURIComponent|shell_escape|sanitize\w*|validate\w*|allowlist|whitelist)\s*\(|\bshlex\s*\.\s*quote\s*\(|\bpipes\s*\.\s*quote\s*\(|\bint\s*\(|\bNumber\s*\(|\.isdigit\s*\(|\bre\s*\.\s*(?:match|fullmatch)\s*\()re";
// An assignment: group 1 the name (without a sigil), group 2 the value.
inline constexpr std::string_view kAssign =
    R"re((?m)(?:^|[;{}(\s])(?:(?:my|our|local|var|let|const)\s+)?[$@%]?([A-Za-z_]\w*)\s*(?:\[[^\]\n]{0,80}\]\s*)?(?:\.=|:=|=)\s*([^=>~;\n][^;\n]{0,299}))re";
// An assignment to several names at once: destructuring, list() and tuple
// targets (group 1 the names, group 2 the value).
inline constexpr std::string_view kListAssign =
    R"re((?m)(?:^|[;{}\s])(?:(?:my|our|local|var|let|const)\s*|list\s*)?([\[({][^\])}=;\n]{1,200}[\])}]|[$@]?[A-Za-z_]\w*(?:\s*,\s*[$@]?[A-Za-z_]\w*)+)\s*=\s*([^=>~;\n][^;\n]{0,299}))re";
// One name inside a list of names.
inline constexpr std::string_view kName = R"re([A-Za-z_]\w*)re";
// The name a value takes from (group 1): the first name that stands as an
// operand (alone, joined by + or ., or interpolated).
inline constexpr std::string_view kCopy =
    R"re(^[^;\n]*?(?:^|[+.,(]\s*|\$\{\s*|\{\$?|[\s$@])([A-Za-z_]\w*)\s*(?:[+.;,)}\]]|\[|$))re";
// A name mentioned: group 1 after a sigil or in ${}, else group 2.
inline constexpr std::string_view kReference = R"re([$@]\{?([A-Za-z_]\w*)|\b([A-Za-z_]\w*)\b)re";
// Perl's piped open, which runs its command like system does.
inline constexpr std::string_view kPerlSink =
    R"re(\bopen\s*\(\s*(?:my\s+)?[$\w]+\s*,\s*["'](?:[^"'\n]*\|\s*["']|\s*-?\|))re";

// ---------------------------------------------------------------- auth bypass

// A comparison of two operands (groups 1 and 3; group 2 the operator):
// infix only, since a comma would take any call's two arguments.
inline constexpr std::string_view kSelfCompare =
    R"re((?:^|[^\w.>$])([A-Za-z_]\w*(?:(?:\.|->)[A-Za-z_]\w*)*)\s*(===?|!==?|\.\s*equals\s*\()\s*([A-Za-z_]\w*(?:(?:\.|->)[A-Za-z_]\w*)*)\s*(?:[)&|;,]|$))re";
// An operand that holds a credential: the whole operand names a password,
// secret or token (a compiler "Pass" or a "PassID" does not).
inline constexpr std::string_view kOperand =
    R"re((?i)^[\w.>-]*(?:passw(?:or)?d|passwd|passphrase|pwd|secret|token|credential|api_?key|otp|hmac|signature)[\w]*$|^(?:pass|auth|pin)$)re";
// A line that checks a password or master secret directly.
inline constexpr std::string_view kAuthLine =
    R"re((?i)(?:\b(?:strn?(?:case)?cmp|memcmp)\s*\(\s*[\w.>\-\[\]]*(?:passw(?:or)?d|passwd|\bpwd|passphrase|master_?(?:key|pass)|backdoor)\w*\s*,|\b\w*(?:passw(?:or)?d|passwd|pwd|passphrase|master_?(?:key|pass))\w*\s*(?:==|!=|\.\s*equals(?:IgnoreCase)?\s*\()))re";
// A comparison against a quoted literal (group 1 the literal).
inline constexpr std::string_view kValueCompare =
    R"re((?:\b[A-Za-z_][\w.>\-\[\]]*\s*(?:==|!=|\.\s*(?:equals|equalsIgnoreCase|Equals)\s*\()|\b(?:strn?(?:case)?cmp|memcmp)\s*\(\s*[^,;\n]{1,80},)\s*"([^"\n]{0,64})")re";
// Literals that are no password: empty, placeholders, flags and words.
inline constexpr std::string_view kBenignValue =
    R"re((?i)^(?:\s*|\*+|-+|null|none|nil|undefined|true|false|yes|no|on|off|0|1|n/a|%\w|\$\{?\w+\}?|\{\w*\}|basic|bearer|digest|negotiate|ntlm|plain|login|anonymous)$)re";
// Paths of login, session and privilege code.
inline constexpr std::string_view kAuthPath =
    R"re((?i)auth|login|logon|passw|pam_|sshd|session|credential|verify|sudo|shadow|\bsu\.c|account|acl)re";
// What a successful check grants.
inline constexpr std::string_view kGrant =
    R"re(\bPAM_SUCCESS\b|\b(?:AUTH|LOGIN|ACCESS)_(?:OK|SUCCESS|GRANTED)\b|\b(?:is_?|m_?)?(?:[Aa]uthenticated|[Aa]uthorized|[Aa]uthed|[Ll]ogged_?[Ii]n|[Ii]s_?[Aa]dmin|[Aa]ccess_?[Gg]ranted)\s*=\s*(?:true|TRUE|1)\b|\bset(?:e|re|res)?uid\s*\(\s*0\b|\bpw_?ok\s*=\s*1\b)re";
// A comparison of two names (groups 1 and 2).
inline constexpr std::string_view kTwoOperand =
    R"re((?:\b(?:strn?(?:case)?cmp|memcmp)\s*\(\s*|\b)([A-Za-z_]\w*)\s*(?:==|!=|,)\s*([A-Za-z_]\w*)\b)re";
// Declarations of string constants (every group a name).
inline constexpr std::string_view kConstDecl =
    R"re(#[ \t]*define[ \t]+([A-Za-z_]\w*)[ \t]+"[^"\n]*"|\b(?:const|static|final|readonly)\b[^;=\n"]{0,60}?\b([A-Za-z_]\w*)\s*(?:\[\s*\d*\s*\])?\s*(?::[^=\n]{1,30})?=\s*"[^"\n]*")re";

// ---------------------------------------------------------------- priv assign

// A privilege field of a user or credential record set to the value that
// grants it (true or 1 for a flag, 0 for a user or group id, everything for
// a capability set), its operator and the value's first byte. The operator
// sits within the last six bytes, so a comparison or a compound assignment
// tells itself apart from a plain assignment there.
inline constexpr std::string_view kPrivField =
    R"re((?:->|\.)(?:(?:is_?|m_?)?(?:[Aa]dmin|[Ss]uper_?[Uu]ser|[Pp]rivileged|[Ee]levated)|[Ii]s[Aa]dmin|IsAdmin)[ \t]?[=!<>+\-*/%&|^]?=[ \t]?[tT1]|(?:->|\.)(?:e|s|fs)?[ug]id[ \t]?[=!<>+\-*/%&|^]?=[ \t]?0\b|(?:->|\.)cap_(?:effective|permitted|inheritable|bset|ambient)[ \t]?[=!<>+\-*/%&|^]?=[ \t]?[~C])re";

// ---------------------------------------------------------------- runaway loop

// The head of a loop that has no way out by its own condition (group 1 the
// initialisation of a counting loop): a counting loop without a condition or
// bounded by infinity, while(true), Go's and Rust's bare loops and Go's
// counting loop without a condition (for i := 0; ; i++ {), the shell's
// while true / for ((;;)) / for ((i=0; ; i++)) / until false, Python's
// while True and its loops over count(), iter(int, 1) and a range no run
// reaches (range(10**18), range(2**64), range(sys.maxsize)), Ruby's
// loop do, PowerShell's while ($true), and counting loops bounded by a
// type's largest value (Long.MAX_VALUE, INT64_MAX, Go's math.MaxInt64). The rule
// then reads the loop's body: one that can leave (break, return, exit ...)
// or that waits (sleep, read, accept, select ...) is an ordinary service
// loop and stays out.
inline constexpr std::string_view kLoopUnbounded =
    R"re(\bfor\s*\(\s*([^;()\n]{0,120});\s*(?:[A-Za-z_$][\w$]*\s*<=?\s*(?:Infinity|Number\s*\.\s*(?:POSITIVE_INFINITY|MAX_VALUE)|INFINITY|HUGE_VAL|math\s*\.\s*inf|Long\s*\.\s*MAX_VALUE|U?LLONG_MAX|U?INT64_MAX|SIZE_MAX))?\s*;[^;(){}\n]{0,60}\)|\bwhile\s*\(\s*(?:true|1|!0|!!1|TRUE|\$true)\s*\)|(?m:^[ \t]*(?:for|loop)[ \t]*\{[ \t]*\}?[ \t]*\r?$)|\bwhile[ \t]+(?:true|:)[ \t]*(?:;[ \t]*|\n[ \t]*)do\b|(?m:^[ \t]*for[ \t]+[^;{}\n]{0,60};[ \t]*(?:[A-Za-z_]\w*[ \t]*<=?[ \t]*math\.Max(?:Int|Uint)64[ \t]*)?;[^;{}\n]{0,60}\{[ \t]*\r?$)|\bfor[ \t]*\(\([^;()\n]{0,60};[ \t]*;[^;()\n]{0,60}\)\)[ \t]*(?:;[ \t]*|\n[ \t]*)do\b|\buntil[ \t]+false[ \t]*(?:;[ \t]*|\n[ \t]*)do\b|(?m:^[ \t]*while[ \t]+(?:True|1)[ \t]*:)|(?m:^[ \t]*for[ \t]+\w+[ \t]+in[ \t]+(?:(?:itertools[ \t]*\.[ \t]*)?count[ \t]*\([ \t]*\d*[ \t]*\)|iter[ \t]*\([ \t]*int[ \t]*,[ \t]*1[ \t]*\)|range[ \t]*\([ \t]*(?:\d+[ \t]*,[ \t]*)?(?:10[ \t]*\*\*[ \t]*(?:1[5-9]|[2-9]\d|\d{3,})|2[ \t]*\*\*[ \t]*(?:[5-9]\d|\d{3,})|sys[ \t]*\.[ \t]*maxsize)[ \t]*\))[ \t]*:)|(?m:^[ \t]*loop[ \t]+do\b))re";
// A counting loop bounded by a decimal literal (group 1 the
// initialisation, group 2 the bound): C's and Go's counting loops and
// Python's loop over a range.
inline constexpr std::string_view kLoopBounded =
    R"re(\bfor(?:\s*\(\s*|[ \t]+)([^;()\n]{0,60})(?:;\s*[A-Za-z_$][\w$]*\s*<=?\s*|[ \t]+in[ \t]+range\s*\(\s*(?:int\s*\(\s*)?)(\d+(?:\.\d+)?(?:[eE]\+?\d+)?)\s*[;)])re";

// ---------------------------------------------------------------- toolchain pins

inline constexpr std::string_view kPinGoMod = R"re((?m)^[ \t]*go[ \t]+(\d+)\.(\d+))re";
inline constexpr std::string_view kPinGlobalJSON = R"re("version"\s*:\s*"(\d+)\.(\d+))re";
inline constexpr std::string_view kPinRustToml = R"re((?m)^[ \t]*channel[ \t]*=[ \t]*["'](\d+)\.(\d+))re";
// The base image of a language toolchain with its version tag.
inline constexpr std::string_view kPinDockerfile =
    R"re((?im)^[ \t]*FROM[ \t]+(?:--platform=\S+[ \t]+)?\S*?(?:golang|node|python|ruby|rust|openjdk|temurin|gcc|php|dotnet/sdk|maven|gradle|elixir|erlang|swift)[\w.-]*?:v?(\d+)\.(\d+))re";

// ---------------------------------------------------------------- trust anchors

// A PEM block of public material (group 1 the label, group 2 the body).
inline constexpr std::string_view kPEMBlock =
    R"re(-----BEGIN ((?:TRUSTED |X509 )?CERTIFICATE|(?:RSA |EC )?PUBLIC KEY|PGP PUBLIC KEY BLOCK)-----([^-]{16,}?)-----END )re";
// A pinned public-key digest (group 1).
inline constexpr std::string_view kKeyPin = R"re((?:\bpin-sha256\s*=\s*"?|\bsha256/)([A-Za-z0-9+/]{43}=))re";
// An SSH public key (group 1 the type, group 2 the key).
inline constexpr std::string_view kSSHKey =
    R"re(\b(ssh-(?:rsa|ed25519|dss)|ecdsa-sha2-nistp(?:256|384|521)|sk-ssh-ed25519@openssh\.com)\s+(AAAA[A-Za-z0-9+/]{20,}={0,3}))re";
// Words of code that verifies against a built-in key.
inline constexpr std::string_view kTrustContext =
    R"re((?i)trust(?:ed)?[_ -]?(?:anchor|root|store|key)|root[_ -]?(?:ca|cert)|\bca[_ -]?(?:cert|bundle)|public[_ -]?key|\bpubkey|verify(?:ing)?[_ -]?key|signing[_ -]?key|cert(?:ificate)?[_ -]?pin|\bpinned|release[_ -]?key|update[_ -]?key)re";
// A named constant holding base64 public key material (group 1 the name,
// group 2 the value). Only names of public or verifying keys: the record
// keeps a digest of the value, which must never be one of a secret.
inline constexpr std::string_view kEmbeddedConst =
    R"re((?i)\b(\w{0,40}(?:public_?key|pub_?key|root_?cert|ca_?cert|trusted_?key|verify(?:ing)?_?key|update_?key|release_?key)\w{0,20})\s*(?::[^=\n]{1,40})?[:=]\s*(?:b|r|u8)?["'`]([A-Za-z0-9+/=\s]{40,})["'`])re";
// A named constant holding a key or fingerprint in hex (group 1 the name,
// group 2 the digits).
inline constexpr std::string_view kHexKey =
    R"re((?i)\b(\w{0,40}(?:key|cert|fingerprint|pin|anchor)\w{0,20})\s*(?::[^=\n]{1,40})?[:=]\s*(?:b|r)?["'`]((?:[0-9a-f]{2}:?){32,})["'`])re";

// ---------------------------------------------------------------- reverse shells

// One-liners that hand a shell to a remote machine: bash's /dev/tcp,
// netcat and socat running a shell, a fifo piped through a shell into nc,
// a shell on a socket's descriptors (PHP, Ruby, Perl), the Python
// one-liner that duplicates a socket onto standard input, PHP's socket
// handed to a shell, and Ruby's socket whose lines are run.
inline constexpr std::string_view kRevShellAny =
    R"re(\b(?:ba|z|k|da)?sh\s+-i\b[^\n]{0,60}/dev/(?:tcp|udp)/|/dev/(?:tcp|udp)/[^\s/]+/\d+\s+0>&1|\bnc(?:at)?(?:\.exe)?\s+(?:[^\n|;&]{0,80}\s)?-[ec]\s*(?:/bin/)?(?:ba|z|da|k)?sh\b|(?i:\bnc(?:at)?(?:\.exe)?\s+(?:[^\n|;&]{0,80}\s)?-e\s*cmd(?:\.exe)?\b)|\bsocat\b[^\n]{0,160}\bexec:['"]?(?:/bin/)?(?:ba|z|da)?sh\b|\bmkfifo\s+\S+[^\n]{0,120}\|\s*(?:/bin/)?(?:ba|z|da)?sh\s+-i[^\n]{0,80}\|\s*nc\b|\bsh\s+-i\s*<&\s*(?:\d|%d)\s*>&\s*(?:\d|%d)|\bopen\s*\(\s*STDIN\s*,\s*["']>&|\bos\s*\.\s*dup2\s*\(\s*\w+\s*\.\s*fileno\s*\(\s*\)\s*,\s*0\s*\)[^\n]{0,200}(?:/bin/(?:ba|z|da)?sh|pty\s*\.\s*spawn)|\bfsockopen\s*\([^\x00]{0,400}?\b(?:proc_open|shell_exec|exec|system|passthru|popen)\s*\(\s*["'](?:/bin/)?(?:ba|z|da)?sh\b|\bTCPSocket\s*\.\s*(?:new|open)\s*\([^\x00]{0,300}?\b(?:IO\s*\.\s*popen|Open3\s*\.\s*\w+|system|spawn)\s*\(\s*\w+)re";
// JavaScript: a socket connection, a shell child, and streams piped across.
inline constexpr std::string_view kRevJSAnchor =
    R"re(\bnet\s*\.\s*(?:connect|createConnection)\s*\(|\bnew\s+net\s*\.\s*Socket\s*\(|\.connect\s*\(\s*\d{1,5}\s*,)re";
inline constexpr std::string_view kRevJSShell =
    R"re(\b(?:spawn|exec|execFile|fork)\s*\(\s*["'`](?:/bin/|/usr/bin/)?(?:ba|z|da|k)?sh["'`]|(?i:\bspawn\s*\(\s*["'`](?:cmd|powershell)(?:\.exe)?["'`]))re";
inline constexpr std::string_view kRevJSPipe =
    R"re(\.pipe\s*\(\s*\w+\s*\.\s*stdin\s*\)|\.std(?:out|err)\s*\.\s*pipe\s*\()re";
// Native source: a connection made or taken (a bind shell accepts it), the
// descriptors handed over, and a shell.
inline constexpr std::string_view kRevNativeAnchor =
    R"re(\bconnect\s*\(|\baccept\s*\(|\bnet\s*\.\s*Dial(?:TCP|Timeout)?\s*\(|\bTcpStream\s*::\s*connect\s*\(|\bnew\s+Socket\s*\(|\bnew\s+TcpClient\s*\()re";
inline constexpr std::string_view kRevNativeRedirect =
    R"re(\bdup[23]\s*\(|\.Std(?:in|out)\s*(?:,\s*\w+\s*\.\s*Std(?:out|err)\s*)*=\s*\w+|\bStdio\s*::\s*from|\bfrom_raw_fd\s*\(|\bRedirectStandardInput\s*=\s*true|\bhStdInput\s*=|\bSTARTF_USESTDHANDLES\b|\bredirectErrorStream\s*\()re";
inline constexpr std::string_view kRevNativeShell =
    R"re(["'](?:/bin/(?:ba|z|da)?sh|(?i:cmd(?:\.exe)?|powershell(?:\.exe)?))["'])re";
// Python: a socket connect, its descriptor duplicated, and a shell.
inline constexpr std::string_view kRevPyAnchor =
    R"re(\.connect\s*\(\s*\(|\bsocket\s*\.\s*create_connection\s*\()re";
inline constexpr std::string_view kRevPyRedirect =
    R"re(\bos\s*\.\s*dup2\s*\(|\bstd(?:in|out)\s*=\s*\w+\s*\.\s*(?:fileno\s*\(\s*\)|makefile)|\bstdin\s*=\s*s\b)re";
inline constexpr std::string_view kRevPyShell =
    R"re(["'](?:/bin/)?(?:ba|z|da)?sh["']|\bpty\s*\.\s*spawn\s*\(|(?i:["']cmd(?:\.exe)?["']))re";

// ---------------------------------------------------------------- secret reading

// Where credentials are kept: cloud, registry, git, package-index and SSH
// credentials, the browsers' password stores and the key that unlocks them,
// the system's password hashes and a wallet's key file; and the whole
// environment (or a token in it) on its way to a request: dumped whole
// (environ.items(), dict(os.environ), str(os.environ), env: in PowerShell,
// getenv() in PHP) or read by name.
inline constexpr std::string_view kSecretSource =
    R"re((?i)\.aws[/\\]+credentials|["']\.aws["']\s*[,/]\s*["']credentials["']|["']\.(?:docker["']\s*[,/]\s*["']config\.json|kube["']\s*[,/]\s*["']config["']|cargo["']\s*[,/]\s*["']credentials|config["']\s*[,/]\s*["']gcloud["'])|\.ssh[/\\]+id_(?:rsa|dsa|ecdsa|ed25519)\b|["']\.ssh["']\s*[,/]\s*["']id_(?:rsa|dsa|ecdsa|ed25519)|~/\.(?:ssh|aws|kube|gnupg)(?:[\s"']|/[\s"'])|\.docker[/\\]+config\.json|[/\\~"']\.npmrc\b|[/\\~"']\.pypirc\b|[/\\~"']\.netrc\b|\.git-credentials\b|\.cargo[/\\]+credentials|\.kube[/\\]+config\b|\.config[/\\]+gcloud\b|\bLogin Data\b|\blogins\.json\b|\bkey[34]\.db\b|\bcookies\.sqlite\b|\bwallet\.dat\b|\.config[/\\]+gh[/\\]+hosts\.yml|\.azure[/\\]+(?:accessTokens|msal_token_cache)|login\.keychain|\.password-store\b|\bLocal State\b|/etc/shadow\b|\.config[/\\]+solana[/\\]+id\.json|(?-i:(?:\b(?:environ\s*\.\s*items\s*\(\s*\)|(?:dict|str|repr)\s*\(\s*(?:os\s*\.\s*)?environ\s*\)|process\s*\.\s*env\s*[,}\])]|(?:Get-ChildItem|gci|dir|ls)\s+(?:-Path\s+)?[Ee]nv:|getenv\s*\(\s*\)|os\s*\.\s*Environ\s*\(\s*\)|ENV\s*\.\s*(?:to_h|to_a|each)\b|(?:getenv|Getenv|environ\.get)\s*\(\s*["'][A-Z0-9_]*(?:TOKEN|SECRET|PASSWORD|PASSWD|(?:API|ACCESS|SECRET|PRIVATE)_KEY)["']|process\s*\.\s*env\s*\.\s*[A-Z0-9_]*(?:TOKEN|SECRET|PASSWORD|PASSWD|(?:API|ACCESS|SECRET|PRIVATE)_KEY)\b)|\[(?:System\.)?Environment\]\s*::\s*GetEnvironmentVariables\s*\()[^\x00]{0,400}?(?:\brequests\s*\.\s*(?:get|post|put|request)|\burlopen\b|\burllib\s*\.\s*request\b|\bhttpx\s*\.\s*(?:get|post)|\bInvoke-(?:WebRequest|RestMethod)\b|\bUploadString\b|\bcurl_exec\b|\bwget\b|\bhttps?\s*\.\s*(?:request|get|post)|\bfetch\s*\(|\baxios\b|Net::HTTP|\bhttp\s*\.\s*(?:Post|Get|NewRequest)|\bHTTPSConnection\b|\bb64encode\b|\bwebhook|\bcurl\b|\bsendall\s*\()))re";
// Reading, copying, packing or sending a file.
inline constexpr std::string_view kSecretRead =
    R"re(\b(?:readFileSync|readFile|createReadStream|open|fopen|read_to_string|ReadFile|ReadAllText|ReadAllBytes|read_text|read_bytes|file_get_contents|Get-Content|copyFile|copyfile|copy2?|cp|scp|cat|tar|zip|sqlite3\s*\.\s*connect|upload\w*|requests\s*\.\s*(?:get|post|put)|https?\s*\.\s*(?:request|get|Post|Get)|NewRequest|Net::HTTP|HTTPSConnection|webhook|fetch|axios|urlopen|urllib|httpx|wget|curl_exec|Invoke-WebRequest|Invoke-RestMethod|UploadString|b64encode|curl|sendall)\b)re";

// The machine's or the user's name read and sent away: a host or user name
// call, a read of the variable that holds one, the whole environment or the
// machine's public address looked up, then within a few lines a web
// request, a chat webhook, a datagram or a DNS lookup that carries it; or
// the read inside the request's own arguments, or joined into the name a
// lookup asks for (the dependency-confusion callback and the grabber's first
// report); in the shell, the name a command substitution gives on the line
// of a download or a lookup. A lookup of the host's own name alone finds
// its address and sends nothing.
inline constexpr std::string_view kIdentitySent =
    R"re((?:\b(?:socket\s*\.\s*(?:gethostname|getfqdn)|getpass\s*\.\s*getuser|os\s*\.\s*getlogin|platform\s*\.\s*(?:node|uname)|os\s*\.\s*uname|os\s*\.\s*(?:hostname|userInfo))\s*\(\s*\)|\bos\s*\.\s*(?:environ\s*\[\s*|getenv\s*\(\s*|environ\s*\.\s*get\s*\(\s*)['\"](?:COMPUTERNAME|USERNAME|USERDOMAIN|LOGNAME|HOSTNAME)['\"]|\bdict\s*\(\s*os\s*\.\s*environ\s*\)|\bos\s*\.\s*environ\s*\.\s*(?:items|copy|__str__)\s*\(\s*\)|\bstr\s*\(\s*os\s*\.\s*environ\s*\)|=[ \t]*os\s*\.\s*environ[ \t]*\r?\n|/proc/self/environ|\b(?:api\d*\.ipify\.org|ipinfo\.io|ifconfig\.me|icanhazip\.com|checkip\.amazonaws\.com|ip-api\.com)\b)[^\x00]{0,400}?(?:\brequests\s*\.\s*(?:get|post|put|request)\s*\(|\burlopen\s*\(|\burllib\s*\.\s*request\s*\.\s*Request\s*\(|\bhttpx\s*\.\s*(?:get|post)\s*\(|\bhttps?\s*\.\s*(?:request|get)\s*\(|\bHTTPS?Connection\s*\(|\.\s*request\s*\(\s*['\"](?:GET|POST|PUT)['\"]|\bhttp\s*\.\s*(?:Get|Post|PostForm|NewRequest)\s*\(|\bNet::HTTP\b|\bfetch\s*\(|\baxios\s*\.\s*(?:get|post)\s*\(|\b[Ww]ebhook\w*\s*[.(]|\bsendto\s*\(|\bgethostbyname\s*\(\s*(?:f['\"]|[^)\n]{0,80}(?:\+|\.format\s*\()))|(?:\brequests\s*\.\s*(?:get|post|put)|\burlopen|\burllib\s*\.\s*request\s*\.\s*Request|\bhttpx\s*\.\s*(?:get|post)|\bhttps?\s*\.\s*(?:request|get)|\bhttp\s*\.\s*(?:Get|Post)|\baxios\s*\.\s*(?:get|post)|\bfetch|\bsendto)\s*\([^\n]{0,300}?(?:\b(?:socket\s*\.\s*(?:gethostname|getfqdn)|getpass\s*\.\s*getuser|os\s*\.\s*getlogin|platform\s*\.\s*(?:node|uname)|os\s*\.\s*uname|os\s*\.\s*(?:hostname|userInfo))\s*\(\s*\)|\bos\s*\.\s*(?:environ\s*\[\s*|getenv\s*\(\s*|environ\s*\.\s*get\s*\(\s*)['\"](?:COMPUTERNAME|USERNAME|USERDOMAIN|LOGNAME|HOSTNAME)['\"]|\bos\s*\.\s*environ\s*(?:[,)]|\.\s*(?:__str__|copy|items)\s*\()|\bdict\s*\(\s*os\s*\.\s*environ\b)|\bgethostbyname\s*\([^\n]{0,80}?(?:\+\s*\b(?:socket\s*\.\s*(?:gethostname|getfqdn)|getpass\s*\.\s*getuser|os\s*\.\s*getlogin|platform\s*\.\s*(?:node|uname)|os\s*\.\s*uname|os\s*\.\s*(?:hostname|userInfo))\s*\(\s*\)|\b(?:socket\s*\.\s*(?:gethostname|getfqdn)|getpass\s*\.\s*getuser|os\s*\.\s*getlogin|platform\s*\.\s*(?:node|uname)|os\s*\.\s*uname|os\s*\.\s*(?:hostname|userInfo))\s*\(\s*\)\s*\+)|\b(?:curl|wget|nslookup|dig|ping)\b[^\n]{0,300}?(?:\$\(\s*(?:hostname|whoami|uname)\b|`\s*(?:hostname|whoami|uname)\b)|(?:\$\(\s*(?:hostname|whoami)\s*\)|`\s*(?:hostname|whoami)\s*`)[^\n]{0,300}?\b(?:curl|wget|nslookup|dig)\s)re";

// ---------------------------------------------------------------- assembled strings

// A fetching function reached through another name: kept in a variable,
// looked up by a quoted name, or imported under an alias.
inline constexpr std::string_view kAliasCall =
    R"re(\b(?:const|let|var)\s+[A-Za-z_$][\w$]*\s*=\s*(?:(?:window|globalThis|self|global)\s*\.\s*)?fetch\s*(?:\.\s*bind\s*\([^)\n]{0,40}\)\s*)?[;,\n]|\b(?:window|globalThis|self|global)\s*\[\s*["'`]fetch["'`]\s*\]\s*\(|\bfetch\s*\.\s*(?:call|apply)\s*\(|\bfrom\s+urllib(?:\.request)?\s+import\s+(?:urlopen|urlretrieve)\s+as\s+\w+|\bgetattr\s*\(\s*[\w.]+\s*,\s*["'](?:urlopen|urlretrieve|get|post)["']\s*\)\s*\()re";
// A quoted literal (only the ones holding a backslash are read).
inline constexpr std::string_view kEscapedLiteral = R"re("(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*')re";
// A quoted literal whose text (group 1) may be hex or base64.
inline constexpr std::string_view kHexNameLiteral = R"re(["'`]([A-Za-z0-9+/]{4,256}={0,2})["'`])re";

// ---------------------------------------------------------------- decoded text run

// A decoding call: base64, hex and base32 in every language, compression,
// Python's marshalled code, a cipher's decryption (a Fernet token carried
// beside its key), PHP's rot13 and inflate, Ruby's unpack("m"),
// JavaScript's character codes, and the shell's decoders and decompressors.
// Node's Buffer.from decodes only with an encoding named, which the rule
// checks itself: a bounded gap inside the pattern would slow every text.
inline constexpr std::string_view kDecodeCall =
    R"re(\bBuffer\s*\.\s*from\s*\(|\batob\s*\(|\b(?:(?:urlsafe_|standard_)?b64decode|b32decode|b16decode|b85decode|a85decode|decodebytes|decodestring)\s*\(|\b(?:zlib|gzip|bz2|lzma)\s*\.\s*decompress\s*\(|\bcodecs\s*\.\s*decode\s*\(|\bbytes\s*\.\s*fromhex\s*\(|\b(?:unhexlify|a2b_base64|a2b_hex)\s*\(|\bmarshal\s*\.\s*loads\s*\(|\.\s*decrypt\s*\(|\.\s*DecodeString\s*\(|\b(?:base64_decode|gzinflate|gzuncompress|gzdecode|str_rot13|hex2bin|convert_uudecode)\s*\(|\bBase64\s*\.\s*(?:decode64|urlsafe_decode64|strict_decode64)\b|\bZlib\s*::\s*Inflate\s*\.\s*inflate\b|\.\s*unpack1?\s*\(\s*['"]m0?['"]\s*\)|\bFromBase64String\s*\(|\bString\s*\.\s*fromCharCode\s*\(|\bbase64\s+(?:-d|-D|--decode)\b|\bxxd\s+-r|\b(?:xz|gzip|bzip2|zstd|lzma)\s+-[A-Za-z]*d|\b(?:gunzip|zcat|xzcat|bzcat)\b|\bopenssl\s+(?:base64|enc)\b)re";
// What runs code or a command it is handed: eval and exec in their
// languages, the Function constructor, Node's vm and module compiler, Go's
// and Python's process starters, PowerShell's Invoke-Expression and script
// blocks, and PHP's call through a variable ($f(...)). A runner that takes
// the rest of its line (iex) ends without "(".
inline constexpr std::string_view kRunSink =
    R"re((?:^|[^\w.$])(?:eval|exec|execfile|Function|compile|system|popen|shell_exec|passthru|proc_open|execSync|spawnSync|instance_eval|class_eval|module_eval)\s*\(|\bvm\s*\.\s*(?:runInThisContext|runInNewContext|runInContext)\s*\(|\bnew\s+vm\s*\.\s*Script\s*\(|\._compile\s*\(|\bexec\s*\.\s*Command(?:Context)?\s*\(|\bsubprocess\s*\.\s*(?:run|Popen|call|check_output|check_call|getoutput|getstatusoutput)\s*\(|\bos\s*\.\s*(?:system|popen|exec\w*)\s*\(|\[\s*ScriptBlock\s*\]\s*::\s*Create\s*\(|(?:^|[^\w$>:])\$[A-Za-z_]\w*\s*\(|(?i:(?:^|[^\w-])(?:iex|Invoke-Expression)\b))re";
// The rest of a line piped into a shell (a decoder's output run).
inline constexpr std::string_view kPipeToShell =
    R"re(\|\s*(?:sudo\s+)?(?:/usr/bin/|/bin/)?(?:ba|z|da|k)?sh(?:\s*$|[\s;&|)`'"]))re";
// Where code is fetched from the web: the usual clients' calls in Python,
// Node, Go, Ruby, PHP and .NET, and the shell's and PowerShell's
// downloaders (a command, so it ends without "(").
inline constexpr std::string_view kFetchSite =
    R"re(\brequests\s*\.\s*(?:get|post|request)\s*\(|\burlopen\s*\(|\burlretrieve\s*\(|\bhttpx\s*\.\s*(?:get|stream)\s*\(|\bwget\s*\.\s*download\s*\(|\bhttps?\s*\.\s*get\s*\(|\bhttp\s*\.\s*Get\s*\(|\bDownload(?:String|File|Data)\s*\(|\bURI\s*\.\s*open\s*\(|\bfile_get_contents\s*\(\s*['"]https?:|\b\w+\s*\(\s*['"]\s?https?://[^'"\s]{1,300}['"]\s*\)\s*\.\s*(?:read|text|content)\b|(?:^|[\s'"`(;&|])(?:curl|wget)(?:\.exe)?\s+-|(?:^|[\s'"`(;&|])(?:curl|wget)(?:\.exe)?\s+['"]?https?:|(?i:\b(?:Invoke-WebRequest|iwr)\s))re";
// What starts a downloaded program besides the code runners: a file opened
// with its handler, a process started by its path, a PowerShell or Windows
// start.
inline constexpr std::string_view kRunFile =
    R"re(\bos\s*\.\s*startfile\s*\(|(?:^|[^\w.])Popen\s*\(|\bsubprocess\s*\.\s*\w+\s*\(|(?i:\bStart-Process\b)|\bShellExecute\w*\s*\(|\b(?:spawn|execFile|spawnSync|execFileSync)\s*\(|\bchild_process\b)re";
// The start of a line that keeps a value in a name (group 1): an
// assignment, a declaration, or Go's short declaration of several names.
inline constexpr std::string_view kKeptAs =
    R"re(^[ \t]*(?:(?:const|let|var|my|our|local)[ \t]+)?([$@]?[A-Za-z_]\w*)(?:[ \t]*,[ \t]*[$@]?\w+)*[ \t]*:?=(?:[^=]|$))re";

// Every pattern above by name, in source order: the stored (scrambled) copy
// the program carries is generated from this list.
struct namedPattern {
  std::string_view name, text;
};
inline constexpr namedPattern kAll[] = {
    {"kURL", kURL},
    {"kCharRun", kCharRun},
    {"kHexRun", kHexRun},
    {"kUniRun", kUniRun},
    {"kBase64Run", kBase64Run},
    {"kBuildRun", kBuildRun},
    {"kGateDecl", kGateDecl},
    {"kGateExclude", kGateExclude},
    {"kGateAction", kGateAction},
    {"kComparedVar", kComparedVar},
    {"kDispatch", kDispatch},
    {"kInputPHP", kInputPHP},
    {"kInputPerl", kInputPerl},
    {"kInputJS", kInputJS},
    {"kInputPy", kInputPy},
    {"kSanitiser", kSanitiser},
    {"kAssign", kAssign},
    {"kListAssign", kListAssign},
    {"kName", kName},
    {"kCopy", kCopy},
    {"kReference", kReference},
    {"kPerlSink", kPerlSink},
    {"kSelfCompare", kSelfCompare},
    {"kOperand", kOperand},
    {"kAuthLine", kAuthLine},
    {"kValueCompare", kValueCompare},
    {"kBenignValue", kBenignValue},
    {"kAuthPath", kAuthPath},
    {"kGrant", kGrant},
    {"kTwoOperand", kTwoOperand},
    {"kConstDecl", kConstDecl},
    {"kPrivField", kPrivField},
    {"kLoopUnbounded", kLoopUnbounded},
    {"kLoopBounded", kLoopBounded},
    {"kPinGoMod", kPinGoMod},
    {"kPinGlobalJSON", kPinGlobalJSON},
    {"kPinRustToml", kPinRustToml},
    {"kPinDockerfile", kPinDockerfile},
    {"kPEMBlock", kPEMBlock},
    {"kKeyPin", kKeyPin},
    {"kSSHKey", kSSHKey},
    {"kTrustContext", kTrustContext},
    {"kEmbeddedConst", kEmbeddedConst},
    {"kHexKey", kHexKey},
    {"kRevShellAny", kRevShellAny},
    {"kRevJSAnchor", kRevJSAnchor},
    {"kRevJSShell", kRevJSShell},
    {"kRevJSPipe", kRevJSPipe},
    {"kRevNativeAnchor", kRevNativeAnchor},
    {"kRevNativeRedirect", kRevNativeRedirect},
    {"kRevNativeShell", kRevNativeShell},
    {"kRevPyAnchor", kRevPyAnchor},
    {"kRevPyRedirect", kRevPyRedirect},
    {"kRevPyShell", kRevPyShell},
    {"kSecretSource", kSecretSource},
    {"kSecretRead", kSecretRead},
    {"kIdentitySent", kIdentitySent},
    {"kAliasCall", kAliasCall},
    {"kEscapedLiteral", kEscapedLiteral},
    {"kHexNameLiteral", kHexNameLiteral},
    {"kDecodeCall", kDecodeCall},
    {"kRunSink", kRunSink},
    {"kPipeToShell", kPipeToShell},
    {"kFetchSite", kFetchSite},
    {"kRunFile", kRunFile},
    {"kKeptAs", kKeptAs},
};

}  // namespace detect::pat

#endif  // KELT_DETECT_TABLES_DETECT_PATTERNS_H_
