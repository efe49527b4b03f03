#include "ComPortTable.h"
#include "RuntimeFolder.h"
#include "SafeFiles.h"

#include "SysUtils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// A table lists at most 255 names; a file beyond this is none.
constexpr size_t MaxTableFileBytes = 1024 * 1024;

// Canonical form of a device path for telling two names of one device apart; a
// missing device (adapter unplugged) keeps its own path.
std::string Canonical(const std::string &path)
{
    std::error_code ec;
    fs::path p = fs::canonical(path, ec);
    return ec ? path : p.string();
}

// "COM" followed by 1..255, letter case ignored; the upper-case name or ''.
std::string CheckedComName(const std::string &name)
{
    std::string up = UpperCase(Trim(name));
    if (up.size() < 4 || up.size() > 6 || up.compare(0, 3, "COM") != 0)
        return {};
    int n = 0;
    for (size_t i = 3; i < up.size(); ++i) {
        if (up[i] < '0' || up[i] > '9')
            return {};
        n = n * 10 + (up[i] - '0');
    }
    if (n < 1 || n > 255 || up[3] == '0')
        return {};
    return up;
}

// Natural order for device names: ttyS2 before ttyS10.
bool NaturalLess(const std::string &a, const std::string &b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t i2 = i, j2 = j;
            while (i2 < a.size() && std::isdigit(static_cast<unsigned char>(a[i2])))
                ++i2;
            while (j2 < b.size() && std::isdigit(static_cast<unsigned char>(b[j2])))
                ++j2;
            unsigned long long x = std::strtoull(a.substr(i, i2 - i).c_str(), nullptr, 10);
            unsigned long long y = std::strtoull(b.substr(j, j2 - j).c_str(), nullptr, 10);
            if (x != y)
                return x < y;
            i = i2;
            j = j2;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

std::vector<std::string> ListNames(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

bool StartsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

bool IsDigits(const std::string &s, size_t from)
{
    if (from >= s.size())
        return false;
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// How long a program waits for the table's lock that another holds: an update takes
// milliseconds, so a lock held this long belongs to a program that stopped while it held it.
std::atomic<int> lockWaitMs{10000};

// The state letter of process Pid from /proc (R, S, T, Z, ...); '' when it has gone.
std::string ProcessState(const std::string &Pid)
{
    std::ifstream stat("/proc/" + Pid + "/stat");
    const std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() ? all.substr(close + 2, 1) : std::string();
}

// A process that has ended (gone, or a zombie nobody reaped yet) holds nothing.
bool ProcessLives(const std::string &Pid)
{
    const std::string state = ProcessState(Pid);
    return !state.empty() && state != "Z" && state != "X" && state != "x";
}

// "process 1234 (VkxTest, stopped)".
std::string DescribeProcess(const std::string &Pid)
{
    std::string name;
    std::ifstream comm("/proc/" + Pid + "/comm");
    std::getline(comm, name);
    const std::string state = ProcessState(Pid);
    std::string detail = name;
    if (state == "T" || state == "t")
        detail += detail.empty() ? "stopped" : ", stopped";
    return "process " + Pid + (detail.empty() ? std::string() : " (" + detail + ")");
}

// A live process of this user (not this one) whose open file carries the flock on the file Id
// ("<dev>:<dev>:<inode>" as /proc/locks writes it): a flock belongs to the open file, which a
// process that took it hands on to the processes it starts, so that the lock outlives it there.
// '' when none.
std::string SharerOfLock(const std::string &Id)
{
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (fs::directory_iterator p("/proc", ec), end; !ec && p != end; p.increment(ec)) {
        const std::string pid = p->path().filename().string();
        if (!IsDigits(pid, 0) || pid == self || !ProcessLives(pid))
            continue;
        std::error_code fdEc;
        for (fs::directory_iterator f(p->path() / "fdinfo", fdEc), fdEnd; !fdEc && f != fdEnd; f.increment(fdEc)) {
            std::ifstream info(f->path());
            for (std::string line; std::getline(info, line);)
                if (line.rfind("lock:", 0) == 0 && line.find(" FLOCK ") != std::string::npos &&
                    line.find(" " + Id + " ") != std::string::npos)
                    return pid;
        }
    }
    return {};
}

// Who holds the flock on the open file Fd, as the kernel's list of locks tells it now, when
// it is said: "process 1234 (VkxTest, stopped)"; '' when that cannot be told. The list names
// the process that took the lock, which may have ended while a process it started keeps it:
// then that one is named, never the one that has ended.
std::string LockHolder(int Fd)
{
    struct stat st {};
    if (::fstat(Fd, &st) != 0)
        return {};
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, mode, access, pid, file;
        words >> number >> kind;
        if (kind == "->")
            continue; // a waiter, not the holder
        words >> mode >> access >> pid >> file;
        if (kind != "FLOCK" || file != id || pid.empty() || pid == "-1")
            continue;
        if (ProcessLives(pid))
            return DescribeProcess(pid);
        const std::string sharer = SharerOfLock(id);
        return sharer.empty() ? std::string() : DescribeProcess(sharer);
    }
    return {};
}

// The lock files whose wait this process has given up: a start pays the wait once. A later
// change of the same table tries its lock once and, still held, gives up at once.
std::mutex givenUpLock;
std::set<std::string> givenUpWaits;

bool WaitGivenUp(const std::string &LockFile)
{
    std::lock_guard<std::mutex> g(givenUpLock);
    return givenUpWaits.count(LockFile) != 0;
}

void GiveUpWait(const std::string &LockFile)
{
    std::lock_guard<std::mutex> g(givenUpLock);
    givenUpWaits.insert(LockFile);
}

// Serialises read-modify-write of one table file between programs. A lock that another
// process holds beyond the wait is given up: Ok() is false and Reason() names the lock and,
// where the kernel tells, its holder.
class TableLock {
public:
    explicit TableLock(const std::string &tableFile)
    {
        std::error_code ec;
        fs::create_directories(fs::path(tableFile).parent_path(), ec);
        const std::string lockFile = tableFile + ".lock";
        // Never through a link someone put at the name: the open would create its target.
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
        if (fd_ < 0)
            return;
        const int waitMs = lockWaitMs.load();
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitGivenUp(lockFile) ? 0 : waitMs);
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
                return;
            if (errno != EWOULDBLOCK && errno != EINTR)
                return; // a file system without locks: as without a lock file
            if (std::chrono::steady_clock::now() >= until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        GiveUpWait(lockFile);
        const std::string holder = LockHolder(fd_);
        reason_ = "its lock " + lockFile + " has been held" + (holder.empty() ? std::string() : " by " + holder) +
                  " for more than " + std::to_string((waitMs + 999) / 1000) +
                  " s; end that program if it has stopped, then try again";
        ::close(fd_);
        fd_ = -1;
    }
    ~TableLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
    bool Ok() const { return reason_.empty(); }
    const std::string &Reason() const { return reason_; }

private:
    int fd_ = -1;
    std::string reason_;
};

// The program's table settings; reached through a function so that units starting
// before this one (static initialisation) find them constructed.
struct Globals {
    std::mutex lock;
    std::string tableFile;
    TComPortScanRoots roots;
};
Globals &G()
{
    static Globals g;
    return g;
}

std::string DefaultTableFile()
{
    std::string base;
    if (const char *x = std::getenv("XDG_DATA_HOME"); x && *x)
        base = x;
    else if (const char *h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.local/share";
    else
        base = "/tmp";
    return IncludeTrailingPathDelimiter(base) + "norv-Haus/ComPorts.ini";
}

} // namespace

TComPortTable::TComPortTable(std::string fileName, TComPortScanRoots roots)
    : fileName_(std::move(fileName)), roots_(std::move(roots))
{
}

bool TComPortTable::LoadLocked(std::string &Error)
{
    entries_.clear();
    lines_.clear();
    // Read as every file from outside: a pipe, a device or a folder at its name is refused
    // at once (a pipe would block the program, a device feed it for ever), and so is a file
    // far larger than any table.
    std::string bytes, why;
    switch (ReadRegularFile(fileName_, MaxTableFileBytes, bytes, why)) {
    case TFileReadResult::Ok:
        break;
    case TFileReadResult::Missing:
        return true; // first start: no table yet
    default:
        Error = "Cannot read the ports table: " + why + ".";
        return false;
    }
    std::istringstream in(bytes);
    std::vector<std::pair<std::string, std::string>> controls;
    std::string section, line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines_.push_back(line);
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            section = UpperCase(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = CheckedComName(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        if (name.empty())
            continue; // a line the user mistyped: not a COM name, skipped rather than guessed at
        if (section == "PORTS") {
            if (value.empty() || Find(name))
                continue; // the first entry of a name wins
            entries_.push_back({name, value, {}});
        } else if (section == "CONTROL") {
            controls.emplace_back(name, value);
        }
    }
    for (auto &[name, socket] : controls)
        for (auto &e : entries_)
            if (e.Name == name && e.ControlSocket.empty())
                e.ControlSocket = socket;
    return true;
}

bool TComPortTable::Load(std::string &Error)
{
    Error.clear();
    return LoadLocked(Error);
}

bool TComPortTable::Save(std::string &Error) const
{
    std::error_code ec;
    fs::create_directories(fs::path(fileName_).parent_path(), ec);
    std::ostringstream out;
    if (lines_.empty()) {
        out << "; COM port names of the suite: COMn=device. Edit as you like; a device found on the\r\n"
               "; machine that no line names gets the next free COM name.\r\n"
               "[Ports]\r\n";
        for (const auto &e : entries_)
            out << e.Name << '=' << e.Device << "\r\n";
        bool anyControl =
            std::any_of(entries_.begin(), entries_.end(), [](auto &e) { return !e.ControlSocket.empty(); });
        if (anyControl) {
            out << "\r\n; control sockets of simulated devices\r\n[Control]\r\n";
            for (const auto &e : entries_)
                if (!e.ControlSocket.empty())
                    out << e.Name << '=' << e.ControlSocket << "\r\n";
        }
    } else {
        // The file as the user left it: an entry's line changes where its value changed and
        // goes when the entry went; new entries go to the end of their section.
        std::vector<std::string> donePorts, doneControls;
        auto done = [](const std::vector<std::string> &list, const std::string &n) {
            return std::find(list.begin(), list.end(), n) != list.end();
        };
        auto flush = [&](const std::string &sec) {
            if (sec == "PORTS") {
                for (const auto &e : entries_)
                    if (!done(donePorts, e.Name)) {
                        out << e.Name << '=' << e.Device << "\r\n";
                        donePorts.push_back(e.Name);
                    }
            } else if (sec == "CONTROL") {
                for (const auto &e : entries_)
                    if (!e.ControlSocket.empty() && !done(doneControls, e.Name)) {
                        out << e.Name << '=' << e.ControlSocket << "\r\n";
                        doneControls.push_back(e.Name);
                    }
            }
        };
        std::string section;
        bool sawPorts = false, sawControl = false;
        // Blank and comment lines that end a section introduce the next one (the table's own
        // "; control sockets ..." above "[Control]"): a section's new entries go above them.
        std::string introduction;
        for (const std::string &raw : lines_) {
            const std::string t = Trim(raw);
            if (t.empty() || t[0] == ';' || t[0] == '#') {
                introduction += raw + "\r\n";
                continue;
            }
            if (t.front() == '[') {
                flush(section);
                out << introduction;
                introduction.clear();
                const size_t close = t.find(']');
                section = UpperCase(Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
                sawPorts = sawPorts || section == "PORTS";
                sawControl = sawControl || section == "CONTROL";
                out << raw << "\r\n";
                continue;
            }
            out << introduction;
            introduction.clear();
            const size_t eq = t.find('=');
            const std::string name = eq == std::string::npos ? std::string() : CheckedComName(t.substr(0, eq));
            if (name.empty() || (section != "PORTS" && section != "CONTROL")) {
                out << raw << "\r\n";
                continue;
            }
            if (Trim(t.substr(eq + 1)).empty()) {
                out << raw << "\r\n"; // a line the reader passes over: left as it is
                continue;
            }
            const TComPortMapping *e = Find(name);
            const bool ports = section == "PORTS";
            std::vector<std::string> &list = ports ? donePorts : doneControls;
            if (done(list, name)) {
                out << raw << "\r\n"; // a later line of the same name: read by no one, left as it is
                continue;
            }
            const std::string value = !e ? std::string() : ports ? e->Device : e->ControlSocket;
            if (value.empty())
                continue; // the entry went
            list.push_back(name);
            out << (Trim(t.substr(eq + 1)) == value ? raw : name + "=" + value) << "\r\n";
        }
        flush(section);
        out << introduction;
        if (!sawPorts && std::any_of(entries_.begin(), entries_.end(), [&](auto &e) { return !done(donePorts, e.Name); })) {
            out << "[Ports]\r\n";
            flush("PORTS");
        }
        if (!sawControl && std::any_of(entries_.begin(), entries_.end(), [&](auto &e) {
                return !e.ControlSocket.empty() && !done(doneControls, e.Name);
            })) {
            out << "\r\n; control sockets of simulated devices\r\n[Control]\r\n";
            flush("CONTROL");
        }
    }
    // Through a fresh temporary name beside it: a kill leaves no temporary file for ever, and
    // a link or a file that someone put at a predictable name is never written through.
    TReplacementFile file(fileName_);
    if (!file.Write(out.str()) || !file.Commit()) {
        Error = "Cannot write the ports table " + fileName_ + ": " + file.Reason();
        return false;
    }
    return true;
}

const TComPortMapping *TComPortTable::Find(std::string_view Name) const
{
    for (const auto &e : entries_)
        if (SameText(e.Name, Name))
            return &e;
    return nullptr;
}

std::vector<std::string> TComPortTable::PresentNames() const
{
    std::vector<std::string> names;
    for (const auto &e : entries_) {
        struct stat st {};
        if (::stat(e.Device.c_str(), &st) == 0)
            names.push_back(e.Name);
    }
    return names;
}

std::string TComPortTable::NextFreeName() const
{
    for (int n = 1; n <= 255; ++n) {
        std::string name = "COM" + std::to_string(n);
        if (!Find(name))
            return name;
    }
    return {};
}

std::vector<std::string> TComPortTable::ScanDevices(const TComPortScanRoots &Roots)
{
    const std::string dev = IncludeTrailingPathDelimiter(Roots.DevFolder);
    const std::string sys = IncludeTrailingPathDelimiter(Roots.SysTtyFolder);
    std::vector<std::string> result;
    std::vector<std::string> usb;
    std::vector<std::string> names = ListNames(Roots.DevFolder);
    for (const auto &n : names) {
        if (StartsWith(n, "ttyS") && IsDigits(n, 4)) {
            // The kernel creates ttyS placeholders whether or not a UART is there; only
            // a port with a known UART type is real.
            std::ifstream t(sys + n + "/type");
            std::string type;
            if (t && std::getline(t, type) && Trim(type) != "0" && !Trim(type).empty())
                result.push_back(dev + n);
        } else if ((StartsWith(n, "ttyUSB") && IsDigits(n, 6)) || (StartsWith(n, "ttyACM") && IsDigits(n, 6))) {
            usb.push_back(dev + n);
        }
    }
    std::vector<std::string> byIdTargets;
    const std::string byId = dev + "serial/by-id/";
    for (const auto &n : ListNames(byId)) {
        result.push_back(byId + n);
        byIdTargets.push_back(Canonical(byId + n));
    }
    for (const auto &u : usb)
        if (std::find(byIdTargets.begin(), byIdTargets.end(), Canonical(u)) == byIdTargets.end())
            result.push_back(u);
    return result;
}

bool TComPortTable::Refresh(std::string &Error)
{
    Error.clear();
    TableLock lock(fileName_);
    if (!lock.Ok()) {
        // The names as the table has them serve the program; only what it would add waits.
        if (LoadLocked(Error))
            Error = "The ports table " + fileName_ + " was not updated: " + lock.Reason() + ".";
        return false;
    }
    if (!LoadLocked(Error))
        return false;
    bool changed = !fs::exists(fileName_) || DropDeadLocked();
    std::vector<std::string> known;
    for (const auto &e : entries_) {
        known.push_back(e.Device);
        known.push_back(Canonical(e.Device));
    }
    for (const auto &d : ScanDevices(roots_)) {
        if (std::find(known.begin(), known.end(), d) != known.end() ||
            std::find(known.begin(), known.end(), Canonical(d)) != known.end())
            continue;
        std::string name = NextFreeName();
        if (name.empty())
            break;
        entries_.push_back({name, d, {}});
        known.push_back(d);
        known.push_back(Canonical(d));
        changed = true;
    }
    if (changed)
        return Save(Error);
    return true;
}

bool TComPortTable::Register(const std::string &Name, const std::string &Device, const std::string &ControlSocket,
                             std::string &AssignedName, std::string &Error)
{
    Error.clear();
    AssignedName.clear();
    if (Device.empty()) {
        Error = "No device given for the ports table.";
        return false;
    }
    TableLock lock(fileName_);
    if (!lock.Ok()) {
        Error = "Cannot write the ports table " + fileName_ + ": " + lock.Reason() + ".";
        return false;
    }
    if (!LoadLocked(Error))
        return false;
    DropDeadLocked();
    std::string name;
    if (!Name.empty()) {
        name = CheckedComName(Name);
        if (name.empty()) {
            Error = "\"" + Name + "\" is no COM port name (COM1 to COM255).";
            return false;
        }
    } else {
        for (const auto &e : entries_)
            if (!ControlSocket.empty() && e.ControlSocket == ControlSocket)
                name = e.Name;
        if (name.empty())
            for (const auto &e : entries_)
                if (e.Device == Device)
                    name = e.Name;
        if (name.empty())
            name = NextFreeName();
        if (name.empty()) {
            Error = "The ports table has no free COM name left.";
            return false;
        }
    }
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](auto &e) { return e.Name == name; });
    // A name that a running simulator holds stays its own (the dead ones went above).
    if (it != entries_.end() && !it->ControlSocket.empty() && it->ControlSocket != ControlSocket) {
        Error = name + " is held by another simulator that is running (" + it->ControlSocket + ").";
        return false;
    }
    if (it != entries_.end()) {
        it->Device = Device;
        it->ControlSocket = ControlSocket;
    } else {
        entries_.push_back({name, Device, ControlSocket});
    }
    if (!Save(Error))
        return false;
    AssignedName = name;
    return true;
}

bool TComPortTable::Unregister(const std::string &Name, std::string &Error)
{
    Error.clear();
    TableLock lock(fileName_);
    if (!lock.Ok()) {
        Error = "Cannot write the ports table " + fileName_ + ": " + lock.Reason() + ".";
        return false;
    }
    if (!LoadLocked(Error))
        return false;
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](auto &e) { return SameText(e.Name, Name); });
    if (it == entries_.end())
        return true;
    entries_.erase(it);
    return Save(Error);
}

