#include "IniFiles.h"

#include "SafeFiles.h"
#include "SysUtils.h"
#include "TextCodec.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An ini file larger than this is no settings or language file; it is left
// unread (and never overwritten) instead of being pulled into memory.
constexpr off_t MaxIniFileBytes = 16 * 1024 * 1024;

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// A name as SameName compares it: ASCII letters in upper case.
std::string UpperName(std::string_view a)
{
    std::string u(a);
    for (char &c : u)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return u;
}

// One line of the file. Lines that are no key (comments, blank lines, lines
// without '=') are kept as they stand so that a rewrite changes nothing but
// the keys written.
struct Entry {
    std::string raw;
    std::string key;
    std::string value;
    bool isKey = false;
    bool modified = false;
};

struct Section {
    std::string name;
    std::string rawHeader;
    bool modified = false;
    std::vector<Entry> entries;
    // The first entry of each key name (upper case), built when first looked up and
    // dropped when keys are added or removed: a lookup stays cheap in a huge section.
    std::unordered_map<std::string, size_t> index;
    bool indexed = false;
};

struct FileSignature {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};

    bool operator==(const FileSignature &o) const
    {
        if (exists != o.exists)
            return false;
        if (!exists)
            return true;
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileSignature SignatureOf(const std::string &fileName)
{
    FileSignature sig;
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0) {
        sig.exists = true;
        sig.dev = st.st_dev;
        sig.ino = st.st_ino;
        sig.size = st.st_size;
        sig.mtime = st.st_mtim;
    }
    return sig;
}

Entry ParseEntry(std::string line)
{
    Entry e;
    std::string t = Trim(line);
    size_t eq = t.find('=');
    if (!t.empty() && t[0] != ';' && eq != std::string::npos) {
        std::string key = Trim(std::string_view(t).substr(0, eq));
        if (!key.empty()) {
            e.isKey = true;
            e.key = std::move(key);
            e.value = Trim(std::string_view(t).substr(eq + 1));
        }
    }
    e.raw = std::move(line);
    return e;
}

// Only a trimmed line "[name]" starts a section; the name is what stands
// between the brackets, trimmed.
bool ParseSectionHeader(const std::string &line, std::string &name)
{
    std::string t = Trim(line);
    if (t.size() < 2 || t[0] != '[')
        return false;
    size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    name = Trim(std::string_view(t).substr(1, close - 1));
    return true;
}

std::string NoLineBreaks(const std::string &s)
{
    std::string r = s;
    for (char &c : r)
        if (c == '\r' || c == '\n')
            c = ' ';
    return r;
}

// The text encoding a file was read in, and is written back in.
enum class IniEncoding { Ansi, Utf16LE, Utf16BE };

std::string DecodeUtf16(std::string_view bytes, bool bigEndian)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return TextCodec::Utf16ToUtf8(units);
}

std::string EncodeUtf16(std::string_view utf8, bool bigEndian)
{
    const std::u16string units = TextCodec::Utf8ToUtf16(utf8);
    std::string out = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    out.reserve(2 + units.size() * 2);
    for (char16_t u : units) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
    return out;
}

IniEncoding Utf16Encoding(std::string_view bytes)
{
    if (bytes.substr(0, 2) == "\xFF\xFE")
        return IniEncoding::Utf16LE;
    if (bytes.substr(0, 2) == "\xFE\xFF")
        return IniEncoding::Utf16BE;
    return IniEncoding::Ansi;
}

} // namespace

std::string IniFileText(std::string_view bytes)
{
    // A byte order mark is dropped here, so that text behind it that is no valid UTF-8 is
    // still taken as Windows-1252 and never kept as raw bytes.
    const IniEncoding encoding = Utf16Encoding(bytes);
    if (encoding != IniEncoding::Ansi)
        return DecodeUtf16(bytes.substr(2), encoding == IniEncoding::Utf16BE);
    // ExternalToUtf8 drops one UTF-8 mark; what follows it is text.
    return TextCodec::ExternalToUtf8(bytes);
}

struct TCustomIniFile::Data {
    std::vector<Entry> preamble; // lines before the first section: never keys
    std::vector<Section> sections;
    bool readFailed = false;     // the file exists but could not be read: never overwrite it
    bool notRegular = false;     // the name is a device, a pipe, a folder: never read or replaced
    bool live = false;           // TIniFile: follow the file on disk
    IniEncoding encoding = IniEncoding::Ansi;
    FileSignature signature;

    // The first section of each name (upper case); see Section::index.
    std::unordered_map<std::string, size_t> sectionIndex;
    bool sectionsIndexed = false;

    void Clear()
    {
        preamble.clear();
        sections.clear();
        sectionsIndexed = false;
    }

