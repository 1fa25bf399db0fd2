#!/usr/bin/env bash
# The costly shapes of mail under the mail fuzz targets' budgets, each against an ordinary
# input of its size: costly_shapes.sh [build folder: build]
# Writes the inputs (about 60 KB each) to <build>/tests/fuzz/mailtext/costly/ and runs each
# through its target as one file, with the target's budget flags (from its plant list).
# Prints the processor time of each, and fails when any input breaks its budget.
set -uo pipefail
build=${1:-build}
dir="$build/tests/fuzz/mailtext"
out="$dir/costly"
rm -rf "$out" && mkdir -p "$out"
repeat() { local n=$2 s=""; for ((i = 0; i < n; i++)); do s+=$1; done; printf '%s' "$s"; }
head='From: a@example.com\r\nTo: b@example.com\r\n'
# An ordinary mail: 60 KB of text lines.
{ printf "${head}Subject: hello\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
  repeat 'the quick brown fox jumps over the lazy dog, 한국어 텍스트 한 줄\r\n' 1000; } | head -c 60000 > "$out/render.ordinary"
# One Subject of unclosed encoded words.
{ printf "${head}Subject: "; repeat '=?x?B?a ' 7800; printf '\r\n\r\nbody\r\n'; } > "$out/render.subject_words"
# An attachment's name of the same words.
{ printf "${head}Subject: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
  printf 'Content-Type: application/octet-stream; name="'; repeat '=?x?B?a ' 7700
  printf '"\r\n\r\nx\r\n--b--\r\n'; } > "$out/render.filename_words"
# A digest part without a Content-Type (an enclosed message), its Subject of the same words.
{ printf "${head}Subject: x\r\nContent-Type: multipart/digest; boundary=b\r\n\r\n--b\r\n\r\nSubject: "
  repeat '=?x?B?a ' 7700; printf '\r\n\r\nx\r\n--b--\r\n'; } > "$out/render.digest_words"
# The tag run the HTML cost model does not know.
{ printf "${head}Subject: x\r\nContent-Type: text/html\r\n\r\n"; repeat '<li><dd><dt>' 4990; } > "$out/render.li_dd_dt"
{ printf '\x02'; repeat '<li><dd><dt>' 5000; } > "$out/part.li_dd_dt"
{ printf '\x00'; repeat 'the quick brown fox jumps over the lazy dog\r\n' 1330; } > "$out/part.ordinary"
repeat '<li><dd><dt>' 5000 > "$out/html.li_dd_dt"
{ repeat '<p>the quick brown fox jumps over the <b>lazy</b> dog</p>\n' 1050; } > "$out/html.ordinary"

failed=0
for input in "$out"/*; do
  kind=${input##*/}
  target=mail_${kind%%.*}_fuzz
  args=$(grep -hP "^$target\t" "$dir"/*.plants | head -1 | cut -f5- | tr '\t' '\n' | grep -- '-cpu_' | tr '\n' ' ')
  # shellcheck disable=SC2086
  # An input past its budget is written beside the shapes, never into the caller's folder.
  log=$("$dir/$target" $args -artifact_prefix="$out/" "$input" 2>&1)
  if took=$(echo "$log" | sed -n 's/.* took \([0-9.]*\) ms of processor time$/\1/p' | tail -1) && [ -n "$took" ]; then
    printf '%-28s %8s ms  within its budget\n' "$kind" "$took"
  else
    printf '%-28s %s\n' "$kind" "$(echo "$log" | grep -m1 '==fuzz== ERROR' | sed 's/==fuzz== ERROR: //')"
    failed=$((failed + 1))
  fi
done
exit "$failed"
