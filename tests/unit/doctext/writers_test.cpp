// Documents as their writing programs write them, one small package per case: the spaces
// HWPX writes as elements, an object's text after a paragraph's text, part names in another
// case, and documents saved with a password.
#include <gtest/gtest.h>

#include <functional>

#include "doc_support.hpp"
#include "doctext/doctext.hpp"

namespace {

using bt::test::Bytes;
using bt::test::make_zip;
using namespace bt::doctext;
using namespace bt::test::xlsb;

// Wraps the given paragraph markup in an XML declaration and a section root that declares the hs
// and hp prefixes, so each case needs to pass only its paragraphs.
std::string hwpx_section(std::string_view paragraphs) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?><hs:sec xmlns:hs="s" xmlns:hp="p">)" +
         std::string(paragraphs) + "</hs:sec>";
}

// Declares both the w and v prefixes because the text-box case nests a v:shape inside a w:pict
// run.
std::string docx_document(std::string_view paragraphs) {
  return R"(<w:document xmlns:w="w" xmlns:v="v"><w:body>)" + std::string(paragraphs) + "</w:body></w:document>";
}

// The text of a shape's or a table cell's paragraph, as HWPX nests it inside the run.
std::string hwpx_sublist(std::string_view text) {
  // Produces one whole paragraph, so a shape or a table cell built from it adds a paragraph of its
  // own to the expected text, such as "사각형" on its own line.
  return "<hp:subList><hp:p><hp:run><hp:t>" + std::string(text) + "</hp:t></hp:run></hp:p></hp:subList>";
}

// An HWPX or OpenDocument manifest that marks `path` encrypted, as a password-saved document's does.
std::string encrypting_manifest(std::string_view path) {
  // Lists the package root and one entry for `path`. Only that entry carries encryption-data, so
  // the reader has to check which part is encrypted. The ODS case reuses this builder even though
  // its root media type names HWP.
  return R"(<odf:manifest xmlns:odf="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">)"
         R"(<odf:file-entry full-path="/" media-type="application/hwp+zip"/><odf:file-entry full-path=")" +
         std::string(path) +
         R"(" media-type="text/xml" size="2301"><odf:encryption-data checksum-type="urn:oasis:names:tc:opendocument:)"
         R"(xmlns:manifest:1.0#sha256-1k" checksum="6nMBLvdmmuGI0nRi3lMKwx3oxbHY3k0="><odf:algorithm algorithm-name=)"
         R"("http://www.w3.org/2001/04/xmlenc#aes256-cbc" initialisation-vector="hnY3yKqmgWdb1eP+yhQ1Fw=="/>)"
         R"(<odf:key-derivation key-derivation-name="PBKDF2" key-size="32" iteration-count="1024" salt="d2lk"/>)"
         R"(</odf:encryption-data></odf:file-entry></odf:manifest>)";
}

// Bytes that stand for an encrypted part: no deflate stream, no UTF-8.
std::string ciphertext() {
  // Must fail both as a deflate stream and as UTF-8 text, so that only the manifest can explain
  // why the part cannot be read.
  std::string s;
  // Every byte has its high bit set, so none is ASCII. For example, i=0 gives 0x80|13 = 0x8D and
  // i=1 gives 0x80|110 = 0xEE. The 2304 bytes leave the part larger than the size="2301" that the
  // manifest states.
  for (int i = 0; i < 2304; ++i) s.push_back(static_cast<char>(0x80 | ((i * 97 + 13) & 0x7F)));
  return s;
}

// An Excel 97-2003 workbook stream whose globals start with FILEPASS: encrypted with a password.
std::string encrypted_biff8() {
  // Writes a record as a two-byte little-endian type, then a two-byte little-endian body length,
  // then the body. The bodies here are at most 54 bytes, so the high length byte is always zero.
  auto rec = [](std::uint16_t type, const std::string& body) {
    std::string r{static_cast<char>(type & 0xFF), static_cast<char>(type >> 8), static_cast<char>(body.size() & 0xFF),
                  static_cast<char>(body.size() >> 8)};
    return r + body;
  };
  // The BOF body is 4 given bytes followed by 12 zero bytes, 16 in all.
  const std::string bof = std::string("\x00\x06\x05\x00", 4) + std::string(12, '\0');
  // The FILEPASS body is 6 given bytes followed by 48 filler bytes. The reader only needs to meet
  // this record among the globals.
  const std::string filepass = std::string("\x01\x00\x01\x00\x01\x00", 6) + std::string(48, '\x5A');
  // FILEPASS comes right after BOF, which makes it the first globals record, as the comment above
  // describes.
  return rec(0x0809, bof) + rec(0x002F, filepass) + rec(0x000A, "");
}

