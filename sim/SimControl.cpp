/*
 * Serves the simulator's control channel: clients connect to a local socket, send one command per
 * line and get one answer line back. Pump takes the lines from a socket and hands them to Execute,
 * which reads or changes the link and its analyzers, or asks the registered extensions. MODEMLINES
 * lines are reports: TakeReports, which the link calls as a report source, carries them out ahead
 * of other commands. Since that can happen while Pump is busy with another socket, current_ and
 * reportsOnly_ are saved and restored around each nested run.
 */
#include "SimControl.h"
#include "SafeFiles.h"
#include "SimUpdate.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace sim {

// The longest control line taken (line end included); SEND and ANSWER carry at most
// 1024 bytes in hex, which fits.
constexpr qint64 kMaxControlLine = 4096;

// The loop variable is unsigned because a negative char would index before the table. Bytes 0x01
// and 0xAB give "01 AB"; no bytes give an empty text.
std::string HexBytes(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        if (!s.empty())
            s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

namespace {

// Blanks are dropped before the digits are paired, so "01 AB" and "01AB" give the same two bytes.
// Empty text succeeds with no bytes; the callers that need some check for that themselves.
bool ParseHex(const std::string &text, std::string &out)
{
    out.clear();
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    if (digits.size() % 2)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char *end = nullptr;
        std::string pair = digits.substr(i, 2);
        long v = std::strtol(pair.c_str(), &end, 16);
        if (*end)
            return false;
        out += static_cast<char>(v);
    }
    return true;
}

// Takes the number only when the whole text is used and lies within lo..hi. Empty text is refused
// first, as strtol would make it 0. A number too large for long comes back as the largest long,
// which the upper limit refuses for the ranges used here. v is written even on failure, so use it
// only after true.
bool ParseLong(const std::string &text, int base, long lo, long hi, long &v)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    v = std::strtol(text.c_str(), &end, base);
    return *end == '\0' && v >= lo && v <= hi;
}

// What a scenario lacks when no command set took Cmd, a command of equipment that only some
// scenarios have; nullptr for any other command.
const char *MissingEquipmentOf(const std::string &Cmd)
{
    static const char *const boot[] = {"BOOTSTATE", "POWERCYCLE", "POWERLINES", "POWERPORT", "BOOTREG", "BOOTFAULT"};
    static const char *const can[] = {"CANFRAMES", "CANQUIET",  "CANVKX",      "CANMEMREADS",  "CANEEPROM", "CANTEMP",
                                      "CANDOOR",   "CANCOVER",  "CANCYCLES",   "CANSEND",      "CANFAULT",  "CANAPP",
                                      "CANBOOT",   "CANBOOTFAULT", "CANBOOTHSB", "CANPLD",     "CANPLDCLEAR"};
    for (const char *c : boot)
        if (Cmd == c)
            return Cmd == "POWERPORT" ? "no separate power-control port (boot.ini has one)"
                                      : "no power-switched analyzer with a bootstrap loader (boot.ini has one)";
    for (const char *c : can)
        if (Cmd == c)
            return "nothing on the simulated CAN bus (canbus.ini and cantool.ini have sensors there)";
    return nullptr;
}

// Accepts exactly "0" or "1" and leaves v alone otherwise.
bool Flag(const std::string &text, bool &v)
{
    if (text == "0" || text == "1") {
        v = text == "1";
        return true;
    }
    return false;
}

} // namespace

// Owner becomes the parent of the new server and so deletes it. When the listening itself fails,
// Server already points to the new object; only the result tells whether it listens.
bool ListenOnSocket(QLocalServer *&Server, QObject *Owner, const std::string &Path, std::string &Error)
{
    // Only a socket of this user that nobody listens on any more makes way; anything else
    // at the name is somebody's and stays.
    if (!ClearStaleSocket(Path, Error)) {
        Error = "cannot listen on " + Path + ": " + Error;
        return false;
    }
    Server = new QLocalServer(Owner);
    // The access option takes effect when the socket is made, so it has to be set before listen.
    Server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!Server->listen(QString::fromStdString(Path))) {
        Error = "cannot listen on " + Path + ": " + Server->errorString().toStdString();
        return false;
    }
    return true;
}

Control::Control(Link &link, std::string comName, QObject *parent)
    : QObject(parent), link_(link), comName_(std::move(comName))
{
}

