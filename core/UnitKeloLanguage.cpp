/*
 * Replaces built-in English texts with those of a language file, for numbered tables as well as
 * for the controls of a form. The loaders find the file, open it as an ini file and pass it to the
 * section steps, which read sections named after a unit or form prefix. Constant tables are first
 * blanked and then filled, while message tables start with English entries and lose only those for
 * which the file has a text. The six common words and KeloLanguageMsgs are shared globals, set
 * again by InitializeKeloLanguage, which needs KeloIni to be in place to know its file.
 */
#include "UnitKeloLanguage.h"

#include "IniFiles.h"
#include "SysUtils.h"
#include "UnitKeloIni.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextDocument>
#include <QWidget>

#include <exception>

namespace {
// A constant number beyond this is no constant of any unit: a damaged file
// must not make a table of millions of entries.
constexpr int MaxConstNumber = 4095;

// The position in this array is the message number, matched by the keys Msg0, Msg1 and so on, so
// new texts belong at the end.
const char *const EnglishMsgs[] = {"No COM port installed in this computer."};

// Index -1 is outside any table, so SetMsg appends each text and the array order becomes the
// numbering.
TMsgs MakeEnglishMsgs()
{
    TMsgs t;
    for (const char *m : EnglishMsgs)
        SetMsg(t, -1, m);
    return t;
}
} // namespace

// Constants 0 to 5 of the unit's language section replace these six words, in this order.
std::string YesText = "yes";
std::string NoText = "no";
std::string ValidText = "valid";
std::string InvalidText = "invalid";
std::string KnownText = "known";
std::string UnknownText = "unknown";
TMsgs KeloLanguageMsgs = MakeEnglishMsgs();

// An index past the end leaves no gap: index 7 in a table of 3 entries lands at entry 3. Callers
// who need text and number to agree must fill in ascending order.
void SetMsg(TMsgs &Table, int Index, const std::string &Text)
{
    if (Index < 0 || Index >= Table.Count())
        Table.Add(Text);
    else
        Table.Put(Index, Text);
}

// A number outside the table and an empty entry give the same result, so callers can only test for
// an empty text.
std::string GetMsg(const TMsgs &Table, int Index)
{
    if (Index < 0 || Index >= Table.Count())
        return std::string();
    return Table[Index];
}

void GetMsg(const TMsgs &Table, int Index, std::string &Text) { Text = GetMsg(Table, Index); }

int MsgCount(const TMsgs &Table) { return Table.Count(); }

std::string YesNoText(bool Value) { return Value ? YesText : NoText; }

// There is no escape for a real backslash: two in a row become two line feeds. Working bytewise
// does not harm UTF-8, whose multibyte characters contain no byte equal to a backslash.
void BackslashToLineFeed(std::string &Text)
{
    for (char &c : Text)
        if (c == '\\')
            c = '\n';
}

// Works in three passes: find the highest number, blank entries 0 to that number, then fill in the
// texts. With only Msg1 and Msg4 in the file, max is 4 and entries 0, 2 and 3 end up empty.
void LoadConstSection(const TCustomIniFile &File, const std::string &Prefix, TMsgs &Table)
{
    const std::string section = Prefix + "Const";
    TStringList keys;
    File.ReadSection(section, keys);
    int max = 0;
    for (int i = 0; i < keys.Count(); ++i) {
        // Takes the number after the first three characters, so "Msg12" gives 12. Shorter keys and
        // those without a number give 0, which never raises max.
        const int64_t n = StrToIntDef(keys[i].size() > 3 ? keys[i].substr(3) : std::string(), 0);
        if (n > max && n <= MaxConstNumber)
            max = static_cast<int>(n);
    }
    Table.BeginUpdate();
    // Goes upwards from 0 so that each appended entry gets its own number; putting text 4 straight
    // into an empty table would make it entry 0.
    for (int i = 0; i <= max; ++i)
        SetMsg(Table, i, std::string());
    for (int i = 0; i <= max; ++i) {
        const std::string text = File.ReadString(section, "Msg" + std::to_string(i), std::string());
        if (!text.empty())
            SetMsg(Table, i, text);
    }
    Table.EndUpdate();
}

