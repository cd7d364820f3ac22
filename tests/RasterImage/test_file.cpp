// The stdio file behind decoders, with and without a stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "RasterFile.h"
#include "TempDir.h"
#include "png_fixtures.h"

namespace {

// Each test gets a fresh TempDir. OpenTenBytes writes the ten digits "0123456789", so the byte at
// offset n is '0' + n, and the Seek and GetChar checks below rely on that.
class FileTest : public ::testing::Test {
protected:
    // The caller owns the returned stream and closes it with fclose. CallersStreamStaysOpen shows
    // that RasterIOFile leaves it open.
    FILE* OpenTenBytes() {
        const std::string path = dir.Write("ten.bin", std::string("0123456789"));
        return std::fopen(path.c_str(), "rb");
    }
    TempDir dir;
};

TEST_F(FileTest, ShortReadCountsWholeItemsAndReachesTheEnd) {
    FILE* fp = OpenTenBytes();
    ASSERT_NE(fp, nullptr);
    RasterIOFile file(fp);
    char buffer[16];
    // The call asks for 4 items of 4 bytes (16 bytes) from a 10-byte file. It gets 2 whole items
    // (8 bytes), and the last 2 bytes count as no item. The short read sets end-of-file but no
    // error.
    EXPECT_EQ(file.Read(buffer, 4, 4), 2u);
    EXPECT_TRUE(file.IsEof());
    EXPECT_EQ(file.HasError(), 0);
    std::fclose(fp);
}

TEST_F(FileTest, SizeKeepsThePosition) {
    FILE* fp = OpenTenBytes();
    ASSERT_NE(fp, nullptr);
    RasterIOFile file(fp);
    ASSERT_TRUE(file.Seek(3, SEEK_SET));
    // Size measures to the end of the file, yet Tell still reports 3 afterwards, so Size has to
    // put the position back.
    EXPECT_EQ(file.Size(), 10);
    EXPECT_EQ(file.Tell(), 3);
    EXPECT_EQ(file.GetChar(), '3');
    // Offset -1 from SEEK_END is offset 9, which holds '9'. The next GetChar is at the end and
    // returns -1.
    ASSERT_TRUE(file.Seek(-1, SEEK_END));
    EXPECT_EQ(file.GetChar(), '9');
    EXPECT_EQ(file.GetChar(), -1);
    std::fclose(fp);
}

TEST_F(FileTest, CallersStreamStaysOpen) {
    FILE* fp = OpenTenBytes();
    ASSERT_NE(fp, nullptr);
    {
        RasterIOFile file(fp);
        // Close reports success, but the fread after the block still reads '0'. So neither Close
        // nor the destructor closed fp.
        EXPECT_TRUE(file.Close());
    }
    char c = 0;
    EXPECT_EQ(std::fread(&c, 1, 1, fp), 1u);  // still open and usable
    EXPECT_EQ(c, '0');
    EXPECT_EQ(std::fclose(fp), 0);
}

// A file on disk comes whole, whatever the position; a stream in memory and an empty file don't.
TEST_F(FileTest, MapsOnlyAFileOnDisk) {
    FILE* fp = OpenTenBytes();
    ASSERT_NE(fp, nullptr);
    {
        RasterIOFile file(fp);
        // Moving to offset 4 first shows that Map still returns the file from offset 0, that it
        // leaves Tell at 4, and that a second Map returns the same pointer.
        ASSERT_TRUE(file.Seek(4, SEEK_SET));
        size_t size = 0;
        const unsigned char* bytes = file.Map(size);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size), "0123456789");
        EXPECT_EQ(file.Map(size), bytes);  // mapped once
        EXPECT_EQ(file.Tell(), 4);
        EXPECT_TRUE(file.Close());
    }
    EXPECT_EQ(std::fclose(fp), 0);

    char memory[] = "0123456789";
    FILE* inMemory = fmemopen(memory, 10, "rb");
    ASSERT_NE(inMemory, nullptr);
    const std::string emptyPath = dir.Write("empty.bin", std::string());
    FILE* empty = std::fopen(emptyPath.c_str(), "rb");
    ASSERT_NE(empty, nullptr);
    // A memory stream, a zero-length file and a null stream all give nullptr from Map, and Map
    // resets size from 1 to 0.
    for (FILE* unmappable : {inMemory, empty, static_cast<FILE*>(nullptr)}) {
        RasterIOFile file(unmappable);
        size_t size = 1;
        EXPECT_EQ(file.Map(size), nullptr);
        EXPECT_EQ(size, 0u);
    }
    std::fclose(inMemory);
    std::fclose(empty);
}

