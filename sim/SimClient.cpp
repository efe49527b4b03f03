/*
 * Runs the simulator as a child process and talks to it over a local socket. Start spawns it,
 * waits for the READY line on its standard output, takes the names from that line and connects the
 * control socket; only then can Command get answers. Running both checks the child and reaps it,
 * so the other methods rely on it to keep pid_ valid. Stop undoes whatever part of Start was
 * reached, which is why each failure in Start ends there.
 */
#include "SimClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace sim {

std::string SimProcess::ExecutablePath()
{
#ifdef Q60SIM_PATH
    return Q60SIM_PATH;
#else
    return (QCoreApplication::applicationDirPath() + "/q60sim").toStdString();
#endif
}

SimProcess::~SimProcess()
{
    Stop();
}

bool SimProcess::Start(const std::string &StateDir, const std::string &ScenarioFile, std::string &Error, int TimeoutMs)
{
    Stop();
    // A test that crashes must not leave its simulator (and its COM name) behind.
    std::vector<std::string> args{ExecutablePath(), "--state", StateDir, "--parent",
                                  std::to_string(QCoreApplication::applicationPid())};
    if (!ScenarioFile.empty()) {
        args.push_back("--scenario");
        args.push_back(ScenarioFile);
    }
    // The pointers lead into the strings of args, so args must not change from here until the
    // spawn.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on descriptor
    // 1 by the spawn action stays open there.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        Error = std::string("cannot start q60sim: ") + std::strerror(errno);
        return false;
    }
    // Its error output goes to a file nobody else sees (a pipe left unread would
    // stop a talkative simulator), read back when it does not get ready.
    const std::string errTemplate = QDir::tempPath().toStdString() + "/q60sim-stderr-XXXXXX";
    std::vector<char> errName(errTemplate.begin(), errTemplate.end());
    errName.push_back('\0');
    // The file loses its name at once and lives only as long as a descriptor is open. If it cannot
    // be made, the start goes on without kept error output.
    err_ = ::mkostemp(errName.data(), O_CLOEXEC);
    if (err_ >= 0)
        ::unlink(errName.data());
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    if (err_ >= 0)
        posix_spawn_file_actions_adddup2(&fa, err_, 2);
    const int spawnError = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    // The parent's write end must be closed as well: read reports the end of the output only when
    // no writer is left.
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out_ = fds[0];
    if (spawnError != 0) {
        pid_ = -1;
        Error = "cannot start " + ExecutablePath() + ": " + std::strerror(spawnError);
        Stop();
        return false;
    }

    QElapsedTimer t;
    t.start();
    std::string out;
    while (out.find('\n') == std::string::npos) {
        // Looked at again at least about every 100 ms, the limit of the poll below, so an early
        // end of the child is noticed long before the timeout.
        if (t.elapsed() > TimeoutMs || !Running()) {
            Error = "q60sim did not get ready: " + ErrorOutput();
            Stop();
            return false;
        }
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n == 0)
            Reaped(1000); // it closed its output: it is ending
    }
    QList<QByteArray> f = QByteArray::fromStdString(out.substr(0, out.find('\n'))).split(' ');
    if (f.size() != 4 || f[0] != "READY") {
        Error = "unexpected first line from q60sim: " + out;
        Stop();
        return false;
    }
    ComName = f[1].toStdString();
    Device = f[2].toStdString();
    ControlName = f[3].toStdString();
    control_ = std::make_unique<QLocalSocket>();
    control_->connectToServer(QString::fromStdString(ControlName));
    if (!control_->waitForConnected(TimeoutMs)) {
        Error = "cannot reach the control socket " + ControlName;
        Stop();
        return false;
    }
    return true;
}

bool SimProcess::Running()
{
    if (pid_ <= 0)
        return false;
    pid_t r;
    // WNOHANG gives 0 while the child still runs. Once it is reaped its number can go to another
    // process, so pid_ is dropped and Stop cannot signal a stranger.
    do {
        r = ::waitpid(pid_, nullptr, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return true;
    pid_ = -1; // ended and reaped (or not ours any more)
    return false;
}

bool SimProcess::Reaped(int Ms)
{
    QElapsedTimer t;
    t.start();
    while (Running()) {
        if (t.elapsed() > Ms)
            return false;
        ::usleep(5000);
    }
    return true;
}

std::string SimProcess::ErrorOutput() const
{
    std::string text;
    if (err_ < 0)
        return text;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    // The child writes through the same file offset, so pread with its own position reads from the
    // start without moving the place where the child writes next.
    while ((n = ::pread(err_, buf, sizeof buf, at)) > 0 && text.size() < 65536) {
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

void SimProcess::Stop()
{
    // The steps get harsher: QUIT with up to 500 ms for its answer, SIGTERM with 2 s to end, then
    // SIGKILL.
    if (control_ && control_->state() == QLocalSocket::ConnectedState) {
        if (Running())
            Command("QUIT", 500);
        control_->disconnectFromServer();
    }
    control_.reset();
    if (Running()) {
        ::kill(pid_, SIGTERM);
        if (!Reaped(2000)) {
            ::kill(pid_, SIGKILL);
            Reaped(5000);
        }
    }
    pid_ = -1;
    for (int *fd : {&out_, &err_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

std::string SimProcess::Command(const std::string &Line, int TimeoutMs)
{
    if (!control_ || control_->state() != QLocalSocket::ConnectedState)
        return {};
    std::string l = Line + "\n";
    control_->write(l.data(), static_cast<qint64>(l.size()));
    control_->flush();
    QElapsedTimer t;
    t.start();
    // An answer may arrive in pieces, so this waits for a whole line; a lost connection ends the
    // wait too.
    while (!control_->canReadLine()) {
        if (t.elapsed() > TimeoutMs || !control_->waitForReadyRead(TimeoutMs))
            return {};
    }
    return control_->readLine().trimmed().toStdString();
}

} // namespace sim
