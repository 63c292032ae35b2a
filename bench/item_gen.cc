/*
 * Produces repeatable item lines in Windows-1250 for the benchmarks and the generator tool. The
 * constructor turns the UTF-8 word lists into Windows-1250 through ToWindows1250, so a word with
 * an unmapped character throws there and not while lines are made. Every random choice after that
 * comes from Next() advancing one 64-bit state. The same seed, options and sequence of calls
 * therefore give the same bytes. AppendLine writes a code, then the fields for the current shape,
 * then the occasional odd pieces; AppendUntil repeats it, and ParseSize reads the size argument.
 */
#include "item_gen.h"

#include <cstring>
#include <stdexcept>

namespace vorkelan::bench {

namespace {

// The word lists are written here in UTF-8 for the reader's sake and turned
// into Windows-1250 once, as the item files hold them.
const char* const kTitles[] = {
    "Má vlast", "Rusalka", "Prodaná nevěsta", "Novosvětská", "Kouzelná flétna",
    "Žluťoučký kůň", "Příběh", "Velká", "Malá", "Noční", "Zimní", "Jarní",
    "Písně", "Dobrodružství", "Hvězdy", "Řeka", "Šumava", "Krkonoše",
    "Ďáblova", "Zahrada", "Cesta", "Království", "Ostrov", "Tajemství", "Město",
    "Pohádky", "Sbírka", "Kronika", "Účetnictví", "Záloha", "Fotografie",
    "Mapy", "Databáze", "Objednávky", "Hra o trůn", "Šachy", "Dáma", "Pexeso",
    "Závody", "Stavitel", "Vesmír", "Ponorka", "Letadla", "Koleje", "Dračí doupě",
    "Obecná škola", "Pelíšky", "Limonádový Joe", "Kolja", "Tmavomodrý svět",
    "Vesničko má středisková", "Ať žijí duchové", "Tři oříšky pro Popelku",
    "Hoří, má panenko", "díl", "první", "druhý", "třetí", "sezóna", "verze 2.1",
};
const char* const kNames[] = {
    "Bedřich Smetana", "Antonín Dvořák", "Leoš Janáček", "Bohuslav Martinů",
    "Karel Gott", "Marta Kubišová", "Hana Hegerová", "Jaromír Nohavica",
    "Jiří Suchý", "Jiří Šlitr", "Václav Neckář", "Helena Vondráčková",
    "Zdeněk Svěrák", "Jan Svěrák", "Jiří Menzel", "Miloš Forman", "Věra Chytilová",
    "Ladislav Smoljak", "Oldřich Lipský", "Václav Vorlíček", "Petr Zelenka",
    "Bohemia Interactive", "Pterodon", "Illusion Softworks", "Warhorse",
    "Amanita Design", "Supraphon", "Panton", "Bonton", "Popron", "Český rozhlas",
    "Ústřední archiv", "Účetní oddělení", "Šárka Nováková", "Řehoř Černý",
    "Ludmila Žáková", "Ondřej Dušek", "Kateřina Růžičková", "Tomáš Hůlka",
};
const char* const kNotes[] = {
    "vinyl", "CD", "DVD", "Blu-ray", "VHS", "kazeta", "disketa 3,5\"", "ZIP",
    "půjčeno Janě", "půjčeno Petrovi", "chybí obal", "poškrábané", "originál",
    "kopie", "dárek k narozeninám", "koupeno v bazaru", "249,90 Kč", "1 200 Kč",
    "99 Kč", "2. vydání", "sběratelská edice", "česky", "anglicky", "s titulky",
    "dabing", "regál 3", "police B", "krabice 12", "sklep", "půda", "ložnice",
    "hodnocení 5/5", "hodnocení 3/5", "nehrát", "oblíbené", "ke smazání",
    "zálohováno 2004", "formát XLS", "formát DBF", "1,44 MB", "650 MB", "4,7 GB",
};
// Codes that are not one of the four letters: another letter, a lower-case
// one, a digit, a Czech capital.
const char* const kOtherCodes[] = {"X", "O", "a", "h", "v", "1", "Š", "Ž", "K", "?"};

// Pairs a Czech letter's UTF-8 spelling with the single byte that stands for it in Windows-1250.
struct Utf8ToCp1250 {
  const char* utf8;
  unsigned char cp1250;
};
const Utf8ToCp1250 kCzech[] = {
    {"á", 0xE1}, {"č", 0xE8}, {"ď", 0xEF}, {"é", 0xE9}, {"ě", 0xEC}, {"í", 0xED},
    {"ň", 0xF2}, {"ó", 0xF3}, {"ř", 0xF8}, {"š", 0x9A}, {"ť", 0x9D}, {"ú", 0xFA},
    {"ů", 0xF9}, {"ý", 0xFD}, {"ž", 0x9E}, {"Á", 0xC1}, {"Č", 0xC8}, {"Ď", 0xCF},
    {"É", 0xC9}, {"Ě", 0xCC}, {"Í", 0xCD}, {"Ň", 0xD2}, {"Ó", 0xD3}, {"Ř", 0xD8},
    {"Š", 0x8A}, {"Ť", 0x8D}, {"Ú", 0xDA}, {"Ů", 0xD9}, {"Ý", 0xDD}, {"Ž", 0x8E},
};

// N is deduced from the array, so every word of the list is converted; one word with an unmapped
// character throws std::invalid_argument.
template <std::size_t N>
std::vector<std::string> Transcode(const char* const (&words)[N]) {
  std::vector<std::string> out;
  for (const char* word : words) out.push_back(ToWindows1250(word));
  return out;
}

}  // namespace

std::string ToWindows1250(const std::string& utf8) {
  std::string out;
  // ASCII bytes are copied as they are. Any other byte must start one of the kCzech spellings: the
  // first entry whose n bytes match at i gives one output byte and moves i past all n. Anything
  // else throws, quoting the whole input.
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      out += utf8[i++];
      continue;
    }
    bool known = false;
    for (const Utf8ToCp1250& letter : kCzech) {
      const std::size_t n = std::strlen(letter.utf8);
      if (utf8.compare(i, n, letter.utf8) == 0) {
        out += static_cast<char>(letter.cp1250);
        i += n;
        known = true;
        break;
      }
    }
    if (!known) throw std::invalid_argument("no Windows-1250 letter for: " + utf8);
  }
  return out;
}