TEST_F(FileTest, WritesLinesAndFormattedReads) {
    const std::string path = dir.File("text.txt");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    {
        RasterIOFile file(out);
        EXPECT_TRUE(file.PutChar('4'));
        // Write returns an item count: 7 items of 1 byte. After the PutChar, the file holds "42
        // line\n".
        EXPECT_EQ(file.Write("2 line\n", 1, 7), 7u);
        EXPECT_TRUE(file.Flush());
    }
    std::fclose(out);
    FILE* in = std::fopen(path.c_str(), "rb");
    RasterIOFile file(in);
    int number = 0;
    // %d reads "42" and stops at the space, so GetLine returns the rest with its leading space and
    // newline. That fits in 16 bytes.
    EXPECT_EQ(file.ScanFormatted("%d", &number), 1);
    EXPECT_EQ(number, 42);
    char line[16];
    EXPECT_STREQ(file.GetLine(line, sizeof line), " line\n");
    std::fclose(in);
}

// With no stream, every call returns its neutral value without touching memory. IsEof, Close and
// the -1 results show which values count as neutral.
TEST(FileWithoutStream, EveryOperationGivesItsNeutralValue) {
    RasterIOFile file(nullptr);
    char buffer[4];
    EXPECT_EQ(file.Read(buffer, 1, 4), 0u);
    EXPECT_EQ(file.Write(buffer, 1, 4), 0u);
    EXPECT_FALSE(file.Seek(0, SEEK_SET));
    EXPECT_EQ(file.Tell(), 0);
    EXPECT_EQ(file.Size(), -1);
    EXPECT_FALSE(file.Flush());
    EXPECT_TRUE(file.IsEof());
    EXPECT_EQ(file.HasError(), -1);
    EXPECT_FALSE(file.PutChar('x'));
    EXPECT_EQ(file.GetChar(), -1);
    EXPECT_EQ(file.GetLine(buffer, 4), nullptr);
    EXPECT_EQ(file.ScanFormatted("%c", buffer), -1);
    EXPECT_TRUE(file.Close());
}

// The interface's own PutChar goes through Write and reports one item only.
class CountingFile : public RasterFile {
public:
    // accept is the item count that Write reports whatever it was given. The bytes are appended
    // even when accept is 0, which is why written ends as "ab".
    size_t accept = 1;
    std::string written;
    bool Close() override { return true; }
    size_t Read(void*, size_t, size_t) override { return 0; }
    size_t Write(const void* buffer, size_t size, size_t count) override {
        written.append(static_cast<const char*>(buffer), size * count);
        return accept;
    }
    bool Seek(long, int) override { return false; }
    long Tell() override { return 0; }
    long Size() override { return 0; }
    bool Flush() override { return true; }
    bool IsEof() override { return true; }
    long HasError() override { return 0; }
    long GetChar() override { return -1; }
    char* GetLine(char*, long) override { return nullptr; }
    long ScanFormatted(const char*, void*) override { return -1; }
};

TEST(FileInterface, DefaultPutCharWritesOneByte) {
    CountingFile file;
    EXPECT_TRUE(file.PutChar('a'));
    file.accept = 0;
    // The default PutChar succeeds only when Write reports exactly one item, so accept 0 makes it
    // fail.
    EXPECT_FALSE(file.PutChar('b'));
    EXPECT_EQ(file.written, "ab");
}

}  // namespace
