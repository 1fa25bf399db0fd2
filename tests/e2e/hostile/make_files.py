#!/usr/bin/env python3
"""Writes the hostile documents of the e2e suite into the folder given as the argument.

big.xlsx       a workbook of one sheet whose part inflates to some 90 MB (10 MB packed)
bomb.pdf       a PDF whose content stream inflates to 300 MiB from a few hundred KiB
drawing.pdf    6,000 pages that each draw one shared form of 20,000 line segments, no text (1.4 MB)
small.docx     an ordinary Word document of one paragraph
shared.xlsx    a workbook whose shared strings part is named SharedStrings.xml
protected.docx a Word document saved with a password: a compound file holding EncryptionInfo
               and EncryptedPackage (the bytes stand in for the real ones)
"""
import os
import struct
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


def pdf_file(objects):
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    start = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, start)
    return bytes(out)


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
with open(os.path.join(out, "bomb.pdf"), "wb") as f:
    f.write(pdf_file(objects))


def stream(content, extra=b""):
    return b"<< /Length %d %s>>\nstream\n" % (len(content), extra) + content + b"\nendstream"


form = b"".join(b"%d %d m %d %d l S\n" % (i % 600, i * 7 % 780, i * 13 % 600, i * 3 % 780) for i in range(20000))
pages = 6000
objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
           b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (5 + i) for i in range(pages)) + b"] /Count %d >>" % pages,
           stream(form, b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] "), stream(b"/Fm0 Do\n")]
objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm0 3 0 R >> >> "
            b"/Contents 4 0 R >>"] * pages
with open(os.path.join(out, "drawing.pdf"), "wb") as f:
    f.write(pdf_file(objects))

with zipfile.ZipFile(os.path.join(out, "small.docx"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("word/document.xml", '<w:document xmlns:w="w"><w:body><w:p><w:r><w:t>작은 문서</w:t></w:r></w:p>'
               '</w:body></w:document>')

with zipfile.ZipFile(os.path.join(out, "shared.xlsx"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("xl/workbook.xml", '<workbook xmlns:r="r"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/>'
               '</sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", '<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/>'
               '</Relationships>')
    z.writestr("xl/SharedStrings.xml", '<sst><si><t>품목</t></si><si><t>수량</t></si></sst>')
    z.writestr("xl/worksheets/sheet1.xml", '<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c>'
               '<c r="B1" t="s"><v>1</v></c><c r="C1"><v>3</v></c></row></sheetData></worksheet>')


def compound_file(streams):
    """An OLE compound file (512-byte sectors) whose root holds `streams`, each of at least
    4,096 bytes so that none goes to the mini stream; the names in the directory's order."""
    end, free, fat_sector = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD
    fat = [fat_sector, end]  # sector 0: the FAT, sector 1: the directory
    starts = []
    for _, data in streams:
        n = (len(data) + 511) // 512
        starts.append(len(fat))
        fat += [len(fat) + k + 1 for k in range(n - 1)] + [end]
    fat += [free] * (128 - len(fat))

    def entry(name, kind, left, right, child, start, size):
        raw = name.encode("utf-16-le") + b"\0\0"
        return (raw.ljust(64, b"\0") + struct.pack("<HBB3I", len(raw), kind, 1, left, right, child) + b"\0" * 36 +
                struct.pack("<IQ", start, size))
    nostream = 0xFFFFFFFF
    # A tree of the streams as each one's right sibling in turn, ordered by name length, then name.
    order = sorted(range(len(streams)), key=lambda i: (len(streams[i][0]), streams[i][0].upper()))
    right = {order[k]: order[k + 1] + 1 for k in range(len(order) - 1)}
    directory = entry("Root Entry", 5, nostream, nostream, order[0] + 1, end, 0)
    for i, (name, data) in enumerate(streams):
        directory += entry(name, 2, nostream, right.get(i, nostream), nostream, starts[i], len(data))
    directory = directory.ljust(512, b"\0")
    header = (bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) +
              b"\0" * 6 + struct.pack("<IIIIIIIII", 0, 1, 1, 0, 4096, end, 0, end, 0) +
              struct.pack("<I", 0) + struct.pack("<I", free) * 108)
    body = b"".join(data.ljust((len(data) + 511) // 512 * 512, b"\0") for _, data in streams)
    return header + struct.pack("<128I", *fat) + directory + body


info = struct.pack("<HHI", 4, 4, 0x40) + b'<?xml version="1.0" encoding="UTF-8"?><encryption/>'
package = struct.pack("<Q", 4096) + bytes((i * 151 + 7) & 0xFF for i in range(4096))
with open(os.path.join(out, "protected.docx"), "wb") as f:
    f.write(compound_file([("EncryptionInfo", info.ljust(4096, b"\0")), ("EncryptedPackage", package)]))
