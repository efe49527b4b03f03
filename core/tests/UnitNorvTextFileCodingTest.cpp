#include "UnitNorvTextFileCoding.h"
#include "DeviceNodeSupport.h"
#include "Q60TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class TextFileCodingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = q60test::FreshTestFolder("coding");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const std::string &name) const { return (dir_ / name).string(); }
    static void WriteFile(const std::string &name, const std::string &bytes) { q60test::WriteFile(name, bytes); }
    static std::string ReadFile(const std::string &name) { return q60test::ReadFile(name); }
    // Codes Text and returns the coded bytes.
    std::string Coded(const std::string &text)
    {
        WriteFile(Path("plain.kut"), text);
        int code = -1;
        EXPECT_TRUE(EncodeTextFile(Path("plain.kut"), Path("coded.kuc"), code));
        EXPECT_EQ(code, 0);
        return ReadFile(Path("coded.kuc"));
    }
    // Decodes Bytes; the result and the code, the text in Out.
    bool Decode(const std::string &bytes, int &code, std::string &out)
    {
        WriteFile(Path("in.kuc"), bytes);
        std::filesystem::remove(Path("out.txt"));
        const bool ok = DecodeTextFile(Path("in.kuc"), Path("out.txt"), code);
        out = ReadFile(Path("out.txt"));
        return ok;
    }

    std::filesystem::path dir_;
};

TEST_F(TextFileCodingTest, RoundTripGivesCrlfLinesOfTheCodedText)
{
    struct Case {
        const char *what;
        std::string plain;
        std::string decoded;
    };
    const std::string longLine(300, 'x');
    const Case cases[] = {
        {"empty file", "", ""},
        {"Windows-1252 with CRLF", "[Header]\r\nVersion=1.2\r\nName=T\xFCr\r\n",
         "[Header]\r\nVersion=1.2\r\nName=T\xFCr\r\n"},
        {"LF only", "a\nb\n", "a\r\nb\r\n"},
        {"last line without line end", "a\r\nlast", "a\r\nlast\r\n"},
        {"empty lines kept", "\r\n\r\nx\r\n\r\n", "\r\n\r\nx\r\n\r\n"},
        {"lone CR stays inside the line", "a\rb\n", "a\rb\r\n"},
        // UTF-8 edited on Linux is coded in the suite's code page when nothing is lost...
        {"UTF-8 within Windows-1252", "Name=T\xC3\xBCr\n", "Name=T\xFCr\r\n"},
        // ...and as UTF-8 when a character has no Windows-1252 byte.
        {"UTF-8 beyond Windows-1252", "Ohm=\xCE\xA9\nT\xC3\xBCr\n", "Ohm=\xCE\xA9\r\nT\xC3\xBCr\r\n"},
        {"byte 255", "a\xFF" "b\n", "a\xFF" "b\r\n"},
        {"key runs on across many lines", longLine + "\n" + longLine + "\n" + "y\n",
         longLine + "\r\n" + longLine + "\r\n" + "y\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string coded = Coded(c.plain);
        if (c.plain.empty()) {
            EXPECT_EQ(coded.size(), 44u);
        }
        int code = -1;
        std::string out;
        EXPECT_TRUE(Decode(coded, code, out));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out, c.decoded);
    }
}

TEST_F(TextFileCodingTest, RecordLayoutLengthSaltAndChecksum)
{
    const std::string coded = Coded("AB\r\n");
    ASSERT_TRUE(coded.size() == 44 + 8 || coded.size() == 44 + 9) << coded.size();
    EXPECT_EQ(coded.substr(0, 2), "\r\n");
    EXPECT_EQ(coded.substr(35, 5), std::string("\r\n\r\n\x1A"));
    EXPECT_EQ(coded.substr(40, 4), std::string(4, '\x7F'));
    const auto *rec = reinterpret_cast<const uint8_t *>(coded.data() + 44);
    const size_t len = coded.size() - 44;
    const uint8_t s = rec[2];
    if ((s & 1) == 0) {
        EXPECT_EQ(rec[0] ^ s, 0);
        EXPECT_EQ(rec[1] ^ s, int(len));
    } else {
        // The mask byte cancels out between the two length bytes.
        EXPECT_EQ(rec[0] ^ rec[1], 0 ^ int(len));
    }
    unsigned sum = 0;
    for (size_t i = 0; i + 2 < len; ++i)
        sum += rec[i];
    EXPECT_EQ((rec[len - 2] ^ s) | ((rec[len - 1] ^ s) << 8), int(sum & 0xFFFF));
}

