#!/usr/bin/env bash
# Usage: bench/doctext/run.sh <builddir> [rounds]
# Builds the document-text benchmark, makes its 500-page PDF once (LibreOffice), and prints
# the PDF speed ratio against pdftotext, the docx throughput and peak memory, and the time and
# memory of a deeply nested ods; ends non-zero when a figure misses its target.
set -euo pipefail
build=${1:?usage: run.sh <builddir> [rounds]}
work="$(cd "$build" && pwd)/bench/doctext/work"
mkdir -p "$work"
cmake --build "$build" --target bench_doctext -j2 >/dev/null

if [ ! -s "$work/pages500.pdf" ]; then
  python3 - "$work/pages500.fodt" <<'PY'
import sys
words = ["문서", "텍스트", "추출", "회의", "보고서", "alpha", "beta", "gamma", "delta", "budget", "review", "plan"]
out = ['<?xml version="1.0" encoding="UTF-8"?>',
       '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
       ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"'
       ' xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"'
       ' xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"'
       ' office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">',
       '<office:automatic-styles><style:style style:name="PB" style:family="paragraph">'
       '<style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>',
       '<office:body><office:text>']
n = 0
for page in range(500):
    for line in range(20):
        n += 1
        text = " ".join(words[(n * 7 + k * 3) % len(words)] + str((n * 31 + k) % 997) for k in range(9))
        style = ' text:style-name="PB"' if line == 0 and page > 0 else ''
        out.append(f'<text:p{style}>{page + 1}.{line + 1} {text}</text:p>')
out.append('</office:text></office:body></office:document>')
open(sys.argv[1], "w", encoding="utf-8").write("\n".join(out))
PY
  soffice --headless --norestore "-env:UserInstallation=file://$work/.lo-profile" \
    --convert-to pdf --outdir "$work" "$work/pages500.fodt" >/dev/null 2>&1
fi
pages=$(pdfinfo "$work/pages500.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
echo "pages500.pdf: ${pages:-?} pages"
exec "$build/bench/doctext/bench_doctext" "$work" "${2:-9}"
