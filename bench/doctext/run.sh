#!/usr/bin/env bash
# Usage: bench/doctext/run.sh <builddir> [rounds]
# Builds the document-text benchmark, makes its 500-page and 3,000-page PDFs once (LibreOffice),
# and prints the PDF speed ratios against pdftotext, the time of two PDFs whose pages share one
# content stream, the time of two PDFs whose pages cost past the ten-second budget (ended as too
# complex) against an ordinary PDF of their size, the docx throughput and peak memory, and
# the time and memory of a deeply nested ods; ends non-zero when a figure misses its target.
set -euo pipefail
build=${1:?usage: run.sh <builddir> [rounds]}
work="$(cd "$build" && pwd)/bench/doctext/work"
mkdir -p "$work"
cmake --build "$build" --target bench_doctext -j2 >/dev/null

# make_pdf NAME PAGES LINES WORDS: a PDF of PAGES pages, each of LINES lines of WORDS words.
make_pdf() {
  [ -s "$work/$1.pdf" ] && return 0
  python3 - "$work/$1.fodt" "$2" "$3" "$4" <<'PY'
import sys
path, pages, lines, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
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
for page in range(pages):
    for line in range(lines):
        n += 1
        text = " ".join(words[(n * 7 + k * 3) % len(words)] + str((n * 31 + k) % 997) for k in range(count))
        style = ' text:style-name="PB"' if line == 0 and page > 0 else ''
        out.append(f'<text:p{style}>{page + 1}.{line + 1} {text}</text:p>')
out.append('</office:text></office:body></office:document>')
open(path, "w", encoding="utf-8").write("\n".join(out))
PY
  soffice --headless --norestore "-env:UserInstallation=file://$work/.lo-profile" \
    --convert-to pdf --outdir "$work" "$work/$1.fodt" >/dev/null 2>&1
}
# Read whole: 500 pages. Cut (its text is past the answer's 1 MiB, every page still measured):
# 3,000 pages of about 2.2 MB of text.
make_pdf pages500 500 20 9
make_pdf pages3000 3000 8 8
for name in pages500 pages3000; do
  pages=$(pdfinfo "$work/$name.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
  echo "$name.pdf: ${pages:-?} pages"
done
exec "$build/bench/doctext/bench_doctext" "$work" "${2:-9}"
