/*
 * Tests the readers that turn JSON request bodies into typed plugin requests: flat text objects,
 * text lists, batches of typed document columns, show-field lists and search requests. In every
 * case shown, a body of the wrong shape yields an empty or default result rather than an error.
 * The exception is readAddRequest, which also reports an outcome of ok, malformed or
 * docsNumberWrong, and whose other members are checked only when the outcome is ok. Each table
 * runs in a loop that prints the offending body.
 */
#include "pluginapi/RequestReading.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

using vb::AddReading;

TEST(RequestReading, TextBodiesOfAnotherShapeReadAsEmpty)
{
    // Only an object whose every member is a string is read. A truncated body, a non-object, or a
    // number, null or nested object in any one member empties the whole result rather than
    // dropping that member. Keys keep their case.
    const struct {
        const char* body;
        vb::TextFields expected;
    } cases[] = {
        { "", {} },
        { "not json", {} },
        { "{\"publisher\":", {} },
        { "[\"OpenAI\"]", {} },
        { "\"OpenAI\"", {} },
        { "{\"publisher\": 5}", {} },
        { "{\"publisher\": \"OpenAI\", \"model\": null}", {} },
        { "{\"publisher\": \"OpenAI\", \"extra\": {\"a\": \"b\"}}", {} },
        { "{}", {} },
        { "{\"publisher\": \"OpenAI\", \"model\": \"gpt-4o\"}", { { "publisher", "OpenAI" }, { "model", "gpt-4o" } } },
        { "{\"Publisher\": \"OpenAI\"}", { { "Publisher", "OpenAI" } } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vb::readTextObject(c.body), c.expected) << c.body;
    }
    // Lookup by name is exact: a key stored as Publisher is not found under publisher, which reads
    // as an empty string.
    EXPECT_EQ(vb::textField(vb::readTextObject("{\"Publisher\": \"OpenAI\"}"), "publisher"), "");
}

TEST(RequestReading, TextsNeedEveryValueToBeAnArrayOfTexts)
{
    // Every member must be an array of strings, including members other than texts. One
    // string-valued member or one non-string element empties the result, and order and repeats are
    // kept.
    const struct {
        const char* body;
        std::vector<std::string> expected;
    } cases[] = {
        { "", {} },
        { "{\"texts\": []}", {} },
        { "{\"texts\": [\"a\", \"b\", \"a\"]}", { "a", "b", "a" } },
        { "{\"texts\": [\"a\", 1]}", {} },
        { "{\"texts\": \"a\"}", {} },
        { "{\"other\": [\"x\"], \"texts\": [\"a\"]}", { "a" } },
        { "{\"other\": \"x\", \"texts\": [\"a\"]}", {} },
        { "[[\"a\"]]", {} },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vb::readTexts(c.body), c.expected) << c.body;
    }
}

TEST(RequestReading, AddTakesTypedColumnsOfOneLength)
{
    // A key of the form name$type becomes a column of that type, named by the part before the
    // dollar sign. A key without a type, such as title, is skipped. docsNum is the shared column
    // length, here 2.
    const AddReading reading = vb::readAddRequest(R"({"doc_id": "p1", "text$string": ["a", "b"],
        "page$int": [1, 2], "score$float": [0.5, 0.25], "title": ["ignored"]})");
    ASSERT_EQ(reading.outcome, AddReading::Outcome::ok);
    const vb::PluginDocuments& docs = reading.documents;
    EXPECT_EQ(docs.id, "p1");
    EXPECT_EQ(docs.docsNum, 2);
    EXPECT_EQ(docs.stringFields, std::vector<std::string>{ "text" });
    EXPECT_EQ(docs.stringFieldsValue, (std::vector<std::vector<std::string>>{ { "a", "b" } }));
    EXPECT_EQ(docs.intFields, std::vector<std::string>{ "page" });
    EXPECT_EQ(docs.intFieldsValue, (std::vector<std::vector<std::int32_t>>{ { 1, 2 } }));
    EXPECT_EQ(docs.floatFields, std::vector<std::string>{ "score" });
    EXPECT_EQ(docs.floatFieldsValue, (std::vector<std::vector<float>>{ { 0.5f, 0.25f } }));
}