// The table sets the range, not the file: keys numbered beyond its last entry are ignored, and a
// missing or empty text keeps the entry already there.
void LoadMsgsSection(const TCustomIniFile &File, const std::string &Prefix, TMsgs &Table)
{
    const std::string section = Prefix + "Msgs";
    for (int i = 0; i < MsgCount(Table); ++i) {
        const std::string text = File.ReadString(section, "Msg" + std::to_string(i), std::string());
        if (!text.empty())
            SetMsg(Table, i, text);
    }
}

namespace {

// The tab page behind a widget placed in a tab widget, with its index.
QTabWidget *TabOfPage(QObject *o, int &index)
{
    auto *w = qobject_cast<QWidget *>(o);
    if (!w)
        return nullptr;
    // QTabWidget keeps its pages in an inner stacked widget, so the tab widget is the grandparent
    // of the page.
    auto *stack = qobject_cast<QStackedWidget *>(w->parentWidget());
    if (!stack)
        return nullptr;
    auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget());
    if (!tabs)
        return nullptr;
    index = tabs->indexOf(w);
    return index >= 0 ? tabs : nullptr;
}

// A container with nothing but children: the panels of the forms.
bool IsPanel(const QObject *o)
{
    // Compares the exact class name because a cast would also match derived classes: QLabel is a
    // QFrame, and every control is a QWidget.
    const char *cls = o->metaObject()->className();
    return qstrcmp(cls, "QFrame") == 0 || qstrcmp(cls, "QWidget") == 0;
}

// The first matching kind wins, so a group box used as a tab page gets its title set, not the
// tab's text. Objects of other kinds stay unchanged.
void SetCaption(QObject *o, const QString &t)
{
    int tab = -1;
    if (auto *l = qobject_cast<QLabel *>(o)) {
        // A language file is outside text: markup in it (an image that reads a device
        // file, say) is shown as it stands, never rendered.
        l->setTextFormat(Qt::PlainText);
        l->setText(t);
    }
    else if (auto *a = qobject_cast<QAction *>(o))
        a->setText(t);
    else if (auto *b = qobject_cast<QAbstractButton *>(o))
        b->setText(t);
    else if (auto *g = qobject_cast<QGroupBox *>(o))
        g->setTitle(t);
    else if (auto *m = qobject_cast<QMenu *>(o))
        m->setTitle(t);
    else if (QTabWidget *tw = TabOfPage(o, tab))
        tw->setTabText(tab, t);
    else if (auto *e = qobject_cast<QLineEdit *>(o))
        e->setText(t);
    else if (auto *c = qobject_cast<QComboBox *>(o)) {
        // An editable box takes any text; a fixed list can only select an item it already has, and
        // keeps its selection when the text is not found.
        if (c->isEditable()) {
            c->setEditText(t);
        } else {
            const int i = c->findText(t);
            if (i >= 0)
                c->setCurrentIndex(i);
        }
    }
}

void SetHint(QObject *o, const QString &Text)
{
    // Tool tips render what looks like markup: such a text is shown escaped instead.
    const QString t = Qt::mightBeRichText(Text) ? "<p>" + Text.toHtmlEscaped() + "</p>" : Text;
    int tab = -1;
    if (auto *a = qobject_cast<QAction *>(o)) {
        a->setToolTip(t);
        a->setStatusTip(t);
    } else if (qobject_cast<QLabel *>(o) || qobject_cast<QAbstractButton *>(o) || qobject_cast<QGroupBox *>(o) ||
               qobject_cast<QMenu *>(o) || qobject_cast<QLineEdit *>(o) || qobject_cast<QComboBox *>(o) ||
               qobject_cast<QListWidget *>(o) || TabOfPage(o, tab) || IsPanel(o)) {
        // Each kind accepted above is a widget, which this cast relies on. QAction is not one and
        // has its own branch.
        static_cast<QWidget *>(o)->setToolTip(t);
    }
}

} // namespace

