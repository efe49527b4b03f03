/*
 * Turns a folder into the list of an open-file dialog and turns typed text into an action.
 * ScanSignalFolder walks folders first and then files, asks ReadSignalFileInfo for the header
 * figures of each file, and formats them into the row's text columns. Version is the switch
 * throughout: while it is 0 no header was read, and the length and flag columns fall back
 * accordingly. SortSignalRows works on the finished rows, using their Number and Time fields where
 * the text would sort wrongly. ResolveOpenText is independent of the scan, but a pattern it
 * returns can be passed to ScanSignalFolder, which splits off the folder part itself.
 */
#include "UnitKeloSigFileScan.h"

#include "SignalHeaders.h"
#include "UnitKeloSignalHeader.h"
#include "dxr_kq60w.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string Upper(std::string s)
{
    // The cast to unsigned char is needed because toupper is undefined for negative char values,
    // which bytes above 127 may be.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void FillFromHeader(const TkeloSignalHeader &H, SignalFileInfo &Info)
{
    Info.HeaderSize = static_cast<uint32_t>(H.GetHeaderSize());
    Info.Version = H.GetVersion();
    const std::string id = H.GetIdentifier();
    const char c = id.empty() ? '\0' : id[0];
    Info.Ident = ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) ? std::string(1, c) : std::string();
    // Widened before multiplying so that the product is formed in 32 bits. A period of 250 µs with
    // 80 elements gives 20000 µs, shown later as 20.0 ms.
    Info.CycleTime = static_cast<uint32_t>(H.GetSamplePeriod()) * H.GetElemCount();
    Info.SensorCount = H.GetSensorCount();
    Info.ElemCount = H.GetElemCount();
    Info.FirstSensorFlags = H.GetSensorFlags(0);
}

std::string FormatTime(int64_t Seconds, const char *Format)
{
    return QDateTime::fromSecsSinceEpoch(Seconds).toString(Format).toStdString();
}

std::string Trim1(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

bool IsPattern(const std::string &s)
{
    return s.find_first_of("*?") != std::string::npos;
}

// An empty Folder leaves Name as it is, hence relative.
std::string JoinPath(const std::string &Folder, const std::string &Name)
{
    if (Folder.empty() || Folder.back() == '/')
        return Folder + Name;
    return Folder + "/" + Name;
}

} // namespace

bool ReadSignalFileInfo(const std::string &FileName, int SelectedFilter, SignalFileInfo &Info)
{
    Info = SignalFileInfo{};
    bool valid = true;
    const std::string expected = SelectedFilter == SigFilterDxr ? ".DXR" : ".SIG";
    std::error_code ec;
    // Files with another extension stay in the list without figures. Under the all-files filter
    // the expected extension is .SIG, so a .DXR file also gets none there.
    if (!fs::is_regular_file(FileName, ec) || Upper(fs::path(FileName).extension().string()) != expected)
        return valid;
    if (expected == ".SIG") {
        std::ifstream in(FileName, std::ios::binary);
        unsigned char first[2] = {0, 0};
        if (!in.read(reinterpret_cast<char *>(first), 2))
            return SelectedFilter == SigFilterAll || SelectedFilter == SigFilterAllFiles;
        // The second byte of a .SIG file is its header version, and filter entries 1 to 5 are
        // compared directly with it.
        valid = SelectedFilter == SigFilterAll || SelectedFilter == SigFilterAllFiles || SelectedFilter == first[1];
        if (!valid)
            return false;
        std::unique_ptr<TkeloSignalHeader> header = CreateSignalHeader(first[1], nullptr, false);
        if (!header)
            return true;
        // The two bytes already read belong to the header, so reading starts over. Only a complete
        // header is evaluated; a file cut short inside it keeps Version 0.
        in.seekg(0);
        in.read(reinterpret_cast<char *>(header->HeaderBytes), header->GetHeaderSize());
        if (in.gcount() == header->GetHeaderSize())
            FillFromHeader(*header, Info);
        return true;
    }
    void *handle = openSignalFileDecoder(FileName.c_str());
    if (!handle)
        return true;
    RECORDING_METADATA metadata;
    int cycles = 0;
    Sig5Header raw{};
    if (readSignalFileMetadata(handle, &metadata, &cycles) && createSig5HeaderFromRecordingMetadata(&metadata, &raw)) {
        std::unique_ptr<TkeloSignalHeader> header = CreateSignalHeader(5, nullptr, false);
        std::memcpy(header->HeaderBytes, raw.bytes, SIG5_HEADER_SIZE);
        FillFromHeader(*header, Info);
        // Must follow FillFromHeader, which has just stored the version of the intermediate
        // version-5 header.
        Info.Version = 6;
        Info.CycleCount = static_cast<uint32_t>(std::max(cycles, 0));
    }
    // Reached whether or not the metadata could be read, so every opened decoder is closed.
    closeSignalFileDecoder(handle);
    return true;
}

