/*
 * Sends one control command to a running simulator and prints the answer. Unless the caller names
 * a socket, the candidates come from the ports table, and each one with a control socket is asked
 * for its name before it counts as running. The command goes out when exactly one candidate fits;
 * otherwise the choices are listed on stderr. Both the search and the command itself go through
 * Ask, which opens a connection, sends a line, waits for a line and closes.
 */
#include "SimSend.h"

#include "ComPortTable.h"
#include "SysUtils.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace sim {

namespace {

struct Running {
    std::string name, device, socket;
};

// send may take part of the text, so it is repeated from where it stopped. MSG_NOSIGNAL turns a
// connection closed by the other side into a false result instead of a SIGPIPE that would end the
// process.
bool SendLine(int fd, const std::string &line)
{
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The answer line without its end; false when none came within Ms.
bool ReadLine(int fd, std::string &line, int Ms)
{
    line.clear();
    // One deadline for the whole line, so an answer trickling in byte by byte cannot stretch the
    // wait. The steady clock keeps it free of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        // A connection closed before the line end counts as no answer, even if part of the line
        // has arrived.
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        if (c != '\r')
            line += c;
    }
}

// One command on the socket; false with Error when it could not be asked.
bool Ask(const std::string &Socket, const std::string &Command, std::string &Answer, std::string &Error, int Ms)
{
    const int fd = ConnectOwnControlSocket(Socket, Error);
    if (fd < 0)
        return false;
    // The result is kept so that the socket is closed on success and failure alike.
    const bool ok = SendLine(fd, Command) && ReadLine(fd, Answer, Ms);
    ::close(fd);
    if (!ok)
        Error = "The simulator on " + Socket + " did not answer.";
    return ok;
}

// The simulators of this user: the table's entries whose socket answers PORT with the
// entry's own name (a power-control port's socket takes modem lines only). TableError says
// why the table could not be read ('' when it could).
std::vector<Running> RunningSimulators(const std::string &TableFile, std::string &TableError)
{
    TComPortTable table(TableFile);
    std::string error;
    // Runs before Load, so that the entries read below are those left after the tidying.
    const bool dropped = table.DropDeadSimulators(error);
    std::vector<Running> found;
    if (!table.Load(TableError))
        return found;
    // The table as it is still names the running ones; what kept it from being tidied is said.
    if (!dropped)
        std::fprintf(stderr, "q60sim: %s\n", error.c_str());
    for (const TComPortMapping &e : table.Entries()) {
        if (e.ControlSocket.empty())
            continue;
        std::string answer;
        // An entry that does not answer is skipped without a message, so one silent simulator
        // costs up to three seconds of waiting but does not stop the search.
        if (!Ask(e.ControlSocket, "PORT", answer, error, 3000))
            continue;
        // The space after the name matters: without it an entry COM4 would accept the answer of
        // COM40.
        if (answer.rfind("OK " + e.Name + " ", 0) == 0)
            found.push_back({e.Name, e.Device, e.ControlSocket});
    }
    return found;
}

} // namespace

int SendCommandLine(const std::string &Command, const std::string &PortName, const std::string &ControlName)
{
    // The line end closes a command on the socket, so a line break inside would send two commands
    // while one answer is read.
    if (Command.empty() || Command.find_first_of("\r\n") != std::string::npos) {
        std::fprintf(stderr, "q60sim: --send takes one control command (sim/SimControl.h), e.g. --send \"COVER 1 2\"\n");
        return 2;
    }
    std::string socket = ControlName;
    if (socket.empty()) {
        const std::string tableFile = ComPortTableFileName();
        std::string tableError;
        const std::vector<Running> running = RunningSimulators(tableFile, tableError);
        if (!tableError.empty()) {
            std::fprintf(stderr, "q60sim: %s\n", tableError.c_str());
            return 2;
        }
        std::vector<Running> meant;
        for (const Running &r : running)
            if (PortName.empty() || SameText(r.name, PortName))
                meant.push_back(r);
        // Without a port name all running simulators are meant, so a single one needs no --port.
        if (meant.size() != 1) {
            if (running.empty())
                std::fprintf(stderr, "q60sim: no simulator of yours is running (none registered in %s)\n",
                             tableFile.c_str());
            else if (meant.empty())
                std::fprintf(stderr, "q60sim: no simulator of yours runs on %s; running:\n", PortName.c_str());
            else
                std::fprintf(stderr, "q60sim: %zu simulators of yours are running; pick one with --port:\n",
                             meant.size());
            for (const Running &r : running)
                std::fprintf(stderr, "  --port %s   (%s)\n", r.name.c_str(), r.device.c_str());
            return 2;
        }
        socket = meant.front().socket;
    }
    std::string answer, error;
    // Longer than the three seconds of the search, as the command may take more time than a PORT
    // query.
    if (!Ask(socket, Command, answer, error, 10000)) {
        std::fprintf(stderr, "q60sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", answer.c_str());
    return answer.rfind("OK", 0) == 0 ? 0 : 1;
}

} // namespace sim
