// Everyday English content words: the most frequent nouns, verbs, adjectives and adverbs of general and
// scholarly English that are not function words.
#include "platform/embedding/TextFeatures.h"

#include <string_view>
#include <unordered_set>

namespace vb::embedding {

namespace {

// The list holds surface words, not stems. isCommonStem stems each one before lookup, so forms
// such as "compare" and "compared" can land on one stem, and the set may be smaller than this
// array. Nothing binary-searches it, so its order does not matter.
constexpr std::string_view kCommonWords[] = { "able", "according", "across", "actually", "add", "affect", "ago",
    "almost", "already", "although", "always", "among", "analysis", "another", "approach", "area", "around", "ask",
    "available", "away", "back", "based", "become", "begin", "believe", "best", "better", "big", "bring", "call",
    "came", "case", "cause", "certain", "change", "clear", "come", "common", "compare", "compared", "condition",
    "consider", "contain", "could", "current", "data", "day", "decrease", "demonstrate", "describe", "determine",
    "develop", "difference", "different", "due", "early", "effect", "either", "else", "end", "enough", "even",
    "evidence", "example", "examine", "existing", "factor", "far", "feel", "find", "first", "follow", "following",
    "form", "found", "four", "full", "general", "get", "give", "go", "good", "great", "group", "hand", "help", "high",
    "however", "identify", "important", "include", "including", "increase", "indeed", "indicate", "information",
    "instead", "investigate", "keep", "kind", "know", "known", "large", "last", "late", "later", "lead", "least",
    "less", "level", "like", "likely", "little", "long", "look", "low", "made", "main", "major", "make", "many", "mean",
    "method", "moreover", "much", "need", "never", "new", "next", "number", "observe", "obtain", "often", "old", "one",
    "overall", "part", "particular", "people", "perform", "place", "point", "possible", "present", "previous",
    "previously", "problem", "process", "provide", "put", "rather", "really", "reason", "recent", "recently", "reduce",
    "related", "relative", "report", "require", "research", "result", "reveal", "right", "role", "run", "said", "say",
    "second", "see", "seem", "set", "several", "show", "shown", "significant", "significantly", "similar", "since",
    "small", "something", "specific", "state", "still", "study", "suggest", "support", "sure", "take", "tell",
    "therefore", "thing", "think", "third", "though", "three", "thus", "time", "together", "total", "toward", "turn",
    "two", "type", "understand", "unit", "use", "used", "using", "usually", "various", "want", "way", "well", "whether",
    "within", "without", "work", "year" };

} // namespace

// The argument is matched against stems, so callers pass stem(word), as embed does when stemWords
// is on. A raw word matches only if it equals some stem.
bool isCommonStem(const std::string& stemmed)
{
    // Built once on the first call. Initialising a function-local static is thread-safe, so
    // concurrent first calls still build it only once. When stem() has no stemmer it returns each
    // word unchanged, and the set then holds the raw words.
    static const std::unordered_set<std::string> stems = [] {
        std::unordered_set<std::string> out;
        for (const auto w : kCommonWords) {
            out.insert(stem(std::string(w)));
        }
        return out;
    }();
    // An unordered_set counts 0 or 1, so this is a plain membership test.
    return stems.count(stemmed) != 0;
}

} // namespace vb::embedding