int64_t SignalFileLengthNumber(int64_t FileSize, const SignalFileInfo &Info)
{
    double v = 0;
    if (Info.ElemCount == 0)
        v = FileSize / 1024.0;
    else if (Info.CycleCount != 0)
        v = double(Info.CycleCount) * Info.CycleTime / 1000000.0;
    else {
        // The integer division drops a last cycle cut short. With 88 elements and flag 0x10 a
        // cycle takes 176 bytes, so 176100 data bytes are 1000 cycles, and at 20000 µs each that
        // gives 20 seconds.
        const int64_t data = std::max<int64_t>(0, FileSize - Info.HeaderSize);
        const int64_t per = (Info.FirstSensorFlags & 0x10) ? 2 * Info.ElemCount : Info.ElemCount;
        v = double(data / per) * Info.CycleTime / 1000000.0;
    }
    // In the default rounding mode halves go to the even neighbour: 2560 bytes without a header
    // are 2.5 KB and show as 2.
    return static_cast<int64_t>(std::nearbyint(v));
}

void SignalInfoColumns(const SignalFileInfo &Info, std::string Columns[5])
{
    Columns[0] = " " + Info.Ident;
    Columns[1] = Info.Version == 6 ? " D" : " " + std::to_string(Info.Version);
    Columns[2] = " " + Trim1(Info.CycleTime / 1000.0);
    Columns[3] = " " + std::to_string(Info.ElemCount);
    Columns[4] = " " + std::to_string(Info.SensorCount);
}

void ShowSensorFlagColumns(const SignalFileInfo &Info, std::string Columns[4])
{
    for (int i = 0; i < 4; ++i)
        Columns[i].clear();
    if (Info.Version == 0)
        return;
    // Example: 0x74 has both bits of 0x60, giving " 1" and " 2"; bits 2 and 3 hold 1, giving " 2";
    // and 0x10 is set, giving " 12".
    const uint8_t f = Info.FirstSensorFlags;
    if ((f & 0x60) == 0x60)
        Columns[0] = " 1";
    if (f & 0x20)
        Columns[1] = " 2";
    else if (f & 0x40)
        Columns[1] = " 1";
    static const char *const kinds[4] = {"", " 2", " 3", " 4"};
    Columns[2] = kinds[(f & 12) >> 2];
    Columns[3] = (f & 0x10) ? " 12" : " 8";
}

std::vector<TSigFileRow> ScanSignalFolder(const std::string &Folder, int Filter, const std::string &Pattern,
                                          const std::function<bool()> &ContinueScan)
{
    std::vector<TSigFileRow> rows;
    auto goOn = [&] { return !ContinueScan || ContinueScan(); };
    QDir dir(QString::fromStdString(Folder));
    // Folders: ".." except at the root, never ".".
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &f : folders) {
        if (!goOn())
            return rows;
        const std::string name = f.fileName().toStdString();
        if (name == ".." && dir.isRoot())
            continue;
        // The listing includes hidden entries, so dot folders are dropped here, with ".." kept as
        // the way up.
        if (name != ".." && name.front() == '.')
            continue;
        TSigFileRow row;
        row.Kind = TSigRowKind::Folder;
        row.Columns[0] = "(" + name + ")";
        row.Columns[1] = "0";
        row.Time = f.lastModified().toSecsSinceEpoch();
        row.Columns[2] = " " + FormatTime(row.Time, "dd.MM.yy hh:mm");
        rows.push_back(row);
    }
    if (!goOn())
        return rows;
    QDir files = dir;
    QString pattern;
    if (IsPattern(Pattern)) {
        const fs::path p(Pattern);
        // A relative folder part counts from Folder, not from the working directory of the
        // process.
        if (p.has_parent_path())
            files.setPath(QString::fromStdString(p.is_absolute() ? p.parent_path().string()
                                                                 : JoinPath(Folder, p.parent_path().string())));
        pattern = QString::fromStdString(p.filename().string());
    } else if (Filter == SigFilterAllFiles) {
        pattern = "*";
    } else {
        pattern = Filter == SigFilterDxr ? "*.DXR" : "*.SIG";
    }
    // QDir matches name filters without regard to case by default, in line with the upper-cased
    // extension check in ReadSignalFileInfo.
    files.setNameFilters({pattern});
    const QFileInfoList list = files.entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &f : list) {
        if (!goOn())
            break;
        const std::string name = f.fileName().toStdString();
        if (name.empty() || name[0] == '.')
            continue;
        SignalFileInfo info;
        // The filter still applies when a pattern is given, so .SIG files of another version are
        // left out even if their name matches.
        if (!ReadSignalFileInfo(f.absoluteFilePath().toStdString(), Filter, info))
            continue;
        TSigFileRow row;
        row.Kind = info.Version > 0 ? TSigRowKind::SignalFile : TSigRowKind::OtherFile;
        row.Columns[0] = name;
        row.Number = static_cast<double>(SignalFileLengthNumber(f.size(), info));
        row.Columns[1] = std::to_string(static_cast<int64_t>(row.Number));
        row.Time = f.lastModified().toSecsSinceEpoch();
        row.Columns[2] = " " + FormatTime(row.Time, "dd.MM.yy h:mm");
        if (info.Version > 0)
            SignalInfoColumns(info, row.Columns + 3);
        ShowSensorFlagColumns(info, row.Columns + 8);
        rows.push_back(row);
    }
    return rows;
}

