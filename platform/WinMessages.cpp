/*
 * Windows of separate programs find and message each other through a registry folder of the user.
 * Each registered window has a small text file with its handle, class, caption, visibility and
 * process id, and a local socket that takes fixed-size records. A registration first listens and
 * then writes its entry; a sender looks up the entry, connects, checks the peer's user and sends
 * one record. The receiving side checks the user too, gathers bytes into records and hands them to
 * OnMessage. Entries of ended processes are refused on lookup and removed when windows are listed.
 */
#include "WinMessages.h"

#include "RuntimeFolder.h"
#include "SysUtils.h"

#include <QEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// One message on the wire: Msg, 4 bytes of padding, WParam, LParam (host order:
// both ends are on this machine).
constexpr size_t kRecordSize = 24;

// Entry and socket names follow from the handle alone, so a sender that knows the handle needs no
// search.
std::string EntryFile(const std::string &dir, HWND h)
{
    return dir + "/" + std::to_string(h) + ".win";
}

std::string SocketFile(const std::string &dir, HWND h)
{
    return dir + "/" + std::to_string(h) + ".sock";
}

// A socket path must fit the address structure. Where the runtime folder is
// too deep for that, the window listens on an abstract socket of this name
// instead; the peer checks on both ends still admit this user only.
std::string AbstractName(HWND h)
{
    return "q60-window-" + std::to_string(getuid()) + "-" + std::to_string(h);
}

bool PathFits(const std::string &path)
{
    // Strictly less, because the address also holds the terminating zero.
    return path.size() < sizeof(sockaddr_un{}.sun_path);
}

bool ProcessAlive(int64_t pid)
{
    // For kill, 0 and negative numbers mean process groups and not one process.
    if (pid <= 0) {
        return false;
    }
    // Signal 0 sends nothing and only tests whether the process exists. EPERM means that it exists
    // but belongs to another user.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool ReadEntry(const std::string &file, TWindowEntry &e)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    // Entries are a few short lines; anything longer is not ours.
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A shorter file ends the read early, which is normal; gcount tells how much arrived.
    text.resize(static_cast<size_t>(in.gcount()));
    return ParseWindowEntry(text, e);
}

bool WriteEntry(const std::string &dir, const TWindowEntry &e)
{
    const std::string file = EntryFile(dir, e.Handle);
    // The added ending keeps ListWindows from taking the unfinished file for an entry, since it
    // accepts only names ending in ".win".
    const std::string tmp = file + ".tmp";
    {
        // The enclosing block closes the stream, which writes out its buffer, before the file is
        // renamed.
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) {
            return false;
        }
        // An entry is read line by line, so a line break in a caption would start a new line that
        // could pass for another key.
        auto oneLine = [](std::string s) {
            std::replace(s.begin(), s.end(), '\n', ' ');
            std::replace(s.begin(), s.end(), '\r', ' ');
            return s;
        };
        out << "Handle=" << e.Handle << "\n"
            << "Class=" << oneLine(e.ClassName) << "\n"
            << "Caption=" << oneLine(e.Caption) << "\n"
            << "Visible=" << (e.Visible ? 1 : 0) << "\n"
            << "Pid=" << e.ProcessId << "\n";
        if (!out) {
            return false;
        }
    }
    // Readers see the old entry or the new one, never a half-written file.
    return rename(tmp.c_str(), file.c_str()) == 0;
}

std::atomic<uint32_t> g_counter{0};

HWND NewHandle()
{
    // Unique on the machine while the process lives: process id and a counter.
    const uint32_t c = (g_counter.fetch_add(1) % 0xFFFFF) + 1;
    // The counter part runs from 1 to 0xFFFFF and fits the 20 bits below the process id, so a
    // handle is never 0, the value for no window. Process 1000 gives its first window 1000 *
    // 1048576 + 1 = 1048576001.
    return (static_cast<HWND>(getpid()) << 20) | c;
}

} // namespace