    void ParseLines(const std::vector<std::string> &lines)
    {
        Clear();
        Section *cur = nullptr;
        for (const std::string &line : lines) {
            std::string name;
            if (ParseSectionHeader(line, name)) {
                sections.push_back(Section{name, line, false, {}, {}, false});
                cur = &sections.back();
            } else if (cur) {
                cur->entries.push_back(ParseEntry(line));
            } else {
                Entry e;
                e.raw = line;
                preamble.push_back(std::move(e));
            }
        }
    }

    void ParseText(std::string_view text)
    {
        std::vector<std::string> lines;
        size_t i = 0;
        while (i < text.size()) {
            size_t j = i;
            while (j < text.size() && text[j] != '\r' && text[j] != '\n')
                ++j;
            lines.emplace_back(text.substr(i, j - i));
            if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n')
                j += 2;
            else if (j < text.size())
                ++j;
            i = j;
        }
        ParseLines(lines);
    }

    void Load(const std::string &fileName)
    {
        Clear();
        readFailed = false;
        notRegular = false;
        encoding = IniEncoding::Ansi;
        signature = SignatureOf(fileName);
        if (!signature.exists)
            return;
        if (signature.size > MaxIniFileBytes) {
            readFailed = true;
            return;
        }
        // A named pipe or a device in place of the file would otherwise block the
        // program (at its end, when the settings are saved).
        std::string bytes, error;
        switch (ReadRegularFile(fileName, static_cast<size_t>(MaxIniFileBytes), bytes, error)) {
        case TFileReadResult::Ok:
            break;
        case TFileReadResult::Missing:
            return;
        case TFileReadResult::NotRegular:
            notRegular = true;
            readFailed = true;
            return;
        case TFileReadResult::TooLarge:
        case TFileReadResult::Failed:
            readFailed = true;
            return;
        }
        // UTF-16, as Windows editors save a file "in Unicode": written back the same way.
        encoding = Utf16Encoding(bytes);
        ParseText(IniFileText(bytes));
    }

    std::vector<std::string> Lines() const
    {
        std::vector<std::string> out;
        for (const Entry &e : preamble)
            out.push_back(e.raw);
        for (const Section &s : sections) {
            out.push_back(s.modified ? "[" + s.name + "]" : s.rawHeader);
            for (const Entry &e : s.entries)
                out.push_back(e.isKey && e.modified ? e.key + "=" + e.value : e.raw);
        }
        return out;
    }

    // TIniFile follows the file on disk: when another object or program has
    // changed it since it was last read or written, it is read again first.
    void Follow(const std::string &fileName)
    {
        if (live && !(SignatureOf(fileName) == signature))
            Load(fileName);
    }

    Section *FindSection(std::string_view name)
    {
        if (!sectionsIndexed) {
            sectionIndex.clear();
            for (size_t i = 0; i < sections.size(); ++i)
                sectionIndex.emplace(UpperName(sections[i].name), i);
            sectionsIndexed = true;
        }
        auto it = sectionIndex.find(UpperName(name));
        return it == sectionIndex.end() ? nullptr : &sections[it->second];
    }

    Entry *FindKey(std::string_view section, std::string_view key)
    {
        Section *s = FindSection(section);
        if (!s)
            return nullptr;
        if (!s->indexed) {
            s->index.clear();
            for (size_t i = 0; i < s->entries.size(); ++i)
                if (s->entries[i].isKey)
                    s->index.emplace(UpperName(s->entries[i].key), i);
            s->indexed = true;
        }
        auto it = s->index.find(UpperName(key));
        return it == s->index.end() ? nullptr : &s->entries[it->second];
    }
};

TCustomIniFile::TCustomIniFile(std::string fileName)
    : d_(std::make_unique<Data>()), fileName_(std::move(fileName))
{
    d_->Load(fileName_);
}

TCustomIniFile::~TCustomIniFile() = default;

void TCustomIniFile::Changed() {}

std::string TCustomIniFile::ReadString(const std::string &section, const std::string &ident,
                                       const std::string &def) const
{
    d_->Follow(fileName_);
    const Entry *e = d_->FindKey(section, ident);
    return e ? e->value : def;
}

