/*
 * Tests the sentence embedding. Text is split into lower-cased, accent-folded words. Text with at
 * least one word gives a 512-value vector of unit length, and text without one gives nothing.
 * defaultEmbeddingV2 gives that vector as floats, and defaultEmbedding gives its stored form: the
 * 512 floats' bytes, 2048 in all. The output must be identical in a separate process and must
 * match a hash pinned for the current version, because stored vectors are compared with new ones.
 * The similarity tests use the dot product as the cosine, which holds because every vector has
 * unit length.
 */
#include "platform/embedding/SentenceEmbedding.h"
#include "platform/embedding/TextFeatures.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// The samples mix accents, a ligature, curly quotes, numbers and a non-Latin script, so that
// folding and splitting are covered by the determinism tests.
const std::vector<QString> kSamples = {
    QStringLiteral("The quick brown fox jumps over the lazy dog."),
    QStringLiteral("Naïve café owners' ﬁnancial reports, 2023: revenue rose 12%."),
    QStringLiteral("Interleukin-6 (IL-6) levels were associated with p53 expression in tumour cells."),
    QStringLiteral("to be or not to be"),
    QStringLiteral("日本語のテキストと English words mixed"),
};

// Every sample's stored form, one after another, in hex.
std::string storedFormsHex()
{
    // Each sample's stored bytes become hex, with one line per sample, so the child's printout can
    // be compared as plain text.
    std::string hex;
    for (const auto& text : kSamples) {
        const std::string bytes = vb::defaultEmbedding(text);
        // The high nibble is written first, so byte 0x3f becomes "3f".
        static const char digits[] = "0123456789abcdef";
        for (unsigned char c : bytes) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        hex += '\n';
    }
    return hex;
}

double norm(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v) {
        sum += x * x;
    }
    return std::sqrt(sum);
}

} // namespace

// Run by SameBytesInAnotherProcess in a child process; does nothing on its own.
TEST(EmbeddingDeterminism, ChildPrintsStoredForms)
{
    // Without the variable this test is skipped, so a normal run of the suite prints nothing here.
    if (qEnvironmentVariableIsEmpty("VB_EMBEDDING_CHILD")) {
        GTEST_SKIP() << "runs only as the child of SameBytesInAnotherProcess";
    }
    // BEGIN and END mark the hex off from gtest's own output on the same stdout.
    std::printf("BEGIN\n%sEND\n", storedFormsHex().c_str());
}

TEST(EmbeddingDeterminism, SameBytesInAnotherProcess)
{
    // Reruns this very test binary with only the child test selected and the variable set. Any
    // byte that depends on something varying between processes would then differ from this
    // process's result.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VB_EMBEDDING_CHILD", "1");
    child.setProcessEnvironment(env);
    child.start(
        QCoreApplication::applicationFilePath(), { "--gtest_filter=EmbeddingDeterminism.ChildPrintsStoredForms" });
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string out = child.readAllStandardOutput().toStdString();
    const auto begin = out.find("BEGIN\n");
    const auto end = out.find("END\n");
    ASSERT_NE(begin, std::string::npos) << out;
    ASSERT_NE(end, std::string::npos) << out;
    // Adding 6 skips "BEGIN\n"; the length stops just before "END\n". For example, with begin 0
    // and end 10 this is substr(6, 4).
    EXPECT_EQ(out.substr(begin + 6, end - begin - 6), storedFormsHex());
}

TEST(EmbeddingDeterminism, StoredBytesArePinnedForThisVersion)
{
    // Vectors stored by earlier runs are compared with new questions: a change to these bytes breaks every stored
    // table. If the change is meant, raise SentenceEmbedding::kVersion and pin the new values here.
    ASSERT_EQ(vb::SentenceEmbedding::kVersion, 1);
    // All 512 floats are folded into one 64-bit value, so a change to any bit of any element
    // changes the result. bits is used only to print the first four words when the check fails.
    const std::vector<float> v = vb::defaultEmbeddingV2(kSamples[0]);
    ASSERT_EQ(v.size(), 512u);
    std::uint32_t bits[4];
    std::memcpy(bits, v.data(), sizeof bits);
    std::uint64_t mix = 0;
    for (float x : v) {
        std::uint32_t b;
        // memcpy reads the float's bit pattern without breaking aliasing rules. The unsigned
        // multiply-add wraps on overflow, which is well defined.
        std::memcpy(&b, &x, sizeof b);
        mix = mix * 1099511628211ULL + b;
    }
    EXPECT_EQ(mix, 10616096115139548016ULL)
        << std::hex << "first bits " << bits[0] << " " << bits[1] << " " << bits[2] << " " << bits[3];
}

TEST(Embedding, TextWithoutAWordGivesNoVector)
{
    // Each text here has no letter or digit: blanks, punctuation, emoji and symbols, non-breaking,
    // em and zero-width spaces, and apostrophes.
    const std::vector<QString> none = {
        "",
        "   \n\t ",
        "...!?-- ()",
        QString::fromUtf8("😀🎉 ✔ → ∑"),
        QString::fromUtf8("\u00a0\u2003\u200b"),
        "''' ’’",
    };
    for (const auto& text : none) {
        // All three entry points must agree on no word: an empty optional, an empty vector and an
        // empty string.
        EXPECT_FALSE(vb::SentenceEmbedding::english()->vector(text).has_value()) << text.toStdString();
        EXPECT_TRUE(vb::defaultEmbeddingV2(text).empty()) << text.toStdString();
        EXPECT_TRUE(vb::defaultEmbedding(text).empty()) << text.toStdString();
    }
}