void SortSignalRows(std::vector<TSigFileRow> &Rows, int Column, bool Descending)
{
    auto number = [Column](const TSigFileRow &r) {
        if (Column == 1)
            return r.Number;
        // Leading spaces are skipped by stod. Text without a number, such as an empty column or
        // the " D" of a .DXR file, throws and counts as 0.
        try {
            return std::stod(r.Columns[Column]);
        } catch (...) {
            return 0.0;
        }
    };
    std::stable_sort(Rows.begin(), Rows.end(), [&](const TSigFileRow &a, const TSigFileRow &b) {
        bool less = false, greater = false;
        if (Column == 0 || Column == 3) {
            const std::string x = Upper(a.Columns[Column]), y = Upper(b.Columns[Column]);
            less = x < y;
            greater = y < x;
        } else if (Column == 2) {
            // The date text starts with the day, so the order comes from Time instead.
            less = a.Time < b.Time;
            greater = b.Time < a.Time;
        } else {
            less = number(a) < number(b);
            greater = number(b) < number(a);
        }
        // Descending swaps the comparison instead of negating it: a negated one would call equal
        // rows less than each other, which the sort does not allow. Equal rows thus keep their
        // order in both directions.
        return Descending ? greater : less;
    });
}

TSigOpenAction ResolveOpenText(const std::string &Text, const std::string &CurrentFolder, std::string &Result,
                               std::string &FolderPart)
{
    Result.clear();
    FolderPart.clear();
    if (Text.empty())
        return TSigOpenAction::None;
    std::string t = Text;
    std::replace(t.begin(), t.end(), '\\', '/');
    std::error_code ec;
    if (t.front() == '(') {
        // A lone "(" would make the length below wrap around. "(DATA)" yields "DATA".
        if (t.size() < 2)
            return TSigOpenAction::None;
        const std::string name = t.substr(1, t.size() - 2);
        const std::string folder = JoinPath(CurrentFolder, name);
        if (!fs::is_directory(folder, ec))
            return TSigOpenAction::None;
        // Normalising "/data/a/.." leaves "/data/", so the trailing slash is removed, except from
        // the root itself.
        Result = fs::path(folder).lexically_normal().string();
        if (Result.size() > 1 && Result.back() == '/')
            Result.pop_back();
        return TSigOpenAction::ChangeFolder;
    }
    // Existing folders are tried before patterns and files, first below the current folder and
    // then as typed, so a folder whose name contains "*" can still be entered.
    if (fs::is_directory(JoinPath(CurrentFolder, t), ec)) {
        Result = fs::path(JoinPath(CurrentFolder, t)).lexically_normal().string();
        return TSigOpenAction::ChangeFolder;
    }
    if (fs::is_directory(t, ec)) {
        Result = t;
        return TSigOpenAction::ChangeFolder;
    }
    if (IsPattern(t)) {
        const fs::path p(t);
        if (p.has_parent_path()) {
            const std::string folder = p.is_absolute() ? p.parent_path().string()
                                                       : JoinPath(CurrentFolder, p.parent_path().string());
            // FolderPart stays empty when the folder does not exist, while Result keeps the whole
            // pattern.
            if (fs::is_directory(folder, ec))
                FolderPart = folder;
        }
        Result = t;
        return TSigOpenAction::Pattern;
    }
    if (t.front() == '/') {
        Result = t;
    } else if (t[0] == '.') {
        // ".." (and a single "." as well) names the parent of the current folder.
        std::string rest = t.substr(1);
        if (!rest.empty() && rest[0] == '.')
            rest = rest.substr(1);
        if (!rest.empty() && rest[0] == '/')
            rest = rest.substr(1);
        std::string folder = CurrentFolder;
        // Trailing slashes would make rfind stop at the folder itself instead of its parent. With
        // "/data/a" as current folder, "../x" leaves "x" and becomes "/data/x.SIG".
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        const size_t slash = folder.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
        Result = parent + rest;
    } else {
        Result = JoinPath(CurrentFolder, t);
    }
    if (fs::path(Result).extension().empty())
        Result += ".SIG";
    return TSigOpenAction::OpenFile;
}
