/*
 * Checks the chunk format from both ends: bytes built by ChunkBuilder are compared with
 * hand-written ones, then read back through ChunkDecoder. Most tests fill a builder, take its
 * image (a 16-byte header and the payload) and reset a decoder on it, after which reads must come
 * in the order of the adds. Damaged chunks are made by storing raw bytes as a payload or by
 * patching header bytes of a good image. The tests also fix what happens at the limits: buffer
 * growth, the longest text, the largest payload and reads that would pass the end.
 */
#include "ChunkBuilder.h"
#include "ChunkDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The whole chunk as it would stand in a file, header first; getTotalSize counts the 16 header
// bytes as well.
std::vector<uint8_t> image(const ChunkBuilder &b)
{
    std::vector<uint8_t> out(static_cast<size_t>(b.getTotalSize()));
    b.getChunk(out.data());
    return out;
}

// The payload alone, for comparing content without the header.
std::vector<uint8_t> payload(const ChunkBuilder &b)
{
    std::vector<uint8_t> out(static_cast<size_t>(b.getPayloadSize()));
    b.getPayload(out.data());
    return out;
}

// A chunk holding the given payload bytes.
std::vector<uint8_t> chunkOf(int type, const std::vector<uint8_t> &bytes)
{
    // addBytes stores the bytes as they are, with no count in front, so a test can write a text
    // whose count is wrong.
    ChunkBuilder b;
    b.reset(type);
    b.addBytes(bytes.data(), static_cast<int>(bytes.size()));
    return image(b);
}

} // namespace

