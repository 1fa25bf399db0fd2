#!/usr/bin/python3
"""The mail text path beside a reference reader, over mail corpora that Debian packages ship.

Our side is `mail_read_tool` (the list's reading of the header fields and the detail's reading
of the whole message); the reference is Python's `email` package (policy.default), with
html2text for an HTML body. Subject, From, To and Date are compared after collapsing white
space, the display text as a multiset of words (lower case, NFC). Every difference that stays
is a row of DECIDED with its reason; a difference not in the table fails, and so does a row
whose difference is gone.

    mail_reference_test.py MAIL_READ_TOOL
"""
import collections
import glob
import json
import re
import subprocess
import sys
import unicodedata
from email import policy
from email.parser import BytesParser

import html2text

CORPORA = [
    # Python's email test suite (libpython3.11-testsuite)
    ("py", "/usr/lib/python3.11/test/test_email/data", "msg_*.txt"),
    # the MIME library test data of enmime (golang-github-jhillyerd-enmime-dev)
    ("enmime", "/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata", "*/*.raw"),
    ("enmime", "/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata", "*/*.golden"),
]

# Reasons, named once: a decided reading of ours, or a weakness of the reference.
COMMENT_NAME = "decided: a comment after the address, addr (Name), is shown as the name; the reference drops it"
NO_TEXT_PART = ("decided: no text part (attachments, an attached message, no body): the display is the whole "
                "message, header block first; the reference has no body")
REJECTED = ("decided: the MIME parser rejects it (no bytes, or a first line that is no field): the detail shows "
            "\"(파싱 실패)\" and the raw message; the reference reads an empty or partial header block")
BLANK_PART = ("decided: its one text part is blank: no text, the display is the whole message; the reference "
              "shows the blank part")
GARBAGE_PLAIN = ("decided: a text/plain part holding a GIF reads as garbage twice: no text, the whole message; "
                 "the reference shows the bytes")
MISLABELLED_BASE64 = ("decided: the plain part is plain text labelled base64: no text, the HTML part beside it "
                      "shows; the reference shows the plain text")
REPEATED_FIELD = ("decided: a repeated address field (two To fields, From with two addresses and no comma): "
                  "every address the parser reads; the reference takes the first")
EMPTY_GROUP = ("decided: an empty group (IETF-Announce:;) gives no address, so the field is shown as written "
               "(the re-read text wins over an empty parsed one); the reference shows nothing")
NULL_ADDRESS = ("decided: the parser reads no mailbox in \"MAILER DAEMON <>\", so the field is shown as written; "
                "the reference drops the null address")
REF_CHARSET = ("reference: it decodes with a label that does not fit (US-ASCII over UTF-8, Big5 or Latin-1 bytes) "
               "and shows U+FFFD; ours reads the text")
REF_LOOKUP = "reference: an unknown charset label fails its reading (LookupError); ours reads the part"
REF_HEADER_ERROR = ("reference: it fails on the field's nested encoded words (ValueError); ours shows the words "
                    "it cannot decode as they stand")

