/*
 * Turns the language number of an audio track into text, using constant tables indexed by that
 * number. Two numberings are in play: the ISO one, shared by the three-letter and two-letter
 * tables, and the QuickTime one, split into a low and a high table because its codes have a gap.
 * audioLanguageText picks the numbering by mode and hands over to one of the three lookups, all of
 * which read through one bounds-checked helper. A number without an entry gives an empty text
 * rather than an error. There is no mutable state, so the calls need no order.
 */
#include "audio_language_codes.h"

#include <iterator>
#include <string_view>

namespace vorlan::metadata {
namespace {

// Stands for index -1 in both ISO lookups. It differs from the empty text, which means that the
// index is outside the table or that the language has no two-letter code.
constexpr std::string_view kNoValue = "N/V";

// ISO 639-2/B codes of the language numbering, from index 0.
constexpr std::string_view kThreeLetter[] = {
    "zxx", "eng", "cor", "gla", "gle", "wel", "dut", "fre", "ger", "ita", "por", "spa",
    "aar", "abk", "ace", "ach", "ada", "ady", "afh", "afr", "ain", "aka", "akk", "ale",
    "alt", "amh", "ang", "anp", "ara", "arc", "arg", "arn", "arp", "arw", "asm", "ast",
    "ava", "ave", "awa", "aym", "aze", "bak", "bal", "bam", "ban", "bas", "bej", "bel",
    "bem", "ben", "bho", "bik", "bin", "bis", "bla", "tib", "bos", "bra", "bre", "bua",
    "bug", "bul", "byn", "cad", "car", "cat", "ceb", "cze", "cha", "chb", "che", "chg",
    "chk", "chm", "chn", "cho", "chp", "chr", "chu", "chv", "chy", "cop", "cos", "cre",
    "crh", "csb", "dak", "dan", "dar", "del", "den", "dgr", "din", "div", "doi", "dsb",
    "dua", "dum", "dyu", "dzo", "efi", "egy", "eka", "gre", "elx", "enm", "epo", "est",
    "baq", "ewe", "ewo", "fan", "fao", "per", "fat", "fij", "fil", "fin", "fon", "frm",
    "fro", "frr", "frs", "fry", "ful", "fur", "gaa", "gay", "gba", "gez", "gil", "glg",
    "glv", "gmh", "goh", "gon", "gor", "got", "grb", "grc", "grn", "gsw", "guj", "gwi",
    "hai", "hat", "hau", "haw", "heb", "her", "hil", "hin", "hit", "hmn", "hmo", "hrv",
    "hsb", "hun", "hup", "arm", "iba", "ibo", "ido", "iii", "iku", "ile", "ilo", "ina",
    "ind", "inh", "ipk", "ice", "jav", "jbo", "jpn", "jpr", "jrb", "kaa", "kab", "kac",
    "kal", "kam", "kan", "kas", "geo", "kau", "kaw", "kaz", "kbd", "kha", "khm", "kho",
    "kik", "kin", "kir", "kmb", "kok", "kom", "kon", "kor", "kos", "kpe", "krc", "krl",
    "kru", "kua", "kum", "kur", "kut", "lad", "lah", "lam", "lao", "lat", "lav", "lez",
    "lim", "lin", "lit", "lol", "loz", "ltz", "lua", "lub", "lug", "lui", "lun", "luo",
    "lus", "mad", "mag", "mah", "mai", "mak", "mal", "man", "mar", "mas", "mdf", "mdr",
    "men", "mga", "mic", "min", "mis", "mac", "mlg", "mlt", "mnc", "mni", "moh", "mon",
    "mos", "mao", "may", "mul", "mus", "mwl", "mwr", "bur", "myv", "nap", "nau", "nav",
    "nbl", "nde", "ndo", "nds", "nep", "new", "nia", "niu", "nno", "nob", "nog", "non",
    "nor", "nqo", "nso", "nwc", "nya", "nym", "nyn", "nyo", "nzi", "oci", "oji", "ori",
    "orm", "osa", "oss", "ota", "pag", "pal", "pam", "pan", "pap", "pau", "peo", "phn",
    "pli", "pol", "pon", "pro", "pus", "que", "raj", "rap", "rar", "roh", "rom", "rum",
    "run", "rup", "rus", "sad", "sag", "sah", "sam", "san", "sas", "sat", "scn", "sco",
    "sel", "sga", "shn", "sid", "sin", "slo", "slv", "sma", "sme", "smj", "smn", "smo",
    "sms", "sna", "snd", "snk", "sog", "som", "sot", "alb", "srd", "srn", "srp", "srr",
    "ssw", "suk", "sun", "sus", "swa", "swe", "syc", "syr", "tah", "tam", "tat", "tel",
    "tem", "ter", "tet", "tgk", "tgl", "tha", "tig", "tir", "tiv", "tkl", "tlh", "tli",
    "tmh", "tog", "ton", "tpi", "tsi", "tsn", "tso", "tuk", "tum", "tur", "tvl", "twi",
    "tyv", "udm", "uga", "uig", "ukr", "umb", "und", "urd", "uzb", "vai", "ven", "vie",
    "vol", "vot", "wal", "war", "was", "wln", "wol", "xal", "xho", "yao", "yap", "yid",
    "yor", "zap", "zbl", "zen", "zha", "chi", "zul", "zun", "zho", "zza",
};

// ISO 639-1 codes of the same numbering from index 0; empty where a
// language has none here.
constexpr std::string_view kTwoLetter[] = {
    "", "en", "kw", "gd", "ga", "cy", "nl", "fr", "de", "it", "pt", "es",
    "aa", "ab", "", "", "", "", "", "af", "", "ak", "", "",
    "", "am", "", "", "ar", "", "an", "", "", "", "as", "",
    "av", "ae", "", "ay", "az", "ba", "", "bm", "", "", "", "be",
    "", "bn", "", "", "", "bi", "", "bo", "bs", "", "br", "",
    "", "bg", "", "", "", "ca", "", "cs", "ch", "", "ce", "",
    "", "", "", "", "", "", "cu", "cv", "", "", "co", "cr",
    "", "", "", "da", "", "", "", "", "", "dv", "", "",
    "", "", "", "dz", "", "", "", "el", "", "", "eo", "et",
    "eu", "ee", "", "", "fo", "fa", "", "fj", "", "fi", "", "",
    "", "", "", "fy", "ff", "", "", "", "", "", "", "gl",
    "gv", "", "", "", "", "", "", "", "gn", "", "gu", "",
    "", "ht", "ha", "", "he", "hz", "", "hi", "", "", "ho", "hr",
    "", "hu", "", "hy", "", "ig", "io", "ii", "iu", "ie", "", "ia",
    "id", "", "ik", "is", "jv", "", "ja", "", "", "", "", "",
    "kl", "", "kn", "ks", "ka", "kr", "", "kk", "", "", "km", "",
    "ki", "rw", "ky", "", "", "kv", "kg", "ko", "", "", "", "",
    "", "kj", "", "ku", "", "", "", "", "lo", "la", "lv", "",
    "li", "ln", "lt", "", "", "lb", "", "lu", "lg", "", "", "",
    "", "", "", "mh", "", "", "ml", "", "mr", "", "", "",
    "", "", "", "", "", "mk", "mg", "mt", "", "", "", "mn",
    "", "mi", "ms", "", "", "", "", "my", "", "", "na", "nv",
    "nr", "nd", "ng", "", "ne", "", "", "", "nn", "nb", "", "",
    "no", "", "", "", "ny", "", "", "", "", "oc", "oj", "or",
    "om", "", "os", "", "", "", "", "pa", "", "", "", "",
    "pi", "pl", "", "", "ps", "qu", "", "", "", "rm", "", "ro",
    "rn", "", "ru", "", "sg", "", "", "sa", "", "", "", "",
    "", "", "", "", "si", "", "sl", "", "se", "", "", "sm",
    "", "sn", "sd", "", "", "so", "st", "sq", "sc", "", "sr", "",
    "ss", "", "su", "", "sw", "sv", "", "", "ty", "ta", "tt", "te",
    "", "", "", "tg", "tl", "th", "", "ti", "", "", "", "",
    "", "", "to", "", "", "tn", "ts", "tk", "", "tr", "", "tw",
    "", "", "", "ug", "uk", "", "", "ur", "uz", "", "ve", "vi",
    "vo", "", "", "", "", "wa", "wo", "", "xh", "", "", "yi",
    "yo", "", "", "", "za", "zh", "zu",
};

// QuickTime language names of the codes 0 to 94 and 128 to 138.
constexpr std::string_view kQuickTimeLow[] = {
    "English", "French", "German", "Italian", "Dutch", "Swedish",
    "Spanish", "Danish", "Portuguese", "Norwegian", "Hebrew", "Japanese",
    "Arabic", "Finnish", "Greek", "Icelandic", "Maltese", "Turkish",
    "Croatian", "Tradit. Chinese", "Urdu", "Hindi", "Thai", "Korean",
    "Lithuanian", "Polish", "Hungarian", "Estonian", "Latvian", "Saami",
    "Faroese", "Farsi", "Russian", "Simpl. Chinese", "Flemish", "Irish",
    "Albanian", "Romanian", "Czech", "Slovak", "Slovenian", "Yiddish",
    "Serbian", "Macedonian", "Bulgarian", "Ukrainian", "Belarusian", "Uzbek",
    "Kazakh", "Azerbaijani", "AzerbaijanAr", "Armenian", "Georgian", "Moldavian",
    "Kirghiz", "Tajiki", "Turkmen", "Mongolian", "MongolianCyr", "Pashto",
    "Kurdish", "Kashmiri", "Sindhi", "Tibetan", "Nepali", "Sanskrit",
    "Marathi", "Bengali", "Assamese", "Gujarati", "Punjabi", "Oriya",
    "Malayalam", "Kannada", "Tamil", "Telugu", "Sinhala", "Burmese",
    "Khmer", "Lao", "Vietnamese", "Indonesian", "Tagalog", "MalayRoman",
    "MalayArabic", "Amharic", "Galla", "Oromo", "Somali", "Swahili",
    "Kinyarwanda", "Rundi", "Nyanja", "Malagasy", "Esperanto",
};
// Entry 0 belongs to code 128, so a code is looked up after subtracting kQuickTimeHighFirst: 129
// gives entry 1, "Basque".
constexpr std::string_view kQuickTimeHigh[] = {
    "Welsh", "Basque", "Catalan", "Latin", "Quechua", "Guarani",
    "Aymara", "Tatar", "Uighur", "Dzongkha", "JavaneseRom",
};
constexpr int32_t kQuickTimeHighFirst = 128;
// Lies above the high table's range, so it has to be tested before the tables are consulted;
// otherwise it would come out as an empty name.
constexpr int32_t kQuickTimeUnspecified = 32767;

// The table is taken by reference to an array, so its length N is deduced and cannot disagree with
// the table.
template <size_t N>
std::string_view at(const std::string_view (&table)[N], int64_t index) {
  // N is cast to a signed type so that the comparison stays signed. Any index below 0 or from N
  // upwards gives an empty view. The views point at string literals, which live as long as the
  // program, so returning one by value is sound.
  return index >= 0 && index < static_cast<int64_t>(N) ? table[index] : std::string_view();
}

// These counts catch an entry added or dropped by mistake. A missing comma would join two
// neighbouring literals into one and shift every later language by one place, without any compile
// error of its own. They do not catch two entries that are swapped.
static_assert(std::size(kThreeLetter) == 418);
// Three fewer than the three-letter table: its last entries "zun", "zho" and "zza", at 415 to 417,
// have no counterpart and give an empty two-letter code. Up to 414 the two tables must stay in
// step, so an entry inserted in one needs a partner, possibly empty, at the same place in the
// other.
static_assert(std::size(kTwoLetter) == 415);
// 95 entries are the codes 0 to 94, and the 11 of the high table are 128 to 138.
static_assert(std::size(kQuickTimeLow) == 95);
static_assert(std::size(kQuickTimeHigh) == 11);

}  // namespace

// Index 1 gives "eng", 417 gives "zza", and 418 or -2 gives an empty text.
std::string iso639Part2Code(int32_t index) {
  if (index == -1) return std::string(kNoValue);
  return std::string(at(kThreeLetter, index));
}

// Index 13 gives "ab", while 14 ("ace" in the other table) gives an empty text because that
// language has no code here. A caller therefore cannot tell a missing code from an index out of
// range.
std::string iso639Part1Code(int32_t index) {
  if (index == -1) return std::string(kNoValue);
  return std::string(at(kTwoLetter, index));
}

std::string quickTimeLanguageName(int32_t code) {
  if (code == kQuickTimeUnspecified) return "Unspec";
  // Codes from 139 upwards run past the high table and come back empty.
  if (code >= kQuickTimeHighFirst) return std::string(at(kQuickTimeHigh, int64_t(code) - kQuickTimeHighFirst));
  // Takes everything below 128. The gap from 95 to 127 and negative codes fall outside the low
  // table and give an empty name; -1 has no special meaning in this numbering.
  return std::string(at(kQuickTimeLow, code));
}

// The mode also decides what the number means: language 1 is "1 - French" in mode 0, "en" in mode
// 1 and "eng" in any other mode.
std::string audioLanguageText(int32_t mode, int32_t language) {
  // The number is written even when it has no name, so code 100 gives "100 - " with nothing after
  // the dash and the value is still visible.
  if (mode == 0) return std::to_string(language) + " - " + quickTimeLanguageName(language);
  return mode == 1 ? iso639Part1Code(language) : iso639Part2Code(language);
}

}  // namespace vorlan::metadata