// A text is an int16 count followed by two bytes per unit: "abc" takes 2 + 6 bytes and the empty
// text 2, so the payload is 10 bytes and the chunk 26.
TEST(ChunkBuilder, SoftwareInfoExampleIsByteExact)
{
    ChunkBuilder b;
    b.reset(0x10001);
    ASSERT_TRUE(b.addAsciiString("abc"));
    ASSERT_TRUE(b.addAsciiString(""));
    EXPECT_EQ(payload(b), (std::vector<uint8_t>{3, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0}));
    EXPECT_EQ(b.getTotalSize(), 26);
    EXPECT_EQ(b.getHeaderSize(), 16);
    // Four magic bytes, then type, payload size and backlink as little-endian int32: 0x10001
    // becomes 1, 0, 1, 0.
    std::vector<uint8_t> expectedHeader{'N', 'O', 'R', 'V', 1, 0, 1, 0, 10, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> img = image(b);
    EXPECT_EQ(std::vector<uint8_t>(img.begin(), img.begin() + 16), expectedHeader);
    CHUNK_HEADER h;
    b.getHeader(&h);
    // The magic is four characters without a closing NUL, so the length has to be given.
    EXPECT_EQ(std::string(h.magic, 4), "NORV");
    EXPECT_EQ(h.type, 0x10001);
    EXPECT_EQ(h.size, 10);
    EXPECT_EQ(h.backlink, 0);
}

TEST(ChunkBuilder, NumbersAreLittleEndianAndReadBack)
{
    ChunkBuilder b;
    b.reset(7);
    ASSERT_TRUE(b.addByte(static_cast<char>(0xAB)));
    ASSERT_TRUE(b.addShort(0x1234));
    ASSERT_TRUE(b.addInt(0x01020304));
    ASSERT_TRUE(b.addLong(0x0102030405060708LL));
    ASSERT_TRUE(b.addFloat(1.0f));
    ASSERT_TRUE(b.addDouble(-2.5));
    // Packed without padding: 1 + 2 + 4 + 8 + 4 + 8 = 27 bytes. 1.0f is 0x3F800000 and -2.5 is
    // 0xC004000000000000, both lowest byte first.
    std::vector<uint8_t> expected{0xAB, 0x34, 0x12, 4, 3, 2, 1, 8, 7, 6, 5, 4, 3, 2, 1,
                                  0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 4, 0xC0};
    EXPECT_EQ(payload(b), expected);

    std::vector<uint8_t> img = image(b);
    ChunkDecoder d;
    ASSERT_TRUE(d.reset(img.data()));
    EXPECT_EQ(d.getType(), 7);
    EXPECT_EQ(d.getSize(), 27);
    char c;
    short s;
    int i;
    long long l;
    float f;
    double x;
    ASSERT_TRUE(d.readByte(&c) && d.readShort(&s) && d.readInt(&i) && d.readLong(&l) && d.readFloat(&f) &&
                d.readDouble(&x));
    EXPECT_EQ(static_cast<uint8_t>(c), 0xAB);
    EXPECT_EQ(s, 0x1234);
    EXPECT_EQ(i, 0x01020304);
    EXPECT_EQ(l, 0x0102030405060708LL);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(x, -2.5);
    EXPECT_EQ(d.getRemainingSize(), 0);
}

TEST(ChunkBuilder, BufferDoublesAndKeepsASpareByte)
{
    ChunkBuilder b;
    EXPECT_EQ(b.getCapacity(), 4096);
    std::vector<uint8_t> data(4096, 0x5A);
    // 4095 bytes and the spare one just fill the first 4096; one byte more, as in the next
    // builder, forces the step to 8192.
    ASSERT_TRUE(b.addBytes(data.data(), 4095));
    EXPECT_EQ(b.getCapacity(), 4096);
    ChunkBuilder c;
    ASSERT_TRUE(c.addBytes(data.data(), 4096));
    EXPECT_EQ(c.getCapacity(), 8192);
    EXPECT_EQ(payload(c), data);
    // reset clears the header values only.
    c.reset(3);
    EXPECT_EQ(c.getPayloadSize(), 0);
    // The grown buffer is kept for the next chunk.
    EXPECT_EQ(c.getCapacity(), 8192);
    // A null source is accepted only with length 0. The refused calls must leave the payload as it
    // was.
    EXPECT_TRUE(c.addBytes(nullptr, 0));
    EXPECT_FALSE(c.addBytes(nullptr, 3));
    EXPECT_FALSE(c.addBytes(data.data(), -1));
    EXPECT_EQ(c.getPayloadSize(), 0);
}

TEST(ChunkBuilder, TextsAreUtf16WithTheirUnitCount)
{
    // The second literal is split after \x9F because the e that follows is a hex digit and would
    // be taken into the escape.
    struct Case {
        const char *utf8;
        std::vector<uint16_t> units;
    } cases[] = {
        {"", {}},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", {'G', 'r', 0xFC, 0xDF, 'e', ' ', 0x20AC}},
        {"\xF0\x9D\x84\x9E", {0xD834, 0xDD1E}}, // one character, two units
    };
    for (const Case &c : cases) {
        ChunkBuilder b;
        b.reset(1);
        ASSERT_TRUE(b.addAsciiString(c.utf8));
        // The count is in UTF-16 units, not characters or UTF-8 bytes, so the last case stores 2.
        // Its high byte is 0 as the texts are short.
        std::vector<uint8_t> expected{static_cast<uint8_t>(c.units.size()), 0};
        for (uint16_t u : c.units) {
            expected.push_back(static_cast<uint8_t>(u));
            expected.push_back(static_cast<uint8_t>(u >> 8));
        }
        EXPECT_EQ(payload(b), expected) << c.utf8;
        std::vector<uint8_t> img = image(b);
        ChunkDecoder d;
        ASSERT_TRUE(d.reset(img.data()));
        char text[1000];
        ASSERT_TRUE(d.readAsciiString(text, 1000));
        EXPECT_STREQ(text, c.utf8);
    }
}

TEST(ChunkBuilder, CountedAndOverlongTexts)
{
    ChunkBuilder b;
    b.reset(1);
    ASSERT_TRUE(b.addAsciiString("abcdef", 3));
    ASSERT_TRUE(b.addAsciiString("ab", 10)); // never past the NUL
    EXPECT_EQ(payload(b), (std::vector<uint8_t>{3, 0, 'a', 0, 'b', 0, 'c', 0, 2, 0, 'a', 0, 'b', 0}));

    // The count is an int16: a longer text is refused instead of being stored
    // with a negative count that no reader accepts.
    std::string longest(32767, 'x');
    std::string tooLong(32768, 'x');
    ChunkBuilder c;
    ASSERT_TRUE(c.addAsciiString(longest.c_str()));
    // A refused text must leave nothing behind, not even its count, or the fields after it would
    // be read from the wrong place.
    int before = c.getPayloadSize();
    EXPECT_FALSE(c.addAsciiString(tooLong.c_str()));
    EXPECT_FALSE(c.addAsciiString(nullptr));
    EXPECT_EQ(c.getPayloadSize(), before);

    char16_t units[] = {u'h', u'i', 0};
    ChunkBuilder u;
    ASSERT_TRUE(u.addUnicodeString(units));
    ASSERT_TRUE(u.addUnicodeString(units, 1));
    EXPECT_EQ(payload(u), (std::vector<uint8_t>{2, 0, 'h', 0, 'i', 0, 1, 0, 'h', 0}));
}

TEST(ChunkDecoder, LongTextIsCappedAndTheRestSkipped)
{
    ChunkBuilder b;
    b.reset(1);
    // The buffer of 1000 holds 999 characters and the NUL, so the A at index 998 is the last one
    // kept and the B is dropped.
    std::string text(1200, 'q');
    text[998] = 'A';
    text[999] = 'B';
    ASSERT_TRUE(b.addAsciiString(text.c_str()));
    ASSERT_TRUE(b.addInt(4711));
    std::vector<uint8_t> img = image(b);
    ChunkDecoder d;
    ASSERT_TRUE(d.reset(img.data()));
    char out[1000];
    ASSERT_TRUE(d.readAsciiString(out, 1000));
    EXPECT_EQ(std::string(out).size(), 999u);
    EXPECT_EQ(out[998], 'A');
    int next = 0;
    // Reading the number proves that the cursor passed all 1200 units, not just the 999 delivered.
    ASSERT_TRUE(d.readInt(&next));
    EXPECT_EQ(next, 4711);

    // Non-ASCII units take more than one UTF-8 byte: the text is cut at a
    // character boundary so that it fits the buffer.
    ChunkBuilder w;
    std::string umlauts;
    for (int i = 0; i < 600; ++i)
        umlauts += "\xC3\xBC";
    ASSERT_TRUE(w.addAsciiString(umlauts.c_str()));
    std::vector<uint8_t> wimg = image(w);
    ASSERT_TRUE(d.reset(wimg.data()));
    ASSERT_TRUE(d.readAsciiString(out, 1000));
    // Each character takes two bytes, and 999 are free before the NUL: 499 characters fit, which
    // is 998 bytes. Half a character is never written.
    EXPECT_EQ(std::string(out), umlauts.substr(0, 998));

    char16_t units[8];
    ASSERT_TRUE(d.reset(img.data()));
    // The size counts the terminator, so 4 units give three letters.
    ASSERT_TRUE(d.readUnicodestring(units, 4));
    EXPECT_EQ(std::u16string(units), u"qqq");
}

// The counts are -1, 3 units where only 4 of the 6 bytes follow, and a lone byte that is too short
// for a count.
TEST(ChunkDecoder, DamagedTextsFailAndLeaveTheCursor)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"negative count", {0xFF, 0xFF, 'a', 0}},
        {"count beyond payload", {3, 0, 'a', 0, 'b', 0}},
        {"no count", {5}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> img = chunkOf(2, c.bytes);
        ChunkDecoder d;
        ASSERT_TRUE(d.reset(img.data()));
        char out[16] = "unchanged";
        EXPECT_FALSE(d.readAsciiString(out, 16)) << c.what;
        // The two readers differ on failure: this one empties the caller's text, the UTF-16 one
        // leaves it untouched.
        EXPECT_STREQ(out, "") << c.what;
        char16_t u[4] = {u'z', 0};
        EXPECT_FALSE(d.readUnicodestring(u, 4)) << c.what;
        EXPECT_EQ(u[0], u'z') << c.what;
        // The cursor is back before the count, so the caller can still read the bytes some other
        // way.
        EXPECT_EQ(d.getRemainingSize(), static_cast<int>(c.bytes.size())) << c.what;
    }
}