TEST_F(TextFileCodingTest, CodingTwiceGivesOtherBytesForTheSameText)
{
    const std::string plain = "[Header]\r\nVersion=3\r\n[sensor.A]\r\nSInfoByte=12\r\n";
    const std::string first = Coded(plain);
    const std::string second = Coded(plain);
    EXPECT_NE(first, second);
    for (const std::string &coded : {first, second}) {
        int code = -1;
        std::string out;
        EXPECT_TRUE(Decode(coded, code, out));
        EXPECT_EQ(out, plain);
    }
}

TEST_F(TextFileCodingTest, DamagedFilesGiveTheirCodes)
{
    const std::string coded = Coded("first line\r\nsecond line\r\nthird\r\n");
    std::string changedText = coded;
    changedText[44 + 5] ^= 0x01;   // a text byte of the first record
    std::string changedChecksum = coded;
    changedChecksum.back() ^= 0x40;
    // Six-byte minimum: a length of 4 (salt 0, so no mask) cannot be a record.
    const std::string tooShort = coded.substr(0, 44) + std::string("\x00\x04\x00\x00", 4);
    const std::string tooLong = coded.substr(0, 44) + std::string("\x10\x01\x00\x00", 4) + std::string(4200, 'z');

    struct Case {
        const char *what;
        std::string bytes;
        int code;
    };
    const Case cases[] = {
        {"changed text byte", changedText, 16},
        {"changed checksum", changedChecksum, 16},
        {"cut inside the last record", coded.substr(0, coded.size() - 2), 17},
        {"cut after 2 bytes of a record", coded + std::string("\x01\x02", 2), 18},
        {"plain text file", "[Header]\r\nVersion=1\r\n", 19},
        {"empty file", "", 19},
        {"header without marker", coded.substr(0, 42), 19},
        {"wrong marker", coded.substr(0, 40) + "\x7F\x7F\x7F\x7E" + coded.substr(44), 19},
        {"length below six", tooShort, 17},
        {"record over 4096 bytes", tooLong, 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int code = -1;
        std::string out;
        EXPECT_FALSE(Decode(c.bytes, code, out));
        EXPECT_EQ(code, c.code);
    }
}

// A file that is no coded file at all (its header damaged, or a plain text) leaves the text
// file it was to be decoded into as it was: nothing of it was decoded.
TEST_F(TextFileCodingTest, ADamagedHeaderLeavesAnExistingOutputFileAsItWas)
{
    std::string damaged = Coded("one\r\ntwo\r\n");
    damaged[10] ^= 0x01;
    for (const std::string &bytes : {damaged, std::string("[Header]\r\nVersion=1\r\n")}) {
        WriteFile(Path("in.kuc"), bytes);
        WriteFile(Path("out.txt"), "kept\r\n");
        int code = -1;
        EXPECT_FALSE(DecodeTextFile(Path("in.kuc"), Path("out.txt"), code));
        EXPECT_EQ(code, TextCodingBadHeader);
        EXPECT_EQ(ReadFile(Path("out.txt")), "kept\r\n");
    }
}

TEST_F(TextFileCodingTest, LinesDecodedBeforeAFailureStay)
{
    std::string coded = Coded("one\r\ntwo\r\nthree\r\n");
    coded[coded.size() - 4] ^= 0x20;   // inside the last record
    int code = -1;
    std::string out;
    EXPECT_FALSE(Decode(coded, code, out));
    EXPECT_EQ(code, 16);
    EXPECT_EQ(out, "one\r\ntwo\r\n");
}

// The longest line the coder takes gets no filler, so its record is just as long as the
// decoder accepts; a longer line, or one holding a NUL byte, would give a file that cannot be
// decoded back: it is refused, naming the line, and the coded file there stays as it was.
TEST_F(TextFileCodingTest, TheLongestLineDecodesAndALineTheDecoderCouldNotGiveBackIsRefused)
{
    const std::string line(size_t(MaxCodedLineLength), 'q');
    ASSERT_EQ(MaxCodedLineLength, 4090);
    // The filler is random: coded often enough that one would have been drawn.
    for (int i = 0; i < 40; ++i) {
        const std::string coded = Coded(line + "\r\n");
        ASSERT_EQ(coded.size(), 44u + 4096u);
        int code = -1;
        std::string out;
        EXPECT_TRUE(Decode(coded, code, out));
        EXPECT_EQ(out, line + "\r\n");
    }

    struct Case {
        const char *what;
        std::string plain;
        const char *why;
    };
    const Case cases[] = {
        {"one byte too long", "[Header]\r\n" + line + "q\r\n", "Line 2 of "},
        {"far too long, last line", "a\nb\n" + std::string(70000, 'z'), "Line 3 of "},
        {"a NUL byte", std::string("[Header]\r\nVersion=1\r\nName=a\0b\r\n", 30), "Line 3 of "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Path("plain.kut"), c.plain);
        WriteFile(Path("coded.kuc"), "before");
        int code = -1;
        std::string why;
        EXPECT_FALSE(EncodeTextFile(Path("plain.kut"), Path("coded.kuc"), code, &why));
        EXPECT_EQ(code, TextCodingLineNotCodable);
        EXPECT_EQ(why.rfind(std::string(c.why) + Path("plain.kut"), 0), 0u) << why;
        EXPECT_EQ(ReadFile(Path("coded.kuc")), "before");
    }
}

TEST_F(TextFileCodingTest, MissingSourceUncreatableAndFullDestination)
{
    int code = -1;
    EXPECT_FALSE(EncodeTextFile(Path("none.kut"), Path("x.kuc"), code));
    EXPECT_EQ(code, 2);
    EXPECT_FALSE(std::filesystem::exists(Path("x.kuc")));
    code = -1;
    EXPECT_FALSE(DecodeTextFile(Path("none.kuc"), Path("x.txt"), code));
    EXPECT_EQ(code, 2);

    WriteFile(Path("plain.kut"), "line\r\n");
    try {
        EncodeTextFile(Path("plain.kut"), Path("missing/x.kuc"), code);
        ADD_FAILURE() << "no EFCreateError";
    } catch (const EFCreateError &e) {
        EXPECT_EQ(e.ErrorNo, ENOENT);
        EXPECT_NE(std::string(e.what()).find("missing/x.kuc"), std::string::npos);
    }
    ASSERT_TRUE(EncodeTextFile(Path("plain.kut"), Path("ok.kuc"), code));
    EXPECT_THROW(DecodeTextFile(Path("ok.kuc"), Path("missing/x.txt"), code), EFCreateError);

    // A write that falls short (the disk full, here the file-size limit of a child
    // process): the coder says 16, the decoder the system's error; the files that were
    // there stay whole and no temporary file is left.
    WriteFile(Path("full.kuc"), "old");
    WriteFile(Path("full.txt"), "old");
    WriteFile(Path("long.kut"), std::string(2000, 'x') + "\r\n");
    ASSERT_TRUE(EncodeTextFile(Path("long.kut"), Path("long.kuc"), code));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 512;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int e = -1, d = -1;
        const bool encoded = EncodeTextFile(Path("long.kut"), Path("full.kuc"), e);
        const bool decoded = DecodeTextFile(Path("long.kuc"), Path("full.txt"), d);
        ::_exit(!encoded && e == 16 && !decoded && d == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the short writes were not reported";
    EXPECT_EQ(ReadFile(Path("full.kuc")), "old");
    EXPECT_EQ(ReadFile(Path("full.txt")), "old");
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"full.kuc", "full.txt", "long.kuc", "long.kut", "ok.kuc", "plain.kut"}));
}