bool Control::Listen(const std::string &Name, std::string &error)
{
    if (!ListenOnSocket(server_, this, Name, error))
        return false;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so they are taken until none is
        // left.
        while (QLocalSocket *s = server_->nextPendingConnection()) {
            connections_.push_back(s);
            // A peer that hangs up right after its last line (a port closing) still
            // has that line carried out.
            connect(s, &QLocalSocket::disconnected, this, [this, s] {
                // The lines still buffered run as full commands, but without answers, as nobody is
                // there to read them. The socket is deleted later because this runs inside its own
                // signal.
                Pump(s, false, false);
                connections_.removeAll(s);
                s->deleteLater();
            });
            // reportsOnly_ is read when the signal comes, not when it is connected; that is how
            // TakeReports limits a read to reports.
            connect(s, &QLocalSocket::readyRead, this, [this, s] { Pump(s, reportsOnly_, true); });
        }
    });
    link_.AddReportSource([this] { TakeReports(); });
    return true;
}

namespace {

// The blank at the end is part of the match, so a longer command name with the same beginning does
// not count as a report.
bool IsReport(const QByteArray &line)
{
    return line.startsWith("MODEMLINES ");
}

} // namespace

// Carries out the complete lines waiting on s, in their order. With reportsOnly it stops at the
// first line that is not a report, even if reports follow, so that one client's lines never
// overtake each other. Without answer the lines run but nothing is written back.
void Control::Pump(QLocalSocket *s, bool reportsOnly, bool answer)
{
    // Pump can be entered for a second socket while a line of the first runs. current_ names the
    // innermost one, which TakeReports skips, and the outer one is put back at the end.
    QLocalSocket *outer = current_;
    current_ = s;
    while (s->canReadLine()) {
        // A line is taken whole: one longer than the limit is refused, never cut
        // into pieces that would each run as a command.
        const QByteArray head = s->peek(kMaxControlLine + 1);
        // One byte more than the limit is looked at: a line end at index 4095 makes a line of 4096
        // bytes, which is taken, and one at index 4096 makes it too long.
        const qsizetype end = head.indexOf('\n');
        const bool tooLong = end < 0 || end + 1 > kMaxControlLine;
        if (reportsOnly && (tooLong || !IsReport(head))) {
            // Its turn comes after the line's bytes: once the event loop runs again.
            QMetaObject::invokeMethod(this, [this, p = QPointer<QLocalSocket>(s)] {
                if (p)
                    Pump(p, false, true);
            }, Qt::QueuedConnection);
            break;
        }
        // Reads to the line end even when the line is too long, so the next round starts at a
        // fresh line.
        const QByteArray raw = s->readLine();
        const std::string line = raw.trimmed().toStdString();
        if (line.empty())
            continue;
        if (!tooLong && !IsReport(raw)) {
            // A query sees every report and every byte on the line written before it.
            link_.Settle();
        }
        // The long line is already off the socket, so skipping its answer loses nothing else.
        if (tooLong && !answer)
            continue;
        std::string reply = (tooLong ? std::string("ERR line too long") : Execute(line)) + "\n";
        if (answer)
            s->write(reply.data(), static_cast<qint64>(reply.size()));
    }
    // Sends the answers now, without waiting for the event loop to get to them.
    if (answer && s->bytesToWrite() > 0)
        s->flush();
    // A peer that sends an endless line is cut off rather than buffered.
    if (s->bytesAvailable() > kMaxControlLine && !s->canReadLine())
        s->abort();
    current_ = outer;
}

void Control::TakeReports()
{
    // Only what has arrived: a look at each socket that does not block.
    const auto connections = connections_;
    // Runs over a copy, because a client that hangs up meanwhile is removed from connections_ by
    // its handler; a socket deleted since then shows as null.
    for (const QPointer<QLocalSocket> &p : connections) {
        QLocalSocket *s = p.data();
        if (!s || s == current_ || s->state() != QLocalSocket::ConnectedState)
            continue;
        pollfd fd{static_cast<int>(s->socketDescriptor()), POLLIN, 0};
        const bool arrived = fd.fd >= 0 && ::poll(&fd, 1, 0) > 0;
        // Saved and not just cleared afterwards, so that a nested call leaves the outer one's
        // limit in force.
        const bool saved = reportsOnly_;
        reportsOnly_ = true;
        // Lines already in the socket's buffer raise no new readyRead, so when nothing new has
        // arrived they are pumped directly.
        if (arrived)
            s->waitForReadyRead(0); // reads it and runs the reports through readyRead
        else if (s->canReadLine())
            Pump(s, true, true);
        reportsOnly_ = saved;
    }
}

// Empty until Listen has made the server.
std::string Control::ServerName() const
{
    return server_ ? server_->fullServerName().toStdString() : std::string();
}