# (file, field): reason. `file` is the corpus name and the path below its folder; `field` is
# "list X" or "detail X" for a header field, "text" for the display text.
DECIDED = {
    ("enmime:encode/part-bin-content.golden", "text"): NO_TEXT_PART,
    ("enmime:encode/part-default-headers.golden", "text"): NO_TEXT_PART,
    ("enmime:encode/part-empty.golden", "detail subject"): REJECTED,
    ("enmime:encode/part-quoted-headers.golden", "text"): NO_TEXT_PART,
    ("enmime:encode/part-quoted-printable-headers.golden", "text"): NO_TEXT_PART,
    ("enmime:low-quality/bad-header-start.raw", "detail date"): REJECTED,
    ("enmime:low-quality/bad-header-start.raw", "detail subject"): REJECTED,
    ("enmime:low-quality/bad-header-start.raw", "detail to"): REJECTED,
    ("enmime:low-quality/bad-header-start.raw", "text"): REJECTED,
    ("enmime:low-quality/incorrect-charset.raw", "text"): REF_CHARSET,
    ("enmime:low-quality/unk-charset-part.raw", "text"): REF_LOOKUP,
    ("enmime:mail/attachment-only-inline.raw", "text"): NO_TEXT_PART,
    ("enmime:mail/attachment-only-no-disposition.raw", "text"): NO_TEXT_PART,
    ("enmime:mail/attachment-only-text-attachment.raw", "text"): NO_TEXT_PART,
    ("enmime:mail/attachment-only.raw", "text"): NO_TEXT_PART,
    ("enmime:mail/erroneous.raw", "detail subject"): REJECTED,
    ("enmime:mail/header-only.raw", "text"): NO_TEXT_PART,
    ("enmime:mail/html-mime-bad-charset-inline.raw", "text"): REF_LOOKUP,
    ("enmime:mail/html-mime-bad-unknown-charset-inline.raw", "text"): REF_LOOKUP,
    ("enmime:mail/malformed-multiple-address-header-values.raw", "detail from"): REPEATED_FIELD,
    ("enmime:mail/malformed-multiple-address-header-values.raw", "list from"): REPEATED_FIELD,
    ("enmime:mail/mime-bad-content-transfer-encoding.raw", "text"): MISLABELLED_BASE64,
    ("enmime:mail/qp-utf8-header-recursed.raw", "detail from"): REF_HEADER_ERROR,
    ("enmime:mail/qp-utf8-header-recursed.raw", "list from"): REF_HEADER_ERROR,
    ("enmime:parts/barren-content-type.raw", "text"): NO_TEXT_PART,
    ("enmime:parts/chardet-fail-non-txt.raw", "text"): NO_TEXT_PART,
    ("enmime:parts/chardet-fail.raw", "text"): GARBAGE_PLAIN,
    ("enmime:parts/chardet-success-big-5.raw", "text"): REF_CHARSET,
    ("enmime:parts/chardet-success-iso-8859-1.raw", "text"): REF_CHARSET,
    ("enmime:parts/header-only.raw", "text"): BLANK_PART,
    ("enmime:parts/malformed-content-type-params.raw", "text"): BLANK_PART,
    ("enmime:parts/missing-closing-param-quote.raw", "text"): BLANK_PART,
    ("enmime:parts/unquoted-ctype-param-special.raw", "text"): NO_TEXT_PART,
    ("py:msg_01.txt", "detail from"): COMMENT_NAME,
    ("py:msg_01.txt", "list from"): COMMENT_NAME,
    ("py:msg_03.txt", "detail from"): COMMENT_NAME,
    ("py:msg_03.txt", "list from"): COMMENT_NAME,
    ("py:msg_04.txt", "detail from"): COMMENT_NAME,
    ("py:msg_04.txt", "list from"): COMMENT_NAME,
    ("py:msg_06.txt", "detail from"): COMMENT_NAME,
    ("py:msg_06.txt", "list from"): COMMENT_NAME,
    ("py:msg_06.txt", "text"): NO_TEXT_PART,
    ("py:msg_11.txt", "text"): NO_TEXT_PART,
    ("py:msg_14.txt", "detail from"): COMMENT_NAME,
    ("py:msg_14.txt", "list from"): COMMENT_NAME,
    ("py:msg_17.txt", "text"): NO_TEXT_PART,
    ("py:msg_19.txt", "detail subject"): REJECTED,
    ("py:msg_20.txt", "detail from"): COMMENT_NAME,
    ("py:msg_20.txt", "list from"): COMMENT_NAME,
    ("py:msg_25.txt", "detail to"): REPEATED_FIELD,
    ("py:msg_25.txt", "list to"): REPEATED_FIELD,
    ("py:msg_25.txt", "text"): NO_TEXT_PART,
    ("py:msg_27.txt", "detail from"): COMMENT_NAME,
    ("py:msg_27.txt", "detail to"): COMMENT_NAME,
    ("py:msg_27.txt", "list from"): COMMENT_NAME,
    ("py:msg_27.txt", "list to"): COMMENT_NAME,
    ("py:msg_28.txt", "text"): NO_TEXT_PART,
    ("py:msg_29.txt", "detail from"): COMMENT_NAME,
    ("py:msg_29.txt", "list from"): COMMENT_NAME,
    ("py:msg_30.txt", "text"): NO_TEXT_PART,
    ("py:msg_31.txt", "text"): NO_TEXT_PART,
    ("py:msg_36.txt", "detail to"): EMPTY_GROUP,
    ("py:msg_36.txt", "list to"): EMPTY_GROUP,
    ("py:msg_37.txt", "text"): NO_TEXT_PART,
    ("py:msg_41.txt", "text"): NO_TEXT_PART,
    ("py:msg_43.txt", "detail from"): NULL_ADDRESS,
    ("py:msg_43.txt", "list from"): NULL_ADDRESS,
    ("py:msg_44.txt", "detail from"): COMMENT_NAME,
    ("py:msg_44.txt", "list from"): COMMENT_NAME,
    ("py:msg_46.txt", "text"): NO_TEXT_PART,
}


