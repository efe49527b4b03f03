#include "Dialogs.h"
#include "UnattendedRun.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace {

// Programs started by the test suite (Q60_TESTING set) answer from the
// script from the start, so that a box in a second program never blocks a test.
bool StartsScripted()
{
    const char *t = std::getenv("Q60_TESTING");
    return t != nullptr && *t != '\0' && std::string(t) != "0";
}

// Function-local state: boxes may be shown by other units' start-up code.
struct TScriptState {
    std::mutex lock;
    bool active = StartsScripted();
    std::deque<int> answers;
    std::vector<DialogScript::Shown> history;
    bool unattended = false;
    bool toTheEnd = false;
    bool gaveUp = false;
    std::string program;
    std::string lastFailure;   // the text of the run's last question or error box
};

TScriptState &St()
{
    static TScriptState s;
    return s;
}

struct ButtonDef {
    unsigned flag;
    int result;
    QMessageBox::StandardButton qt;
};

// The order in which the buttons stand in a box.
const ButtonDef kButtons[] = {
    {mbYes, mrYes, QMessageBox::Yes},          {mbNo, mrNo, QMessageBox::No},
    {mbOK, mrOk, QMessageBox::Ok},             {mbCancel, mrCancel, QMessageBox::Cancel},
    {mbAbort, mrAbort, QMessageBox::Abort},    {mbRetry, mrRetry, QMessageBox::Retry},
    {mbIgnore, mrIgnore, QMessageBox::Ignore}, {mbAll, mrAll, QMessageBox::YesToAll},
    {mbNoToAll, mrNoToAll, QMessageBox::NoToAll}, {mbYesToAll, mrYesToAll, QMessageBox::YesToAll},
    {mbHelp, mrNone, QMessageBox::Help},       {mbClose, mrClose, QMessageBox::Close},
};

// The default button: OK when present, else Yes, else the first one.
int DefaultResult(TMsgDlgButtons buttons)
{
    if (buttons & mbOK) {
        return mrOk;
    }
    if (buttons & mbYes) {
        return mrYes;
    }
    for (const auto &b : kButtons) {
        if (buttons & b.flag) {
            return b.result;
        }
    }
    return mrOk;
}

std::string TypeCaption(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirm";
    case mtCustom: break;
    }
    return QApplication::applicationName().toStdString();
}

// A window's caption that is the program's own name, alone or followed by its version (the
// caption of a program in expert mode, "Q60_Update 1.0.0").
bool IsProgramCaption(const std::string &program, const std::string &caption)
{
    if (caption == program)
        return true;
    const std::string named = program + " ";
    return !program.empty() && caption.size() > named.size() && caption.compare(0, named.size(), named) == 0 &&
           caption.find_first_not_of("0123456789.", named.size()) == std::string::npos;
}

// A box of an unattended run as the console tells it: "<Program>: <Caption>: <Text>", the caption
// left out where there is none or it is the program's own name, which the line names already.
std::string UnattendedLine(const std::string &program, const std::string &caption, const std::string &text)
{
    const bool captioned = !caption.empty() && !IsProgramCaption(program, caption);
    return program + ": " + (captioned ? caption + ": " : std::string()) + text;
}

// A scripted answer (or the default) when the script is active or no screen
// exists, the answer that gives up in an unattended run; -1 when the box is to be shown.
int Scripted(const std::string &caption, const std::string &text, int def, int giveUp, UnattendedRun::TBoxKind kind)
{
    std::lock_guard<std::mutex> lock(St().lock);
    if (St().unattended) {
        // Nobody is there to answer: the box goes to the console. A notice lets the run go on;
        // a question is answered by giving up and an error box is the run's failure. A test's
        // queued answers are not taken, so a test cannot answer for the absent person.
        std::fprintf(stderr, "%s\n", UnattendedLine(St().program, caption, text).c_str());
        if (kind != UnattendedRun::TBoxKind::Notice) {
            St().gaveUp = true;
            St().lastFailure = text;
        }
        if (St().active)
            St().history.push_back({caption, text, giveUp});
        return giveUp;
    }
    if (!St().active) {
        if (qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr) {
            return -1;
        }
        // No widgets: report on the console and take the default, never block.
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return def;
    }
    int result = def;
    if (!St().answers.empty()) {
        result = St().answers.front();
        St().answers.pop_front();
    }
    St().history.push_back({caption, text, result});
    // A program started by a test shows its boxes on the console, where the test reads them.
    static const bool program = StartsScripted();
    if (program)
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return result;
}