// Lines may come in any order, and unknown keys or lines without "=" are skipped. Handle and Pid
// must be present and valid; otherwise the result is false and the caller's entry stays untouched.
bool ParseWindowEntry(const std::string &Text, TWindowEntry &Entry)
{
    TWindowEntry e;
    bool haveHandle = false, havePid = false;
    size_t pos = 0;
    while (pos < Text.size()) {
        size_t end = Text.find('\n', pos);
        if (end == std::string::npos) {
            end = Text.size();
        }
        const std::string line = Text.substr(pos, end - pos);
        pos = end + 1;
        // Splits at the first "=" only, so a caption may contain further ones.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "Handle") {
            int64_t n = 0;
            haveHandle = TryStrToInt(v, n) && n > 0;
            e.Handle = haveHandle ? static_cast<HWND>(n) : 0;
        } else if (k == "Class") {
            e.ClassName = v;
        } else if (k == "Caption") {
            e.Caption = v;
        } else if (k == "Visible") {
            e.Visible = v == "1";
        } else if (k == "Pid") {
            int64_t n = 0;
            // The upper bound keeps the number within the range of pid_t, to which ProcessAlive
            // narrows it.
            havePid = TryStrToInt(v, n) && n > 0 && n <= 0x7FFFFFFF;
            e.ProcessId = havePid ? n : 0;
        }
    }
    if (!haveHandle || !havePid) {
        return false;
    }
    Entry = e;
    return true;
}

std::string WindowRegistryFolder()
{
    std::string error;
    const std::string run = UserRuntimeFolder(error);
    if (!run.empty()) {
        const std::string dir = run + "/q60-windows";
        if (PrivateFolder(dir, error))
            return dir;
    }
    // Without the folder the programs cannot find each other's windows: said once, on
    // the console, so that a start from su, sudo or cron shows why.
    static std::atomic<bool> said{false};
    // The exchange returns the previous value in one step, so only one caller prints, even with
    // several threads.
    if (!said.exchange(true))
        std::fprintf(stderr, "Windows of the other programs cannot be reached: %s\n", error.c_str());
    return std::string();
}

bool GetWindowEntry(HWND Window, TWindowEntry &Entry)
{
    if (Window == 0) {
        return false;
    }
    const std::string dir = WindowRegistryFolder();
    if (dir.empty()) {
        return false;
    }
    TWindowEntry e;
    // The handle inside the file must match the one in its name, and the process must still run,
    // since a crashed program leaves its file behind. The caller's entry is set only when all this
    // holds.
    if (!ReadEntry(EntryFile(dir, Window), e) || e.Handle != Window || !ProcessAlive(e.ProcessId)) {
        return false;
    }
    Entry = e;
    return true;
}

// Listing also tidies the folder: files of ended processes are deleted on the way. An unreachable
// folder gives an empty list.
std::vector<TWindowEntry> ListWindows()
{
    std::vector<TWindowEntry> list;
    const std::string dir = WindowRegistryFolder();
    if (dir.empty()) {
        return list;
    }
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return list;
    }
    while (dirent *de = readdir(d)) {
        const std::string name = de->d_name;
        // Passes over sockets, temporary files and the folder's own dot entries; at least one
        // character must stand before the ending.
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".win") != 0) {
            continue;
        }
        TWindowEntry e;
        if (!ReadEntry(dir + "/" + name, e)) {
            continue;
        }
        if (!ProcessAlive(e.ProcessId)) {
            // Left behind by a program that ended without cleaning up.
            unlink((dir + "/" + name).c_str());
            unlink(SocketFile(dir, e.Handle).c_str());
            continue;
        }
        list.push_back(e);
    }
    closedir(d);
    // The order in which readdir returns names is not defined. Sorting makes the result
    // repeatable, and with it the window that FindWindowByClass picks.
    std::sort(list.begin(), list.end(), [](const TWindowEntry &a, const TWindowEntry &b) { return a.Handle < b.Handle; });
    return list;
}

// Of several windows with this class the one with the lowest handle is returned, 0 when there is
// none. Upper and lower case differ.
HWND FindWindowByClass(const std::string &ClassName)
{
    for (const auto &e : ListWindows()) {
        if (e.ClassName == ClassName) {
            return e.Handle;
        }
    }
    return 0;
}