// Leading digits are counted, then at most one suffix character is allowed. "100M" has 3 digits
// and 4 characters, so it gives 100 << 20 = 104857600. "12MB" and "M" throw, and so does a value
// too long for std::stoull.
std::size_t ParseSize(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || text.size() > digits + 1) throw std::invalid_argument("bad size: " + text);
  std::size_t value = std::stoull(text.substr(0, digits));
  if (text.size() == digits) return value;
  switch (text[digits]) {
    case 'K': case 'k': return value << 10;
    case 'M': case 'm': return value << 20;
    case 'G': case 'g': return value << 30;
    default: throw std::invalid_argument("bad size: " + text);
  }
}

ItemGenerator::ItemGenerator(std::uint64_t seed, LineBreaks breaks, bool tail_text)
    : state_(seed),
      breaks_(breaks),
      tail_text_(tail_text),
      titles_(Transcode(kTitles)),
      names_(Transcode(kNames)),
      notes_(Transcode(kNotes)) {}

// splitmix64: fast, and good enough to vary the lines.
std::uint64_t ItemGenerator::Next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

void ItemGenerator::AppendWords(std::string* out, const std::vector<std::string>& words,
                                int count) {
  for (int i = 0; i < count; ++i) {
    if (i > 0) *out += ' ';
    *out += Pick(words);
  }
}

