#!/usr/bin/python3
"""Generated mail beside the reference reader: a seeded generator writes a few thousand mails
in the shapes mail programs and relays give them, and each is read by `mail_read_tool` (the
list's header fields and preview, and the detail) and by Python's `email` (policy.default)
with html2text, compared as mail_reference_test compares the corpora; the preview's words
(its last, perhaps cut, aside) must be the detail's.

Shapes: single parts, multipart/alternative, mixed, related and digest nested in each other,
attached message/rfc822, boundaries one of which starts another; 7bit, 8bit, binary,
quoted-printable and base64 (folded, without padding, with stray marks, broken); texts in
many scripts, labelled, unlabelled and mislabelled; Subject, From and To in encoded words as
mailers split them (whole characters, inside a character, Q and B, several charsets) and in
raw UTF-8, folded and long; RFC 2231 file names; CRLF, LF and both; one in ten without
MIME-Version (which the tool's list reads as a server that then sees one part).

A difference is classed by its kind (the field, the shape the generator gave it, and what
differs: white space only, the reference's U+FFFD, no reference body, or other), not by the
message, so the table survives changes to the guesses; every kind that differs is a row
of DECIDED with its reason, and a kind not in the table fails. A row whose kind no longer
differs is reported, not failed.

    mail_generator_test.py MAIL_READ_TOOL [COUNT] [SEED]
"""
import base64
import collections
import json
import os
import quopri
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_reference_test import collapse, reference, words  # noqa: E402

# (script, charsets its text is written in, a text as people write it)
TEXTS = [
    ("ko", ["euc-kr", "cp949", "ks_c_5601-1987", "utf-8"],
     "안녕하세요 다음 주 회의는 화요일 오후 세 시에 본관 대회의실에서 열립니다. 자료는 미리 보내 드리겠습니다."),
    ("ja", ["shift_jis", "euc-jp", "iso-2022-jp", "utf-8"],
     "お世話になっております。来週の会議は火曜日の午後三時から本館の大会議室で行います。"),
    ("zh-cn", ["gbk", "gb18030", "gb2312", "utf-8"], "各位同事好，下周的会议将于星期二下午三点在主楼大会议室举行。"),
    ("zh-tw", ["big5", "utf-8"], "各位同事好，下週的會議將於星期二下午三點在主樓大會議室舉行。"),
    ("ru", ["koi8-r", "windows-1251", "iso-8859-5", "utf-8"],
     "Здравствуйте, Иван Петрович. Совещание переносится на вторник, материалы пришлю заранее."),
    ("uk", ["koi8-u", "windows-1251", "utf-8"], "Доброго дня, колеги. Зустріч перенесено на вівторок о третій."),
    ("el", ["iso-8859-7", "windows-1253", "utf-8"], "Καλημέρα σας, η συνάντηση μεταφέρεται την Τρίτη το απόγευμα."),
    ("he", ["windows-1255", "utf-8"], "שלום לכולם, הפגישה נדחתה ליום שלישי אחר הצהריים."),
    ("ar", ["windows-1256", "utf-8"], "مرحبا بالجميع، تم تأجيل الاجتماع إلى يوم الثلاثاء بعد الظهر."),
    ("th", ["tis-620", "utf-8"], "สวัสดีครับ การประชุมเลื่อนไปวันอังคารบ่ายสามโมง"),
    ("tr", ["iso-8859-9", "windows-1254", "utf-8"], "Merhaba arkadaşlar, toplantı salı öğleden sonraya ertelendi."),
    ("lt", ["windows-1257", "iso-8859-13", "utf-8"], "Sveiki, susitikimas perkeltas į antradienį po pietų."),
    ("vi", ["utf-8"], "Xin chào các bạn, cuộc họp được dời sang chiều thứ Ba."),
    ("cs", ["iso-8859-2", "windows-1250", "utf-8"], "Dobrý den, schůzka se přesouvá na úterý odpoledne."),
    ("pl", ["iso-8859-2", "windows-1250", "utf-8"], "Dzień dobry, spotkanie przeniesiono na wtorek po południu."),
    ("fr", ["iso-8859-1", "windows-1252", "iso-8859-15", "utf-8"],
     "Bonjour à tous, la réunion est déplacée à mardi après-midi. Voilà le résumé."),
    ("it", ["iso-8859-1", "utf-8"], "Ciao a tutti, vi vedrò martedì pomeriggio per la riunione."),
    ("en", ["us-ascii", "utf-8"], "Hello everyone, the meeting moves to Tuesday afternoon. Notes will follow."),
]
NAMES = {
    "ko": "홍길동 (주)한빛소프트 해외사업본부장", "ja": "山田太郎 株式会社サンプル", "zh-cn": "王小明 技术部",
    "zh-tw": "陳大文 業務部", "ru": "Иван Петрович Сидоров", "uk": "Олена Шевченко", "el": "Γιώργος Παπαδόπουλος",
    "he": "דוד כהן", "ar": "محمد العلي", "th": "สมชาย ใจดี", "tr": "Ayşe Yılmaz", "lt": "Jonas Petraitis",
    "vi": "Nguyễn Văn An", "cs": "Jiří Dvořák", "pl": "Paweł Wójcik", "fr": "François Lefèvre",
    "it": "Niccolò Rossi", "en": "Alice Smith",
}