TEST(RequestReading, AddOutcomesAndKeyRules)
{
    using O = AddReading::Outcome;
    // Column lengths must all agree, whichever comes first, and an empty column against a two-row
    // one is a mismatch. All-empty columns are fine, with 0 documents. On the key side, a suffix
    // containing int counts as int (integer does, long does not), the name may be empty, and a key
    // with both string and int after the name becomes an int column. Int values must be whole and
    // inside the 32-bit range, so 3000000000 and -2147483649 are refused while 2.0 and -2147483648
    // are read. A non-array column, or an element of the wrong type, is malformed.
    const struct {
        const char* body;
        O outcome;
        int docsNum;
        std::vector<std::string> intFields;
        std::vector<std::string> floatFields;
    } cases[] = {
        // Column lengths, whichever column comes first.
        { R"({"doc_id":"p1","text$string":["a","b"],"page$int":[1,2,3]})", O::docsNumberWrong, 0, {}, {} },
        { R"({"doc_id":"p1","a$int":[1,2,3],"text$string":["a","b"]})", O::docsNumberWrong, 0, {}, {} },
        { R"({"doc_id":"p1","text$string":["a","b"],"page$int":[]})", O::docsNumberWrong, 0, {}, {} },
        { R"({"doc_id":"p1","a$int":[],"text$string":["a","b"]})", O::docsNumberWrong, 0, {}, {} },
        { R"({"doc_id":"p1","text$string":[],"page$int":[]})", O::ok, 0, { "page" }, {} },
        // Key rules: the type is found anywhere after the name; unknown suffixes and plain keys are ignored.
        { R"({"pages$integer":[1,2],"size$long":[1],"title":["x"],"end$":[1]})", O::ok, 2, { "pages" }, {} },
        { R"({"$int":[7]})", O::ok, 1, { "" }, {} },
        { R"({"a$b$float":[1]})", O::ok, 1, {}, { "a" } },
        { R"({"a$string$int":[1]})", O::ok, 1, { "a" }, {} },
        { "", O::ok, 0, {}, {} },
        { "[1,2]", O::ok, 0, {}, {} },
        // Values of the wrong type are refused before the store is asked.
        { R"({"doc_id":5})", O::malformed, 0, {}, {} },
        { R"({"page$int":["1"]})", O::malformed, 0, {}, {} },
        { R"({"page$int":[1.5]})", O::malformed, 0, {}, {} },
        { R"({"page$int":[3000000000]})", O::malformed, 0, {}, {} },
        { R"({"page$int":[-2147483649]})", O::malformed, 0, {}, {} },
        { R"({"page$int":1})", O::malformed, 0, {}, {} },
        { R"({"text$string":[1]})", O::malformed, 0, {}, {} },
        { R"({"text$string":[null]})", O::malformed, 0, {}, {} },
        { R"({"score$float":["0.5"]})", O::malformed, 0, {}, {} },
        { R"({"score$float":{"a":1}})", O::malformed, 0, {}, {} },
        // Whole numbers written with a fraction part are whole numbers.
        { R"({"page$int":[2.0, -2147483648]})", O::ok, 2, { "page" }, {} },
    };
    for (const auto& c : cases) {
        const AddReading reading = vb::readAddRequest(c.body);
        EXPECT_EQ(reading.outcome, c.outcome) << c.body;
        if (c.outcome == O::ok) {
            EXPECT_EQ(reading.documents.docsNum, c.docsNum) << c.body;
            EXPECT_EQ(reading.documents.intFields, c.intFields) << c.body;
            EXPECT_EQ(reading.documents.floatFields, c.floatFields) << c.body;
            // Every int field name has its own value column, so the two lists stay the same size.
            EXPECT_EQ(reading.documents.intFields.size(), reading.documents.intFieldsValue.size());
        }
    }
}