TEST(ChunkDecoder, ReadsNeverPassThePayload)
{
    std::vector<uint8_t> img = chunkOf(9, {1, 2, 3, 4, 5, 6});
    ChunkDecoder d;
    ASSERT_TRUE(d.reset(img.data()));
    int i = 0;
    ASSERT_TRUE(d.readInt(&i));
    EXPECT_FALSE(d.readInt(&i)); // 2 bytes left
    EXPECT_EQ(d.getRemainingSize(), 2);
    long long l;
    EXPECT_FALSE(d.readLong(&l));
    double x;
    EXPECT_FALSE(d.readDouble(&x));
    // skipBytes refuses a skip that would land on the end of the payload, whereas readBytes may
    // consume the last byte, as the one-byte read below does.
    EXPECT_FALSE(d.skipBytes(2)); // exactly to the end
    EXPECT_FALSE(d.skipBytes(-1));
    EXPECT_TRUE(d.skipBytes(1));
    EXPECT_EQ(d.getRemainingSize(), 1);
    char buf[4];
    EXPECT_FALSE(d.readBytes(buf, 2));
    EXPECT_TRUE(d.readByteArray(buf, 1));
    EXPECT_EQ(buf[0], 6);
    EXPECT_TRUE(d.readBytes(buf, 0));
    short s;
    EXPECT_FALSE(d.readShort(&s));
}

