// Word split, stop words and stemming of the sentence embedding.
#include "platform/embedding/TextFeatures.h"

#include <QString>

#include <libstemmer.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

namespace vb::embedding {

namespace {

// Longer runs are not words (hashes, encoded data, glued table cells); their head is kept.
constexpr int kMaxWordLength = 40;

// Accepts the ASCII apostrophe, the right single quotation mark and the modifier letter
// apostrophe.
bool isApostrophe(char32_t c)
{
    return c == U'\'' || c == U'\u2019' || c == U'\u02BC';
}

// Picks the UTF-8 length by range: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, else 4. For
// example, U+00E9 becomes 0xC3 0xA9.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The common English function words, as `words` gives them (apostrophes dropped: "don't" is "dont").
constexpr std::string_view kStopWords[] = { "a", "about", "above", "after", "again", "against", "all", "also", "am",
    "an", "and", "any", "are", "arent", "as", "at", "be", "because", "been", "before", "being", "below", "between",
    "both", "but", "by", "can", "cannot", "cant", "could", "couldnt", "did", "didnt", "do", "does", "doesnt", "doing",
    "dont", "down", "during", "each", "few", "for", "from", "further", "had", "hadnt", "has", "hasnt", "have", "havent",
    "having", "he", "her", "here", "heres", "hers", "herself", "hes", "him", "himself", "his", "how", "hows", "i", "if",
    "im", "in", "into", "is", "isnt", "it", "its", "itself", "ive", "just", "lets", "may", "me", "might", "more",
    "most", "must", "mustnt", "my", "myself", "no", "nor", "not", "now", "of", "off", "on", "once", "only", "or",
    "other", "ought", "our", "ours", "ourselves", "out", "over", "own", "same", "shall", "she", "shes", "should",
    "shouldnt", "so", "some", "such", "than", "that", "thats", "the", "their", "theirs", "them", "themselves", "then",
    "there", "theres", "these", "they", "theyd", "theyll", "theyre", "theyve", "this", "those", "through", "to", "too",
    "under", "until", "up", "upon", "us", "very", "was", "wasnt", "we", "were", "werent", "weve", "what", "whats",
    "when", "whens", "where", "wheres", "which", "while", "who", "whom", "whos", "why", "whys", "will", "with", "wont",
    "would", "wouldnt", "yet", "you", "youd", "youll", "your", "youre", "yours", "yourself", "yourselves", "youve" };

// Strict < between neighbours also rules out duplicates, not just disorder.
constexpr bool sortedStopWords()
{
    for (std::size_t i = 1; i < std::size(kStopWords); ++i) {
        if (!(kStopWords[i - 1] < kStopWords[i])) {
            return false;
        }
    }
    return true;
}
static_assert(sortedStopWords(), "the stop words are looked up by binary search");

// Lets unique_ptr free the per-thread stemmer in stem() with the library's own delete call.
struct StemmerDeleter {
    void operator()(sb_stemmer* s) const { sb_stemmer_delete(s); }
};

} // namespace

// Walks the NFKD form one code point at a time. It drops nonspacing and enclosing marks, appends
// letters, digits and spacing marks lower-cased, skips apostrophes inside a word, and ends the
// word at any other character. A 50-letter run yields one word of its first 40 code points, not
// two words.
std::vector<std::string> words(QStringView text)
{
    // Compatibility decomposition unfolds ligatures ("ﬁ") and full-width forms and splits accents off their letters.
    const QString folded = text.toString().normalized(QString::NormalizationForm_KD);
    std::vector<std::string> out;
    std::string current;
    int length = 0;
    // Runs at every separator and once after the loop, so a word at the end of the text is not
    // lost. It also resets the length count for the next word.
    const auto finish = [&] {
        if (!current.empty()) {
            out.push_back(std::move(current));
            current.clear();
        }
        length = 0;
    };
    const qsizetype n = folded.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = folded[i].unicode();
        // An unpaired surrogate stays as its own value. It is neither a letter nor a number, so it
        // ends the current word.
        if (QChar::isHighSurrogate(c) && i + 1 < n && folded[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(folded[i].unicode(), folded[i + 1].unicode());
            ++i;
        }
        const auto category = QChar::category(c);
        // After NFKD, "é" is "e" followed by a combining acute, so skipping the mark leaves "e".
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing) {
            continue; // a diacritic: the letter it sat on stays in the word
        }
        // Spacing combining marks, such as the vowel signs of some scripts, stay in the word
        // rather than splitting it.
        if (QChar::isLetterOrNumber(c) || category == QChar::Mark_SpacingCombining) {
            // The length keeps counting past the limit, so everything after the 40th code point is
            // dropped until the next separator.
            if (length < kMaxWordLength) {
                appendUtf8(current, QChar::toLower(c));
            }
            ++length;
            continue;
        }
        // Only an apostrophe between word characters and a following letter is skipped. A leading
        // one, or a trailing one as in "users' ", ends the word instead.
        if (isApostrophe(c) && !current.empty() && i + 1 < n && folded[i + 1].isLetter()) {
            continue; // "don't" -> "dont", "user's" -> "users"
        }
        finish();
    }
    finish();
    return out;
}

bool isStopWord(const std::string& word)
{
    // string_view compares byte by byte, which is the same order that sortedStopWords checks.
    return std::binary_search(std::begin(kStopWords), std::end(kStopWords), std::string_view(word));
}

std::string stem(const std::string& word)
{
    // One stemmer per thread, since a Snowball stemmer keeps state between calls. It is created on
    // a thread's first call and freed when that thread exits. If creation fails, words pass
    // through unstemmed.
    thread_local std::unique_ptr<sb_stemmer, StemmerDeleter> stemmer(sb_stemmer_new("english", "UTF_8"));
    if (!stemmer) {
        return word;
    }
    const sb_symbol* result = sb_stemmer_stem(
        stemmer.get(), reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
    if (!result) {
        return word; // out of memory inside the stemmer
    }
    // The result lives inside the stemmer and the next call overwrites it, so it is copied out
    // with the length the stemmer reports.
    return std::string(
        reinterpret_cast<const char*>(result), static_cast<std::size_t>(sb_stemmer_length(stemmer.get())));
}

} // namespace vb::embedding
