// The window's colours: the hexadecimal texts the views name colours by.

#include "ui/common/Colors.h"

#include <gtest/gtest.h>

TEST(Colors, HexColours)
{
    struct Case {
        const char* text;
        std::uint32_t rgb;
    };
    const Case cases[] = {
        { "#123456", 0x123456 },
        { "#fbf0d9", 0xfbf0d9 },
        { "fbf0d9", 0xfbf0d9 },
        { "#FBF0D9", 0xfbf0d9 },
        { "  \n#fbf0d9", 0xfbf0d9 },
        { "#abc", 0x000abc },
        { "#fff", 0x000fff },
        { "#aabbccdd", 0xbbccdd },
        { "0x123456", 0x123456 },
        { "0X123456", 0x123456 },
        { "#12 34", 0x000012 },
        { "", 0 },
        { "#", 0 },
        { "#zz", 0 },
        // Past 16 digits the value wraps: the last six digits count.
        { "#11111111111111111123456", 0x123456 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vb::ui::rgbFromHex(QString::fromLatin1(c.text)), c.rgb) << c.text;
    }
}