TEST(ChunkDecoder, RefusesBadImages)
{
    std::vector<uint8_t> img = chunkOf(1, {1, 2, 3});
    ChunkDecoder d;
    std::vector<uint8_t> oversized = img;
    // Bytes 8 to 11 hold the payload size, lowest first; the limit is 4,194,304, so this is one
    // too many.
    oversized[8] = 0x01;
    oversized[9] = 0x00;
    oversized[10] = 0x40; // 4,194,305
    oversized[11] = 0x00;
    EXPECT_FALSE(d.reset(oversized.data()));
    std::vector<uint8_t> negative = img;
    // Sets the sign bit of the size.
    negative[11] = 0x80;
    EXPECT_FALSE(d.reset(negative.data()));
    std::vector<uint8_t> magic = img;
    magic[0] = 'X';
    EXPECT_FALSE(d.reset(magic.data()));
    // The image has 16 + 3 = 19 bytes. A buffer of 18 cuts the payload and one of 15 cannot even
    // hold the header.
    EXPECT_FALSE(d.resetFromBuffer(img.data(), static_cast<int>(img.size()) - 1));
    EXPECT_FALSE(d.resetFromBuffer(img.data(), 15));
    ASSERT_TRUE(d.resetFromBuffer(img.data(), static_cast<int>(img.size())));
    EXPECT_EQ(d.getSize(), 3);

    // Exactly the largest payload the decoder holds.
    ChunkBuilder big;
    std::vector<uint8_t> data(4194304, 0x11);
    ASSERT_TRUE(big.addBytes(data.data(), static_cast<int>(data.size())));
    std::vector<uint8_t> bigImage = image(big);
    EXPECT_TRUE(d.reset(bigImage.data()));
    EXPECT_EQ(d.getRemainingSize(), 4194304);
}
