#pragma once
// The analyzers' side of one pseudo-terminal: reads requests from the PC,
// lets the addressed analyzer answer, and misbehaves on request (silent, slow,
// noisy, echoing like a 2-wire bus, dropping answers to chosen letters).

#include "SimAnalyzer.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Link : public QObject {
    Q_OBJECT
public:
    explicit Link(QObject *parent = nullptr);
    ~Link() override;

    // Opens the pseudo-terminal pair; false with a message on failure.
    bool OpenPty(std::string &error);
    std::string PtyPath() const { return ptyPath_; }
    void AddAnalyzer(std::unique_ptr<Analyzer> a) { analyzers_.push_back(std::move(a)); }
    Analyzer *FindAnalyzer(uint8_t address) const;
    Analyzer *FindVkxAnalyzer() const;
    // The analyzer that answers a VKX request to Address: 255 is any device, then the one
    // of that address, then one that answers any address.
    Analyzer *FindVkxAddressee(uint8_t Address) const;
    Analyzer *FirstAnalyzer() const { return analyzers_.empty() ? nullptr : analyzers_.front().get(); }
    // Sends a datagram the analyzer starts on its own (an installation-mode event)
    // to the station its stream goes to, as its answers are sent.
    void SendFromAnalyzer(const Analyzer &a, const Analyzer::Reply &r);
    // The same to the station To (an answer that comes after its request's turn).
    void SendFromAnalyzer(const Analyzer &a, uint8_t To, const Analyzer::Reply &r);
    // J1708 messages (MID and data) that go on the bus unasked, each with its check byte.
    void SendJ1708(const std::vector<std::string> &bodies);
    // Bytes put on the line as they are (another station's traffic).
    void SendRaw(const std::string &bytes) { Write(bytes); }

    bool silent = false;
    // The next this many well-formed requests (to any address, on any link) are handled as
    // usual, then the analyzers fall silent as with silent; -1: no such countdown.
    int silentAfter = -1;
    int slowMs = 0;
    std::string noise;        // sent in front of every reply, in the same write
    bool echo = false;        // every received byte goes straight back
    std::string dropLetters;  // requests of these letters (VKX type, IBIS kind) get no answer
    // The next request of a letter is answered with these bytes instead (once).
    std::map<char, std::string> cannedAnswers;
    // The answers to the next n requests of a VKX letter (also inside a KTLP message) are
    // lost on the line: the analyzer carries the request out, the PC hears nothing.
    std::map<char, int> lostAnswers;
    // Well-formed requests of every link: VKX frames, IBIS telegrams, J1708 messages.
    int framesReceived = 0;
    std::string lastFrame;
    int rts = 0;
    int dtr = 0;
    // The modem lines as they were when the last well-formed request arrived.
    int frameRts = 0;
    int frameDtr = 0;
    // A cut line (SimUpdate.h): received bytes beyond it are lost, nothing is sent.
    LineCut cut;
    // A device part that takes the received bytes before the analyzers do (true when it
    // took them), and one that hears the port's modem lines (the boot part, SimBoot.h).
    std::function<bool(const std::string &)> intercept;
    std::function<void(int rts, int dtr)> onModemLines;
    // A station behind the analyzers (the telematics module, SimTelematics.h): it takes the
    // VKX frames to an address no analyzer has; its answers go out from that address.
    std::function<std::vector<Analyzer::Reply>(const Frame &)> behind;

    // The programs' serial layer reports its modem lines on control sockets without
    // waiting for an answer, and writes its next bytes on the line at once. A source
    // of such reports (a control server) takes the reports that have arrived; the
    // line runs them all before it reads, so that its bytes meet the lines set before
    // them.
    void AddReportSource(std::function<void()> take) { reportSources_.push_back(std::move(take)); }
    // Runs the reports that have arrived and handles the bytes waiting on the line
    // (not when called from inside that handling): a control query answered after it
    // sees everything written before the query.
    void Settle();

private:
    // True (and one fewer to lose) when the answer to a request of this letter is lost.
    bool LoseAnswer(char letter);
    void OnReadable();
    void ReadAndDispatch();
    void TakeReports();
    void CountFrame(const std::string &raw);
    std::vector<std::function<void()>> reportSources_;
    bool takingReports_ = false;
    bool reading_ = false;
    void Write(const std::string &bytes);
    void Answer(const std::string &bytes);
    void DispatchVkx();
    void DispatchIbis();
    void DispatchJ1708();
    // Runs while any analyzer streams installation values.
    void StreamTick();
    void UpdateStreamTimer();
    QTimer streamTimer_;

    int master_ = -1;
    int slave_ = -1;
    std::string ptyPath_;
    std::unique_ptr<QSocketNotifier> notifier_;
    FrameScanner scanner_;
    IbisScanner ibis_;
    J1708Scanner j1708_;
    std::vector<std::unique_ptr<Analyzer>> analyzers_;
};

} // namespace sim
