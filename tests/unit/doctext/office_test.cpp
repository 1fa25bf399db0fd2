// Word, PowerPoint and HWPX packages built in the test: part selection and order, the XML
// walker, the messages and the inflate bounds.
#include <gtest/gtest.h>

#include "doc_support.hpp"
#include "doctext/doctext.hpp"
#include "doctext/office_text.hpp"

namespace {

using bt::test::make_zip;
using namespace bt::doctext;

std::string docx_body(std::string_view paragraphs) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                     R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)") +
         std::string(paragraphs) + "</w:body></w:document>";
}

std::string slide(std::string_view text) {
  return std::string(R"(<p:sld xmlns:p="p" xmlns:a="a"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>)") +
         std::string(text) + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

TEST(OfficeXml, WalkerKeepsRunsParagraphsBreaksAndTabs) {
  struct Case {
    std::string xml, text;
  };
  const Case cases[] = {
      {"<w:p><w:r><w:t>Hello</w:t></w:r><w:tab/><w:r><w:t>World</w:t></w:r></w:p>", "Hello\tWorld\n"},
      {"<hp:p><hp:run><hp:t>A<hp:lineBreak/>B</hp:t></hp:run></hp:p>", "A\nB\n"},
      {"<w:p><w:r><w:instrText>PAGE</w:instrText><w:t xml:space=\"preserve\"> x </w:t></w:r></w:p>between", " x \n"},
      {"<m:oMath><m:r><m:t>x=1</m:t></m:r></m:oMath>", "x=1"},
      {"<w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr><w:r><w:br/><w:t>z</w:t></w:r></w:p>", "\t\nz\n"},
      {"<w:p><w:t>a &amp; b</w:t><w:t>&lt;&gt;&quot;&apos;</w:t></w:p>", "a & b<>\"'\n"},
      {"<w:t>keep</w:t><w:t>drop&nbsp;it</w:t><w:t>&#xAC00;&#44032;</w:t><w:t>&#XAC00;</w:t><w:t>&#0;</w:t>",
       "keep가가"},
      {"<w:t><![CDATA[hidden]]>shown</w:t><w:p/>", "shown"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><w:t>&e;</w:t>"
       "<w:t>ok</w:t>",
       "ok"},
      {"<w:p><w:t>ab</w:t></w:p><w:p><w:t", "ab\n"},      // cut inside a tag
      {"<w:p><w:t>ab</w:t></w:x><w:t>lost</w:t>", "ab"},  // wrong end tag
      {"<w:t>un</w:t></w:t><w:t>closed</w:t>", "un"},     // closes nothing
  };
  for (const auto& c : cases) EXPECT_EQ(office_xml_text(c.xml), c.text) << c.xml;
}

// A break or a tab adds its character once, at its start tag, whether it is self-closing or
// holds something: DrawingML writes a soft line break with its run's properties inside it.
TEST(OfficeXml, BreaksAndTabsWithContentAddTheirCharacterOnce) {
  struct Case {
    std::string xml, text;
  };
  const Case cases[] = {
      {R"(<a:p><a:r><a:t>Lorem</a:t></a:r><a:br><a:rPr lang="en-US"/></a:br><a:r><a:t>Ipsum</a:t></a:r></a:p>)",
       "Lorem\nIpsum\n"},
      {R"(<a:p><a:r><a:t>パワポ・テスト</a:t></a:r><a:br><a:rPr lang="ja-JP" altLang="en-US"/></a:br>)"
       R"(<a:r><a:t>難しい髙</a:t></a:r></a:p>)",
       "パワポ・テスト\n難しい髙\n"},
      {"<a:p><a:r><a:t>a</a:t></a:r><a:br></a:br><a:br/><a:r><a:t>b</a:t></a:r></a:p>", "a\n\nb\n"},
      {"<hp:p><hp:run><hp:t>A<hp:lineBreak></hp:lineBreak>B</hp:t></hp:run></hp:p>", "A\nB\n"},
      {"<w:p><w:r><w:t>a</w:t><w:tab></w:tab><w:t>b</w:t></w:r></w:p>", "a\tb\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(office_xml_text(c.xml), c.text) << c.xml;
}

// Of an mc:AlternateContent only the first branch is read: a text box written as DrawingML
// and again as its VML fallback is read once, on a line of its own.
TEST(OfficeXml, AlternateContentIsReadOnce) {
  auto box = [](std::string_view text) {
    return "<w:txbxContent><w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p></w:txbxContent>";
  };
  auto choice = [&](std::string_view text) {
    return R"(<mc:Choice Requires="wps"><w:drawing><wp:anchor><a:graphic><a:graphicData><wps:wsp><wps:txbx>)" +
           box(text) + "</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>";
  };
  auto fallback = [&](std::string_view text) {
    return "<mc:Fallback><w:pict><v:shape><v:textbox>" + box(text) + "</v:textbox></v:shape></w:pict></mc:Fallback>";
  };
  auto paragraph = [](const std::string& alternates) {
    return "<w:p><w:r><w:t>before </w:t></w:r><w:r><mc:AlternateContent>" + alternates +
           "</mc:AlternateContent></w:r><w:r><w:t>after</w:t></w:r></w:p>";
  };
  struct Case {
    const char* what;
    std::string xml, text;
  };
  const Case cases[] = {
      {"choice and fallback", paragraph(choice("Put your LOGO here") + fallback("Put your LOGO here")),
       "before \nPut your LOGO here\nafter\n"},
      {"fallback alone", paragraph(fallback("vml")), "before \nvml\nafter\n"},
      {"two choices", paragraph(choice("first") + choice("second") + fallback("vml")), "before \nfirst\nafter\n"},
      {"nested in the choice",
       paragraph("<mc:Choice Requires=\"a14\">" + paragraph(choice("inner") + fallback("inner vml")) + "</mc:Choice>" +
                 fallback("outer vml")),
       "before \nbefore \ninner\nafter\nafter\n"},
      {"one after another", paragraph(choice("one") + fallback("1")) + paragraph(choice("two") + fallback("2")),
       "before \none\nafter\nbefore \ntwo\nafter\n"},
      {"choice outside alternate content", "<x:Choice><w:t>kept</w:t></x:Choice><w:t> too</w:t>", "kept too"},
  };
  for (const auto& c : cases) EXPECT_EQ(office_xml_text(c.xml), c.text) << c.what;
}

TEST(OfficeXml, PartNumbersAndOrder) {
  EXPECT_EQ(office_part_number("ppt/slides/slide12.xml"), 12u);
  EXPECT_EQ(office_part_number("Contents/section0.xml"), 0u);
  EXPECT_EQ(office_part_number("ppt/slides/slide007.xml"), 7u);
  EXPECT_EQ(office_part_number("a/slide3.xml.xml"), 3u);
  EXPECT_EQ(office_part_number("ppt/slides/slideA.xml"), std::nullopt);
  EXPECT_EQ(office_part_number("s18446744073709551615.xml"), 18446744073709551615u);
  EXPECT_EQ(office_part_number("s18446744073709551616.xml"), std::nullopt);

  std::vector<OfficePart> parts = {{"ppt/slides/slideX.xml", "x"},
                                   {"ppt/slides/slide10.xml", "10"},
                                   {"ppt/slides/slide01.xml", "01"},
                                   {"ppt/slides/slide2.xml", "2"},
                                   {"ppt/slides/slide1.xml", "1"}};
  sort_office_parts(parts);
  std::vector<std::string> order;
  for (const auto& p : parts) order.push_back(p.xml);
  EXPECT_EQ(order, (std::vector<std::string>{"01", "1", "2", "10", "x"}));

  // Names that rank in a circle still come out once each.
  std::vector<OfficePart> circle = {{"b2.xml", "2"}, {"c.xml", "c"}, {"d1.xml", "1"}};
  sort_office_parts(circle);
  ASSERT_EQ(circle.size(), 3u);
}

TEST(Docx, UsesOnlyTheDocumentPart) {
  const std::string body = docx_body("<w:p><w:r><w:t>본문 Body</w:t></w:r></w:p>");
  const std::string other = docx_body("<w:p><w:r><w:t>other</w:t></w:r></w:p>");
  auto zip = make_zip({{"word/document2.xml", other}, {"word/footer1.xml", other}, {"word/document.xml", body}});
  auto r = docx_text(zip);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "본문 Body\n");
}

// A symbol run stands between the words beside it: its character, read through the symbol
// font's table for the font's private codes, or a space when it has no Unicode counterpart.
TEST(Docx, SymbolRunsAnswerTheirCharacter) {
  struct Case {
    std::string font, code, between;
  } cases[] = {
      {"Wingdings", "F0E8", "\u2794"},  // heavy wide-headed rightwards arrow
      {"Wingdings", "f0fc", "\u2713"},  // check mark, lower-case hex
      {"Wingdings", "F0E0", " "},       // a wide-headed arrow without a counterpart
      {"Symbol", "F061", "\u03B1"},     // alpha
      {"Symbol", "F0B3", "\u2265"},     // greater-than or equal to
      {"Arial", "2192", "\u2192"},      // a code outside the private block stands for itself
      {"Wingdings 3", "F0C6", " "},     // a symbol font without a table
      {"Wingdings", "zz", " "},         // no code
      {"Symbol", "0009", " "},          // a control code
  };
  for (const auto& c : cases) {
    const std::string body = docx_body(R"(<w:p><w:r><w:t>다음</w:t></w:r><w:r><w:sym w:font=")" + c.font +
                                       R"(" w:char=")" + c.code + R"("/></w:r><w:r><w:t>단계</w:t></w:r></w:p>)");
    auto r = docx_text(make_zip({{"word/document.xml", body}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "다음" + c.between + "단계\n") << c.font << " " << c.code;
  }
  // PowerPoint's a:sym names a run's symbol font and holds no character: it adds nothing.
  EXPECT_EQ(office_xml_text(R"(<a:r><a:rPr><a:sym typeface="Wingdings"/></a:rPr><a:t>x</a:t></a:r>)"), "x");
}

TEST(Docx, MessagesForMissingBlankAndBrokenPackages) {
  struct Case {
    bt::test::Bytes bytes;
    std::string error;  // exact, or a prefix when it ends with ": "
  };
  const std::string spaces = docx_body("<w:p><w:r><w:t>   </w:t></w:r></w:p><w:p/>");
  std::string utf16 = "\xFF\xFE<\0w\0:\0t\0>\0";
  utf16.append("a\0", 2);
  const Case cases[] = {
      {make_zip({{"word/styles.xml", "<x/>"}}), "docx 형식이 아닙니다 (word/document.xml 없음)"},
      {make_zip({{"word/document.xml", utf16}}), "docx 형식이 아닙니다 (word/document.xml 없음)"},
      {make_zip({{"word/document.xml", spaces}}), "docx 에서 텍스트 추출 실패"},
      {bt::test::to_bytes("not a zip at all"), "ZIP 열기 실패: "},
  };
  for (const auto& c : cases) {
    auto r = docx_text(c.bytes);
    ASSERT_FALSE(r);
    if (c.error.ends_with(": ")) EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    else EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Pptx, SlidesInNumberOrderUnderPositionHeaders) {
  const std::string s1 = slide("one"), s2 = slide("two"), s10 = slide("ten");
  auto zip = make_zip({{"ppt/slides/slide10.xml", s10},
                       {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
                       {"ppt/slideLayouts/slideLayout1.xml", slide("layout")},
                       {"ppt/slides/slide2.xml", s2},
                       {"ppt/slides/slide1.xml", s1}});
  auto r = pptx_text(zip);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "## 슬라이드 1\n\none\n\n## 슬라이드 2\n\ntwo\n\n## 슬라이드 3\n\nten\n\n");
}

TEST(Pptx, SlidesWithoutTextGiveTheHeadersAlone) {
  const std::string empty = "<p:sld xmlns:p=\"p\"/>";
  auto r = pptx_text(make_zip({{"ppt/slides/slide1.xml", empty}, {"ppt/slides/slide3.xml", empty}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "## 슬라이드 1\n\n## 슬라이드 2\n\n");
  auto none = pptx_text(make_zip({{"ppt/presentation.xml", empty}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "pptx 형식이 아닙니다 (슬라이드 XML 없음)");
}

TEST(Hwpx, SectionsInOrderEachEndingInALineFeed) {
  auto section = [](std::string_view t) {
    return "<hs:sec xmlns:hs=\"s\" xmlns:hp=\"p\"><hp:p><hp:run><hp:t>" + std::string(t) +
           "</hp:t></hp:run></hp:p></hs:sec>";
  };
  const std::string s0 = section("첫 구역"), s1 = section("둘<hp:lineBreak/>셋"), s10 = section("열");
  auto zip = make_zip({{"Contents/section10.xml", s10},
                       {"Contents/header.xml", section("머리")},
                       {"Contents/section1.xml", s1},
                       {"Contents/section0.xml", s0}});
  auto r = hwpx_text(zip);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "첫 구역\n\n둘\n셋\n\n열\n\n");

  auto blank = hwpx_text(make_zip({{"Contents/section0.xml", section(" ")}}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "hwpx 에서 텍스트 추출 실패");
  auto missing = hwpx_text(make_zip({{"Contents/header.xml", s0}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "hwpx 형식이 아닙니다 (Contents/section*.xml 없음)");
}

TEST(Bounds, InflationStopsAtThePartAndTheCallLimit) {
  // One part that inflates past 64 MiB from a few dozen kilobytes.
  const std::string bomb(MAX_INFLATED_PART_BYTES + 1, ' ');
  auto r = docx_text(make_zip({{"word/document.xml", bomb}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "압축을 푼 크기가 제한을 넘습니다: word/document.xml (항목당 최대 67108864 바이트)");

  // Five parts each under the part bound but past 256 MiB together.
  const std::string_view part(bomb.data(), 60u << 20);
  std::vector<bt::test::ZipEntry> slides;
  for (int i = 1; i <= 5; ++i) slides.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml", part});
  auto all = pptx_text(make_zip(slides));
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), "압축을 푼 크기가 제한을 넘습니다: 문서 전체 최대 268435456 바이트");
}

}  // namespace
