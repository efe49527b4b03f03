/*
 * Keeps lines of text, each with an attached pointer, in one vector and offers them as a plain
 * list, a sorted list or name=value settings. Nearly all matching and ordering goes through
 * Compare, so the case setting governs searching, sorting, duplicate detection and name lookup
 * alike. On a sorted list Find supplies both the search result and the insertion place, which
 * works only while the vector stays in Compare order. Text and file loading feed their lines
 * through Add, so sorting and duplicate handling apply to them too.
 */
#include "Classes.h"

#include "SysUtils.h"
#include "TextCodec.h"

#include <algorithm>
#include <fstream>
#include <iterator>

void TStringList::CheckIndex(int i) const
{
    if (i < 0 || i >= Count())
        throw EStringListError("List index out of bounds (" + std::to_string(i) + ")");
}

const std::string &TStringList::Get(int i) const
{
    CheckIndex(i);
    return items_[static_cast<size_t>(i)].text;
}

void TStringList::Put(int i, const std::string &s)
{
    // Overwriting a line in place could break the order that the binary search in Find relies on.
    if (sorted_)
        throw EStringListError("Operation not allowed on sorted list");
    CheckIndex(i);
    items_[static_cast<size_t>(i)].text = s;
}

void *TStringList::Objects(int i) const
{
    CheckIndex(i);
    return items_[static_cast<size_t>(i)].object;
}

// Allowed on a sorted list, since the order depends on the text alone.
void TStringList::PutObject(int i, void *obj)
{
    CheckIndex(i);
    items_[static_cast<size_t>(i)].object = obj;
}

int TStringList::Compare(std::string_view a, std::string_view b) const
{
    if (caseSensitive_)
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    // Both sides are folded, so "com1" and "COM1" count as equal.
    const std::string ua = UpperCase(a), ub = UpperCase(b);
    return ua.compare(ub) < 0 ? -1 : (ua == ub ? 0 : 1);
}

int TStringList::AddObject(const std::string &s, void *obj)
{
    // The duplicates setting has no effect here: an unsorted list appends every line.
    if (!sorted_) {
        items_.push_back({s, obj});
        return Count() - 1;
    }
    int index;
    if (Find(s, index)) {
        if (duplicates_ == dupIgnore)
            return index;
        if (duplicates_ == dupError)
            throw EStringListError("String list does not allow duplicates");
    }
    // Find sets index on a miss as well; with dupAccept the new line lands before its equals.
    items_.insert(items_.begin() + index, Item{s, obj});
    return index;
}

void TStringList::AddStrings(const TStringList &other)
{
    for (const auto &it : other.items_)
        AddObject(it.text, it.object);
}

void TStringList::Insert(int i, const std::string &s)
{
    if (sorted_)
        throw EStringListError("Operation not allowed on sorted list");
    // i equal to Count() is valid and appends.
    if (i < 0 || i > Count())
        throw EStringListError("List index out of bounds (" + std::to_string(i) + ")");
    items_.insert(items_.begin() + i, Item{s, nullptr});
}

void TStringList::Delete(int i)
{
    CheckIndex(i);
    items_.erase(items_.begin() + i);
}

void TStringList::Exchange(int a, int b)
{
    CheckIndex(a);
    CheckIndex(b);
    std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
}

int TStringList::IndexOf(std::string_view s) const
{
    if (sorted_) {
        int index;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (Compare(items_[static_cast<size_t>(i)].text, s) == 0)
            return i;
    return -1;
}

bool TStringList::Find(std::string_view s, int &index) const
{
    // Lower bound, so that with duplicates the first equal line is found.
    int lo = 0, hi = Count() - 1;
    bool found = false;
    // In A, B, B, C a search for B hits index 1, moves hi to 0, finds A smaller and ends with lo =
    // 1, the first B.
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = Compare(items_[static_cast<size_t>(mid)].text, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0)
                found = true;
        }
    }
    index = lo;
    return found;
}

void TStringList::Sort()
{
    // Stable, so lines that compare equal keep their relative order.
    std::stable_sort(items_.begin(), items_.end(),
                     [this](const Item &a, const Item &b) { return Compare(a.text, b.text) < 0; });
}

void TStringList::SetSorted(bool on)
{
    // Switching sorting off leaves the lines in their present order.
    if (on && !sorted_)
        Sort();
    sorted_ = on;
}

void TStringList::SetCaseSensitive(bool on)
{
    caseSensitive_ = on;
    // The old order may be wrong under the new comparison, and Find would then miss lines.
    if (sorted_)
        Sort();
}

void TStringList::SetCapacity(int n)
{
    if (n > 0)
        items_.reserve(static_cast<size_t>(n));
}

std::string TStringList::Names(int i) const
{
    const std::string &s = Get(i);
    // The first '=' splits the line: "a=b=c" has the name "a" and the value "b=c".
    const size_t p = s.find('=');
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int i) const
{
    const std::string &s = Get(i);
    const size_t p = s.find('=');
    return p == std::string::npos ? std::string() : s.substr(p + 1);
}

int TStringList::IndexOfName(std::string_view name) const
{
    // Linear even when sorted, because the order covers whole lines: "A-B=1" sorts before "A=1".
    for (int i = 0; i < Count(); ++i) {
        const std::string &s = items_[static_cast<size_t>(i)].text;
        const size_t p = s.find('=');
        if (p != std::string::npos && Compare(std::string_view(s).substr(0, p), name) == 0)
            return i;
    }
    return -1;
}

std::string TStringList::Values(std::string_view name) const
{
    const int i = IndexOfName(name);
    // A missing name and a name with nothing after '=' both give an empty string.
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::string_view name, std::string_view value)
{
    const int i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0)
            Delete(i);
        return;
    }
    const std::string line = std::string(name) + "=" + std::string(value);
    if (i >= 0 && !sorted_)
        items_[static_cast<size_t>(i)].text = line;
    else {
        // A new value can change the line's place in the order, so it is removed and added again.
        if (i >= 0)
            Delete(i);
        Add(line);
    }
}

std::string TStringList::Text() const
{
    std::string out;
    for (const auto &it : items_) {
        out += it.text;
        out += '\n';
    }
    return out;
}

void TStringList::SetText(std::string_view text)
{
    Clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] != '\n' && text[j] != '\r')
            ++j;
        Add(std::string(text.substr(i, j - i)));
        // CRLF counts as one line end, so "a\r\n\r\nb" gives "a", "" and "b"; a final line end
        // adds no empty line.
        if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n')
            ++j;
        i = j + 1;
    }
}

bool TStringList::LoadFromFile(const std::string &fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    // Reached only after a complete read, so a failed load leaves the list as it was.
    SetText(TextCodec::ExternalToUtf8(bytes));
    return true;
}

bool TStringList::SaveToFile(const std::string &fileName) const
{
    std::string out;
    for (const auto &it : items_) {
        out += TextCodec::Utf8ToWin1252(it.text);
        out += "\r\n";
    }
    std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
    if (!f)
        return false;
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Closing flushes the buffer, so a late write error still shows in fail().
    f.close();
    return !f.fail();
}
