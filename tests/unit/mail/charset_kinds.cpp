/*
 * Builds the samples that measure how unlabelled mail text is read. A table of languages holds
 * sentences, names and letter openings and closings, and a table of recipes pairs each language
 * with an iconv charset. kind_rows draws texts from a language with a generator seeded per row,
 * drops those that fail a recipe's filters, and keeps each text's encoded bytes with its NFC form
 * as the expected reading. read_right passes each sample's bytes through a Reader and compares the
 * normalized result, and mail_reading is the Reader that wraps the bytes in a one-part message for
 * render_mail.
 */
#include "charset_kinds.hpp"

#include <iconv.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <random>
#include <string_view>

#include "mail/mime/message_text.hpp"

namespace bt::mailtest {
namespace {

// What a writer of one language writes: whole sentences, names, and how a letter opens and
// closes ("{}" stands for a name). `spaced` is false for scripts written without blanks
// between words, whose short samples are runs of characters.
struct Language {
  // Matched against the recipes' language names by language().
  std::string_view code;
  // Decides how Length::Words cuts a sentence (whole words or a run of code points) and whether a
  // letter's sentences are joined with a blank.
  bool spaced;
  // pick() draws uniformly from these, so every language needs at least one sentence and one name.
  std::vector<std::string_view> sentences, names;
  // fill() puts a drawn name in place of the first "{}" of each.
  std::string_view greeting, closing;
};

// Built once, on the first call, and kept for the life of the program; callers hold references
// into it.
const std::vector<Language>& languages() {
  static const std::vector<Language> all = {
      {"ko",
       true,
       {"회의 자료를 첨부하여 보내드립니다.", "다음 주 월요일 오전 10시에 뵙겠습니다.", "검토 후 의견 부탁드립니다.",
        "오늘 점심은 회사 앞 식당에서 먹을까요?", "배송이 지연되어 죄송합니다.", "계약서 초안을 확인해 주세요.",
        "견적서는 금요일까지 보내 주시면 됩니다.", "좋은 하루 보내세요."},
       {"김민수", "이서연", "박지훈", "최유진", "정하늘", "홍길동", "윤서아", "강동원"},
       "{}님, 안녕하세요.",
       "감사합니다. {} 드림"},
      // Korean with the syllables the legacy Windows code page adds to EUC-KR.
      {"ko-ext",
       true,
       {"오늘 저녁은 똠양꿍 어때요?", "똠방각하 책을 다 읽었습니다.", "햏햏, 정말 재미있네요.",
        "뷁 소리에 모두 웃었습니다.", "쌰갈 먹으러 가요.", "똠얌 수프를 주문했습니다."},
       {"김똠", "박햏", "이뷁", "최쌰"},
       "{}님, 안녕하세요.",
       "감사합니다. {} 드림"},
      {"ja",
       false,
       {"会議の資料を添付いたします。", "明日の午後三時にお伺いします。", "ご確認のほどよろしくお願いいたします。",
        "東京は今日も雨が降っています。", "新しい製品の発売は来月の予定です。",
        "お見積もりを金曜日までにお送りします。"},
       {"山田太郎", "佐藤花子", "鈴木一郎", "田中美咲", "高橋健太"},
       "{}様、お世話になっております。",
       "よろしくお願いいたします。{}"},
      {"zh",
       false,
       {"附件是本周的会议纪要。", "请在星期五之前回复。", "我们明天上午十点在会议室见面。",
        "谢谢您的帮助，祝您工作顺利。", "产品价格已经更新，请查收。", "请确认收到这封邮件。"},
       {"王伟", "李娜", "张敏", "刘洋", "陈静"},
       "{}，您好！",
       "此致敬礼，{}"},
      // Simplified Chinese with characters GBK lacks.
      {"zh-ext",
       false,
       {"刘䶮先生明天到北京。", "请把文件交给刘䶮。", "䶮字在新字库里才有。"},
       {"刘䶮", "王䶮"},
       "{}，您好！",
       "此致敬礼，{}"},
      {"zh-hant",
       false,
       {"附件是本週的會議紀錄。", "請在星期五之前回覆。", "我們明天上午十點在會議室見面。",
        "謝謝您的幫助，祝您工作順利。", "產品價格已經更新，請查收。", "請確認收到這封郵件。"},
       {"陳志明", "林美玲", "黃建國", "張淑芬"},
       "{}，您好！",
       "敬祝 安好，{}"},
      {"ru",
       true,
       {"Отправляю вам отчёт за прошлый месяц.", "Встреча переносится на четверг.",
        "Пожалуйста, подтвердите получение письма.", "Спасибо за быстрый ответ.", "Счёт на оплату приложен к письму.",
        "Мы будем рады видеть вас на конференции."},
       {"Иван Петров", "Анна Смирнова", "Сергей Кузнецов", "Ольга Иванова", "Дмитрий Соколов"},
       "Здравствуйте, {}!",
       "С уважением, {}"},
      {"uk",
       true,
       {"Надсилаю вам звіт за минулий місяць.", "Зустріч перенесено на четвер.",
        "Будь ласка, підтвердіть отримання листа.", "Дякую за швидку відповідь.",
        "Ґанок їхнього будинку щойно пофарбували.", "Рахунок на оплату додано до листа."},
       {"Олег Шевченко", "Ірина Коваленко", "Юрій Ґудзь", "Марія Їжакевич"},
       "Доброго дня, {}!",
       "З повагою, {}"},
      {"el",
       true,
       {"Σας στέλνω την αναφορά του προηγούμενου μήνα.", "Η συνάντηση μεταφέρεται την Πέμπτη.",
        "Παρακαλώ επιβεβαιώστε τη λήψη του μηνύματος.", "Ευχαριστώ για τη γρήγορη απάντηση.",
        "Το τιμολόγιο επισυνάπτεται στο μήνυμα."},
       {"Γιώργος Παπαδόπουλος", "Μαρία Νικολάου", "Δημήτρης Οικονόμου", "Ελένη Γεωργίου"},
       "Καλημέρα σας, {}.",
       "Με εκτίμηση, {}"},
      {"he",
       true,
       {"אני שולח לך את הדוח של החודש שעבר.", "הפגישה נדחתה ליום חמישי.", "נא לאשר את קבלת ההודעה.",
        "תודה על התשובה המהירה.", "החשבונית מצורפת להודעה."},
       {"דוד כהן", "שרה לוי", "יוסי מזרחי", "מיכל אברהם"},
       "שלום {},",
       "בברכה, {}"},
      {"ar",
       true,
       {"أرسل إليك تقرير الشهر الماضي.", "تم تأجيل الاجتماع إلى يوم الخميس.", "يرجى تأكيد استلام الرسالة.",
        "شكرا على الرد السريع.", "الفاتورة مرفقة بالرسالة."},
       {"محمد علي", "فاطمة حسن", "أحمد خالد", "مريم يوسف"},
       "مرحبا {}،",
       "مع التحية، {}"},
      {"th",
       false,
       {"ผมส่งรายงานประจำเดือนที่แล้วมาให้ครับ", "การประชุมเลื่อนไปเป็นวันพฤหัสบดี", "กรุณายืนยันการรับอีเมลนี้ด้วยค่ะ",
        "ขอบคุณสำหรับคำตอบที่รวดเร็ว", "ใบแจ้งหนี้แนบมากับอีเมลนี้"},
       {"สมชาย ใจดี", "สมศรี สุขใจ", "วิชัย ทองดี", "มาลี รักไทย"},
       "เรียนคุณ{}",
       "ขอแสดงความนับถือ {}"},
      {"tr",
       true,
       {"Geçen ayın raporunu ekte gönderiyorum.", "Toplantı perşembe gününe ertelendi.",
        "Lütfen mesajın alındığını onaylayın.", "Hızlı cevabınız için teşekkür ederim.", "Fatura mesaja eklenmiştir."},
       {"Ayşe Yılmaz", "Mehmet Öztürk", "Çağla Şahin", "İsmail Güneş"},
       "Merhaba {},",
       "Saygılarımla, {}"},
      {"lt",
       true,
       {"Siunčiu jums praėjusio mėnesio ataskaitą.", "Susitikimas perkeltas į ketvirtadienį.",
        "Prašome patvirtinti, kad gavote laišką.", "Ačiū už greitą atsakymą.", "Sąskaita pridėta prie laiško."},
       {"Rūta Žukauskienė", "Šarūnas Jasikevičius", "Jonas Kazlauskas", "Eglė Petraitytė"},
       "Laba diena, {},",
       "Pagarbiai, {}"},
      {"lv",
       true,
       {"Sūtu jums pagājušā mēneša atskaiti.", "Sanāksme pārcelta uz ceturtdienu.", "Paldies par ātro atbildi.",
        "Lūdzu, apstipriniet vēstules saņemšanu."},
       {"Jānis Bērziņš", "Līga Ozoliņa", "Andris Kļaviņš"},
       "Labdien, {}!",
       "Ar cieņu, {}"},
      {"vi",
       true,
       {"Tôi gửi anh báo cáo của tháng trước.", "Cuộc họp được dời sang thứ Năm.",
        "Vui lòng xác nhận đã nhận được thư.", "Cảm ơn anh đã trả lời nhanh.", "Hóa đơn được đính kèm trong thư."},
       {"Nguyễn Văn Minh", "Trần Thị Lan", "Lê Hoàng Nam", "Phạm Thu Hương"},
       "Xin chào {},",
       "Trân trọng, {}"},
      {"cs",
       true,
       {"Posílám vám zprávu za minulý měsíc.", "Schůzka se přesouvá na čtvrtek.", "Děkuji za rychlou odpověď.",
        "Prosím potvrďte přijetí zprávy.", "Faktura je přiložena ke zprávě."},
       {"Jiří Dvořák", "Petra Černá", "Tomáš Novák", "Žaneta Růžičková"},
       "Dobrý den, {},",
       "S pozdravem {}"},
      {"pl",
       true,
       {"Przesyłam sprawozdanie za zeszły miesiąc.", "Spotkanie zostało przełożone na czwartek.",
        "Dziękuję za szybką odpowiedź.", "Proszę potwierdzić otrzymanie wiadomości.",
        "Faktura jest załączona do wiadomości."},
       {"Łukasz Wiśniewski", "Zofia Wójcik", "Paweł Zieliński", "Małgorzata Dąbrowska"},
       "Dzień dobry, {},",
       "Z poważaniem, {}"},
      {"hu",
       true,
       {"Küldöm a múlt havi jelentést.", "A megbeszélés csütörtökre tolódott.", "Köszönöm a gyors választ.",
        "Kérem, erősítse meg az üzenet átvételét."},
       {"Kovács Péter", "Szőke Gábor", "Tóth Erzsébet", "Horváth Zoltán"},
       "Kedves {}!",
       "Üdvözlettel: {}"},
      {"it",
       true,
       {"Ci vediamo venerdì, poi vederò cosa fare.", "Perché non è venuto alla riunione?", "Il caffè è già pronto.",
        "La città è più bella così.", "Grazie, a presto e buona giornata."},
       {"Niccolò Rossi", "Lucia Bianchi", "Andrea Ferrè", "Giulia Montà"},
       "Caro {},",
       "Cordiali saluti, {}"},
      {"fr",
       true,
       {"Le rendez-vous est reporté à jeudi.", "Merci pour votre réponse rapide.", "Ça va très bien, à bientôt.",
        "Où se trouve la salle de réunion ?", "Veuillez trouver ci-joint la facture."},
       {"François Lefèvre", "Hélène Dupré", "Jérôme Garçon", "Chloé Bénard"},
       "Bonjour {},",
       "Bien à vous, {}"},
      {"de",
       true,
       {"Schöne Grüße aus München.", "Die Besprechung wurde auf Donnerstag verschoben.",
        "Bitte bestätigen Sie den Empfang.", "Die Rechnung für März liegt bei.",
        "Vielen Dank für Ihre schnelle Antwort."},
       {"Jürgen Müller", "Björn Weiß", "Sabine Schäfer", "Uwe Köhler"},
       "Hallo {},",
       "Mit freundlichen Grüßen, {}"},
      {"es",
       true,
       {"¿Cómo estás? Mañana nos vemos.", "Gracias por la rápida respuesta.", "La reunión se pasó al jueves.",
        "Adjunto la factura de diciembre."},
       {"José Peña", "María Núñez", "Ramón Ibáñez", "Inés Castaño"},
       "Hola {},",
       "Un saludo, {}"},
      // French with the letters ISO-8859-15 adds to Latin-1.
      {"fr-15",
       true,
       {"Le prix est de 20 € par personne.", "Un œuf et un bœuf pour le dîner.", "Le cœur de l'œuvre est là.",
        "Il reste 5 € à payer."},
       {"Cœur Lefèvre", "Œdipe Martin"},
       "Bonjour {},",
       "Bien à vous, {}"},
      // English with the quotes, dashes and signs of windows-1252.
      {"en",
       true,
       {"Don’t miss this week’s offer – only €20!", "We’ll meet on Friday at 10 a.m. … if that suits you.",
        "Thanks for the “quick” reply.", "The price is €20 — final.", "It’s the team’s report for March.",
        "Let’s talk tomorrow • 3 p.m."},
       {"Renée O’Brien", "Zoë Smith", "Jack “Mac” Mackay"},
       "Hi {},",
       "Best regards – {}"},
      // Mixed scripts, for the UTF-8 kinds.
      {"mixed",
       true,
       {"회의는 월요일입니다. Meeting on Monday.", "Привет! Как дела?", "Γειά σου κόσμε.", "こんにちは、世界。",
        "Don’t miss this – €20.", "Zażółć gęślą jaźń.", "안녕하세요 — 반갑습니다."},
       {"홍길동", "Иван Петров", "Γιώργος", "山田太郎", "Zoë O’Brien"},
       "{}, hello —",
       "— {}"},
  };
  return all;
}

// Linear search by code; a recipe naming a code that is not in the table makes kind_rows throw
// invalid_argument.
const Language& language(std::string_view code) {
  for (const Language& l : languages())
    if (l.code == code) return l;
  throw std::invalid_argument("no language " + std::string(code));
}

// The kinds: a language and a charset each, "beyond" a charset when every sample must hold a
// character that the narrower charset lacks.
struct KindRecipe {
  // An empty `beyond` turns off the filter that requires a character the narrower charset lacks.
  std::string_view language, charset, beyond = {};
  // In the table, set only on UTF-8 recipes: their bytes stay UTF-8 and get one windows-1252 byte
  // inserted.
  bool stray = false;
};

// The order here fixes the order of text_kinds() and of the rows kind_rows() returns.
const std::vector<KindRecipe>& kind_recipes() {
  static const std::vector<KindRecipe> all = {
      {"ko", "EUC-KR"},
      {"ko-ext", "CP949", "EUC-KR"},
      {"ja", "SHIFT_JIS"},
      {"ja", "EUC-JP"},
      {"ja", "ISO-2022-JP"},
      {"zh", "GBK"},
      {"zh-ext", "GB18030", "GBK"},
      {"zh-hant", "BIG5"},
      {"ru", "WINDOWS-1251"},
      {"ru", "KOI8-R"},
      {"uk", "KOI8-U"},
      {"ru", "ISO-8859-5"},
      {"ru", "IBM866"},
      {"uk", "WINDOWS-1251"},
      {"el", "ISO-8859-7"},
      {"el", "WINDOWS-1253"},
      {"he", "WINDOWS-1255"},
      {"ar", "WINDOWS-1256"},
      {"th", "TIS-620"},
      {"tr", "WINDOWS-1254"},
      {"lt", "WINDOWS-1257"},
      {"lv", "WINDOWS-1257"},
      {"vi", "WINDOWS-1258"},
      {"cs", "WINDOWS-1250"},
      {"pl", "WINDOWS-1250"},
      {"cs", "ISO-8859-2"},
      {"pl", "ISO-8859-2"},
      {"hu", "ISO-8859-2"},
      {"it", "ISO-8859-1"},
      {"fr", "ISO-8859-1"},
      {"de", "ISO-8859-1"},
      {"es", "ISO-8859-1"},
      {"fr-15", "ISO-8859-15"},
      {"en", "WINDOWS-1252"},
      {"fr", "WINDOWS-1252"},
      {"mixed", "UTF-8"},
      {"mixed", "UTF-8", {}, true},
      {"en", "UTF-8", {}, true},
      {"ko", "UTF-8", {}, true},
      {"ru", "UTF-8", {}, true},
  };
  return all;
}

// Lowercases only ASCII A–Z in the charset: {"ru", "WINDOWS-1251"} gives "ru/windows-1251", and
// the stray recipe {"mixed", "UTF-8", {}, true} gives "mixed/utf-8+stray", distinct from plain
// "mixed/utf-8".
std::string kind_name(const KindRecipe& k) {
  std::string charset;
  for (char c : k.charset) charset += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return std::string(k.language) + "/" + charset + (k.stray ? "+stray" : "");
}

}  // namespace

// UTF-8 is returned as it stands, without opening iconv.
std::string encode(const std::string& utf8, std::string_view charset) {
  if (charset == "UTF-8") return utf8;
  iconv_t cd = iconv_open(std::string(charset).c_str(), "UTF-8");
  // iconv_open signals an unknown charset name with (iconv_t)-1; this throws rather than returning
  // empty, so a misspelt charset is not taken for text it cannot encode.
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv knows no " + std::string(charset));
  // Four output bytes per input byte plus 16 spare; if iconv still ran out of room it would return
  // -1 and the result would be empty.
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* dst = out.data();
  std::size_t out_left = out.size();
  std::size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
  // The call with null input writes the sequence that returns a stateful encoding such as
  // ISO-2022-JP to its initial state, so the bytes end in ASCII mode; it is skipped when the
  // conversion already failed.
  if (r != static_cast<std::size_t>(-1)) r = iconv(cd, nullptr, nullptr, &dst, &out_left);  // shift back
  iconv_close(cd);
  // Any failure, such as a character with no bytes in the charset, gives an empty string. Empty
  // input also gives empty, but kind_rows encodes only text holding non-ASCII characters.
  if (r == static_cast<std::size_t>(-1) || in_left != 0) return {};
  // Drops the unused tail of the buffer.
  out.resize(out.size() - out_left);
  return out;
}

namespace {

// Groups each lead byte with the continuation bytes (10xxxxxx) after it: "会議", three bytes a
// character, becomes two strings of three bytes each.
std::vector<std::string> code_points(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Replaces only the first "{}"; a pattern without one is returned unchanged.
std::string fill(std::string_view pattern, std::string_view name) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, name);
  return out;
}

// In UTF-8 a byte of 0x80 or more occurs only in characters beyond ASCII, so one such byte is
// enough.
bool has_non_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Every draw comes from `rng`, so the same generator state always yields the same text.
std::string make_text(const Language& l, Length length, std::mt19937& rng) {
  auto pick = [&rng](const std::vector<std::string_view>& v) {
    return std::string(v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)]);
  };
  // coin(n) is true with chance 1/n: coin(2) is a fair toss, coin(3) true one time in three.
  auto coin = [&rng](int in) { return std::uniform_int_distribution<int>(0, in - 1)(rng) == 0; };
  switch (length) {
    case Length::Words: {
      // Half of the Words samples are a whole name.
      if (coin(2)) return pick(l.names);
      const std::string s = pick(l.sentences);
      if (l.spaced) {
        std::vector<std::string> words;
        // Splits on single blanks; the word ends at the next blank or at the end of the sentence.
        for (std::size_t i = 0; i < s.size();) {
          std::size_t sp = s.find(' ', i);
          if (sp == std::string::npos) sp = s.size();
          words.push_back(s.substr(i, sp - i));
          i = sp + 1;
        }
        // From 1 to 3 words, never more than the sentence has.
        const std::size_t n =
            std::uniform_int_distribution<std::size_t>(1, std::min<std::size_t>(3, words.size()))(rng);
        // `from` runs up to size - n so the run stays inside the sentence: with 5 words and n = 2
        // it is one of 0 to 3.
        const std::size_t from = std::uniform_int_distribution<std::size_t>(0, words.size() - n)(rng);
        std::string out;
        for (std::size_t k = from; k < from + n; ++k) out += (k > from ? " " : "") + words[k];
        return out;
      }
      // Unspaced scripts are cut into code points, so a run never splits a character's bytes.
      const std::vector<std::string> cps = code_points(s);
      // A run of 2 to 6 characters, fewer if the sentence is shorter.
      const std::size_t n = std::uniform_int_distribution<std::size_t>(2, std::min<std::size_t>(6, cps.size()))(rng);
      const std::size_t from = std::uniform_int_distribution<std::size_t>(0, cps.size() - n)(rng);
      std::string out;
      for (std::size_t k = from; k < from + n; ++k) out += cps[k];
      return out;
    }
    // A third of the Sentence samples are the greeting with a name filled in.
    case Length::Sentence: return coin(3) ? fill(l.greeting, pick(l.names)) : pick(l.sentences);
    case Length::Letter: {
      // A letter is the greeting, a blank line (CRLF CRLF), 2 to 4 sentences, a blank line and the
      // closing with a name.
      std::string out = fill(l.greeting, pick(l.names)) + "\r\n\r\n";
      const int n = std::uniform_int_distribution<int>(2, 4)(rng);
      // Spaced scripts get one blank between sentences and none after the last; unspaced ones are
      // joined directly.
      for (int k = 0; k < n; ++k) out += pick(l.sentences) + (k + 1 < n && l.spaced ? " " : "");
      return out + "\r\n\r\n" + fill(l.closing, pick(l.names));
    }
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

// The bytes of windows-1252 that writers leave in UTF-8 text: quotes, a dash, a no-break
// space, a letter.
constexpr std::string_view kStrays[] = {"\x92", "\x96", "\xA0", "\xE9", "\x93"};
// U+FFFD in UTF-8, the reading expected in place of the stray byte, since none of the stray bytes
// forms valid UTF-8 with the ASCII byte or string end that follows it.
const std::string kReplacement = "\xEF\xBF\xBD";

// `text` with a stray byte after one of its ASCII letters; the expected text has U+FFFD there.
Sample with_stray(const std::string& text, std::mt19937& rng) {
  // Insertion points just after each ASCII letter or blank.
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z') || text[i] == ' ') at.push_back(i + 1);
  // Text with no ASCII letter or blank, such as a run of Korean, gets its stray byte at the end.
  if (at.empty()) at.push_back(text.size());
  // The same draw decides where the byte goes in both the bytes and the expected text, so the two
  // differ only in the inserted piece.
  const std::size_t i = at[std::uniform_int_distribution<std::size_t>(0, at.size() - 1)(rng)];
  const std::string_view stray = kStrays[std::uniform_int_distribution<std::size_t>(0, std::size(kStrays) - 1)(rng)];
  // First the bytes as written, then the expected reading.
  return {text.substr(0, i) + std::string(stray) + text.substr(i), text.substr(0, i) + kReplacement + text.substr(i)};
}

}  // namespace