void TCustomIniFile::WriteString(const std::string &section, const std::string &ident,
                                 const std::string &value)
{
    if (Trim(section).empty() || Trim(ident).empty())
        return;
    d_->Follow(fileName_);
    std::string v = Trim(NoLineBreaks(value));
    if (Entry *e = d_->FindKey(section, ident)) {
        if (e->value == v)
            return;
        e->value = std::move(v);
        e->modified = true;
    } else {
        Section *s = d_->FindSection(section);
        if (!s) {
            d_->sections.push_back(Section{Trim(NoLineBreaks(section)), {}, true, {}, {}, false});
            d_->sectionsIndexed = false;
            s = &d_->sections.back();
        }
        Entry n;
        n.isKey = true;
        n.modified = true;
        n.key = Trim(NoLineBreaks(ident));
        n.value = std::move(v);
        // A new key goes behind the last key of its section, before any blank
        // or comment lines that separate it from the next section.
        size_t pos = 0;
        for (size_t i = 0; i < s->entries.size(); ++i)
            if (s->entries[i].isKey)
                pos = i + 1;
        s->entries.insert(s->entries.begin() + static_cast<std::ptrdiff_t>(pos), std::move(n));
        s->indexed = false;
    }
    dirty_ = true;
    Changed();
}

int64_t TCustomIniFile::ReadInteger(const std::string &section, const std::string &ident, int64_t def) const
{
    int64_t v = 0;
    if (TryStrToInt(Trim(ReadString(section, ident, std::string())), v))
        return v;
    return def;
}

void TCustomIniFile::WriteInteger(const std::string &section, const std::string &ident, int64_t value)
{
    WriteString(section, ident, IntToStr(value));
}

bool TCustomIniFile::ReadBool(const std::string &section, const std::string &ident, bool def) const
{
    int64_t v = 0;
    if (TryStrToInt(Trim(ReadString(section, ident, std::string())), v))
        return v != 0;
    return def;
}

void TCustomIniFile::WriteBool(const std::string &section, const std::string &ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}

double TCustomIniFile::ReadFloat(const std::string &section, const std::string &ident, double def) const
{
    std::string s = Trim(ReadString(section, ident, std::string()));
    if (s.empty())
        return def;
    for (char &c : s)
        if (c == ',')
            c = '.';
    const char *b = s.data();
    const char *e = s.data() + s.size();
    if (*b == '+')
        ++b;
    double v = 0;
    auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v))
        return def;
    return v;
}

void TCustomIniFile::WriteFloat(const std::string &section, const std::string &ident, double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    WriteString(section, ident, buf);
}

bool TCustomIniFile::SectionExists(const std::string &section) const
{
    d_->Follow(fileName_);
    return d_->FindSection(section) != nullptr;
}

bool TCustomIniFile::ValueExists(const std::string &section, const std::string &ident) const
{
    d_->Follow(fileName_);
    return d_->FindKey(section, ident) != nullptr;
}

std::vector<std::string> TCustomIniFile::ReadValues(const std::string &section, const std::string &ident) const
{
    d_->Follow(fileName_);
    std::vector<std::string> values;
    for (const Section &s : d_->sections)
        if (SameName(s.name, section))
            for (const Entry &e : s.entries)
                if (e.isKey && SameName(e.key, ident))
                    values.push_back(e.value);
    return values;
}

void TCustomIniFile::ReadSection(const std::string &section, TStringList &keys) const
{
    d_->Follow(fileName_);
    keys.BeginUpdate();
    keys.Clear();
    if (const Section *s = d_->FindSection(section)) {
        // A set of the names seen: a section of a million keys is read in one pass.
        std::unordered_set<std::string> seen;
        for (const Entry &e : s->entries) {
            if (!e.isKey)
                continue;
            if (!seen.insert(UpperName(e.key)).second)
                continue; // the first of equal keys is the one that is read
            keys.Add(e.key);
        }
    }
    keys.EndUpdate();
}

void TCustomIniFile::ReadSections(TStringList &sections) const
{
    d_->Follow(fileName_);
    sections.BeginUpdate();
    sections.Clear();
    std::unordered_set<std::string> seen;
    for (const Section &sec : d_->sections)
        if (seen.insert(UpperName(sec.name)).second)
            sections.Add(sec.name);
    sections.EndUpdate();
}

void TCustomIniFile::ReadSectionValues(const std::string &section, TStringList &lines) const
{
    d_->Follow(fileName_);
    lines.BeginUpdate();
    lines.Clear();
    if (const Section *s = d_->FindSection(section))
        for (const Entry &e : s->entries)
            if (e.isKey)
                lines.Add(e.key + "=" + e.value);
    lines.EndUpdate();
}

void TCustomIniFile::EraseSection(const std::string &section)
{
    d_->Follow(fileName_);
    bool any = false;
    for (size_t i = d_->sections.size(); i-- > 0;)
        if (SameName(d_->sections[i].name, section)) {
            d_->sections.erase(d_->sections.begin() + static_cast<std::ptrdiff_t>(i));
            d_->sectionsIndexed = false;
            any = true;
        }
    if (any) {
        dirty_ = true;
        Changed();
    }
}