bool TComPortTable::DropDeadLocked()
{
    const auto dead = std::remove_if(entries_.begin(), entries_.end(), [](const TComPortMapping &e) {
        return !e.ControlSocket.empty() && !IsLiveControlSocket(e.ControlSocket);
    });
    const bool any = dead != entries_.end();
    entries_.erase(dead, entries_.end());
    return any;
}

bool TComPortTable::DropDeadSimulators(std::string &Error)
{
    Error.clear();
    TableLock lock(fileName_);
    if (!lock.Ok()) {
        Error = "Cannot write the ports table " + fileName_ + ": " + lock.Reason() + ".";
        return false;
    }
    if (!LoadLocked(Error))
        return false;
    return !DropDeadLocked() || Save(Error);
}

void SetComPortTableLockWait(int Ms)
{
    lockWaitMs = std::max(0, Ms);
}

void SetComPortTableFileName(const std::string &FileName)
{
    std::lock_guard<std::mutex> g(G().lock);
    G().tableFile = FileName;
}

std::string ComPortTableFileName()
{
    std::lock_guard<std::mutex> g(G().lock);
    return G().tableFile.empty() ? DefaultTableFile() : G().tableFile;
}

void SetComPortScanRoots(const TComPortScanRoots &Roots)
{
    std::lock_guard<std::mutex> g(G().lock);
    G().roots = Roots;
}