TEST(Embedding, AnyWordGivesAUnitVectorInTheStoredForm)
{
    const std::vector<QString> some = {
        "the", // function words alone still mean something
        "42", // a number is a word
        "x", // one letter
        QString::fromUtf8("日本語"), // letters of any script
        QString(100000, 'a'), // one absurdly long run
        kSamples[2],
    };
    for (const auto& text : some) {
        SCOPED_TRACE(text.left(40).toStdString());
        const auto vector = vb::SentenceEmbedding::english()->vector(text);
        ASSERT_TRUE(vector.has_value());
        ASSERT_EQ(vector->size(), 512u);
        // The test requires unit length to within 1e-9, including for a single word or a
        // 100000-letter run.
        EXPECT_NEAR(norm(*vector), 1.0, 1e-9);

        const std::vector<float> single = vb::defaultEmbeddingV2(text);
        ASSERT_EQ(single.size(), 512u);
        const std::string stored = vb::defaultEmbedding(text);
        ASSERT_EQ(stored.size(), 2048u);
        for (std::size_t i = 0; i < 512; ++i) {
            // The float vector is exactly the double vector narrowed element by element, and the
            // stored bytes are those floats in order in native byte layout.
            EXPECT_EQ(single[i], static_cast<float>((*vector)[i]));
            float fromBytes;
            std::memcpy(&fromBytes, stored.data() + i * 4, 4);
            EXPECT_EQ(fromBytes, single[i]);
        }
    }
}

TEST(Embedding, StoredFormPadsShortAndCutsLongVectors)
{
    // Two values are padded with zeros up to 512 floats, so values[511] is 0.
    const std::string shortForm = vb::embeddingStoredForm(std::vector<double>{ 0.5, -2 });
    ASSERT_EQ(shortForm.size(), 2048u);
    float values[512];
    std::memcpy(values, shortForm.data(), sizeof values);
    EXPECT_EQ(values[0], 0.5f);
    EXPECT_EQ(values[1], -2.0f);
    EXPECT_EQ(values[511], 0.0f);
    // 600 floats are cut to the first 512, which still gives 2048 bytes.
    const std::string longForm = vb::embeddingStoredForm(std::vector<float>(600, 1.0f));
    EXPECT_EQ(longForm.size(), 2048u);
    // A double input is narrowed to float, so 0.1 and 0.1f store the same four bytes.
    EXPECT_EQ(vb::embeddingStoredForm(std::vector<double>{ 0.1 }).substr(0, 4),
        vb::embeddingStoredForm(std::vector<float>{ 0.1f }).substr(0, 4));
}

TEST(Embedding, WordsAreLowerCasedFoldedAndSplitOnAnythingButLettersAndDigits)
{
    // Apostrophes, straight or curly, join the parts of a word. The ligature splits into its
    // letters, accents are dropped, and full-width forms become plain ones. Greek is lower-cased,
    // while ß is kept as it is.
    const std::vector<std::pair<QString, std::vector<std::string>>> cases = {
        { "Don't STOP", { "dont", "stop" } },
        { QString::fromUtf8("The user’s ﬁle"), { "the", "users", "file" } },
        { QString::fromUtf8("Naïve CAFÉ Ångström"), { "naive", "cafe", "angstrom" } },
        { "IL-6, p53 & COVID-19.", { "il", "6", "p53", "covid", "19" } },
        { QString::fromUtf8("ＡＢＣ１２"), { "abc12" } },
        { QString::fromUtf8("ΣΟΦΙΑ straße"), { "σοφια", "straße" } },
        { "'quoted' words'", { "quoted", "words" } },
        { "e-mail\nline\tbreaks", { "e", "mail", "line", "breaks" } },
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(vb::embedding::words(text), expected) << text.toStdString();
    }
}

TEST(Embedding, WordFormsCaseAndAccentsLandNearTheSameVector)
{
    const auto* model = vb::SentenceEmbedding::english();
    // The dot product is the cosine only because each vector has unit length, as checked above.
    const auto cosine = [&](const QString& a, const QString& b) {
        const auto x = *model->vector(a);
        const auto y = *model->vector(b);
        double dot = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            dot += x[i] * y[i];
        }
        return dot;
    };
    // Case and accents fold away completely, so the two texts give the same vector.
    EXPECT_NEAR(cosine(QString::fromUtf8("CAFÉ RÉSUMÉ"), "cafe resume"), 1.0, 1e-9);
    // The test expects the leading "The" and the "!" to change nothing next to a content word.
    EXPECT_NEAR(cosine("The Experiments!", "experiments"), 1.0, 1e-9);
    EXPECT_GT(cosine("running the experiments", "run experiment"), 0.5);
    // An OCR slip keeps most of a word's n-grams.
    EXPECT_GT(cosine("mitochondrial membrane potential", "mitochondria1 membrane potentia1"),
        cosine("mitochondrial membrane potential", "quarterly revenue forecast"));
}
