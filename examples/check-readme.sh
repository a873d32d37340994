#!/bin/sh
# Every line of C that the README's "Writing a host" shows is a line of the
# example host, so the walkthrough shows code that compiles and runs.
#   check-readme.sh README.md WritingAHost.c
set -eu
snippets=$(awk '
  /^## / { inside = ($0 == "## Writing a host") }
  inside && /^ *```c$/ { code = 1; next }
  inside && /^ *```$/ { code = 0; next }
  inside && code { sub(/^ +/, ""); sub(/ +$/, ""); if ($0 != "") print }
' "$1")
[ -n "$snippets" ] || { echo "no C in the README's \"Writing a host\""; exit 1; }
status=0
printf '%s\n' "$snippets" | while IFS= read -r line; do
  if ! sed 's/^ *//; s/ *$//' "$2" | grep -qxF -- "$line"; then
    echo "README line not in $2: $line"
    exit 1
  fi
done || status=1
[ "$status" -eq 0 ] && echo "$(printf '%s\n' "$snippets" | wc -l) README lines found in $2"
exit "$status"
