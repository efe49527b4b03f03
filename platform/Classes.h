#pragma once
// TStringList: the string list that the system's units pass around (port
// names, settings lists, log lines): optional sorting, duplicate handling,
// name=value lines and objects attached to lines. Comparisons ignore ASCII
// letter case unless CaseSensitive is set, as the lists of the Windows suite do.
// Standard library only.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

enum TDuplicates { dupIgnore, dupAccept, dupError };

class EStringListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TStringList {
public:
    TStringList() = default;
    virtual ~TStringList() = default;

    int Count() const { return static_cast<int>(items_.size()); }
    const std::string &operator[](int i) const { return Get(i); }
    const std::string &Get(int i) const;          // raises EStringListError out of range
    void Put(int i, const std::string &s);        // not allowed on a sorted list
    void *Objects(int i) const;
    void PutObject(int i, void *obj);

    // Sorted lists insert in order; a duplicate is ignored, accepted or raises
    // as Duplicates says. Returns the index of the line (-1 when ignored).
    int Add(const std::string &s) { return AddObject(s, nullptr); }
    int AddObject(const std::string &s, void *obj);
    void AddStrings(const TStringList &other);
    void Insert(int i, const std::string &s);     // not allowed on a sorted list
    void Delete(int i);
    void Clear() { items_.clear(); }
    void Exchange(int a, int b);

    int IndexOf(std::string_view s) const;
    // Binary search on a sorted list: true and the index when found, else the insertion index.
    bool Find(std::string_view s, int &index) const;
    void Sort();

    bool Sorted() const { return sorted_; }
    void SetSorted(bool on);
    TDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates d) { duplicates_ = d; }
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool on);
    int Capacity() const { return static_cast<int>(items_.capacity()); }
    void SetCapacity(int n);
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate() { if (updateCount_ > 0) --updateCount_; }
    int UpdateCount() const { return updateCount_; }

    // name=value lines
    std::string Names(int i) const;
    std::string ValueFromIndex(int i) const;
    int IndexOfName(std::string_view name) const;
    std::string Values(std::string_view name) const;
    void SetValue(std::string_view name, std::string_view value); // empty value deletes the line

    // Lines joined with '\n' (each line followed by one); SetText splits at LF, CRLF or CR.
    std::string Text() const;
    void SetText(std::string_view text);

    // Files are read as the suite's text files (UTF-8 or Windows-1252, any line end)
    // and written in Windows-1252 with CRLF. False on an I/O error.
    bool LoadFromFile(const std::string &fileName);
    bool SaveToFile(const std::string &fileName) const;

    int Compare(std::string_view a, std::string_view b) const;

private:
    struct Item {
        std::string text;
        void *object = nullptr;
    };
    void CheckIndex(int i) const;
    std::vector<Item> items_;
    bool sorted_ = false;
    bool caseSensitive_ = false;
    TDuplicates duplicates_ = dupIgnore;
    int updateCount_ = 0;
};