QMessageBox::Icon IconOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

// The text as a box lays it out: a question or exclamation mark that the system's texts set
// apart by a blank ("Create new directory .../20261225/ ?") stays on the line of the word
// before it, where a long text would otherwise break and leave it alone on a line.
QString ShownText(const std::string &text)
{
    QString shown = QString::fromStdString(text);
    for (qsizetype i = 1; i < shown.size(); ++i) {
        const bool closing = (shown[i] == '?' || shown[i] == '!') &&
                             (i + 1 == shown.size() || shown[i + 1] == '\n' || shown[i + 1] == '\r');
        if (closing && shown[i - 1] == ' ')
            shown[i - 1] = QChar(0x00A0);
    }
    return shown;
}

// A box that was open when the program was stopped (a termination signal ended its loop, see
// UnattendedRun::BeginToTheEnd): nobody answers it any more. It is told on the console and
// gets the answer that gives up, as a box of an unattended run does; -1 for one still open to
// a person.
int AnsweredByTheStop(const std::string &caption, const std::string &text, int giveUp, UnattendedRun::TBoxKind kind)
{
    {
        std::lock_guard<std::mutex> lock(St().lock);
        if (!St().toTheEnd)
            return -1;
    }
    return Scripted(caption, text, giveUp, giveUp, kind);
}

int RunBox(QMessageBox::Icon icon, const std::string &caption, const std::string &text,
           const std::vector<std::pair<QMessageBox::StandardButton, int>> &buttons, int def, int giveUp,
           UnattendedRun::TBoxKind kind)
{
    QMessageBox box(icon, QString::fromStdString(caption), ShownText(text));
    // Messages carry file names, port names and language texts: never markup.
    box.setTextFormat(Qt::PlainText);
    std::vector<std::pair<QAbstractButton *, int>> map;
    for (const auto &[qb, result] : buttons) {
        QPushButton *b = box.addButton(qb);
        map.emplace_back(b, result);
        if (result == def) {
            box.setDefaultButton(b);
        }
    }
    // The box lays itself out for its text; a window manager draws the title (the caption and,
    // as Qt hands it on, " — " and the program's display name) in its own, often bold, font
    // beside an icon and three buttons, and cuts a title that does not fit ("Confir...1.0.0").
    // The box's layout is given that width (within the screen), which the box keeps when it
    // sizes itself.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        QString shown = QString::fromStdString(caption);
        const QString program = QGuiApplication::applicationDisplayName();
        if (!program.isEmpty() && program != shown)
            shown += (shown.isEmpty() ? QString() : QString::fromUtf8(" \u2014 ")) + program;
        QFont title = QApplication::font("QMdiSubWindowTitleBar");
        title.setBold(true);
        const QFontMetrics fm(title);
        const int buttons = 5 * (fm.height() + 6);
        int width = fm.horizontalAdvance(shown) + buttons;
        // No wider than a box lets itself grow on the screen (its whole width on a small one,
        // else up to 480 pixels less, at most 1000): beyond that it would cut its own text.
        if (const QScreen *screen = QApplication::primaryScreen()) {
            const int available = screen->availableGeometry().width();
            width = std::min(width, available <= 1024 ? available : std::min(available - 480, 1000));
        }
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    // A box that comes while a window stays on top of the others (the progress window of a
    // device search, which waits for the answer) stays on top as well and comes to the front:
    // behind that window it would hold the work up unseen.
    const QWidgetList windows = QApplication::topLevelWidgets();
    if (std::any_of(windows.begin(), windows.end(), [](const QWidget *w) {
            return w->isVisible() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        }))
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QTimer::singleShot(0, &box, [&box, &text] {
        box.raise();
        box.activateWindow();
        // A test that starts a built program with its boxes shown (no test mode) learns from
        // the console when one waits on the screen, its loop running.
        if (const char *tell = std::getenv("Q60_TELL_BOXES"); tell != nullptr && *tell != '\0') {
            const std::string program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
            std::fprintf(stderr, "%s: a box waits: %s\n", program.c_str(), UnattendedRun::OneLine(text).c_str());
            std::fflush(stderr);
        }
    });
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    for (const auto &[b, result] : map) {
        if (b == clicked) {
            return result;
        }
    }
    const int stopped = AnsweredByTheStop(caption, text, giveUp, kind);
    if (stopped != -1)
        return stopped;
    // Closed without a button: Cancel when there is one, else the default.
    for (const auto &[b, result] : map) {
        if (result == mrCancel || result == IDCANCEL) {
            return result;
        }
    }
    return def;
}

} // namespace