TComPortScanRoots ComPortScanRoots()
{
    std::lock_guard<std::mutex> g(G().lock);
    return G().roots;
}

bool ResolveComPort(const std::string &Name, TComPortMapping &Mapping, std::string &Error)
{
    TComPortTable table(ComPortTableFileName(), ComPortScanRoots());
    if (!table.Load(Error))
        return false;
    const TComPortMapping *m = table.Find(Name);
    if (!m) {
        Error = Name + " is not in the ports table " + table.FileName() + ".";
        return false;
    }
    Mapping = *m;
    return true;
}

bool RegisterSimulatorPort(const std::string &Device, const std::string &ControlSocket, std::string &Name,
                           std::string &Error, const std::string &PreferredName)
{
    TComPortTable table(ComPortTableFileName(), ComPortScanRoots());
    return table.Register(PreferredName, Device, ControlSocket, Name, Error);
}

bool UnregisterSimulatorPort(const std::string &Name, std::string &Error)
{
    TComPortTable table(ComPortTableFileName(), ComPortScanRoots());
    return table.Unregister(Name, Error);
}

std::string ControlSocketPath(const std::string &Name)
{
    if (Name.empty() || Name[0] == '/')
        return Name;
    std::string why;
    const std::string run = UserRuntimeFolder(why);
    struct stat st {};
    if (!run.empty() && ::lstat((run + "/" + Name).c_str(), &st) == 0)
        return run + "/" + Name;
    // Where a local server made under a bare name puts its socket; whose it is, is checked
    // when it is connected.
    const char *t = std::getenv("TMPDIR");
    std::string folder = t && *t ? t : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/" + Name;
}

int ConnectOwnControlSocket(const std::string &Name, std::string &Error)
{
    Error.clear();
    const std::string path = ControlSocketPath(Name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (Name.empty() || path.size() >= sizeof address.sun_path) {
        Error = "\"" + Name + "\" is no control socket name.";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        Error = "No simulator listens on " + path + ": " + ErrnoText(errno) + ".";
        return -1;
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        Error = path + (S_ISSOCK(st.st_mode) ? " belongs to another user." : " is no socket.");
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Error = "Cannot connect to " + path + ": " + ErrnoText(errno) + ".";
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        Error = "No simulator listens on " + path + ": " + ErrnoText(errno) + ".";
        ::close(fd);
        return -1;
    }
    // The file may have been replaced between the look and the connect: the peer itself counts.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
        Error = "The process listening on " + path + " runs as another user.";
        ::close(fd);
        return -1;
    }
    return fd;
}

bool IsLiveControlSocket(const std::string &Name)
{
    std::string error;
    const int fd = ConnectOwnControlSocket(Name, error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