// One Kind per recipe, in recipe order, named as kind_rows names its rows.
std::vector<Kind> text_kinds() {
  std::vector<Kind> out;
  for (const KindRecipe& k : kind_recipes()) out.push_back({kind_name(k), std::string(k.charset), k.stray});
  return out;
}

// "?" only for a value outside the three enumerators.
const char* length_name(Length l) {
  switch (l) {
    case Length::Words: return "words";
    case Length::Sentence: return "sentence";
    case Length::Letter: return "letter";
  }
  return "?";
}

// Any value other than Body reads as "subject".
const char* field_name(Field f) { return f == Field::Body ? "body" : "subject"; }

// Each recipe gives five rows: the three lengths as a body and Words and Sentence as a subject.
std::vector<Row> kind_rows(std::size_t count, unsigned seed) {
  std::vector<Row> rows;
  for (const KindRecipe& k : kind_recipes()) {
    const Language& l = language(k.language);
    for (Length length : {Length::Words, Length::Sentence, Length::Letter}) {
      for (Field field : {Field::Body, Field::Subject}) {
        // A letter holds line breaks, which a Subject cannot, so that pair is skipped.
        if (field == Field::Subject && length == Length::Letter) continue;
        Row row{kind_name(k), length, field, {}};
        // Each row has its own generator, seeded from `seed` and the row's name, so its samples do
        // not depend on the other rows. std::hash of a string differs between standard libraries,
        // so one seed gives the same samples only with the same library.
        std::mt19937 rng(
            seed ^ static_cast<unsigned>(std::hash<std::string>{}(row.kind + length_name(length) + field_name(field))));
        // At most 100 draws per wanted sample, so a filter that rejects nearly everything ends in
        // the throw below rather than a hang.
        for (int tries = 0; row.samples.size() < count && tries < 100 * static_cast<int>(count); ++tries) {
          std::string text = make_text(l, length, rng);
          // Keeps the text up to the first CR. Words and Sentence texts hold none, so find gives
          // npos and substr keeps the whole text.
          if (field == Field::Subject) text = text.substr(0, text.find('\r'));
          // ASCII-only draws, such as three English words, are dropped: every sample must hold
          // bytes whose charset the reader has to find.
          if (!has_non_ascii(text)) continue;
          // For "beyond" recipes, a text the narrower charset can encode is dropped, so every
          // ko-ext sample holds a character EUC-KR lacks.
          if (!k.beyond.empty() && !encode(text, k.beyond).empty()) continue;
          if (k.stray) {
            row.samples.push_back(with_stray(text, rng));
            // The expected text is normalized like the others, so the comparison in read_right
            // sees NFC on both sides.
            row.samples.back().expected = normal_form(row.samples.back().expected);
            continue;
          }
          std::string bytes = encode(text, k.charset);
          // Texts with a character the charset cannot hold are dropped rather than kept
          // half-encoded.
          if (bytes.empty()) continue;
          row.samples.push_back({std::move(bytes), normal_form(text)});
        }
        // A row short of `count` samples throws, naming its kind, rather than being returned
        // short.
        if (row.samples.size() < count) throw std::runtime_error("too few samples of " + row.kind);
        rows.push_back(std::move(row));
      }
    }
  }
  return rows;
}