// True means that the whole record was handed to the socket, not that the window has handled it.
// No answer is read.
bool PostMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    TWindowEntry e;
    if (!GetWindowEntry(Window, e)) {
        return false;
    }
    const std::string path = SocketFile(WindowRegistryFolder(), Window);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socklen_t addrLen = sizeof addr;
    if (PathFits(path)) {
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    } else {
        const std::string name = AbstractName(Window);
        // An abstract name begins with a zero byte, which the cleared structure already has, and
        // has no terminator. Its end comes from the address length alone, so that length must be
        // exact or another name is meant.
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool ok = false;
    // A send that cannot go on gives up after one second, so a hanging receiver does not block the
    // caller for good.
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), addrLen) == 0) {
        ucred cred{};
        socklen_t len = sizeof cred;
        // The window must belong to this user as well.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid()) {
            // Cleared first so that the padding bytes 4 to 7 have a defined content. The offsets
            // must match those the receiver reads.
            unsigned char rec[kRecordSize] = {};
            std::memcpy(rec, &Msg, 4);
            std::memcpy(rec + 8, &WParam, 8);
            std::memcpy(rec + 16, &LParam, 8);
            // Without MSG_NOSIGNAL a receiver that has just closed would end this program with
            // SIGPIPE. A partial send counts as failure.
            ok = send(fd, rec, sizeof rec, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof rec);
        }
    }
    close(fd);
    return ok;
}

namespace {

// Carries title and visibility changes of a widget into its window's entry. It is a child of the
// widget and is destroyed with it, so it can live longer than the registration it reports to.
class TWidgetTracker : public QObject {
public:
    TWidgetTracker(TWindowRegistration *reg, QWidget *w) : QObject(w), reg_(reg), widget_(w) {}
    bool eventFilter(QObject *watched, QEvent *ev) override
    {
        if (watched == widget_ && reg_ != nullptr) {
            switch (ev->type()) {
            case QEvent::WindowTitleChange: reg_->SetCaption(widget_->windowTitle().toStdString()); break;
            case QEvent::Show: reg_->SetVisible(true); break;
            case QEvent::Hide: reg_->SetVisible(false); break;
            default: break;
            }
        }
        // The event is only observed; returning false lets the widget handle it as usual.
        return false;
    }
    // Set to null when the registration ends or turns to another widget; the filter then does
    // nothing.
    TWindowRegistration *reg_;
    QWidget *widget_;
};

} // namespace

// State of one registration. The server is owned here and deleted by hand, while the tracker
// belongs to its widget; the QPointer turns null when the widget takes it along. Active becomes
// true only when the socket listens and the entry is written.
struct TWindowRegistration::Impl {
    std::string dir;
    TWindowEntry entry;
    QLocalServer *server = nullptr;
    bool active = false;
    QPointer<TWidgetTracker> tracker;
};