void TCustomIniFile::DeleteKey(const std::string &section, const std::string &ident)
{
    d_->Follow(fileName_);
    Section *s = d_->FindSection(section);
    if (!s)
        return;
    for (size_t i = 0; i < s->entries.size(); ++i)
        if (s->entries[i].isKey && SameName(s->entries[i].key, ident)) {
            s->entries.erase(s->entries.begin() + static_cast<std::ptrdiff_t>(i));
            s->indexed = false;
            dirty_ = true;
            Changed();
            return;
        }
}

bool TCustomIniFile::UpdateFile()
{
    lastError_.clear();
    if (!dirty_)
        return true;
    if (fileName_.empty()) {
        lastError_ = "no file name";
        return false;
    }
    if (d_->notRegular) {
        lastError_ = "it is not a regular file";
        return false;
    }
    if (d_->readFailed) {
        lastError_ = "it could not be read";
        return false;
    }

    // Write beside the file and rename over it, so that a failure never leaves
    // a half-written file. A link to a regular file is followed so that the link
    // itself stays (where links are left alone, nothing is written at all);
    // anything else in the file's place (a device, a pipe, a folder, a link to
    // one or to nothing) is never replaced.
    std::string target = fileName_;
    struct stat lst {};
    const bool named = ::lstat(fileName_.c_str(), &lst) == 0;
    if (named && leaveLinks_) {
        lastError_ = NotAFileToReplace(fileName_);
        if (!lastError_.empty())
            return false;
    }
    if (named && S_ISLNK(lst.st_mode)) {
        char *real = ::realpath(fileName_.c_str(), nullptr);
        if (!real) {
            lastError_ = "it is a link to nothing";
            return false;
        }
        target = real;
        std::free(real);
    }
    struct stat st {};
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        lastError_ = "it is not a regular file";
        return false;
    }
    // A file the user made read-only stays untouched, as the profile routines leave it.
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        lastError_ = std::strerror(errno);
        return false;
    }

    std::string text;
    for (const std::string &line : d_->Lines()) {
        text += line;
        text += "\r\n";
    }
    std::string bytes;
    if (d_->encoding != IniEncoding::Ansi) {
        bytes = EncodeUtf16(text, d_->encoding == IniEncoding::Utf16BE);
    } else {
        // Windows-1252 as the Windows suite writes it. A text that code page cannot
        // carry (a folder name with a Polish letter), or whose Windows-1252 bytes
        // would read back as different UTF-8 text, is written in UTF-8 instead,
        // which the readers take as well: a settings file never loses a value.
        bool lossy = false;
        bytes = TextCodec::Utf8ToWin1252(text, &lossy);
        if (lossy || (TextCodec::HasNonAscii(bytes) && TextCodec::IsValidUtf8(bytes)))
            bytes = text;
        // Text that begins like a byte order mark would be taken for one when
        // read back (and "þÿ" would turn the file into UTF-16): a UTF-8 mark in
        // front keeps it text.
        const std::string_view head = std::string_view(bytes).substr(0, 3);
        if (head == "\xEF\xBB\xBF" || head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF")
            bytes.insert(0, "\xEF\xBB\xBF");
    }

    TReplacementFile file(target);
    if (!file.Write(bytes) || !file.Commit()) {
        lastError_ = file.Reason();
        return false;
    }
    dirty_ = false;
    for (Section &s : d_->sections) {
        if (s.modified) {
            s.rawHeader = "[" + s.name + "]";
            s.modified = false;
        }
        for (Entry &e : s.entries)
            if (e.modified) {
                e.raw = e.key + "=" + e.value;
                e.modified = false;
            }
    }
    d_->signature = SignatureOf(fileName_);
    return true;
}

TMemIniFile::TMemIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)) {}

void TMemIniFile::SetStrings(const TStringList &lines)
{
    std::vector<std::string> v;
    v.reserve(static_cast<size_t>(lines.Count()));
    for (int i = 0; i < lines.Count(); ++i)
        v.push_back(lines[i]);
    d_->ParseLines(v);
    d_->readFailed = false;
    dirty_ = true;
}

void TMemIniFile::GetStrings(TStringList &lines) const
{
    lines.BeginUpdate();
    lines.Clear();
    for (const std::string &l : d_->Lines())
        lines.Add(l);
    lines.EndUpdate();
}

TIniFile::TIniFile(std::string fileName) : TCustomIniFile(std::move(fileName))
{
    d_->live = true;
}

void TIniFile::Changed()
{
    if (!UpdateFile())
        throw EIniFileException("Unable to write to " + fileName_ + (lastError_.empty() ? "" : ": " + lastError_));
}