# Reasons, named once: a weakness of the reference, a decided reading of ours, or a known
# fault of ours that other work mends.
REF_SPLIT = ("reference: it decodes each encoded word alone, so a character a mailer split between two words "
             "is lost (U+FFFD or dropped); ours joins the bytes where a word ends inside a character")
REF_NAME_BLANK = ("reference: in an address it keeps the blank between two adjacent encoded words; ours drops "
                  "it as RFC 2047 6.2 says and as the Subject reads")
REF_UNLABELLED = ("reference: 8-bit text with no usable label is decoded as ASCII and shows U+FFFD; ours "
                  "guesses the code page from the bytes (mostly right; where a single-byte text is taken for "
                  "another code page, the guess is at fault, and its own table of kinds judges it)")
REF_MISLABELLED = ("reference: it decodes with the label although the bytes do not fit it (U+FFFD or "
                   "mojibake); ours reads the bytes with the reading that fits, guessed as for unlabelled text")
REF_RAW_HEADER = ("reference: raw 8-bit bytes in a header field that are no UTF-8 are shown as U+FFFD; ours "
                  "guesses their code page")
OURS_8BIT_HEADER = ("ours, a guess from few bytes: raw 8-bit bytes of a legacy code page in a header field "
                    "(Subject, names) are judged by the rule a body without a label is, from the field's few bytes; "
                    "a short name or Subject is at times taken for another code page of its class (the table of "
                    "kinds holds each kind at its bound); the reference shows U+FFFD")
REF_DIGEST = ("reference: get_body finds no body in a multipart/digest; ours shows the first enclosed "
              "message's text")
DECIDED_ATTACHED = ("decided: a mail whose only text is an attached message/rfc822 shows that message's text; "
                    "the reference has no body")
REF_RAW_UTF8_ADDRESS = ("reference: raw UTF-8 in an address field stays undecoded (surrogate escapes); ours reads "
                        "it as UTF-8")
REF_BASE64_CONCAT = ("reference: base64 decoding stops at the first padding (the rest lost, a character cut "
                     "there replaced); ours reads on (texts of two encoders one after the other)")