def collapse(s):
    return " ".join(s.split()) if s is not None else None


def words(s):
    return collections.Counter(re.findall(r"\w+", unicodedata.normalize("NFC", s).lower()))


def address_text(header):
    """An address field as ours writes it: "name <address>", the address, or the name, joined
    by ", "; a group's members without its name."""
    parts = []
    for a in header.addresses:
        name, addr = a.display_name, a.addr_spec
        if addr == "<>":
            addr = ""
        one = f"{name} <{addr}>" if name and addr else addr or name
        if one:
            parts.append(one)
    return ", ".join(parts)


def rfc3339(dt):
    out = dt.strftime("%Y-%m-%dT%H:%M:%S")
    off = dt.utcoffset()
    if off is None or off.total_seconds() == 0:
        return out + "Z"
    mins = int(off.total_seconds()) // 60
    sign = "-" if mins < 0 else "+"
    mins = abs(mins)
    return f"{out}{sign}{mins // 60:02d}:{mins % 60:02d}"


def reference(data):
    msg = BytesParser(policy=policy.default).parsebytes(data)
    out = {}
    for key in ("subject", "from", "to", "date"):
        try:
            h = msg[key]
            if h is None:
                out[key] = "(no subject)" if key == "subject" else ""
            elif key in ("from", "to"):
                out[key] = address_text(h)
            elif key == "date":
                out[key] = rfc3339(h.datetime) if h.datetime is not None else ""
            else:
                out[key] = str(h)
        except Exception as e:  # the reference cannot read the field
            out[key] = f"(reference error: {type(e).__name__})"
    try:
        body = msg.get_body(preferencelist=("plain", "html"))
        if body is None:
            out["text"] = None
        else:
            text = body.get_content()
            if body.get_content_subtype() == "html":
                h = html2text.HTML2Text()
                h.ignore_links = h.ignore_images = h.ignore_emphasis = True
                h.body_width = 0
                text = h.handle(text)
            out["text"] = text
    except Exception as e:
        out["text"] = f"(reference error: {type(e).__name__})"
    return out


def main():
    tool = sys.argv[1]
    files = []
    for corpus, folder, pattern in CORPORA:
        found = sorted(glob.glob(f"{folder}/{pattern}"))
        if not found:
            print(f"missing corpus {folder}/{pattern}: run scripts/install-deps", file=sys.stderr)
            return 1
        files += [(f"{corpus}:{path[len(folder) + 1:]}", path) for path in found]
    ran = subprocess.run([tool] + [p for _, p in files], capture_output=True, check=True)
    ours = [json.loads(line) for line in ran.stdout.decode("utf-8").splitlines()]
    assert len(ours) == len(files)

    differences = {}
    compared = 0
    for (name, path), got in zip(files, ours):
        with open(path, "rb") as f:
            data = f.read()
        ref = reference(data)
        for side in ("list", "detail"):
            for key in ("subject", "from", "to", "date"):
                compared += 1
                a, b = collapse(got[side][key]), collapse(ref[key])
                if a != b:
                    differences[(name, f"{side} {key}")] = f"ours {a!r}, reference {b!r}"
        compared += 1
        if ref["text"] is None:
            # No text part: ours shows the whole message (header block first).
            differences[(name, "text")] = "the reference has no body"
        elif words(got["detail"]["text"]) != words(ref["text"]):
            mine, theirs = words(got["detail"]["text"]), words(ref["text"])
            only_ours = list((mine - theirs).elements())[:8]
            only_ref = list((theirs - mine).elements())[:8]
            differences[(name, "text")] = f"words only ours {only_ours}, only the reference's {only_ref}"

    new = sorted(k for k in differences if k not in DECIDED)
    gone = sorted(k for k in DECIDED if k not in differences)
    for k in new:
        print(f"NEW DIFFERENCE {k[0]} {k[1]}: {differences[k]}")
    for k in gone:
        print(f"GONE (remove the row) {k[0]} {k[1]}: {DECIDED[k]}")
    by_reason = collections.Counter(DECIDED[k] for k in differences if k in DECIDED)
    print(f"{len(files)} messages, {compared} comparisons: {compared - len(differences)} agree, "
          f"{len(differences)} differ ({len(differences) - len(new)} decided, {len(new)} new), {len(gone)} rows gone")
    for reason, n in by_reason.most_common():
        print(f"  {n:3d}  {reason}")
    return 1 if new or gone else 0


if __name__ == "__main__":
    sys.exit(main())
