#!/usr/bin/env bash
# Prints a yara rule of about 300 plain strings of the kind kelt's marker
# scanner looks for, any of which makes a file match: the scanning peer the
# walk benchmarks time kelt against.
#
#   bench/strings_rule.sh > strings.yar
set -euo pipefail
echo 'rule markers {'
echo '  strings:'
i=0
for w in curl wget Invoke-WebRequest DownloadString powershell bash /dev/tcp nc.exe socat \
         base64 eval exec system popen subprocess child_process crontab schtasks LaunchAgents \
         systemctl authorized_keys .ssh id_rsa Login\ Data keychain mimikatz xmrig stratum; do
  for n in $(seq 1 11); do
    printf '    $s%d = "%s%d" ascii\n' "$i" "$w" "$n"
    i=$((i + 1))
  done
done
echo '  condition:'
echo '    any of them'
echo '}'