// Object name "__FormMain12" gives "FormMain". Without an object name the class name is used, less
// its leading T, so "TFormMain" gives the same prefix.
std::string FormTextPrefix(const QObject *Form)
{
    if (!Form)
        return std::string();
    std::string name = Form->objectName().toStdString();
    if (name.empty()) {
        name = Form->metaObject()->className();
        if (name.size() > 1 && name[0] == 'T')
            name.erase(0, 1);
    }
    size_t b = 0;
    while (b < name.size() && name[b] == '_')
        ++b;
    name.erase(0, b);
    while (!name.empty() && name.back() >= '0' && name.back() <= '9')
        name.pop_back();
    return name;
}

void LoadComponentTexts(const TCustomIniFile &File, const std::string &Prefix, QObject *Form)
{
    const std::string caps = Prefix + "Caps";
    const std::string hints = Prefix + "Hint";
    // The form's own caption is stored under the prefix itself, beside the captions of its
    // controls.
    const std::string caption = File.ReadString(caps, Prefix, std::string());
    if (!caption.empty() && Form && Form->isWidgetType())
        static_cast<QWidget *>(Form)->setWindowTitle(QString::fromStdString(caption));
    if (!Form)
        return;
    // The search is recursive, so controls nested in panels and tab pages are found too.
    const QList<QObject *> children = Form->findChildren<QObject *>();
    for (QObject *o : children) {
        const std::string name = o->objectName().toStdString();
        // Qt's own parts of a control carry names beginning with "qt_".
        if (name.empty() || name.rfind("qt_", 0) == 0)
            continue;
        // Caption and hint have separate try blocks, so a failure in one skips neither the other
        // nor the remaining controls.
        try {
            std::string text = File.ReadString(caps, name, std::string());
            if (!text.empty()) {
                BackslashToLineFeed(text);
                SetCaption(o, QString::fromStdString(text));
            }
        } catch (const std::exception &) {
        }
        try {
            const std::string hint = File.ReadString(hints, name, std::string());
            if (!hint.empty())
                SetHint(o, QString::fromStdString(hint));
        } catch (const std::exception &) {
        }
    }
}

void LoadUnitMsgs(const std::string &LanguageFile, const std::string &UnitName, TMsgs &ConstTable,
                  TMsgs &MsgTable)
{
    const std::string file = FindFileIgnoringCase(LanguageFile);
    if (file.empty())
        return;
    TMemIniFile ini(file);
    LoadConstSection(ini, UnitName, ConstTable);
    LoadMsgsSection(ini, UnitName, MsgTable);
}

void LoadFormTexts(const std::string &LanguageFile, QObject *Form, TMsgs *ConstTable, TMsgs *MsgTable)
{
    const std::string file = FindFileIgnoringCase(LanguageFile);
    if (file.empty())
        return;
    TMemIniFile ini(file);
    // Prefix "FormMain" leads to the sections FormMainConst, FormMainMsgs, FormMainCaps and
    // FormMainHint.
    const std::string prefix = FormTextPrefix(Form);
    if (ConstTable)
        LoadConstSection(ini, prefix, *ConstTable);
    if (MsgTable)
        LoadMsgsSection(ini, prefix, *MsgTable);
    LoadComponentTexts(ini, prefix, Form);
}

void LoadFormCaptions(const std::string &LanguageFile, QObject *Form)
{
    LoadFormTexts(LanguageFile, Form, nullptr, nullptr);
}

void InitializeKeloLanguage()
{
    // Going back to English first keeps words of a previously loaded language from surviving where
    // the new file has no text.
    FinalizeKeloLanguage();
    TMsgs consts;
    consts.SetCapacity(6);
    LoadUnitMsgs(KeloIni ? KeloIni->LibLanguageFile : std::string(), "UnitKeloLanguage", consts,
                 KeloLanguageMsgs);
    // The order must follow the constant numbers in the language file, and the loop limit must
    // follow the length of this array.
    std::string *texts[] = {&YesText, &NoText, &ValidText, &InvalidText, &KnownText, &UnknownText};
    for (int i = 0; i < 6; ++i) {
        const std::string t = GetMsg(consts, i);
        if (!t.empty())
            *texts[i] = t;
    }
}

// These literals repeat the initial values at the top, so both places must change together.
void FinalizeKeloLanguage()
{
    YesText = "yes";
    NoText = "no";
    ValidText = "valid";
    InvalidText = "invalid";
    KnownText = "known";
    UnknownText = "unknown";
    KeloLanguageMsgs = MakeEnglishMsgs();
}
