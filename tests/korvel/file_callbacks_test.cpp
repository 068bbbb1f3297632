// The stand-in kernel library's default file callbacks on a real file. They
// must behave alike on both targets: binary bytes (no newline translation, no
// end-of-file byte on Windows), a zero-byte write that cuts the file, and the
// open flags of the C runtime's low-level open.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/callbacks.h"
#include "host/kernel.h"

namespace {

class KernelFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        path = (std::filesystem::temp_directory_path() /
                ("tarnix-korvel-" + std::string(test->name()) + "-" +
                 std::to_string(std::hash<std::string>{}(std::filesystem::current_path().string()))))
                   .string();
        std::filesystem::remove(path);
    }
    void TearDown() override { std::filesystem::remove(path); }

    std::vector<uint8_t> contents() const {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void store(const std::vector<uint8_t> &bytes) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::string path;
};

// Bytes a text-mode file would change: LF, CR LF, and Ctrl-Z, which ends a
// text file on Windows.
const std::vector<uint8_t> kAwkward = {'F', 'O', 'R', 'M', 0x0A, 0x0D, 0x0A, 0x1A, 0x00, 0xFF, 0x0A};

TEST_F(KernelFiles, BytesGoInAndComeOutUnchanged) {
    const int32_t file = kernelFileOpen(path.c_str(), OPEN_READ_WRITE | OPEN_CREATE, PERMIT_WRITE, 0);
    ASSERT_GE(file, 0);
    EXPECT_EQ(kernelFileWrite(file, kAwkward.data(), int32_t(kAwkward.size()), 0), int32_t(kAwkward.size()));
    EXPECT_EQ(kernelFileSeek(file, 0, SEEK_FROM_START, 0), 0);
    std::vector<uint8_t> back(32, 0);
    EXPECT_EQ(kernelFileRead(file, back.data(), 32, 0), int32_t(kAwkward.size()));
    back.resize(kAwkward.size());
    EXPECT_EQ(back, kAwkward);
    EXPECT_EQ(kernelFileRead(file, back.data(), 1, 0), 0) << "end of file reads 0";
    kernelFileClose(file, 0);
    EXPECT_EQ(contents(), kAwkward);
}

TEST_F(KernelFiles, SeeksAnswerThePositionFromTheStart) {
    store(kAwkward);
    const int32_t file = kernelFileOpen(path.c_str(), OPEN_READ_ONLY, PERMIT_READ, 0);
    ASSERT_GE(file, 0);
    EXPECT_EQ(kernelFileSeek(file, 0, SEEK_FROM_END, 0), int32_t(kAwkward.size()));
    EXPECT_EQ(kernelFileSeek(file, -3, SEEK_FROM_CURRENT, 0), int32_t(kAwkward.size()) - 3);
    EXPECT_EQ(kernelFileSeek(file, 5, SEEK_FROM_START, 0), 5);
    uint8_t b = 0;
    EXPECT_EQ(kernelFileRead(file, &b, 1, 0), 1);
    EXPECT_EQ(b, 0x0D);
    EXPECT_LT(kernelFileSeek(file, -1, SEEK_FROM_START, 0), 0);
    EXPECT_LT(kernelFileSeek(file, 0, 7, 0), 0) << "no such origin";
    EXPECT_EQ(kernelFileWrite(file, &b, 1, 0), -1) << "opened read-only";
    kernelFileClose(file, 0);
    EXPECT_EQ(contents(), kAwkward);
}

// The page edits of a CAT file end with a zero-byte write where the file
// must now end.
TEST_F(KernelFiles, AZeroByteWriteEndsTheFileAtThePosition) {
    store(kAwkward);
    const int32_t file = kernelFileOpen(path.c_str(), OPEN_READ_WRITE, PERMIT_WRITE, 0);
    ASSERT_GE(file, 0);
    ASSERT_EQ(kernelFileSeek(file, 4, SEEK_FROM_START, 0), 4);
    EXPECT_EQ(kernelFileWrite(file, nullptr, 0, 0), 0);
    EXPECT_EQ(kernelFileSeek(file, 0, SEEK_FROM_END, 0), 4);
    kernelFileClose(file, 0);
    EXPECT_EQ(contents(), std::vector<uint8_t>(kAwkward.begin(), kAwkward.begin() + 4));
}

TEST_F(KernelFiles, OpenFlagsCreateTruncateAndKeep) {
    EXPECT_EQ(kernelFileOpen(path.c_str(), OPEN_READ_ONLY, PERMIT_READ, 0), -1) << "no such file";
    EXPECT_EQ(kernelFileOpen(path.c_str(), OPEN_READ_WRITE, PERMIT_WRITE, 0), -1) << "no creation asked";
    EXPECT_EQ(kernelFileOpen(nullptr, OPEN_READ_ONLY, PERMIT_READ, 0), -1);

    // Creation of a missing file; the permission lets it be written again.
    int32_t file = kernelFileOpen(path.c_str(), OPEN_READ_WRITE | OPEN_CREATE, PERMIT_WRITE, 0);
    ASSERT_GE(file, 0);
    EXPECT_EQ(kernelFileWrite(file, kAwkward.data(), 4, 0), 4);
    kernelFileClose(file, 0);
    // Checked on the file itself: reopening proves nothing to a superuser.
    const auto permissions = std::filesystem::status(path).permissions();
    EXPECT_NE(permissions & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    EXPECT_NE(permissions & std::filesystem::perms::owner_read, std::filesystem::perms::none);

    // 0x102 on an existing file keeps its bytes.
    file = kernelFileOpen(path.c_str(), OPEN_READ_WRITE | OPEN_CREATE, PERMIT_WRITE, 0);
    ASSERT_GE(file, 0);
    EXPECT_EQ(kernelFileSeek(file, 0, SEEK_FROM_END, 0), 4);
    kernelFileClose(file, 0);

    // Truncation empties it.
    file = kernelFileOpen(path.c_str(), OPEN_READ_WRITE | OPEN_CREATE | OPEN_TRUNCATE, PERMIT_WRITE, 0);
    ASSERT_GE(file, 0);
    EXPECT_EQ(kernelFileSeek(file, 0, SEEK_FROM_END, 0), 0);
    kernelFileClose(file, 0);
    EXPECT_TRUE(contents().empty());
}

}  // namespace