using Reader = std::function<bt::Result<ExtractResult>(std::span<const std::uint8_t>)>;
// These wrappers give the four readers a single signature, so one case table can hold all of them
// and call each through `read`.
const Reader kDocx = [](auto b) { return docx_text(b); };
const Reader kPptx = [](auto b) { return pptx_text(b); };
const Reader kHwpx = [](auto b) { return hwpx_text(b); };
const Reader kSheet = [](auto b) { return spreadsheet_text(b); };

// The table mixes readers and formats. Each failure message names its case through `what`, so a
// single failing entry does not hide the others.
TEST(AsWritten, EachCaseReadsAsItsWriterShowsIt) {
  std::vector<std::string> keep;  // the parts of the packages, alive until make_zip ran
  // Returns a view into a string that `keep` owns, so a part built inline stays valid while the
  // braced entry list is used.
  auto part = [&](std::string s) -> std::string_view { return keep.emplace_back(std::move(s)); };
  // There must be fewer than 64 parts. If `keep` reallocated, short strings stored inline would
  // move, and the views already handed out would dangle.
  keep.reserve(64);

  // A1 and B1 hold shared-string indices 0 and 1. C1 has no t="s", so its 3 is a literal value.
  const std::string sheet_xml =
      R"(<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
      R"(<c r="C1"><v>3</v></c></row></sheetData></worksheet>)";
  const std::string workbook_xml =
      R"(<workbook xmlns:r="r"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  const std::string shared_xml = R"(<sst><si><t>품목</t></si><si><t>수량</t></si></sst>)";
  // With an empty `shared_target` the sharedStrings relationship is left out, so the reader has to
  // find the shared strings by part name alone.
  auto workbook_rels = [](std::string_view sheet_target, std::string_view shared_target) {
    std::string r = R"(<Relationships><Relationship Id="rId1" Type="http://x/worksheet" Target=")" +
                    std::string(sheet_target) + "\"/>";
    if (!shared_target.empty())
      r += R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)"
           R"(sharedStrings" Target=")" +
           std::string(shared_target) + "\"/>";
    return r + "</Relationships>";
  };
  // The binary workbook carries the same sheet name, the same two strings and a three-cell row.
  // The xlsb case therefore expects the same `sheet_text` as the XML cases.
  const std::string xlsb_workbook = record(156, le32(0) + le32(1) + wide(u"rId1") + wide(u"Sheet1"));
  const std::string xlsb_shared = record(159, le32(2) + le32(2)) + record(19, std::string(1, '\0') + wide(u"품목")) +
                                  record(19, std::string(1, '\0') + wide(u"수량"));
  const std::string xlsb_sheet = record(145, "") + record(0, le32(0) + std::string(21, '\0')) +
                                 record(7, le32(0) + le32(0) + le32(0)) + record(7, le32(1) + le32(0) + le32(1)) +
                                 record(2, le32(2) + le32(0) + le32(3u << 2 | 0x2)) + record(146, "");
  // The expected text is a heading with the sheet name, then the row's cells separated by spaces,
  // with each block followed by a blank line.
  const std::string sheet_text = "## 시트: Sheet1\n\n품목 수량 3\n\n";

  // The docx, pptx and hwpx readers share this message. The spreadsheet reader reports the `xlsx`
  // form for the ODS and XLS cases as well.
  const std::string protected_zip = "ZIP 열기 실패: 암호로 보호된 문서입니다";
  const std::string protected_sheet = "xlsx 열기 실패: 암호로 보호된 문서입니다";
  // The same encrypted bytes go to three readers, and each must reject them with its own message.
  const Bytes encrypted = bt::test::make_encrypted_package();

  // Exactly one of `text` and `error` is non-empty. An empty `error` makes the loop compare text.
  // `read` refers to one of the namespace-scope readers, which outlive the table.
  struct Case {
    const char* what;
    const Reader& read;
    Bytes bytes;
    std::string text;   // the answer's text, or
    std::string error;  // the error it answers
  };
  // Several of the package cases store their parts in a different case from the names the reader
  // looks for. The xlsx cases differ from the relationship targets (Sheet1.xml against sheet1.xml,
  // strings/sst.xml against Strings/SST.xml). The pptx case lists slide 2 first with its part
  // names in upper case, and the expected text still puts slide 1 first.
  const Case cases[] = {
      // Spaces written as elements of their own.
      {"hwpx nbSpace and fwSpace", kHwpx,
       make_zip({{"Contents/section0.xml",
                  part(hwpx_section("<hp:p><hp:run><hp:t>지방자치단체<hp:nbSpace/>입찰시 서류<hp:fwSpace/>제출</hp:t>"
                                    "</hp:run></hp:p>"))}}),
       "지방자치단체 입찰시 서류 제출\n\n"},
      // An object placed after a paragraph's text.
      {"hwpx shape after text", kHwpx,
       make_zip({{"Contents/section0.xml",
                  part(hwpx_section("<hp:p><hp:run><hp:t>안에</hp:t><hp:rect><hp:drawText>" + hwpx_sublist("사각형") +
                                    "</hp:drawText></hp:rect></hp:run><hp:run><hp:t>밖에</hp:t></hp:run></hp:p>"))}}),
       "안에\n사각형\n밖에\n\n"},
      {"hwpx table after text", kHwpx,
       make_zip({{"Contents/section0.xml",
                  part(hwpx_section("<hp:p><hp:run><hp:t>전표</hp:t><hp:tbl><hp:tr><hp:tc>" + hwpx_sublist("일자") +
                                    "</hp:tc><hp:tc>" + hwpx_sublist("금액") +
                                    "</hp:tc></hp:tr></hp:tbl></hp:run></hp:p>"))}}),
       "전표\n일자\n금액\n\n"},
      {"docx text box after text", kDocx,
       make_zip({{"word/document.xml",
                  part(docx_document("<w:p><w:r><w:t>Musterfeld</w:t></w:r><w:r><w:pict><v:shape><v:textbox>"
                                     "<w:txbxContent><w:p><w:r><w:t>_____</w:t></w:r></w:p></w:txbxContent>"
                                     "</v:textbox></v:shape></w:pict></w:r></w:p>"))}}),
       "Musterfeld\n_____\n\n"},
      // Part names in another case than the usual.
      {"xlsx SharedStrings.xml by its usual name", kSheet,
       make_zip({{"xl/workbook.xml", workbook_xml},
                 {"xl/_rels/workbook.xml.rels", part(workbook_rels("worksheets/sheet1.xml", ""))},
                 {"xl/SharedStrings.xml", shared_xml},
                 {"xl/worksheets/sheet1.xml", sheet_xml}}),
       sheet_text},
      {"xlsx shared strings named by the relationship in another case", kSheet,
       make_zip({{"xl/workbook.xml", workbook_xml},
                 {"xl/_rels/workbook.xml.rels", part(workbook_rels("worksheets/Sheet1.xml", "strings/sst.xml"))},
                 {"xl/Strings/SST.xml", shared_xml},
                 {"xl/worksheets/sheet1.xml", sheet_xml}}),
       sheet_text},
      {"xlsx workbook named by the package relationship", kSheet,
       make_zip({{"_rels/.rels",
                  part(R"(<Relationships><Relationship Id="r" Type="http://schemas.openxmlformats.org/officeDocument/)"
                       R"(2006/relationships/officeDocument" Target="/XL/Book.xml"/></Relationships>)")},
                 {"[Content_Types].xml",
                  part(R"(<Types><Override PartName="/xl/book.xml" ContentType="application/)"
                       R"(vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>)")},
                 {"XL/Book.xml", workbook_xml},
                 {"XL/_rels/Book.xml.rels", part(workbook_rels("worksheets/sheet1.xml", "sharedStrings.xml"))},
                 {"XL/SharedStrings.xml", shared_xml},
                 {"XL/Worksheets/Sheet1.xml", sheet_xml}}),
       sheet_text},
      {"xlsb SharedStrings.bin", kSheet,
       make_zip({{"xl/workbook.bin", xlsb_workbook},
                 {"xl/_rels/workbook.bin.rels", part(workbook_rels("worksheets/sheet1.bin", ""))},
                 {"xl/SharedStrings.bin", xlsb_shared},
                 {"xl/worksheets/sheet1.bin", xlsb_sheet}}),
       sheet_text},
      {"docx Word/Document.xml", kDocx,
       make_zip({{"Word/Document.xml", part(docx_document("<w:p><w:r><w:t>본문</w:t></w:r></w:p>"))}}), "본문\n"},
      {"pptx PPT/Slides/Slide1.XML", kPptx,
       make_zip({{"PPT/Slides/Slide2.XML", part("<p:sld><a:p><a:r><a:t>둘</a:t></a:r></a:p></p:sld>")},
                 {"ppt/slides/slide1.xml", part("<p:sld><a:p><a:r><a:t>하나</a:t></a:r></a:p></p:sld>")}}),
       "## 슬라이드 1\n\n하나\n\n## 슬라이드 2\n\n둘\n\n"},
      {"hwpx contents/Section0.xml", kHwpx,
       make_zip({{"contents/Section0.xml", part(hwpx_section("<hp:p><hp:run><hp:t>구역</hp:t></hp:run></hp:p>"))}}),
       "구역\n\n"},
      // Saved with a password.
      {"encrypted package as docx", kDocx, encrypted, "", protected_zip},
      {"encrypted package as pptx", kPptx, encrypted, "", protected_zip},
      {"encrypted package as a workbook", kSheet, encrypted, "", protected_sheet},
      {"hwpx with encrypted sections", kHwpx,
       make_zip({{"mimetype", "application/hwp+zip", false},
                 {"META-INF/manifest.xml", part(encrypting_manifest("Contents/section0.xml"))},
                 {"Contents/section0.xml", part(ciphertext()), false}}),
       "", protected_zip},
      {"ods with encrypted content", kSheet,
       make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                 {"META-INF/manifest.xml", part(encrypting_manifest("content.xml"))},
                 {"content.xml", part(ciphertext()), false}}),
       "", protected_sheet},
      {"xls with FILEPASS", kSheet, bt::test::make_compound_file({{"Workbook", encrypted_biff8()}}), "",
       protected_sheet},
  };
  // Each case runs on its own bytes, and a failure in one case does not stop the rest.
  for (const auto& c : cases) {
    auto r = c.read(c.bytes);
    // A failed read is turned into "failed: " plus the error, so a text mismatch shows why the
    // read failed instead of a bare empty string.
    if (c.error.empty()) EXPECT_EQ(r ? r->text : "failed: " + r.error(), c.text) << c.what;
    else EXPECT_EQ(r ? "answered \"" + r->text + "\"" : r.error(), c.error) << c.what;
  }
}

