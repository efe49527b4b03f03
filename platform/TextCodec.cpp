/*
 * Text is converted character by character through code points: one pair of helpers maps bytes of
 * the code page to code points and back, another writes and reads UTF-8 sequences. The public
 * functions are loops over these helpers. What they do with an invalid sequence differs: it is
 * kept as a byte, replaced, counted or reported. In each of those loops an invalid sequence uses
 * up a single byte, so they make progress on any input. There is no shared state besides the
 * constant table.
 */
#include "TextCodec.h"

#include <array>

namespace TextCodec {
namespace {

// Code points of 0x80..0x9F in Windows-1252; the undefined five keep their C1 value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80..0x9F a byte has the same number as its code point, so only that range needs the
// table.
char32_t ByteToCodePoint(unsigned char b)
{
    if (b >= 0x80 && b <= 0x9F)
        return kHigh[b - 0x80];
    return b;
}

// Returns -1 when the code page lacks the character. The table is searched backwards from value to
// index: U+20AC is found at index 0 and gives 0x80.
int CodePointToByte(char32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    for (size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == cp)
            return static_cast<int>(0x80 + i);
    return -1;
}

// Expects a valid code point and does not check it. U+20AC takes the three-byte branch and becomes
// E2 82 AC.
void AppendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t &cp)
{
    // The index must lie inside the text. On a result of 0 the code point may already hold part of
    // a broken sequence, so callers must not use it then.
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        // The minimum is the smallest code point that needs this length. It lets the test at the
        // end refuse overlong forms, such as C0 80 for 0.
        len = 2; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; the test also keeps the loop below
    // inside the text.
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Surrogates belong to UTF-16 only, and nothing lies above U+10FFFF.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

std::string Win1252ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes)
        AppendUtf8(out, ByteToCodePoint(b));
    return out;
}

std::string Utf8ToWin1252(std::string_view utf8, bool *lossy)
{
    std::string out;
    out.reserve(utf8.size());
    if (lossy)
        *lossy = false;
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        const size_t len = DecodeUtf8(utf8, i, cp);
        if (len == 0) {
            // Only this one byte is taken over and decoding starts again at the next, so a lone FC
            // stays FC and the valid text after it is still converted.
            out += utf8[i];
            ++i;
            continue;
        }
        const int b = CodePointToByte(cp);
        if (b < 0) {
            out += '?';
            if (lossy)
                *lossy = true;
        } else {
            out += static_cast<char>(b);
        }
        i += len;
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp;
        const size_t len = DecodeUtf8(bytes, i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

bool HasNonAscii(std::string_view bytes)
{
    for (unsigned char b : bytes)
        if (b >= 0x80)
            return true;
    return false;
}

std::string ExternalToUtf8(std::string_view bytes)
{
    // A byte order mark in front of Windows-1252 text happens when an editor
    // added one to a file that was then changed on Windows: judge the rest alone.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    // ASCII bytes mean the same in both encodings, so there is nothing to decide.
    if (!HasNonAscii(bytes))
        return std::string(bytes);
    // The text is judged as a whole: one invalid sequence makes all of it Windows-1252. C3 A9
    // alone is taken as one UTF-8 character, while FC 72 is invalid and gets converted.
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    return Win1252ToUtf8(bytes);
}

std::u16string Utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        size_t len = DecodeUtf8(utf8, i, cp);
        if (len == 0) {
            // Replaces whatever the failed decoding left in cp.
            cp = 0xFFFD;
            len = 1;
        }
        if (cp >= 0x10000) {
            // Beyond U+FFFF two units are needed, each with 10 bits of the reduced value: U+1F600
            // leaves 0xF600 and becomes D83D DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            // The low half was used up with the high one.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Half of a pair standing alone has no UTF-8 form.
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// Steps through the text as Utf8ToWin1252 does, one count for each character or invalid byte, so
// the result equals the length of that function's output.
size_t Win1252Length(std::string_view utf8)
{
    size_t n = 0;
    for (size_t i = 0; i < utf8.size(); ++n) {
        char32_t cp;
        const size_t len = DecodeUtf8(utf8, i, cp);
        i += len ? len : 1;
    }
    return n;
}

} // namespace TextCodec
