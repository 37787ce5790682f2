/*
 * Tests `Result`, which holds either a value or a `ResultFailure` reason. ok() and the bool
 * conversion tell which one it holds. error() is empty for success, and value() throws
 * std::bad_variant_access on a failure. `Result<void>` is successful when default-built and
 * otherwise carries only a reason.
 */
#include "platform/core/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

using vb::Result;
using vb::ResultFailure;

// Text results are where a value and a reason are easiest to mix up: both are strings, and a reason may be empty.
TEST(ResultTest, TextValuesAndReasonsStayApart)
{
    // Strings on both sides check that a text value never turns into a reason, or a reason into a
    // value.
    const struct {
        const char* what;
        Result<std::string> result;
        bool ok;
        std::string value;
        std::string error;
    } cases[] = {
        { "value that reads like a reason", std::string("cannot open the file"), true, "cannot open the file", "" },
        { "empty value", std::string(), true, "", "" },
        { "reason", ResultFailure{ "cannot open the file" }, false, "", "cannot open the file" },
        { "empty reason", ResultFailure{}, false, "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.ok(), c.ok) << c.what;
        EXPECT_EQ(static_cast<bool>(c.result), c.ok) << c.what;
        // A failure may carry an empty reason, so an empty error() does not mean success; check
        // ok().
        EXPECT_EQ(c.result.error(), c.error) << c.what;
        if (c.ok) {
            EXPECT_EQ(c.result.value(), c.value) << c.what;
        } else {
            // Reading the value of a failure throws rather than returning an empty string.
            EXPECT_THROW((void)c.result.value(), std::bad_variant_access) << c.what;
        }
    }
}

TEST(ResultTest, MoveOnlyValuesMoveOutAndReasonsTravelWithTheResult)
{
    Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
    ASSERT_TRUE(made.ok());
    // value() on an rvalue lets a move-only value be taken out of the result.
    const std::unique_ptr<int> taken = std::move(made).value();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 7);

    Result<std::vector<int>> refused = ResultFailure{ "entry \"a\" appears twice" };
    // Both copying and moving must keep the failure and its text.
    const Result<std::vector<int>> copied = refused;
    const Result<std::vector<int>> moved = std::move(refused);
    EXPECT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), "entry \"a\" appears twice");
    EXPECT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), "entry \"a\" appears twice");

    // A default-built `Result<void>` is a success with an empty error().
    const Result<void> done;
    EXPECT_TRUE(done.ok());
    EXPECT_EQ(done.error(), "");
    const Result<void> failed = ResultFailure{};
    EXPECT_FALSE(failed.ok());
    // A reason can be handed on from one result to another of a different type.
    const Result<void> passedOn = ResultFailure{ moved.error() };
    EXPECT_EQ(passedOn.error(), "entry \"a\" appears twice");
}