int MessageDlg(const std::string &text, TMsgDlgType type, TMsgDlgButtons buttons, const std::string &caption)
{
    if (buttons == 0) {
        buttons = mbOK;
    }
    const std::string cap = caption.empty() ? TypeCaption(type) : caption;
    const int def = DefaultResult(buttons);
    const int giveUp = UnattendedRun::GiveUpResult(buttons);
    const UnattendedRun::TBoxKind kind = UnattendedRun::KindOf(type == mtError, buttons);
    const int scripted = Scripted(cap, text, def, giveUp, kind);
    if (scripted != -1) {
        return scripted;
    }
    std::vector<std::pair<QMessageBox::StandardButton, int>> list;
    for (const auto &b : kButtons) {
        if (buttons & b.flag) {
            list.emplace_back(b.qt, b.result);
        }
    }
    return RunBox(IconOf(type), cap, text, list, def, giveUp, kind);
}

int MessageBoxText(const std::string &text, const std::string &caption, unsigned flags)
{
    std::vector<std::pair<QMessageBox::StandardButton, int>> list;
    switch (flags & 0xF) {
    case MB_OKCANCEL: list = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
        list = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
        list = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO: list = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: list = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: list = {{QMessageBox::Ok, IDOK}}; break;
    }
    size_t defIndex = 0;
    if ((flags & 0xF00) == MB_DEFBUTTON2) {
        defIndex = 1;
    } else if ((flags & 0xF00) == MB_DEFBUTTON3) {
        defIndex = 2;
    }
    if (defIndex >= list.size()) {
        defIndex = 0;
    }
    const int def = list[defIndex].second;
    int giveUp = list.front().second;
    for (const int id : {IDCANCEL, IDABORT, IDNO, IDOK}) {
        if (std::any_of(list.begin(), list.end(), [id](const auto &b) { return b.second == id; })) {
            giveUp = id;
            break;
        }
    }
    const UnattendedRun::TBoxKind kind = list.size() > 1                 ? UnattendedRun::TBoxKind::Question
                                         : (flags & 0xF0) == MB_ICONERROR ? UnattendedRun::TBoxKind::Error
                                                                          : UnattendedRun::TBoxKind::Notice;
    const int scripted = Scripted(caption, text, def, giveUp, kind);
    if (scripted != -1) {
        return scripted;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (flags & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
    }
    return RunBox(icon, caption, text, list, def, giveUp, kind);
}

void ShowMessage(const std::string &text)
{
    const std::string cap = QCoreApplication::instance() != nullptr ? QCoreApplication::applicationName().toStdString()
                                                                    : std::string();
    if (Scripted(cap, text, mrOk, mrOk, UnattendedRun::TBoxKind::Notice) != -1) {
        return;
    }
    RunBox(QMessageBox::NoIcon, cap, text, {{QMessageBox::Ok, mrOk}}, mrOk, mrOk, UnattendedRun::TBoxKind::Notice);
}

namespace DialogScript {

void Activate()
{
    std::lock_guard<std::mutex> lock(St().lock);
    St().active = true;
}

void Deactivate()
{
    std::lock_guard<std::mutex> lock(St().lock);
    St().active = false;
    St().answers.clear();
}

bool IsActive()
{
    std::lock_guard<std::mutex> lock(St().lock);
    return St().active;
}

void QueueAnswer(int modalResult)
{
    std::lock_guard<std::mutex> lock(St().lock);
    St().answers.push_back(modalResult);
}

const std::vector<Shown> &History()
{
    return St().history;
}

void ClearHistory()
{
    std::lock_guard<std::mutex> lock(St().lock);
    St().history.clear();
}

} // namespace DialogScript

namespace UnattendedRun {

void Begin(const std::string &Program)
{
    std::lock_guard<std::mutex> lock(St().lock);
    if (!St().unattended) {
        St().gaveUp = false;
        St().lastFailure.clear();
    }
    St().unattended = true;
    St().program = Program;
}

void End()
{
    std::lock_guard<std::mutex> lock(St().lock);
    St().unattended = St().toTheEnd;
}

void BeginToTheEnd(const std::string &Program)
{
    Begin(Program);
    std::lock_guard<std::mutex> lock(St().lock);
    St().toTheEnd = true;
}

bool IsOn()
{
    std::lock_guard<std::mutex> lock(St().lock);
    return St().unattended;
}

bool GaveUp()
{
    std::lock_guard<std::mutex> lock(St().lock);
    return St().gaveUp;
}

std::string LastFailure()
{
    std::lock_guard<std::mutex> lock(St().lock);
    return St().lastFailure;
}

void Say(const std::string &Text) { Tell(std::string(), Text); }

void Tell(const std::string &Caption, const std::string &Text)
{
    std::string program;
    {
        std::lock_guard<std::mutex> lock(St().lock);
        program = St().program;
    }
    if (program.empty() && QCoreApplication::instance() != nullptr)
        program = QCoreApplication::applicationName().toStdString();
    std::fprintf(stderr, "%s\n", UnattendedLine(program, Caption, Text).c_str());
    std::fflush(stderr);
}

TBoxKind KindOf(bool IsError, unsigned Buttons)
{
    // Help answers nothing: a box whose only other button is OK still asks nothing.
    const unsigned answers = Buttons & ~unsigned(mbHelp);
    if (answers != 0 && (answers & (answers - 1)) != 0)
        return TBoxKind::Question;
    return IsError ? TBoxKind::Error : TBoxKind::Notice;
}

std::string OneLine(std::string Text)
{
    for (const char *pair : {"\n\r", "\r\n"})
        for (size_t at = Text.find(pair); at != std::string::npos; at = Text.find(pair, at))
            Text.replace(at, 2, " ");
    for (char &c : Text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return Text;
}

int GiveUpResult(unsigned Buttons)
{
    if (Buttons == 0)
        Buttons = mbOK;
    const std::pair<unsigned, int> order[] = {{mbCancel, mrCancel}, {mbAbort, mrAbort}, {mbNo, mrNo},
                                              {mbNoToAll, mrNoToAll}, {mbClose, mrClose}, {mbOK, mrOk}};
    for (const auto &[flag, result] : order) {
        if (Buttons & flag)
            return result;
    }
    return DefaultResult(Buttons);
}

} // namespace UnattendedRun

void FitFileDialog(QFileDialog &Dialog)
{
    Dialog.resize(std::max(Dialog.width(), 860), std::max(Dialog.height(), 480));
    // The detail view of the dialog's own widgets; a dialog of the desktop has none.
    if (auto *view = Dialog.findChild<QTreeView *>()) {
        QHeaderView *header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
}
