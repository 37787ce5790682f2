/*
 * Checks the vb::schema record codec against fixed wire bytes. Encoding must produce exact byte
 * strings. Decoding must accept packed and unpacked forms, keep unknown fields and write them back
 * on re-encode, and reject malformed input with the target record cleared. Bytes are written and
 * compared as space-separated uppercase hex, so a failing case prints readable bytes: unhex turns
 * case text into input, and hex and encoded turn output into that form. Further tests cover
 * recordsEqual and recordHash on maps, unknown fields and submessage presence, copy independence,
 * and saturatedInt32 clamping with its stdout report.
 */
#include "schema/Records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Reads whitespace-separated hex tokens, one byte per token, so "0A 01" gives the bytes 0x0A and
// 0x01. Empty text gives an empty string, and a token that is not hex makes std::stoul throw,
// which fails the test.
std::string unhex(const std::string& text)
{
    std::string out;
    std::istringstream in(text);
    for (std::string byte; in >> byte;) {
        out.push_back(static_cast<char>(std::stoul(byte, nullptr, 16)));
    }
    return out;
}

// Does the reverse of unhex and produces the form the cases compare against: bytes 0x08 0x01 give
// "08 01", and no bytes give an empty string.
std::string hex(const std::string& bytes)
{
    std::string out;
    // Two hex digits, a space and the terminator fill the four characters exactly; the unsigned
    // char loop variable keeps bytes above 0x7F from printing as negative values.
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    // Drops the trailing space; the guard matters because pop_back on an empty string is
    // undefined.
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

// A failed encode is recorded as a non-fatal failure and then compared as "", so the caller's
// EXPECT_EQ still runs and names the case.
std::string encoded(const google::protobuf::Message& m)
{
    const auto bytes = vb::schema::encode(m);
    EXPECT_TRUE(bytes.has_value());
    return hex(bytes.value_or(""));
}

// build returns a fresh message on each call, so rows share no state; bytes is the expected text
// in the form hex produces.
struct EncodeCase {
    const char* name;
    std::function<std::unique_ptr<google::protobuf::Message>()> build;
    const char* bytes;
};

} // namespace

