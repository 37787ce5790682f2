/*
 * Table tests for four parsing helpers that turn program output into values: the listing answer
 * (kind plus file names), a bare size answer, the size field of an "ls -l" style line, and the
 * download percentage. Each table pairs an input with the exact result, and each failing row
 * prints its input.
 */
#include "localmodels/ProgramOutput.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vb::localmodels;
using Kind = ListingAnswer::Kind;

// Accepted answers are exact lowercase keywords with an optional trailing LF or CRLF. "gguf" takes
// exactly one file and "mul_gguf" takes two or more, kept in listed order. Every name must be
// non-empty, end in ".gguf", contain no '/', not begin with '-', and be valid UTF-8. Anything else
// gives unrecognised with no files.
TEST(ProgramOutput, ListingAnswers)
{
    struct Case {
        std::string output;
        Kind kind;
        std::vector<QString> files;
    };
    const std::vector<Case> cases = {
        { "empty", Kind::empty, {} },
        { "empty\n", Kind::empty, {} },
        { "model_not_exist", Kind::modelNotExist, {} },
        { "model_not_exist\r\n", Kind::modelNotExist, {} },
        { "pytorch", Kind::pytorch, {} },
        { "pytorch\n", Kind::pytorch, {} },
        { "gguf:x.gguf", Kind::gguf, { QStringLiteral("x.gguf") } },
        { "gguf:x.gguf\n", Kind::gguf, { QStringLiteral("x.gguf") } },
        { "mul_gguf:a.gguf:b.gguf", Kind::mulGGUF, { QStringLiteral("a.gguf"), QStringLiteral("b.gguf") } },
        { "mul_gguf:a.gguf:b.gguf\n", Kind::mulGGUF, { QStringLiteral("a.gguf"), QStringLiteral("b.gguf") } },
        { "mul_gguf:c.gguf:a.gguf:b.gguf", Kind::mulGGUF,
            { QStringLiteral("c.gguf"), QStringLiteral("a.gguf"), QStringLiteral("b.gguf") } },
        // not recognised
        { "", Kind::unrecognised, {} },
        { "\n", Kind::unrecognised, {} },
        { "Empty", Kind::unrecognised, {} },
        { " empty", Kind::unrecognised, {} },
        { "gguf", Kind::unrecognised, {} },
        { "gguf:a.gguf:b.gguf", Kind::unrecognised, {} },
        { "mul_gguf:a.gguf", Kind::unrecognised, {} },
        { "GGUF:x.gguf", Kind::unrecognised, {} },
        { "safetensors:x.gguf", Kind::unrecognised, {} },
        { std::string("gguf:x\xff.gguf"), Kind::unrecognised, {} },
        // hub-listed names that would leave the model folder or read as options
        { "gguf:", Kind::unrecognised, {} },
        { "gguf:../../evil.gguf", Kind::unrecognised, {} },
        { "gguf:-rf.gguf", Kind::unrecognised, {} },
        { "gguf:model.bin", Kind::unrecognised, {} },
        { "mul_gguf:a.gguf::b.gguf", Kind::unrecognised, {} },
        { "mul_gguf:a.gguf:sub/b.gguf", Kind::unrecognised, {} },
    };
    // Both the kind and the file list are compared, so a rejected answer must also leave no
    // partial list.
    for (const Case& c : cases) {
        const ListingAnswer answer = parseListingAnswer(c.output);
        EXPECT_EQ(answer.kind, c.kind) << c.output;
        EXPECT_EQ(answer.files, c.files) << c.output;
    }
}

// Only plain decimal digits with surrounding line breaks count. A sign, inner spaces, units,
// exponent notation, a 26-digit number or a byte that is not valid UTF-8 each give 0.
TEST(ProgramOutput, SizeAnswers)
{
    struct Case {
        std::string output;
        double size;
    };
    const std::vector<Case> cases = {
        { "123456789\n", 123456789.0 },
        { "\r\n6000000000\r\n", 6000000000.0 },
        { "42", 42.0 },
        { "", 0 },
        { "\n", 0 },
        { "-5\n", 0 },
        { " 42\n", 0 },
        { "42 bytes", 0 },
        { "1e9", 0 },
        { "99999999999999999999999999", 0 },
        { std::string("4\xff"), 0 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseSizeAnswer(c.output), c.size) << c.output;
    }
}

// The size is the fifth whitespace-separated field, however many spaces separate the fields; an
// error message or a line cut short gives 0.
TEST(ProgramOutput, ListedFileSizes)
{
    struct Case {
        std::string output;
        double size;
    };
    const std::vector<Case> cases = {
        { "-rw-r--r-- 1 user user 3000000000 Mar  4 10:00 /d/x.gguf.1.incomplete\n", 3000000000.0 },
        { "-rw-r--r--  1  user  user  512  Mar 4 10:00 x\n", 512.0 },
        { "-rw-r--r-- 1 user user 0 Mar 4 10:00 x\n", 0 },
        { "ls: cannot access 'x': No such file or directory\n", 0 },
        { "-rw-r--r-- 1 user", 0 },
        { "", 0 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseListedFileSize(c.output), c.size) << c.output;
    }
}

// The percentage is received/total*100, capped at 100 (7e9 of 6e9 gives 100). There is no value
// when the total is not positive or not finite, or when nothing has been received. EXPECT_EQ
// compares doubles exactly, so the expected 1/6e9*100 relies on the same order of operations.
TEST(ProgramOutput, PercentOnlyForKnownSizesAndClamped)
{
    struct Case {
        double received;
        double total;
        std::optional<double> percent;
    };
    const Case cases[] = {
        { 3e9, 6e9, 50.0 },
        { 6e9, 6e9, 100.0 },
        { 7e9, 6e9, 100.0 }, // the partial file outgrew the reported size
        { 1, 6e9, 1 / 6e9 * 100.0 },
        { 3e9, -1.0, std::nullopt }, // size not measured yet
        { 3e9, 0.0, std::nullopt }, // the size query printed nothing
        { 0, 6e9, std::nullopt },
        { 3e9, NAN, std::nullopt },
        { 3e9, INFINITY, std::nullopt },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(downloadPercent(c.received, c.total), c.percent) << c.received << " / " << c.total;
    }
}