TEST(RequestReading, FloatsTakeTheNearestThirtyTwoBitValue)
{
    // Values beyond float range clamp to the largest finite float of the same sign instead of
    // becoming infinity, and 0.1 becomes the float nearest to it.
    const AddReading reading = vb::readAddRequest(R"({"s$float":[0.1, 1e300, -1e300, 7]})");
    ASSERT_EQ(reading.outcome, AddReading::Outcome::ok);
    EXPECT_EQ(reading.documents.floatFieldsValue[0], (std::vector<float>{ 0.1f, FLT_MAX, -FLT_MAX, 7.0f }));
}

TEST(RequestReading, ShowFieldsSplitAtColonsAndDashes)
{
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // The text is split at colons, and each piece at dashes into a name and a type. A piece
    // lacking either part (text, -string, page-) is skipped, as are empty parts between colons or
    // dashes, so a--b gives a and b. Only the first two parts count, so first-name-string gives
    // first and name. A text with no colon at all gives no fields.
    const struct {
        const char* text;
        Fields expected;
    } cases[] = {
        { "text-string:page-int:", { { "text", "string" }, { "page", "int" } } },
        { "text-string", {} },
        { "text-string:", { { "text", "string" } } },
        { "::title-date::", { { "title", "date" } } },
        { "first-name-string:", { { "first", "name" } } },
        { "a--b:", { { "a", "b" } } },
        { "text:-string:page-:x-float", { { "x", "float" } } },
        { ":", {} },
        { "", {} },
    };
    for (const auto& c : cases) {
        Fields got;
        for (const vb::ShowField& field : vb::parseShowFields(c.text)) {
            got.emplace_back(field.name, field.type);
        }
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(RequestReading, SearchReadsItsMembersAndBoundsTheHitCount)
{
    // Members are read by name, unknown ones are ignored, and show_fields goes through the
    // show-field reader.
    const vb::LLMRequest full = vb::readSearchRequest(R"({"doc_id":"p1","publisher":"OpenAI","model":"gpt-4o",
        "query":"what","topn":5,"show_fields":"text-string:","unknown":1})");
    EXPECT_EQ(full.docId, "p1");
    EXPECT_EQ(full.publisher, "OpenAI");
    EXPECT_EQ(full.usingModel, "gpt-4o");
    EXPECT_EQ(full.query, "what");
    EXPECT_EQ(full.topn, 5);
    ASSERT_EQ(full.showFields.size(), 1u);
    EXPECT_EQ(full.showFields[0].name, "text");

    // topn defaults to 3 when it is missing, not a number, not whole (2.5), or too large to hold
    // as a whole number (1e300). A whole value is clamped to 0..1000, so -5 gives 0, and both 1e9
    // and the largest 64-bit integer give 1000.
    const struct {
        const char* body;
        std::int64_t topn;
    } cases[] = {
        { "{}", 3 },
        { "", 3 },
        { R"({"topn":1})", 1 },
        { R"({"topn":0})", 0 },
        { R"({"topn":-5})", 0 },
        { R"({"topn":1e9})", 1000 },
        { R"({"topn":9223372036854775807})", 1000 },
        { R"({"topn":"5"})", 3 },
        { R"({"topn":2.0})", 2 },
        { R"({"topn":2.5})", 3 },
        { R"({"topn":1e300})", 3 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vb::readSearchRequest(c.body).topn, c.topn) << c.body;
    }
    // A member of the wrong type is left out; the others still count.
    const vb::LLMRequest mixed = vb::readSearchRequest(R"({"doc_id":5,"query":"q","show_fields":["text-string:"]})");
    EXPECT_EQ(mixed.docId, "");
    EXPECT_EQ(mixed.query, "q");
    EXPECT_TRUE(mixed.showFields.empty());
}
