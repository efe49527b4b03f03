#include "SimClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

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
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // A test that crashes must not leave its simulator (and its COM name) behind.
    QStringList args{"--state", QString::fromStdString(StateDir), "--parent",
                     QString::number(QCoreApplication::applicationPid())};
    if (!ScenarioFile.empty())
        args << "--scenario" << QString::fromStdString(ScenarioFile);
    process_->start(QString::fromStdString(ExecutablePath()), args);
    if (!process_->waitForStarted(TimeoutMs)) {
        Error = "cannot start " + ExecutablePath() + ": " + process_->errorString().toStdString();
        return false;
    }
    QElapsedTimer t;
    t.start();
    QByteArray out;
    while (!out.contains('\n')) {
        if (t.elapsed() > TimeoutMs || process_->state() == QProcess::NotRunning) {
            Error = "q60sim did not get ready: " + process_->readAllStandardError().toStdString();
            Stop();
            return false;
        }
        process_->waitForReadyRead(100);
        out += process_->readAllStandardOutput();
    }
    QList<QByteArray> f = out.left(out.indexOf('\n')).split(' ');
    if (f.size() != 4 || f[0] != "READY") {
        Error = "unexpected first line from q60sim: " + out.toStdString();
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

void SimProcess::Stop()
{
    if (control_ && control_->state() == QLocalSocket::ConnectedState) {
        if (process_ && process_->state() != QProcess::NotRunning)
            Command("QUIT", 500);
        control_->disconnectFromServer();
    }
    control_.reset();
    if (process_) {
        if (process_->state() != QProcess::NotRunning) {
            process_->terminate();
            if (!process_->waitForFinished(2000)) {
                process_->kill();
                process_->waitForFinished(1000);
            }
        }
        process_.reset();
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
    while (!control_->canReadLine()) {
        if (t.elapsed() > TimeoutMs || !control_->waitForReadyRead(TimeoutMs))
            return {};
    }
    return control_->readLine().trimmed().toStdString();
}

} // namespace sim