// Carries out one line and gives its answer without a line end. The update commands are asked
// first, then the commands below, then the extensions, so an extension cannot replace a command
// answered here. Some conditions below test name and argument together: "SILENT 2" matches none of
// them and, unless an extension takes it, ends in the last error.
std::string Control::Execute(const std::string &line)
{
    std::istringstream in(line);
    // Words that are not given stay empty, which ParseLong and Flag refuse; that is how missing
    // arguments are found. Commands with longer arguments go back to the line itself.
    std::string cmd, a1, a2, a3, a4, a5, a6;
    in >> cmd >> a1 >> a2 >> a3 >> a4 >> a5 >> a6;
    if (std::string r = UpdateCommand(link_, {cmd, a1, a2, a3}); !r.empty())
        return r;
    bool b;
    long n, m, k;
    // Gives null for text that is not a number from 1 to 255 as well as for an address without an
    // analyzer. It overwrites n, so n must not hold another argument across a call.
    auto analyzer = [&](const std::string &text) -> Analyzer * {
        return ParseLong(text, 10, 1, 255, n) ? link_.FindAnalyzer(static_cast<uint8_t>(n)) : nullptr;
    };
    if (cmd == "PING")
        return "OK";
    if (cmd == "PORT")
        return "OK " + comName_ + " " + link_.PtyPath();
    if (cmd == "SILENT" && Flag(a1, b)) {
        // Setting silence directly also cancels a countdown left by SILENT AFTER; -1 stands for no
        // countdown.
        link_.silent = b;
        link_.silentAfter = -1;
        return "OK";
    }
    if (cmd == "SILENT" && a1 == "AFTER") {
        if (!ParseLong(a2, 10, 0, 1000000, n))
            return "ERR SILENT AFTER <number of requests still answered>";
        link_.silent = false;
        link_.silentAfter = static_cast<int>(n);
        return "OK";
    }
    if (cmd == "SLOW" && ParseLong(a1, 10, 0, 60000, n)) {
        link_.slowMs = static_cast<int>(n);
        return "OK";
    }
    if (cmd == "NOISE") {
        if (a1 == "OFF") {
            link_.noise.clear();
            return "OK";
        }
        // The bytes are cut from the whole line, since blanks between them would spread them over
        // more words than were read. The first "NOISE" in the line is the command itself, as it is
        // the first word.
        std::string rest = line.substr(line.find("NOISE") + 5);
        std::string bytes;
        if (ParseHex(rest, bytes) && !bytes.empty() && bytes.size() <= 1024) {
            link_.noise = bytes;
            return "OK";
        }
        return "ERR NOISE takes hex bytes or OFF";
    }
    if (cmd == "ECHO" && Flag(a1, b)) {
        link_.echo = b;
        return "OK";
    }
    if (cmd == "DROP" && !a1.empty()) {
        link_.dropLetters = a1 == "OFF" ? std::string() : a1;
        return "OK";
    }
    if (cmd == "LOSE" && a1.size() == 1) {
        // A second stream steps over the command and the letter to read the count. A failed read
        // would leave 0, so it is set back to 1: "LOSE A" loses one answer, while "LOSE A 0" is
        // refused.
        std::istringstream again(line);
        std::string skip;
        long times = 1;
        again >> skip >> skip;
        if (!(again >> times))
            times = 1;
        if (times < 1 || times > 1000)
            return "ERR LOSE <letter> [times]";
        // Replaces the count still open for this letter and does not add to it.
        link_.lostAnswers[a1[0]] = static_cast<int>(times);
        return "OK";
    }
    if (cmd == "ANSWER" && a1.size() == 1) {
        std::istringstream again(line);
        std::string skip, rest, bytes;
        again >> skip >> skip;
        // The rest of the line begins with the blank after the letter, which ParseHex drops.
        std::getline(again, rest);
        if (ParseHex(rest, bytes) && !bytes.empty() && bytes.size() <= 1024) {
            link_.cannedAnswers[a1[0]] = bytes;
            return "OK";
        }
        return "ERR ANSWER <letter> <hex bytes>";
    }
    if (cmd == "RESET") {
        // Ends the link's faults and prepared answers. Modem lines, the frame count and everything
        // held by the analyzers stay, so a test that changed those has to put them back itself.
        link_.cannedAnswers.clear();
        link_.lostAnswers.clear();
        link_.silent = false;
        link_.silentAfter = -1;
        link_.slowMs = 0;
        link_.noise.clear();
        link_.echo = false;
        link_.dropLetters.clear();
        return "OK";
    }
    if (cmd == "SEND") {
        std::string rest = line.substr(line.find("SEND") + 4), bytes;
        if (ParseHex(rest, bytes) && !bytes.empty() && bytes.size() <= 1024) {
            link_.SendRaw(bytes);
            return "OK";
        }
        return "ERR SEND <hex bytes>";
    }
    if (cmd == "FRAMES")
        return "OK " + std::to_string(link_.framesReceived);
    if (cmd == "LASTFRAME")
        return "OK " + HexBytes(link_.lastFrame);
    if (cmd == "READMEM") {
        Analyzer *a = analyzer(a1);
        if (!a)
            return "ERR no analyzer at " + a1;
        std::string data;
        // The start is hexadecimal and the count decimal: "READMEM 1 4000 16" asks for 16 bytes
        // from 0x4000.
        if (!ParseLong(a2, 16, 0, 0x7FFFFFFF, m) || !ParseLong(a3, 10, 0, 4096, k) ||
            !a->Read(static_cast<uint32_t>(m), static_cast<uint32_t>(k), data))
            return "ERR READMEM <address> <hex start> <count up to 4096> inside the image";
        return "OK " + HexBytes(data);
    }
    if (cmd == "RUNLEVEL" || cmd == "LINESETTINGS" || cmd == "ELEMENTTABLE") {
        Analyzer *a = analyzer(a1);
        if (!a)
            return "ERR no analyzer at " + a1;
        if (cmd == "RUNLEVEL")
            return "OK " + std::to_string(a->RunLevel());
        return "OK " + HexBytes(cmd == "LINESETTINGS" ? a->LineSettings() : a->ElementTable());
    }
    if (cmd == "STREAMVALUES") {
        Analyzer *a = analyzer(a1);
        if (!a)
            return "ERR no analyzer at " + a1;
        std::vector<uint16_t> values;
        // OFF leaves the list empty, and the empty list is what is handed on; a list that comes
        // out empty in another way is refused below. Each value is at most 0xFFF, and a 256th one
        // is refused.
        if (a2 != "OFF") {
            std::istringstream list(a2);
            std::string item;
            while (std::getline(list, item, ',')) {
                long v = 0;
                if (!ParseLong(item, 16, 0, 0xFFF, v) || values.size() >= 255)
                    return "ERR STREAMVALUES <address> <hex value,hex value,...>|OFF";
                values.push_back(static_cast<uint16_t>(v));
            }
            if (values.empty())
                return "ERR STREAMVALUES <address> <hex value,hex value,...>|OFF";
        }
        a->SetStreamValues(std::move(values));
        return "OK";
    }
    if (cmd == "STREAM" || cmd == "STREAMSKIP" || cmd == "DOOR" || cmd == "COUNT" || cmd == "SENSORS" ||
        cmd == "SENSORMEM" || cmd == "SENSORCHECK") {
        Analyzer *a = analyzer(a1);
        if (!a)
            return "ERR no analyzer at " + a1;
        long v[5] = {};
        // Fills v from the front, each argument checked against its own upper limit, and stops at
        // the first bad one. v has five places, so a call may pass at most five arguments.
        auto numbers = [&](std::initializer_list<std::pair<const std::string *, long>> args) {
            int i = 0;
            for (const auto &[text, hi] : args)
                if (!ParseLong(*text, 10, 0, hi, v[i++]))
                    return false;
            return true;
        };
        if (cmd == "STREAM")
            return "OK " + std::to_string(a->Streaming()) + " " + std::to_string(a->StreamKey()) + " " +
                   std::string(1, a->StreamSubCommand()) + " " + std::to_string(a->StreamSent());
        if (cmd == "STREAMSKIP") {
            if (!numbers({{&a2, 255}}))
                return "ERR STREAMSKIP <address> <count>";
            a->SkipSequence(static_cast<int>(v[0]));
            return "OK";
        }
        if (cmd == "DOOR") {
            // The last argument may be left out and is then passed on as -1: "DOOR 1 2 100 0"
            // means area 2, openings 100 and 0, and no extra value.
            if (!numbers({{&a2, 255}, {&a3, 100}, {&a4, 100}}) || (!a5.empty() && !ParseLong(a5, 10, 0, 1, v[3])))
                return "ERR DOOR <address> <fa> <open1> <open2> [extra 0|1]";
            // The state is changed first and told afterwards: SetDoor may return something to
            // send, and on a J1708 link the door message is asked for only after the change.
            auto r = a->SetDoor(static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                                a5.empty() ? -1 : static_cast<int>(v[3]));
            if (r)
                link_.SendFromAnalyzer(*a, *r);
            if (a->Link() == LinkKind::J1708)
                link_.SendJ1708(a->J1708DoorChange(static_cast<uint8_t>(v[0])));
            return "OK";
        }
        if (cmd == "COUNT") {
            if (!numbers({{&a2, 255}, {&a3, 255}, {&a4, 65535}, {&a5, 65535}}))
                return "ERR COUNT <address> <fa> <status> <boarding> <alighting>";
            // Same order as for DOOR: store the counts, then send what SetCount returned and, on
            // J1708, the count message.
            auto r = a->SetCount(static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint16_t>(v[2]),
                                 static_cast<uint16_t>(v[3]));
            if (r)
                link_.SendFromAnalyzer(*a, *r);
            if (a->Link() == LinkKind::J1708)
                link_.SendJ1708(a->J1708CountChange());
            return "OK";
        }
        if (cmd == "SENSORS") {
            std::string out = "OK";
            char buf[16];
            // The order matters to the client: a sensor's place in this list, counted from 0, is
            // the index that SENSORCHECK and SENSORMEM take.
            for (const auto &s : a->Sensors()) {
                std::snprintf(buf, sizeof buf, " %X", s.Node());
                out += buf;
            }
            return out;
        }
        long index = 0;
        if (!ParseLong(a2, 10, 0, 255, index) || static_cast<size_t>(index) >= a->Sensors().size())
            return "ERR no sensor " + a2;
        const CanSensor &s = a->Sensors()[static_cast<size_t>(index)];
        if (cmd == "SENSORCHECK")
            return "OK " + std::to_string(s.ChecksumValid());
        const auto &mem = s.Memory();
        // The end may touch the size but not pass it: with 2048 bytes, start 7F0 (2032) and count
        // 16 fit exactly, while 17 is refused. Both limits keep the sum far from overflowing.
        if (!ParseLong(a3, 16, 0, 0xFFFF, m) || !ParseLong(a4, 10, 0, 4096, k) ||
            static_cast<size_t>(m + k) > mem.size())
            return "ERR SENSORMEM <address> <sensor> <hex start> <count> inside the EEPROM";
        return "OK " + HexBytes(std::string(mem.begin() + m, mem.begin() + m + k));
    }
    if (cmd == "LINK" || cmd == "COUNTSIM") {
        Analyzer *a = analyzer(a1);
        if (!a)
            return "ERR no analyzer at " + a1;
        if (cmd == "COUNTSIM")
            return "OK " + std::to_string(a->CountSimulation());
        if (a2.empty())
            return "OK " + std::string(LinkName(a->Link())) + " " + std::to_string(a->LinkBaud());
        LinkKind kind;
        // The kind is needed before a baud rate can be given; without a rate, 0 goes to SetLink.
        if (!ParseLinkName(a2, kind) || (!a3.empty() && !ParseLong(a3, 10, 50, 4000000, m)))
            return "ERR LINK <address> [VKX|IBIS|IBIS8N1|J1708 [baud]]";
        a->SetLink(kind, a3.empty() ? 0 : static_cast<uint32_t>(m));
        return "OK";
    }
    if (cmd == "MODEMLINES") {
        bool rts, dtr;
        // Both values must be readable before either is stored, so a bad line changes nothing and
        // calls no handler.
        if (a1.rfind("RTS=", 0) == 0 && a2.rfind("DTR=", 0) == 0 && Flag(a1.substr(4), rts) &&
            Flag(a2.substr(4), dtr)) {
            link_.rts = rts;
            link_.dtr = dtr;
            if (link_.onModemLines)
                link_.onModemLines(rts, dtr);
            return "OK";
        }
        return "ERR MODEMLINES RTS=<0|1> DTR=<0|1>";
    }
    if (cmd == "GETMODEMLINES")
        return "OK RTS=" + std::to_string(link_.rts) + " DTR=" + std::to_string(link_.dtr);
    if (cmd == "FRAMELINES")
        return "OK RTS=" + std::to_string(link_.frameRts) + " DTR=" + std::to_string(link_.frameDtr);
    if (cmd == "QUIT") {
        // The signal goes out before Pump writes this answer, so a directly connected slot runs
        // while the client is still waiting for its OK.
        emit quitRequested();
        return "OK";
    }
    // The first extension that gives an answer ends the search, so for a command known to two of
    // them their order in the list decides.
    for (const auto &e : extensions_)
        if (auto answer = e(line))
            return *answer;
    // A command of equipment that this scenario leaves out exists all the same: the answer says
    // what is missing, so that the user picks the scenario that has it.
    if (const char *lacks = MissingEquipmentOf(cmd))
        return "ERR " + cmd + ": this scenario has " + lacks;
    return "ERR unknown command or bad argument: " + cmd;
}

} // namespace sim