// Each failing step leaves the object usable but inactive: captions and visibility are still kept,
// only no other program can find the window.
TWindowRegistration::TWindowRegistration(const std::string &ClassName, const std::string &Caption)
    : d_(std::make_unique<Impl>())
{
    d_->entry.ClassName = ClassName;
    d_->entry.Caption = Caption;
    d_->entry.ProcessId = getpid();
    d_->dir = WindowRegistryFolder();
    if (d_->dir.empty()) {
        return;
    }
    const HWND h = NewHandle();
    const std::string sock = SocketFile(d_->dir, h);
    d_->server = new QLocalServer();
    bool listening = false;
    if (PathFits(sock)) {
        // A socket file left by an earlier process with the same id would make listening fail.
        unlink(sock.c_str());
        d_->server->setSocketOptions(QLocalServer::UserAccessOption);
        listening = d_->server->listen(QString::fromStdString(sock));
    } else {
        d_->server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
        listening = d_->server->listen(QString::fromStdString(AbstractName(h)));
    }
    if (!listening) {
        delete d_->server;
        d_->server = nullptr;
        return;
    }
    // The entry is written only after this, so a program that finds it can already connect. The
    // server is the context object, so the handler ends with it.
    QObject::connect(d_->server, &QLocalServer::newConnection, d_->server, [this] {
        // One signal may stand for several waiting connections.
        while (QLocalSocket *s = d_->server->nextPendingConnection()) {
            ucred cred{};
            socklen_t len = sizeof cred;
            const int fd = static_cast<int>(s->socketDescriptor());
            // Only programs of the same user may post to our windows.
            if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
                s->abort();
                s->deleteLater();
                continue;
            }
            // A stream can deliver a record in pieces, so the bytes are kept for each connection.
            // Both handlers below share the buffer and keep it alive.
            auto buffer = std::make_shared<QByteArray>();
            auto readAll = [this, s, buffer] {
                buffer->append(s->readAll());
                // With 30 bytes in the buffer one message is delivered and 6 bytes wait for the
                // rest of the next.
                while (static_cast<size_t>(buffer->size()) >= kRecordSize) {
                    TWindowMessage m;
                    std::memcpy(&m.Msg, buffer->constData(), 4);
                    std::memcpy(&m.WParam, buffer->constData() + 8, 8);
                    std::memcpy(&m.LParam, buffer->constData() + 16, 8);
                    // Removed before the handler runs: if that handler processes events and this
                    // code is entered again, the same message is not delivered twice.
                    buffer->remove(0, static_cast<int>(kRecordSize));
                    if (OnMessage) {
                        OnMessage(m);
                    }
                }
            };
            QObject::connect(s, &QLocalSocket::readyRead, s, readAll);
            // A sender closes right after its record, so the last bytes may have to be fetched
            // here before the socket goes.
            QObject::connect(s, &QLocalSocket::disconnected, s, [s, readAll] {
                readAll();
                s->deleteLater();
            });
            // Bytes that arrived before the signal was connected would otherwise wait for more
            // data.
            if (s->bytesAvailable() > 0) {
                readAll();
            }
        }
    });
    d_->entry.Handle = h;
    if (!WriteEntry(d_->dir, d_->entry)) {
        // Without an entry no program can look the window up, so the socket is given up too.
        delete d_->server;
        d_->server = nullptr;
        d_->entry.Handle = 0;
        return;
    }
    d_->active = true;
}

TWindowRegistration::~TWindowRegistration()
{
    if (d_->tracker != nullptr) {
        // The tracker may outlive this object and must not call it any more.
        d_->tracker->reg_ = nullptr;
    }
    if (d_->active) {
        // The entry goes before the socket, so new senders stop finding the window before it stops
        // listening.
        unlink(EntryFile(d_->dir, d_->entry.Handle).c_str());
    }
    delete d_->server;
}

bool TWindowRegistration::Active() const
{
    return d_->active;
}

HWND TWindowRegistration::Handle() const
{
    return d_->entry.Handle;
}

const std::string &TWindowRegistration::ClassName() const
{
    return d_->entry.ClassName;
}

// The caption is stored even while inactive. The file is rewritten as a whole on each change.
void TWindowRegistration::SetCaption(const std::string &Caption)
{
    d_->entry.Caption = Caption;
    if (d_->active) {
        WriteEntry(d_->dir, d_->entry);
    }
}

void TWindowRegistration::SetVisible(bool Visible)
{
    d_->entry.Visible = Visible;
    if (d_->active) {
        WriteEntry(d_->dir, d_->entry);
    }
}

void TWindowRegistration::TrackWidget(QWidget *Widget)
{
    // A null widget changes nothing; an earlier widget stays tracked.
    if (Widget == nullptr) {
        return;
    }
    if (d_->tracker != nullptr) {
        // The old tracker remains installed on its widget but is cut off, so only the newest
        // widget changes the entry.
        d_->tracker->reg_ = nullptr;
    }
    d_->tracker = new TWidgetTracker(this, Widget);
    Widget->installEventFilter(d_->tracker);
    // The filter reports changes only, so the present title and visibility are taken over once
    // here.
    d_->entry.Caption = Widget->windowTitle().toStdString();
    d_->entry.Visible = Widget->isVisible();
    if (d_->active) {
        WriteEntry(d_->dir, d_->entry);
    }
}