// Only kMixed draws a random number here, so the same seed gives different lines under kMixed than
// under kCrLf or kLf.
const char* ItemGenerator::LineBreak() {
  switch (breaks_) {
    case LineBreaks::kCrLf: return "\r\n";
    case LineBreaks::kLf: return "\n";
    case LineBreaks::kMixed: break;
  }
  return Percent(30) ? "\n" : "\r\n";
}

// Below(100) under 90 picks a letter by code % 4; code 42 gives 42 % 4 = 2, which is 'H'. In 3% of
// those cases "udba" follows an 'A' and "xx" follows the other letters. The remaining 10% take a
// code from kOtherCodes, which is converted once and shared by all generators.
void ItemGenerator::AppendCode(std::string* out) {
  const std::uint32_t code = Below(100);
  if (code < 90) {
    static const char kLetters[] = {'A', 'D', 'H', 'V'};
    *out += kLetters[code % 4];
    if (Percent(3)) *out += ToWindows1250(code % 4 == 0 ? "udba" : "xx");
  } else {
    static const std::vector<std::string> others = Transcode(kOtherCodes);
    *out += Pick(others);
  }
  *out += ';';
}

// A short catalogue line after its code: a title of a few words, and in
// half the lines nothing more than the empty fields up to the fourth, as a
// list typed in a hurry has them.
void ItemGenerator::AppendShortFields(std::string* out) {
  // Below(3) is 0 to 2, so a title has 2 to 4 words. The kind splits 50/25/15/10: no further
  // fields, then a name, then a year from 1950 to 2024, then a note in the fourth field.
  AppendWords(out, titles_, 2 + static_cast<int>(Below(3)));
  const std::uint32_t kind = Below(100);
  if (kind < 50) {
    *out += ";;;";
  } else if (kind < 75) {
    *out += ';';
    AppendWords(out, names_, 1);
    *out += ";;";
  } else if (kind < 90) {
    *out += ";;";
    *out += std::to_string(1950 + Below(75));
    *out += ';';
  } else {
    *out += ";;;";
    *out += Pick(notes_);
    *out += ';';
  }
}

void ItemGenerator::AppendLine(std::string* out) {
  // The second draw, between two spaces and a tab, is made only when the first Percent(1) comes
  // out true.
  if (Percent(1)) *out += LineBreak();  // an empty line between items
  if (Percent(1)) *out += Percent(50) ? "  " : "\t";

  AppendCode(out);
  if (shape_ == Shape::kShort) {
    AppendShortFields(out);
  } else {
    AppendWords(out, titles_, 1 + static_cast<int>(Below(3)));
    *out += ';';
    AppendWords(out, names_, 1);
    *out += ';';
    if (!Percent(20)) {  // the fourth field: a year, or now and then a note
      if (Percent(80)) {
        *out += std::to_string(1950 + Below(75));
      } else {
        *out += Pick(notes_);
      }
    }
    *out += ';';
    // Zero to four further fields; each holds a note 95% of the time and is otherwise left empty.
    const int more = static_cast<int>(Below(5));
    for (int i = 0; i < more; ++i) {
      if (!Percent(5)) *out += Pick(notes_);
      *out += ';';
    }
  }
  // Percent(2) is drawn before tail_text_ is tested, so the random sequence is the same with or
  // without tail text up to the first line that gets one.
  if (Percent(2) && tail_text_) *out += Pick(notes_);  // text after the last ';'
  if (Percent(1)) *out += "  ";          // trailing blanks stay in the line
  // AppendCode has already appended at least ';', so out is not empty here. The CR goes in before
  // the line's last byte, inside the line and apart from its line break.
  if (Percent(1)) {
    // A lone CR, left out when the line is read.
    out->insert(out->size() - 1, "\r");
  }
  *out += LineBreak();
}

// The size is checked before each line is appended, so the result ends on a whole line and can
// pass `bytes` by up to one line. If out already holds `bytes`, nothing is appended.
void ItemGenerator::AppendUntil(std::string* out, std::size_t bytes) {
  while (out->size() < bytes) AppendLine(out);
}

}  // namespace vorkelan::bench