TEST(Records, EncodeWritesTheSpecifiedBytes)
{
    // Tags follow the standard field number shifted left three bits, ORed with the wire type; for
    // example 0x32 is field 6, length-delimited.
    const EncodeCase cases[] = {
        { "empty LocalMetaData", [] { return std::make_unique<LocalMetaData>(); }, "" },
        { "empty ChatData", [] { return std::make_unique<ChatData>(); }, "" },
        { "empty FileData", [] { return std::make_unique<FileData>(); }, "" },
        { "empty SegmentTextData", [] { return std::make_unique<SegmentTextData>(); }, "" },
        { "empty KivoBotConfigure", [] { return std::make_unique<KivoBotConfigure>(); }, "" },
        { "show capacity",
            [] {
                auto m = std::make_unique<LocalMetaData>();
                // 1000000 is 0xF4240; split into 7-bit groups, low group first, it gives 0x40,
                // 0x04 and 0x3D, and with the continuation bit set on all but the last group this
                // becomes C0 84 3D.
                m->set_show_chats_count(1000000);
                return m;
            },
            "08 C0 84 3D" },
        { "packed chat list",
            [] {
                auto m = std::make_unique<LocalMetaData>();
                for (int i : { 0, 1, 2 }) {
                    // Repeated integers go out packed: one tag, a length of 3, then the three
                    // one-byte varints.
                    m->add_show_chat_ids(i);
                }
                return m;
            },
            "32 03 00 01 02" },
        { "string map entry",
            [] {
                auto m = std::make_unique<LocalMetaData>();
                (*m->mutable_singlefilepath2chatid())["a"] = "b";
                return m;
            },
            "4A 06 0A 01 61 12 01 62" },
        { "map value 0 still written",
            [] {
                // A map entry writes its value even when it is 0, unlike a singular field; inside
                // the entry the key is field 1 and the value is field 2.
                auto m = std::make_unique<LocalMetaData>();
                (*m->mutable_allfilepath2fileid())["a"] = 0;
                return m;
            },
            "52 05 0A 01 61 10 00" },
        { "batch chat inside the store record",
            [] {
                auto m = std::make_unique<LocalMetaData>();
                auto* c = m->add_chat_array();
                c->set_id("a");
                c->set_type(BATCH_FILES);
                c->add_files(0);
                c->add_files(1);
                c->set_data_flush_finished(true);
                return m;
            },
            "3A 0B 0A 01 61 10 01 1A 02 00 01 30 01" },
        { "default chat element",
            [] {
                auto m = std::make_unique<LocalMetaData>();
                // An element with every field at its default still appears as a zero-length entry,
                // so the element count survives a round trip.
                m->add_chat_array();
                return m;
            },
            "3A 00" },
        { "negative focus is a ten-byte varint",
            [] {
                auto m = std::make_unique<LocalMetaData>();
                // A negative int32 is sign-extended to 64 bits, so -1 takes ten bytes: nine FF
                // bytes, then 01.
                m->set_cur_show_idx(-1);
                return m;
            },
            "10 FF FF FF FF FF FF FF FF FF 01" },
        { "plug-in tables",
            [] {
                auto m = std::make_unique<LocalMetaData>();
                // Repeated strings are never packed; each value gets its own tag.
                m->add_docs_from_grpc("a");
                m->add_docs_from_grpc("b");
                return m;
            },
            "6A 01 61 6A 01 62" },
        { "packed int32 with a two-byte varint",
            [] {
                auto c = std::make_unique<ChatData>();
                for (int i : { 1, 2, 300 }) {
                    // 300 is binary 1_0010_1100: its low seven bits 0x2C, with the continuation
                    // bit set, give AC, and the remaining 2 gives 02, so the packed length is 4.
                    c->add_files(i);
                }
                return c;
            },
            "1A 04 01 02 AC 02" },
        { "show row of a batch",
            [] {
                auto s = std::make_unique<ShowChatData>();
                s->set_type(BATCH_FILES);
                return s;
            },
            "18 01" },
        { "configuration version and a local model",
            [] {
                auto k = std::make_unique<KivoBotConfigure>();
                k->set_version("1.8.7");
                auto* m = k->add_local_models();
                m->set_model_repo("a");
                m->set_gguf_model_file("b");
                m->set_model_name("c");
                return k;
            },
            "0A 05 31 2E 38 2E 37 52 09 0A 01 61 12 01 62 1A 01 63" },
        { "complete local model",
            [] {
                auto k = std::make_unique<KivoBotConfigure>();
                auto* m = k->add_local_models();
                m->set_model_repo("a");
                m->set_gguf_model_file("b");
                m->set_model_name("c");
                // The true flag adds two bytes, which is why the nested length grows from 09 in
                // the previous case to 0B here.
                m->set_is_model_file_complete(true);
                return k;
            },
            "52 0B 0A 01 61 12 01 62 1A 01 63 20 01" },
        { "empty parse state is present",
            [] {
                auto f = std::make_unique<FileData>();
                // Calling the mutable accessor alone marks the submessage present, so it is
                // written as a zero-length field.
                f->mutable_content_parsed_info();
                return f;
            },
            "42 00" },
        { "docx kind",
            [] {
                auto f = std::make_unique<FileData>();
                f->set_type(DOCX);
                return f;
            },
            "30 03" },
        { "unprocessed page",
            [] {
                auto p = std::make_unique<PageParseData>();
                p->set_page_no(-1);
                return p;
            },
            "08 FF FF FF FF FF FF FF FF FF 01" },
        { "packed floats",
            [] {
                auto s = std::make_unique<SegmentTextData>();
                // Packed floats are four little-endian bytes each, so 1.0f is 00 00 80 3F.
                s->add_embedding(1.0f);
                s->add_embedding(2.0f);
                return s;
            },
            "2A 08 00 00 80 3F 00 00 00 40" },
        { "defaults left out",
            [] {
                auto k = std::make_unique<KivoBotConfigure>();
                // Fields set explicitly to their defaults are left out, just as if they had never
                // been set.
                k->set_llm_name("");
                k->set_is_local_model_dir_create(false);
                k->set_openai_api_key("");
                return k;
            },
            "" },
    };
    for (const auto& c : cases) {
        // All rows share one loop, so the row name labels each failure.
        EXPECT_EQ(encoded(*c.build()), c.bytes) << c.name;
    }
}

// make gives an empty target of the type being decoded; check reads it back through a static_cast
// to that type.
struct DecodeCase {
    const char* name;
    const char* input;
    std::function<std::unique_ptr<google::protobuf::Message>()> make;
    std::function<void(const google::protobuf::Message&)> check;
    const char* reencoded; // nullptr: not checked
};

