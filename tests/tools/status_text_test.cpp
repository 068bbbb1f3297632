// Every status code the module declares reads as a sentence of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "tools/status_text.h"

namespace {

TEST(StatusText, EveryDeclaredCodeHasItsOwnSentence) {
    // Read the codes from the header itself, so that a code added there
    // without a sentence here fails.
    std::ifstream in(TARNIX_STATUS_HEADER);
    ASSERT_TRUE(in) << TARNIX_STATUS_HEADER;
    const std::regex declaration(R"(constexpr int32_t (FLT_\w+) = (-?\d+);)");
    std::set<std::string> sentences;
    int codes = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, declaration)) continue;
        ++codes;
        const int32_t code = std::stoi(m[2]);
        const std::string s = tool::statusSentence(code);
        SCOPED_TRACE(m[1].str());
        EXPECT_EQ(s.find("unknown status"), std::string::npos) << s;
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(s.front()))) << s;
        EXPECT_EQ(s.back(), '.') << s;
        EXPECT_TRUE(sentences.insert(s).second) << "shared sentence: " << s;
    }
    EXPECT_GE(codes, 20);
    EXPECT_NE(tool::statusSentence(-999).find("(-999)"), std::string::npos);
}

}  // namespace