// Names that someone else may have put in the coder's way: a link at the destination is
// replaced, never written through; a pipe, a device or a folder there is refused; a source
// that is a pipe or a folder is never opened to read (the start of a program would hang),
// and one far larger than a definition file is refused before it is read.
TEST_F(TextFileCodingTest, OnlyRegularFilesOfAFewMegabytesAreReadAndNothingIsWrittenThroughALink)
{
    WriteFile(Path("plain.kut"), "[Header]\r\nVersion=1\r\n");
    WriteFile(Path("victim"), "mine");
    std::filesystem::create_symlink(Path("victim"), Path("link.kuc"));
    std::filesystem::create_symlink(Path("victim"), Path("link.txt"));
    int code = -1;
    ASSERT_TRUE(EncodeTextFile(Path("plain.kut"), Path("link.kuc"), code));
    EXPECT_EQ(ReadFile(Path("victim")), "mine");
    EXPECT_FALSE(std::filesystem::is_symlink(Path("link.kuc")));
    ASSERT_TRUE(DecodeTextFile(Path("link.kuc"), Path("link.txt"), code));
    EXPECT_EQ(ReadFile(Path("victim")), "mine");
    EXPECT_EQ(ReadFile(Path("link.txt")), "[Header]\r\nVersion=1\r\n");

    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    // A device of the test's own, never the system's: a broken refusal would replace it.
    std::string why;
    const bool device = q60test::MakeDeviceNode(Path("null"), "/dev/null", why);
    if (!device)
        std::cout << "[ LEFT OUT ] a device as the file to write: " << why << "\n";
    for (const std::string &dest : {Path("pipe"), Path("null")}) {
        if (dest == Path("null") && !device)
            continue;
        SCOPED_TRACE(dest);
        EXPECT_THROW(EncodeTextFile(Path("plain.kut"), dest, code), EFCreateError);
        EXPECT_THROW(DecodeTextFile(Path("link.kuc"), dest, code), EFCreateError);
    }
    std::filesystem::create_directory(Path("folder"));
    struct Source {
        std::string name;
        int code;
    };
    const Source sources[] = {{Path("pipe"), EINVAL}, {Path("folder"), EISDIR}, {Path("none"), 2}};
    for (const Source &src : sources) {
        SCOPED_TRACE(src.name);
        code = -1;
        EXPECT_FALSE(EncodeTextFile(src.name, Path("x.kuc"), code));
        EXPECT_EQ(code, src.code);
        code = -1;
        EXPECT_FALSE(DecodeTextFile(src.name, Path("x.txt"), code));
        EXPECT_EQ(code, src.code);
        std::string text = "left";
        EXPECT_FALSE(DecodeTextFileToText(src.name, text, code));
        EXPECT_EQ(text, "");
        EXPECT_EQ(TextCodingFileProblem(src.name).empty(), src.code == 2);
    }

    // One byte over the limit (a sparse file: nothing of it is on the disk).
    for (const char *name : {"huge.kut", "huge.kuc"}) {
        SCOPED_TRACE(name);
        WriteFile(Path(name), "");
        std::filesystem::resize_file(Path(name), MaxTextCodingFileBytes + 1);
        code = -1;
        EXPECT_FALSE(EncodeTextFile(Path(name), Path("x.kuc"), code));
        EXPECT_EQ(code, EFBIG);
        code = -1;
        EXPECT_FALSE(DecodeTextFile(Path(name), Path("x.txt"), code));
        EXPECT_EQ(code, EFBIG);
        const std::string why = TextCodingFileProblem(Path(name));
        EXPECT_NE(why.find(Path(name)), std::string::npos) << why;
        EXPECT_NE(why.find("16777217 bytes"), std::string::npos) << why;
        std::filesystem::resize_file(Path(name), MaxTextCodingFileBytes);
        EXPECT_EQ(TextCodingFileProblem(Path(name)), "");
    }
    EXPECT_FALSE(std::filesystem::exists(Path("x.kuc")));
    EXPECT_FALSE(std::filesystem::exists(Path("x.txt")));
}

} // namespace