# (field, shape, how): reason. `field` is subject, from, to, date, text (list and detail
# alike) or preview (the list's, against the detail's text); `how` is what the difference is:
# "ours-as-written" (a header field that ours reads as the generator wrote it), "blank" (only
# white space differs), "reference-replaced" (the reference shows U+FFFD or undecoded bytes),
# "reference-no-body" (the reference finds no body), or "other". A reason of the reference's
# holds only for the difference it explains; a header field ours misreads is never one.
DECIDED = {
    ("subject", "words-inside-char", "ours-as-written"): REF_SPLIT,
    ("from", "words-inside-char", "ours-as-written"): REF_SPLIT + "; or " + REF_NAME_BLANK,
    ("to", "words-inside-char", "ours-as-written"): REF_SPLIT + "; or " + REF_NAME_BLANK,
    ("from", "words-whole", "ours-as-written"): REF_NAME_BLANK,
    ("to", "words-whole", "ours-as-written"): REF_NAME_BLANK,
    ("from", "words-q", "ours-as-written"): REF_NAME_BLANK,
    ("to", "words-q", "ours-as-written"): REF_NAME_BLANK,
    ("text", "unlabelled", "reference-replaced"): REF_UNLABELLED,
    ("text", "mislabelled", "reference-replaced"): REF_MISLABELLED,
    ("text", "mislabelled", "other"): REF_MISLABELLED,
    ("subject", "raw-8bit-legacy", "ours-as-written"): REF_RAW_HEADER,
    ("subject", "raw-8bit-legacy", "reference-replaced"): OURS_8BIT_HEADER,
    ("from", "raw-8bit-legacy", "reference-replaced"): OURS_8BIT_HEADER,
    ("from", "raw-8bit-legacy", "ours-as-written"): REF_RAW_HEADER,
    ("text", "digest", "reference-no-body"): REF_DIGEST,
    ("text", "attached-message", "reference-no-body"): DECIDED_ATTACHED,
    ("text", "base64-concatenated", "other"): REF_BASE64_CONCAT,
    ("text", "base64-concatenated", "reference-replaced"): REF_BASE64_CONCAT,
    ("from", "raw-8bit-utf8", "ours-as-written"): REF_RAW_UTF8_ADDRESS,
    ("to", "raw-8bit-utf8", "ours-as-written"): REF_RAW_UTF8_ADDRESS,
}


def how_differs(mine, theirs, written=None):
    """What a difference is (see DECIDED)."""
    if written is not None and collapse(mine) == collapse(written):
        return "ours-as-written"
    if theirs is None:
        return "reference-no-body"
    if "".join(mine.split()) == "".join(theirs.split()):
        return "blank"
    if any(c == "\ufffd" or 0xDC80 <= ord(c) <= 0xDCFF for c in theirs):
        return "reference-replaced"
    return "other"