// NFC through ICU; if the normalizer cannot be had, the text is only trimmed.
std::string normal_form(const std::string& utf8) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(utf8);
  icu::UnicodeString n = U_SUCCESS(err) ? nfc->normalize(s, err) : s;
  std::string out;
  n.toUTF8String(out);
  const std::size_t b = out.find_first_not_of(" \t\r\n");
  // Text made only of blanks, tabs and line ends comes out empty.
  if (b == std::string::npos) return {};
  // Trims the same four characters at both ends; NFC comes first, so trimming works on the final
  // characters.
  return out.substr(b, out.find_last_not_of(" \t\r\n") - b + 1);
}

// A sample counts as read right when the reader's text, normalized, equals the expected text. A
// reading that differs only in composed or decomposed accents or in blank lines at either end
// still counts.
std::size_t read_right(const Row& row, const Reader& read) {
  std::size_t right = 0;
  for (const Sample& s : row.samples)
    if (normal_form(read(s.bytes, row.field)) == s.expected) ++right;
  return right;
}

// `bytes` are pasted in raw, with no encoding, as a Subject or as an 8-bit text/plain body that
// names no charset.
std::string mail_reading(const std::string& bytes, Field field) {
  // From, To and Date are fixed, so only the bytes under test vary between samples.
  const std::string head = "From: a@example.test\r\nTo: b@example.test\r\nDate: Tue, 05 Mar 2024 14:22:10 +0900\r\n";
  // For a Subject the body is plain ASCII, and only the decoded Subject is returned.
  if (field == Field::Subject)
    return bt::mail::render_mail(head + "Subject: " + bytes + "\r\nMIME-Version: 1.0\r\n\r\nbody\r\n").fields.subject;
  // For a body the Subject is fixed ASCII, and the body's display text is returned; its trailing
  // CRLF is trimmed by read_right's normalization.
  return bt::mail::render_mail(head +
                               "Subject: kinds\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
                               "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                               bytes + "\r\n")
      .text.display;
}

}  // namespace bt::mailtest