TEST(Records, DecodeAcceptsEveryFormAndKeepsWhatItDoesNotKnow)
{
    // These rows expect unknown enum numbers and unknown field numbers to be kept and written
    // back, with unknown fields placed after the declared ones. A declared field that arrives with
    // the wrong wire type is also treated as unknown.
    const DecodeCase cases[] = {
        { "zero bytes", "", [] { return std::make_unique<LocalMetaData>(); },
            [](const auto& m) { EXPECT_TRUE(vb::schema::recordsEqual(m, LocalMetaData())); }, "" },
        { "unpacked chat list", "30 00 30 01 30 02", [] { return std::make_unique<LocalMetaData>(); },
            [](const auto& m) {
                // Unpacked varints, each with its own tag of wire type 0, are accepted and come
                // back packed on re-encode.
                const auto& r = static_cast<const LocalMetaData&>(m);
                ASSERT_EQ(r.show_chat_ids_size(), 3);
                EXPECT_EQ(r.show_chat_ids(2), 2);
            },
            "32 03 00 01 02" },
        { "map entry without value", "62 03 0A 01 61", [] { return std::make_unique<LocalMetaData>(); },
            [](const auto& m) {
                // An entry with no value field decodes to 0, and re-encoding writes that 0
                // explicitly.
                const auto& r = static_cast<const LocalMetaData&>(m);
                ASSERT_EQ(r.chatid2idxinchatarray().count("a"), 1u);
                EXPECT_EQ(r.chatid2idxinchatarray().at("a"), 0);
            },
            "62 05 0A 01 61 10 00" },
        { "explicit default chat type", "10 00", [] { return std::make_unique<ChatData>(); },
            [](const auto& m) { EXPECT_TRUE(vb::schema::recordsEqual(m, ChatData())); }, "" },
        { "unknown chat type number survives", "10 07", [] { return std::make_unique<ChatData>(); },
            [](const auto& m) { EXPECT_EQ(static_cast<const ChatData&>(m).type(), 7); }, "10 07" },
        { "unknown file kind survives", "30 09", [] { return std::make_unique<FileData>(); },
            [](const auto& m) { EXPECT_EQ(static_cast<const FileData&>(m).type(), 9); }, "30 09" },
        { "unpacked floats", "2D 00 00 80 3F 2D 00 00 00 40", [] { return std::make_unique<SegmentTextData>(); },
            [](const auto& m) {
                // Unpacked fixed32 values (wire type 5) decode the same as packed ones and are
                // repacked on encode.
                const auto& s = static_cast<const SegmentTextData&>(m);
                ASSERT_EQ(s.embedding_size(), 2);
                EXPECT_EQ(s.embedding(1), 2.0f);
            },
            "2A 08 00 00 80 3F 00 00 00 40" },
        { "unknown field goes after the declared ones", "98 06 05 08 01",
            [] { return std::make_unique<LocalMetaData>(); },
            [](const auto& m) { EXPECT_EQ(static_cast<const LocalMetaData&>(m).show_chats_count(), 1); },
            "08 01 98 06 05" },
        { "declared string with the varint wire type is unknown", "08 05",
            [] { return std::make_unique<KivoBotConfigure>(); },
            [](const auto& m) { EXPECT_EQ(static_cast<const KivoBotConfigure&>(m).version(), ""); }, "08 05" },
        { "last of two singular values wins", "0A 01 61 0A 01 62", [] { return std::make_unique<KivoBotConfigure>(); },
            [](const auto& m) { EXPECT_EQ(static_cast<const KivoBotConfigure&>(m).version(), "b"); }, "0A 01 62" },
        { "keys in any order come back in field order", "B2 01 01 67 A2 01 01 6F",
            [] { return std::make_unique<KivoBotConfigure>(); },
            [](const auto& m) {
                // A2 01 and B2 01 are two-byte tags for fields 20 and 22; they are read in reverse
                // order but written in field-number order.
                const auto& k = static_cast<const KivoBotConfigure&>(m);
                EXPECT_EQ(k.openai_api_key(), "o");
                EXPECT_EQ(k.gemini_api_key(), "g");
            },
            "A2 01 01 6F B2 01 01 67" },
        { "nested parse states merge", "42 02 08 01 42 02 10 05", [] { return std::make_unique<FileData>(); },
            [](const auto& m) {
                // Two occurrences of a singular submessage merge field by field, so both the flag
                // and the page count survive.
                const auto& f = static_cast<const FileData&>(m);
                EXPECT_TRUE(f.content_parsed_info().parse_finished());
                EXPECT_EQ(f.content_parsed_info().total_pages(), 5);
            },
            "42 04 08 01 10 05" },
        { "widest values", "18 FF FF FF FF 07 20 FF FF FF FF FF FF FF FF FF 01",
            [] { return std::make_unique<FileData>(); },
            [](const auto& m) {
                // int32 max is the five-byte varint ending in 07, and uint64 max takes ten bytes;
                // both must round-trip unchanged.
                const auto& f = static_cast<const FileData&>(m);
                EXPECT_EQ(f.load_time(), std::numeric_limits<int32_t>::max());
                EXPECT_EQ(f.file_len(), std::numeric_limits<uint64_t>::max());
            },
            "18 FF FF FF FF 07 20 FF FF FF FF FF FF FF FF FF 01" },
    };
    for (const auto& c : cases) {
        // Labels every failure in this pass, including those raised inside check.
        SCOPED_TRACE(c.name);
        auto record = c.make();
        // An ASSERT here ends the whole test at the first row that does not decode.
        ASSERT_TRUE(vb::schema::decodeInto(unhex(c.input), *record));
        c.check(*record);
        if (c.reencoded) {
            EXPECT_EQ(encoded(*record), c.reencoded);
        }
    }
}