class Mail:
    def __init__(self, rnd):
        self.r = rnd
        self.shapes = {}
        self.nl = "\r\n"

    # ---- text pieces -----------------------------------------------------------------------
    def pick_text(self):
        script, charsets, text = self.r.choice(TEXTS)
        words = text.split(" ")
        start = self.r.randrange(0, max(1, len(words) // 3))
        return script, charsets, " ".join(words[start:]) if len(words) > 3 else text

    def encoded_words(self, text, charset, style):
        """Encoded words of `text` as mailers write them; `style` is whole (at characters),
        inside (at bytes, inside characters), or q."""
        data = text.encode(charset)
        pieces = []
        if style == "inside":
            at = 0
            while at < len(data):
                n = self.r.randint(3, 17)
                pieces.append(data[at:at + n])
                at += n
        else:
            # Whole characters a word, about fifteen bytes each; ISO-2022-JP words each end in ASCII.
            cur = ""
            for ch in text:
                if len((cur + ch).encode(charset)) > 15 and cur:
                    pieces.append(cur.encode(charset))
                    cur = ""
                cur += ch
            if cur:
                pieces.append(cur.encode(charset))
        out = []
        for p in pieces:
            if style == "q":
                body = "".join(chr(b) if 0x21 <= b < 0x7F and chr(b) not in "=?_()\"" else
                               "_" if b == 0x20 else f"={b:02X}" for b in p)
                out.append(f"=?{charset}?Q?{body}?=")
            else:
                enc = base64.b64encode(p).decode()
                out.append(f"=?{charset}?B?{enc}?=")
        # Folded as long fields are: a line end and a blank between some words.
        sep = [self.nl + " " if self.r.random() < 0.4 else " " for _ in out]
        return "".join(w + (sep[i] if i + 1 < len(out) else "") for i, w in enumerate(out))

    def header_text(self, text, charsets, field):
        """A field's value in one of the forms mailers write, with its shape."""
        kind = self.r.random()
        charset = self.r.choice([c for c in charsets if c != "us-ascii"] or ["utf-8"])
        self.written = text  # the text the value is written to say
        if text.isascii():
            if kind < 0.3 and field == "subject":
                long = ((text + " ") * self.r.randint(3, 8)).split(" ")[:40]
                self.written = " ".join(long)
                return self.nl.join(" " + w if i else w for i, w in enumerate(long)), "folded"
            return text, "ascii"
        if kind < 0.35:
            return self.encoded_words(text, charset, "whole"), "words-whole"
        if kind < 0.55:
            if charset.startswith("iso-2022"):
                return self.encoded_words(text, charset, "whole"), "words-whole"
            return self.encoded_words(text, charset, "inside"), "words-inside-char"
        if kind < 0.75:
            if charset.startswith("iso-2022"):
                return self.encoded_words(text, charset, "whole"), "words-whole"
            return self.encoded_words(text, charset, "q"), "words-q"
        if kind < 0.92:
            return text, "raw-8bit-utf8"  # written as UTF-8 bytes
        if charset not in ("utf-8", "iso-2022-jp"):
            return ("\0raw" + charset + "\0" + text), "raw-8bit-legacy"
        return self.encoded_words(text, "utf-8", "whole"), "words-whole"

    # ---- parts -----------------------------------------------------------------------------
    def qp(self, data):
        return quopri.encodestring(data.replace(b"\r\n", b"\n")).replace(b"\n", self.nl.encode())

    def transfer(self, data, allow_broken):
        """Transfer-encoded bytes and the encoding's name, with its shape."""
        k = self.r.random()
        if k < 0.3:
            return data, "8bit", "8bit"
        if k < 0.5:
            return self.qp(data), "quoted-printable", "qp"
        enc = base64.encodebytes(data).decode().replace("\n", self.nl)
        if k < 0.72 or not allow_broken:
            return enc.encode(), "base64", "base64"
        if k < 0.80:
            return enc.replace("=", "").encode(), "base64", "base64-unpadded"
        if k < 0.86:
            lines = enc.split(self.nl)
            lines[0] = lines[0][:10] + "!" + lines[0][10:20] + " " + lines[0][20:]
            return self.nl.join(lines).encode(), "base64", "base64-stray"
        if k < 0.9:
            half = len(data) // 2
            two = base64.b64encode(data[:half]) + self.nl.encode() + base64.b64encode(data[half:])
            return two + self.nl.encode(), "base64", "base64-concatenated" if (half % 3) else "base64"
        if k < 0.95:
            return self.qp(data) + b"=ZZ end" + self.nl.encode(), \
                "quoted-printable", "qp-broken"
        return data, "binary", "binary"

    def text_part(self, html, labelled=None):
        script, charsets, text = self.pick_text()
        charset = self.r.choice(charsets)
        label = labelled or ("labelled" if self.r.random() < 0.8 else self.r.choice(["unlabelled", "mislabelled"]))
        if charset in ("us-ascii",) or text.isascii():
            label = "labelled"
        if charset.startswith("iso-2022") and label != "labelled":
            label = "labelled"
        body = text
        if html:
            body = "<html><body><p>" + text.replace("&", "&amp;").replace("<", "&lt;") + "</p></body></html>"
        data = (body + "\n").encode(charset).replace(b"\n", self.nl.encode())
        cte_data, cte, cte_shape = self.transfer(data, allow_broken=(label == "labelled"))
        if cte == "8bit" and charset.startswith("iso-2022"):
            cte = "7bit"
        ctype = "text/html" if html else "text/plain"
        if label == "labelled":
            ctype += f'; charset="{charset}"' if self.r.random() < 0.5 else f"; charset={charset}"
        elif label == "mislabelled":
            ctype += "; charset=" + ("us-ascii" if charset != "us-ascii" and self.r.random() < 0.5 else "iso-8859-1"
                                     if charset not in ("iso-8859-1", "windows-1252", "iso-8859-15") else "utf-8")
        head = f"Content-Type: {ctype}{self.nl}Content-Transfer-Encoding: {cte}{self.nl}"
        shape = label if label != "labelled" and not data.isascii() else cte_shape
        return head.encode() + self.nl.encode() + cte_data, shape

    def attachment(self):
        script, charsets, text = self.pick_text()
        name = NAMES[script][:12] + ".pdf"
        # RFC 2231: the name as a mailer writes it, in one piece or split.
        quoted = "".join(c if c.isascii() and c.isalnum() else "%" + "%".join(f"{b:02X}" for b in c.encode())
                         for c in name)
        if self.r.random() < 0.5:
            param = f"filename*=utf-8''{quoted}"
        else:
            half = len(quoted) // 2
            while "%" in quoted[half - 2:half]:
                half += 1
            param = f"filename*0*=utf-8''{quoted[:half]};{self.nl} filename*1*={quoted[half:]}"
        data = base64.encodebytes(bytes(self.r.randrange(256) for _ in range(90))).decode().replace("\n", self.nl)
        return (f"Content-Type: application/pdf{self.nl}Content-Disposition: attachment;{self.nl} {param}{self.nl}"
                f"Content-Transfer-Encoding: base64{self.nl}{self.nl}{data}").encode()

    def multipart(self, subtype, parts, boundary):
        nl = self.nl.encode()
        out = b""
        for p in parts:
            out += b"--" + boundary.encode() + nl + p + nl
        out += b"--" + boundary.encode() + b"--" + nl
        return f"Content-Type: multipart/{subtype}; boundary=\"{boundary}\"{self.nl}{self.nl}".encode() + out

    def body(self, depth=0):
        """A body (its Content-Type header block and its bytes) and its text shape."""
        b = f"=_b{self.r.randrange(1000, 10000)}"
        k = self.r.random()
        if k < 0.25 or depth > 1:
            return self.text_part(html=self.r.random() < 0.3)
        if k < 0.45:
            plain, shape = self.text_part(False)
            html, _ = self.text_part(True, labelled="labelled")
            return self.multipart("alternative", [plain, html], b), shape
        if k < 0.65:
            inner, shape = self.body(depth + 1)
            parts = [inner, self.attachment()]
            # An outer boundary that the inner one starts with.
            if inner.startswith(b"Content-Type: multipart"):
                inner_boundary = inner.split(b'boundary="', 1)[1].split(b'"', 1)[0].decode()
                return self.multipart("mixed", parts, inner_boundary[:-1]), shape
            return self.multipart("mixed", parts, b), shape
        if k < 0.75:
            html, shape = self.text_part(True)
            png = (f"Content-Type: image/png{self.nl}Content-ID: <img1@example.test>{self.nl}"
                   f"Content-Transfer-Encoding: base64{self.nl}{self.nl}iVBORw0KGgo={self.nl}").encode()
            return self.multipart("related", [html, png], b), shape
        if k < 0.85:
            enclosed = []
            for _ in range(2):
                part, _ = self.text_part(False, labelled="labelled")
                enclosed.append(f"Subject: digest item{self.nl}From: x@example.test{self.nl}".encode() + part)
            return self.multipart("digest", [self.nl.encode() + e for e in enclosed], b), "digest"
        part, _ = self.text_part(False, labelled="labelled")
        inner = (f"From: inner@example.test{self.nl}Subject: inner{self.nl}MIME-Version: 1.0{self.nl}".encode() + part)
        attached = f"Content-Type: message/rfc822{self.nl}{self.nl}".encode() + inner
        if self.r.random() < 0.5:
            first, shape = self.text_part(False)
            return self.multipart("mixed", [first, attached], b), shape
        return self.multipart("mixed", [attached], b), "attached-message"

    def header_bytes(self, value):
        if value.startswith("\0raw"):
            charset, text = value[4:].split("\0", 1)
            return text.encode(charset)
        return value.encode("utf-8")

    def write(self):
        self.nl = nl = self.r.choice(["\r\n", "\n"])
        script, charsets, text = self.pick_text()
        subject, self.shapes["subject"] = self.header_text(text, charsets, "subject")
        self.written_fields = {"subject": self.written}
        s2, c2, _ = self.r.choice(TEXTS)
        name, self.shapes["from"] = self.header_text(NAMES[s2], c2, "from")
        self.written_fields["from"] = f"{NAMES[s2]} <sender@example.test>"
        s3, c3, _ = self.r.choice(TEXTS)
        to_name, self.shapes["to"] = self.header_text(NAMES[s3], c3, "to")
        if self.shapes["to"] == "raw-8bit-legacy":
            to_name, self.shapes["to"] = NAMES[s3], "raw-8bit-utf8"
        tos = [b"bob@example.test", self.header_bytes(to_name) + b" <carol@example.test>"]
        self.written_fields["to"] = f"bob@example.test, {NAMES[s3]} <carol@example.test>"
        if self.r.random() < 0.5:
            tos.append(b"\"Dan, Jr.\" <dan@example.test>")
            self.written_fields["to"] += ", Dan, Jr. <dan@example.test>"
        date = self.r.choice(["Mon, 14 Dec 2026 09:00:00 +0900", "14 Dec 2026 09:00:00 -0500",
                              "Tue, 1 Mar 2022 23:59:59 +0000 (UTC)", "Wed, 09 Oct 2002 10:55:17 +0200"])
        self.shapes["date"] = "date"
        body, self.shapes["text"] = self.body()
        head = (b"From: " + self.header_bytes(name) + b" <sender@example.test>" + nl.encode() +
                b"To: " + (b"," + nl.encode() + b" ").join(tos) + nl.encode() +
                b"Subject: " + self.header_bytes(subject) + nl.encode() +
                b"Date: " + date.encode() + nl.encode() +
                (b"MIME-Version: 1.0" + nl.encode() if self.r.random() < 0.9 else b""))
        mail = head + body
        if self.r.random() < 0.15:
            # Both line ends: the header block as written, the body through a relay that
            # wrote LF.
            cut = mail.find(b"\r\n\r\n")
            if cut > 0:
                mail = mail[:cut + 4] + mail[cut + 4:].replace(b"\r\n", b"\n")
        return mail


def main():
    tool = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 67
    rnd = random.Random(seed)
    keep = os.environ.get("BT_MAIL_GENERATOR_KEEP")  # a folder to keep the mails in, to look at them
    with tempfile.TemporaryDirectory(prefix="bt-mail-gen-") as scratch:
        folder = keep or scratch
        os.makedirs(folder, exist_ok=True)
        mails = []
        for i in range(count):
            m = Mail(rnd)
            data = m.write()
            path = os.path.join(folder, f"{i:05d}.eml")
            with open(path, "wb") as f:
                f.write(data)
            mails.append((path, data, m.shapes, m.written_fields))
        ran = subprocess.run([tool] + [p for p, _, _, _ in mails], capture_output=True, check=True)
    ours = [json.loads(line) for line in ran.stdout.decode("utf-8").splitlines()]
    assert len(ours) == len(mails)

    compared = 0
    kinds = collections.Counter()
    examples = {}
    for (path, data, shapes, written), got in zip(mails, ours):
        ref = reference(data)
        # The list's preview against the detail: its words, the last (perhaps cut) aside, are
        # the detail's.
        compared += 1
        preview = words(" ".join(got["list"]["preview"].split()[:-1]))
        if preview - words(got["detail"]["text"]):
            kind = ("preview", shapes["text"], "other")
            kinds[kind] += 1
            examples.setdefault(kind, f"{os.path.basename(path)}: preview {got['list']['preview'][:120]!r}, "
                                      f"detail {got['detail']['text'][:120]!r}")
        for field in ("subject", "from", "to", "date", "text"):
            if field == "text":
                sides = [("detail", got["detail"]["text"])]
            else:
                sides = [(side, got[side][field]) for side in ("list", "detail")]
            for side, mine in sides:
                compared += 1
                if field == "text":
                    theirs = ref["text"] if ref["text"] is not None else ""
                    same = words(mine) == words(theirs) and ref["text"] is not None
                    detail = (f"only ours {list((words(mine) - words(theirs)).elements())[:6]}, "
                              f"only the reference's {list((words(theirs) - words(mine)).elements())[:6]}")
                else:
                    same = collapse(mine) == collapse(ref[field])
                    detail = f"ours {collapse(mine)!r}, reference {collapse(ref[field])!r}"
                if same:
                    continue
                kind = (field, shapes[field], how_differs(mine, ref[field], written.get(field)))
                kinds[kind] += 1
                examples.setdefault(kind, f"{os.path.basename(path)} {side}: {detail}")

    new = sorted(k for k in kinds if k not in DECIDED)
    print(f"seed {seed}: {count} mails, {compared} comparisons: {compared - sum(kinds.values())} agree, "
          f"{sum(kinds.values())} differ in {len(kinds)} kinds ({len(new)} new)")
    for kind, n in kinds.most_common():
        print(f"  {n:5d}  {'/'.join(kind)}: {DECIDED.get(kind, 'NEW KIND: ' + examples[kind])}")
    for kind in sorted(k for k in DECIDED if k not in kinds):
        print(f"  (no difference now) {'/'.join(kind)}")
    for kind in new:
        print(f"NEW KIND {'/'.join(kind)}: {examples[kind]}")
    return 1 if new else 0


if __name__ == "__main__":
    sys.exit(main())
