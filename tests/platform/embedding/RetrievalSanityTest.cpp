// A question made from one paragraph finds that paragraph among a few hundred others, through the real table.
#include "platform/embedding/SentenceEmbedding.h"
#include "platform/vectordb/VectorDb.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

// Content words to build paragraphs from; function words come from the glue list.
const QStringList kVocabulary = QStringLiteral(
    "river mountain forest village harbour bridge castle garden market church school library hospital factory "
    "engine battery circuit signal antenna satellite rocket telescope planet comet galaxy crystal mineral granite "
    "volcano glacier desert island valley canyon meadow orchard vineyard wheat barley cotton timber copper silver "
    "bronze marble leather silk wool velvet pottery painting sculpture violin trumpet orchestra opera ballet poetry "
    "novel chapter author editor printer journal archive museum gallery theatre cinema camera lens mirror lantern "
    "candle furnace kettle pump valve piston turbine propeller anchor sail harbour lighthouse compass map atlas "
    "border treaty senate council mayor judge lawyer verdict prison tax tariff budget salary pension insurance bank "
    "loan credit debt coin merchant trader auction harvest drought flood storm thunder lightning blizzard rainbow "
    "sunrise eclipse tide current reef coral whale dolphin salmon trout eagle falcon sparrow owl wolf fox badger "
    "rabbit beetle spider butterfly bee honey wax seed root branch leaf blossom fungus moss fern algae bacteria virus "
    "vaccine protein enzyme hormone neuron muscle skeleton kidney liver lung heart artery vein blood fever infection "
    "surgery therapy diagnosis symptom patient nurse doctor clinic pharmacy medicine tablet dose allergy asthma "
    "diabetes cancer tumour genome mutation chromosome cell membrane nucleus molecule atom electron proton neutron "
    "photon laser magnet voltage resistor transistor processor memory keyboard monitor printer network server "
    "database algorithm compiler software hardware password encryption firewall protocol browser website")
                                    .split(' ', Qt::SkipEmptyParts);
// Glue words make up about a third of each sentence, so every paragraph shares them with all
// others.
const QStringList kGlue
    = QStringLiteral("the of and in to with for on by from was were is are a an that this").split(' ');

// std::mt19937's sequence is fixed by the standard, so the paragraphs are the same everywhere.
QString sentence(std::mt19937& rng, int words)
{
    QStringList out;
    for (int i = 0; i < words; ++i) {
        // Each word takes two draws: the first picks glue with chance one in three, and the second
        // picks the word.
        out << (rng() % 3 == 0 ? kGlue[rng() % kGlue.size()] : kVocabulary[rng() % kVocabulary.size()]);
    }
    return out.join(' ') + '.';
}

std::string storedQuery(const QString& text)
{
    // Questions go through the same stored form as the paragraphs, so both sides of the search use
    // one representation.
    return vb::defaultEmbedding(text);
}

} // namespace

TEST(EmbeddingRetrieval, AQuestionFindsItsOwnParagraphAmongHundreds)
{
    constexpr int kParagraphs = 300;
    // A fixed seed makes the 300 paragraphs identical on every run.
    std::mt19937 rng(20240611);
    std::vector<QStringList> paragraphs(kParagraphs);
    // Each paragraph has 6 sentences of 14 words, 84 words in all.
    for (auto& p : paragraphs) {
        for (int s = 0; s < 6; ++s) {
            p << sentence(rng, 14);
        }
    }

    // The engine's log and data directories live under a temporary directory that is removed when
    // the test ends.
    QTemporaryDir tmp;
    tig_gamma::Engine* engine
        = tig_gamma::Init((tmp.path() + "/t/log").toUtf8().constData(), (tmp.path() + "/t/data").toUtf8().constData());
    tig_gamma::TableInfo info;
    info.SetName("t");
    info.AddField({ "text", tig_gamma::STRING, 0 });
    // The vector field holds 512 floats, matching the 2048-byte stored form.
    info.AddVectorInfo({ "embedding", tig_gamma::FLOAT, 1, 512, "", "Mmap", "", false });
    ASSERT_TRUE(tig_gamma::Create(engine, info));
    for (int i = 0; i < kParagraphs; ++i) {
        tig_gamma::Doc doc;
        doc.SetKey(std::to_string(i));
        // The text field holds only the paragraph's index, which the search results are matched
        // against below.
        doc.AddField({ "text", std::to_string(i), "", tig_gamma::STRING, {} });
        doc.AddField({ "embedding", vb::defaultEmbedding(paragraphs[i].join(' ')), "", tig_gamma::VECTOR, {} });
        ASSERT_TRUE(tig_gamma::AddDoc(engine, doc));
    }

    // Questions: one sentence of a paragraph, shouted, cut to its second half, or with plural forms and an OCR slip.
    // Each with the share (in percent) that must come first and within the first five. Every paragraph shares
    // most of its words with dozens of others, so a half sentence of five or six words is often ambiguous.
    struct Form {
        const char* name;
        std::function<QString(const QString&)> make;
        int firstPercent;
        int topFivePercent;
    };
    const std::vector<Form> forms = {
        { "sentence as written", [](const QString& s) { return s; }, 90, 100 },
        { "upper case", [](const QString& s) { return s.toUpper(); }, 90, 100 },
        { "second half", [](const QString& s) { return s.mid(s.size() / 2); }, 45, 80 },
        { "plurals and a slip",
            [](const QString& s) {
                QStringList words = s.split(' ');
                for (auto& w : words) {
                    // Appends "s" to every word except the last, which ends in '.'; for example,
                    // "river bank." becomes "rivers bank.".
                    w += w.endsWith('.') ? "" : "s";
                }
                // Only the second word gets the slip. Every sentence has 14 words, so index 1
                // always exists.
                words[1].replace('l', '1');
                return words.join(' ');
            },
            80, 90 },
    };
    for (const auto& [name, form, firstPercent, topFivePercent] : forms) {
        int first = 0;
        int topFive = 0;
        // Every third paragraph is asked (0, 3, ..., 297), and i % 6 picks a different sentence
        // from one question to the next.
        for (int i = 0; i < kParagraphs; i += 3) {
            const QString question = form(paragraphs[i][i % 6]);
            tig_gamma::Request request;
            request.SetReqNum(1);
            request.SetTopN(5);
            request.AddVectorQuery({ "embedding", storedQuery(question), -999.0, 999999.0, 1.0, 1, "" });
            tig_gamma::Response response;
            ASSERT_EQ(tig_gamma::DoSearch(engine, request, response), 0);
            // Packing the text field makes values.front() the paragraph index of each hit.
            response.PackResults("text");
            tig_gamma::SearchResult result;
            response.GetResult(0, result);
            for (std::size_t r = 0; r < result.result_items.size(); ++r) {
                if (result.result_items[r].values.front() == std::to_string(i)) {
                    // A hit at rank 0 counts for both the first-place share and the top-five
                    // share.
                    first += r == 0;
                    ++topFive;
                }
            }
        }
        // (300 + 2) / 3 is 100, the count of indices stepped through above.
        const int asked = (kParagraphs + 2) / 3;
        // The shares are compared without dividing: at 90 percent with 100 asked, first * 100 must
        // be at least 9000, that is, at least 90 hits.
        EXPECT_GE(first * 100, asked * firstPercent) << name;
        EXPECT_GE(topFive * 100, asked * topFivePercent) << name;
    }
}