TEST(Records, DecodeRefusesMalformedInputWithoutAPartialRecord)
{
    // Each A3 06 starts a group for unknown field 100 and each A4 06 ends one; 101 levels of
    // nesting must be refused.
    std::string deep;
    for (int i = 0; i < 101; ++i) {
        deep += unhex("A3 06"); // start group, field 100 (unknown)
    }
    for (int i = 0; i < 101; ++i) {
        deep += unhex("A4 06");
    }
    const std::pair<const char*, std::string> cases[] = {
        { "cut inside a string", unhex("0A 05 31 2E") },
        { "cut inside a varint", unhex("08 FF") },
        { "invalid UTF-8", unhex("0A 02 FF FE") },
        { "length past the end", unhex("0A 7F 61") },
        { "length of 2 GiB", unhex("0A FF FF FF FF 07 61") },
        { "tag of field 0", unhex("00 01") },
        { "nested 101 deep", deep },
    };
    for (const auto& [name, bytes] : cases) {
        KivoBotConfigure record;
        // Pre-filling the record shows that a refused decode leaves it cleared, not holding old or
        // partial content.
        record.set_version("left over");
        EXPECT_FALSE(vb::schema::decodeInto(bytes, record)) << name;
        EXPECT_EQ(record.version(), "") << name;
        // The optional-returning form must refuse the same input.
        EXPECT_FALSE(vb::schema::decode<KivoBotConfigure>(bytes).has_value()) << name;
    }
}

TEST(Records, EqualityTreatsMapsAsSetsAndUnknownFieldsAsOrderedBytes)
{
    LocalMetaData a;
    LocalMetaData b;
    // The same three keys, inserted in a different order.
    for (const char* k : { "x", "y", "z" }) {
        (*a.mutable_allfilepath2fileid())[k] = 1;
    }
    for (const char* k : { "z", "x", "y" }) {
        (*b.mutable_allfilepath2fileid())[k] = 1;
    }
    EXPECT_TRUE(vb::schema::recordsEqual(a, b));
    EXPECT_EQ(vb::schema::recordHash(a), vb::schema::recordHash(b));
    // Map encoding must be independent of insertion order.
    EXPECT_EQ(vb::schema::encode(a), vb::schema::encode(b)); // same content, same bytes

    // Unknown fields 99 and 100 appear in opposite orders; both decode, but they compare unequal
    // because unknown fields are compared as bytes in order.
    const auto u1 = vb::schema::decode<LocalMetaData>(unhex("98 06 01 A0 06 02"));
    const auto u2 = vb::schema::decode<LocalMetaData>(unhex("A0 06 02 98 06 01"));
    ASSERT_TRUE(u1 && u2);
    EXPECT_FALSE(vb::schema::recordsEqual(*u1, *u2));

    FileData absent;
    FileData empty;
    empty.mutable_content_parsed_info();
    // A present but empty submessage differs from an absent one.
    EXPECT_FALSE(vb::schema::recordsEqual(absent, empty));
    (void)absent.content_parsed_info(); // reading does not make it present
    EXPECT_TRUE(vb::schema::recordsEqual(absent, FileData()));
    EXPECT_EQ(encoded(absent), "");
}

TEST(Records, CopiesAreIndependentValues)
{
    // A copied record must not share storage with its source.
    KivoBotConfigure first;
    first.set_llm_name("OpenAI");
    KivoBotConfigure copy = first;
    copy.set_llm_name("Local LLM");
    EXPECT_EQ(first.llm_name(), "OpenAI");
    EXPECT_FALSE(vb::schema::recordsEqual(first, copy));
}

TEST(Records, WideCountsSaturateInsteadOfWrapping)
{
    // Captures stdout so that only clamped values are reported, checked line for line.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vb::schema::saturatedInt32(5, "count"), 5);
    EXPECT_EQ(vb::schema::saturatedInt32(-7, "count"), -7);
    EXPECT_EQ(vb::schema::saturatedInt32(3'000'000'000LL, "load time"), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(vb::schema::saturatedInt32(-3'000'000'000LL, "position"), std::numeric_limits<int32_t>::min());
    // Only the values that did not fit are reported, each on a line of its own.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "load time 3000000000 does not fit a 32-bit field; saved as 2147483647\n"
        "position -3000000000 does not fit a 32-bit field; saved as -2147483648\n");
}