// A manifest that encrypts other entries only (a preview image, settings) leaves the text
// readable, and a plain compound file (a legacy .doc) is still no ZIP archive.
TEST(AsWritten, OnlyEncryptedTextPartsOrPackagesAreCalledProtected) {
  // A section with plain text, stored without encryption.
  const std::string section = hwpx_section("<hp:p><hp:run><hp:t>본문</hp:t></hp:run></hp:p>");
  // This manifest encrypts only the preview image, so the section must still be read as text.
  const std::string manifest = encrypting_manifest("Preview/PrvImage.png");
  auto r = hwpx_text(make_zip({{"META-INF/manifest.xml", manifest}, {"Contents/section0.xml", section}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "본문\n\n");

  // A compound file with Word-style streams and no ZIP structure, which the docx reader should
  // reject as an archive it cannot open.
  const Bytes doc = bt::test::make_compound_file({{"WordDocument", std::string(4096, 'w')}, {"1Table", "t"}});
  auto d = docx_text(doc);
  ASSERT_FALSE(d);
  // The error must carry the same ZIP-open prefix as the protected-package message.
  EXPECT_TRUE(d.error().starts_with("ZIP 열기 실패: ")) << d.error();
  // The error must not contain 암호. Otherwise a plain compound file would be reported as
  // password-protected, like the encrypted package in the first test.
  EXPECT_EQ(d.error().find("암호"), std::string::npos) << d.error();
}

}  // namespace