TEST_F(TextFileCodingTest, CodingKeyIsASettingWithTheBuiltInDefault)
{
    const std::string plain = "[Sensor]\r\nName=RNGE7\r\n";
    EXPECT_EQ(TextFileCodingKey(), DefaultTextFileCodingKey());
    const std::string withDefault = Coded(plain);

    // Keys of the wrong length are refused and change nothing.
    EXPECT_FALSE(SetTextFileCodingKey("short"));
    EXPECT_FALSE(SetTextFileCodingKey(std::string(31, 'k')));
    EXPECT_EQ(TextFileCodingKey(), DefaultTextFileCodingKey());

    // Counted in Windows-1252 characters: 29 ASCII letters and one umlaut make 30.
    ASSERT_TRUE(SetTextFileCodingKey(std::string(29, 'k') + "\xC3\xBC"));
    EXPECT_EQ(TextFileCodingKey(), std::string(29, 'k') + "\xFC");
    const std::string withOther = Coded(plain);
    int code = -1;
    std::string out;
    EXPECT_TRUE(Decode(withOther, code, out));
    EXPECT_EQ(out, plain);
    // A file coded with another key does not read back as its text.
    const bool ok = Decode(withDefault, code, out);
    EXPECT_FALSE(ok && out == plain);

    ASSERT_TRUE(SetTextFileCodingKey(DefaultTextFileCodingKey()));
    EXPECT_TRUE(Decode(withDefault, code, out));
    EXPECT_EQ(out, plain);
}
