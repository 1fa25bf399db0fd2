#!/usr/bin/env python3
"""Writes the hostile documents of the e2e suite into the folder given as the argument.

big.xlsx  a workbook of one sheet whose part inflates to some 90 MB (10 MB packed)
bomb.pdf  a PDF whose content stream inflates to 300 MiB from a few hundred KiB
"""
import os
import sys
import zipfile
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def sheet_rows(count):
    for r in range(1, count + 1):
        n = str(r)
        cells = []
        for col in "ABCDEFGHIJ":
            ref = col + n
            if ord(col) % 2:
                cells.append(f'<c r="{ref}" s="1"><v>{n}</v></c>')
            else:
                cells.append(f'<c r="{ref}" t="inlineStr" s="2"><is><t>품목 {ref}</t></is></c>')
        yield f'<row r="{n}" spans="1:10">{"".join(cells)}</row>'


with zipfile.ZipFile(os.path.join(out, "big.xlsx"), "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types '
               'xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    z.writestr("xl/workbook.xml", '<workbook xmlns:r="r"><sheets><sheet name="매출" sheetId="1" r:id="rId1"/>'
               '</sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", '<Relationships><Relationship Id="rId1" '
               'Target="worksheets/sheet1.xml"/></Relationships>')
    with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as sheet:
        sheet.write(b'<?xml version="1.0" encoding="UTF-8"?><worksheet><sheetData>')
        batch = []
        for row in sheet_rows(170_000):
            batch.append(row)
            if len(batch) == 1000:
                sheet.write("".join(batch).encode())
                batch = []
        sheet.write("".join(batch).encode() + b"</sheetData></worksheet>")

# The content stream: 300 MiB of spaces, deflated piece by piece.
z = zlib.compressobj(9)
piece = b" " * (1 << 20)
stream = b"".join(z.compress(piece) for _ in range(300)) + z.flush()
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
    b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(stream) + stream + b"\nendstream",
]
pdf = bytearray(b"%PDF-1.4\n")
offsets = []
for i, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % i + body + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
for off in offsets:
    pdf += b"%010d 00000 n \n" % off
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
with open(os.path.join(out, "bomb.pdf"), "wb") as f:
    f.write(pdf)
