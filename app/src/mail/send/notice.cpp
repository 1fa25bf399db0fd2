/*
 * Builds the large-attachment notice in two renderings from one file list and one lifetime: a
 * plain-text block framed by rule lines, and an HTML card of nested presentation tables with
 * inline styles. Both list each file with its size, from format_attachment_size, and its URL, and
 * close with a line giving the lifetime from link_lifetime_text. The HTML form passes names, sizes
 * and URLs through escape_html; the text form inserts them as they are. Both return an empty
 * string for an empty list, so a caller can append the result unconditionally.
 */
#include "mail/send/notice.hpp"

#include <cstdio>

namespace bt::mail::send {

namespace {

std::string rule_line() {
  std::string out;
  // U+2500 is three bytes in UTF-8, so the rule is 28 characters and 84 bytes.
  for (int i = 0; i < 28; ++i) out += "\u2500";
  return out;
}

// Used only to indent the generated HTML source.
std::string indent(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

}  // namespace

std::string format_attachment_size(std::uint64_t bytes) {
  // 1048576 bytes is the switch to megabytes: 1572864 gives "1.5MB", and exactly 1048576 gives
  // "1.0MB".
  if (bytes >= 1048576) {
    // One decimal of the exact double, an exact half to the even digit (printf's rounding).
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1fMB", static_cast<double>(bytes) / 1048576.0);
    return buf;
  }
  // Kilobytes round up: 1024 gives 1KB and 1025 gives 2KB. The largest value here, 1048575, gives
  // 1024KB.
  if (bytes >= 1024) return std::to_string((bytes + 1023) / 1024) + "KB";
  return std::to_string(bytes) + "B";
}

std::string escape_html(std::string_view text) {
  // The input size is only a lower bound; each escaped character grows the output.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#039;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string link_lifetime_text(std::uint32_t seconds) {
  // Whole days win over whole hours: 604800 gives 7일, 129600 is not whole days but gives 36시간, and
  // 90 gives 90초. Zero fails both tests and gives 0초.
  if (seconds >= 86400 && seconds % 86400 == 0) return std::to_string(seconds / 86400) + "일";
  if (seconds >= 3600 && seconds % 3600 == 0) return std::to_string(seconds / 3600) + "시간";
  return std::to_string(seconds) + "초";
}

std::string render_large_attachment_text(const std::vector<MailLinkedAttachment>& files,
                                         std::uint32_t link_lifetime_seconds) {
  if (files.empty()) return {};
  const std::string rule = rule_line();
  // The header shows the file count; in this text form names and URLs go in unescaped.
  std::string out = "\n\n" + rule + "\n📎 대용량 첨부파일 (" + std::to_string(files.size()) + "개)\n" + rule + "\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Files are numbered from 1.
    out += "\n" + std::to_string(i + 1) + ". " + files[i].name + "\n   크기: " + format_attachment_size(files[i].size) +
           "\n   다운로드: " + files[i].url + "\n";
  }
  out += "\n⏰ 위 다운로드 링크는 " + link_lifetime_text(link_lifetime_seconds) + " 후 자동 만료됩니다.\n";
  return out;
}

std::string render_large_attachment_html(const std::vector<MailLinkedAttachment>& files,
                                         std::uint32_t link_lifetime_seconds) {
  if (files.empty()) return {};
  const std::string fonts =
      "'Pretendard','Apple SD Gothic Neo','Malgun Gothic',-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif";
  // This outer div stays open until the final append closes it.
  std::string out =
      "<div style=\"margin:28px 0 0;padding:20px;background:#f9fafb;border:1px solid #e5e7eb;border-radius:14px;"
      "font-family:" +
      fonts + ";color:#191919;\">";
  out +=
      "<table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
      "style=\"margin-bottom:14px;border-collapse:collapse;\">\n" +
      indent(12) + "<tr>\n" + indent(16) + "<td style=\"padding:0 10px 0 0;vertical-align:middle;\">\n" + indent(20) +
      "<span style=\"display:inline-block;width:26px;height:26px;line-height:26px;text-align:center;"
      "background:#fee500;border-radius:7px;font-size:14px;\">📎</span>\n" +
      indent(16) + "</td>\n" + indent(16) +
      "<td style=\"vertical-align:middle;font-size:14px;font-weight:700;color:#191919;letter-spacing:-0.2px;\">\n" +
      indent(20) + "대용량 첨부파일 · " + std::to_string(files.size()) + "개\n" + indent(16) + "</td>\n" + indent(12) +
      "</tr>\n" + indent(8) + "</table>";
  // One bordered table per file. The URL is escaped because it sits inside a double-quoted href
  // attribute.
  for (const auto& f : files) {
    out +=
        "<table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
        "style=\"width:100%;margin-bottom:8px;border-collapse:separate;\">\n" +
        indent(16) + "<tr>\n" + indent(20) +
        "<td style=\"padding:14px 16px;background:#ffffff;border:1px solid #e5e7eb;border-radius:10px;\">\n" +
        indent(24) +
        "<table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" style=\"width:100%;\">\n" +
        indent(28) + "<tr>\n" + indent(32) + "<td style=\"vertical-align:middle;\">\n" + indent(36) +
        "<div style=\"font-size:13.5px;font-weight:700;color:#191919;line-height:1.3;letter-spacing:-0.2px;"
        "word-break:break-all;\">" +
        escape_html(f.name) + "</div>\n" + indent(36) +
        "<div style=\"font-size:11.5px;color:#8b8b8b;margin-top:3px;line-height:1.3;\">" +
        escape_html(format_attachment_size(f.size)) + "</div>\n" + indent(32) + "</td>\n" + indent(32) +
        "<td style=\"vertical-align:middle;text-align:right;padding-left:12px;white-space:nowrap;\">\n" + indent(36) +
        "<a href=\"" + escape_html(f.url) +
        "\" target=\"_blank\" rel=\"noopener\" style=\"display:inline-block;padding:8px 16px;background:#fee500;"
        "color:#191919;font-size:12.5px;font-weight:700;text-decoration:none;border-radius:999px;"
        "letter-spacing:-0.2px;\">다운로드</a>\n" +
        indent(32) + "</td>\n" + indent(28) + "</tr>\n" + indent(24) + "</table>\n" + indent(20) + "</td>\n" +
        indent(16) + "</tr>\n" + indent(12) + "</table>";
  }
  // Closes the footer div and then the outer card div opened at the start.
  out +=
      "<div style=\"margin-top:14px;padding:10px 12px;background:#fff7d6;border-left:3px solid #fbbf24;"
      "border-radius:6px;font-size:11.5px;color:#7c5f00;line-height:1.5;\">\n" +
      indent(12) + "⏰ 위 다운로드 링크는 <b>발송일로부터 " + link_lifetime_text(link_lifetime_seconds) +
      "</b> 후 자동 만료되어 접근할 수 없게 됩니다. 기간 내 다운로드 부탁드립니다.\n" + indent(8) + "</div></div>";
  return out;
}

}  // namespace bt::mail::send
