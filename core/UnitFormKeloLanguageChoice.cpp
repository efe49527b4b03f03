/*
 * Finds the installed languages, lets the user pick one and records the outcome in KeloIni.
 * RunLanguageChoice drives the step: it builds the dialog, whose constructor fills and sorts the
 * list, hands copies of the settings to ChooseLanguage and writes them back. ChooseLanguage
 * decides whether to ask, derives both file names from the language and checks that the files
 * exist. A failure is not fatal, as the program then goes on in its built-in texts.
 */
#include "UnitFormKeloLanguageChoice.h"

#include "Dialogs.h"
#include "SysUtils.h"
#include "UnattendedRun.h"
#include "UnitKeloIni.h"
#include "UnitKeloMessages.h"
#include "UnitNorvSystem.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <dirent.h>
#include <vector>

namespace {
// The bytes C3 A4 are the UTF-8 form of the a-umlaut, which is why the text is read with fromUtf8.
// The hex escape ends at the following "h", as that is no hex digit.
const char *const LanguagePrompt =
    "Please select your language:\n"
    "Choisissez votre langue, s.v.p.:\n"
    "Bitte w\xC3\xA4hlen Sie Ihre Sprache aus:\n"
    "Prego scegliete la Vostra lingua:\n"
    "Kies uw taal alstublieft:\n"
    "Prosze wybraz wersje jenzykowa:\n"
    "Por favor seleccione el idioma:";

bool LessIgnoringCase(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}
} // namespace

TFormKeloLanguageChoice::TFormKeloLanguageChoice(QWidget *parent) : QDialog(parent)
{
    setObjectName("FormKeloLanguageChoice");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(228, 209);

    QFont f = font();
    f.setPixelSize(13);

    LabelLangList = new QLabel(this);
    LabelLangList->setObjectName("LabelLangList");
    LabelLangList->setFont(f);
    LabelLangList->setText(QString::fromUtf8(LanguagePrompt));
    LabelLangList->setGeometry(12, 8, 208, 130);
    LabelLangList->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    ComboBoxLangList = new QComboBox(this);
    ComboBoxLangList->setObjectName("ComboBoxLangList");
    ComboBoxLangList->setEditable(false);
    ComboBoxLangList->setMaxVisibleItems(12);
    ComboBoxLangList->setFont(f);
    ComboBoxLangList->setGeometry(12, 144, 204, 22);

    ButtonOk = new QPushButton("Ok", this);
    ButtonOk->setObjectName("ButtonOk");
    ButtonOk->setGeometry(78, 176, 72, 24);
    ButtonOk->setDefault(true);
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);

    setTabOrder(ComboBoxLangList, ButtonOk);

    // Needs ComboBoxLangList to exist already, because the names go straight into it.
    FillLanguageList(this);
    // The list is sorted without regard to case, as the Windows combo box sorts.
    QStringList items;
    for (int i = 0; i < ComboBoxLangList->count(); ++i)
        items << ComboBoxLangList->itemText(i);
    std::sort(items.begin(), items.end(), LessIgnoringCase);
    ComboBoxLangList->clear();
    ComboBoxLangList->addItems(items);
    ComboBoxLangList->setCurrentIndex(items.isEmpty() ? -1 : 0);
    ComboBoxLangList->setFocus();

    // Connected only after the list is filled, so that the index changes above do not take the
    // focus from the list. From here on a changed selection moves the focus to Ok, and Enter
    // confirms it.
    connect(ComboBoxLangList, &QComboBox::currentIndexChanged, this, [this] { ButtonOk->setFocus(); });
}

void TFormKeloLanguageChoice::keyPressEvent(QKeyEvent *event)
{
    // A rejected dialog makes ChooseLanguage keep the language that came in.
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Without a dot the whole text is kept. "german.x" becomes "German": the "g" is 103, and 103 - 32
// = 71 is "G". A first character outside a..z stays as it is.
std::string LanguageDisplayName(const std::string &Language)
{
    std::string t = Language.substr(0, Language.find('.'));
    if (!t.empty() && t[0] >= 'a' && t[0] <= 'z')
        t[0] = static_cast<char>(t[0] - 32);
    return t;
}

// Appends to what the list already holds. A null form or a folder that cannot be opened leaves it
// unchanged.
void FillLanguageList(TFormKeloLanguageChoice *Form)
{
    if (!Form)
        return;
    // File names are appended to this without a separator, so ExeFolder has to end with a slash.
    const std::string folder = ExeFolder.empty() ? std::string("./") : ExeFolder;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    // "LIB_*.KLF", the names compared without regard to case.
    const std::string prefix = LibLanguagePrefix;
    const std::string ext = LanguageFileExt;
    std::vector<std::string> names;
    while (dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // The length test comes first: it keeps the subtraction for the extension from wrapping
        // below zero and stops prefix and extension from sharing characters.
        if (name.size() < prefix.size() + ext.size() || !SameText(name.substr(0, prefix.size()), prefix) ||
            !SameText(name.substr(name.size() - ext.size()), ext) || !FileExists(folder + name))
            continue;
        names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order. Sorting decides which of two spellings is kept:
    // "LIB_German.KLF" comes before "LIB_german.KLF", as capitals sort first.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string language = LanguageFromLibFileName(name);
        // The library file alone is not enough; a language without its program file is not
        // offered.
        if (!IsValidLanguageName(language) || FindFileIgnoringCase(GetProgLanguageFileName(language)).empty())
            continue;
        const QString shown = QString::fromStdString(LanguageDisplayName(language));
        // MatchFixedString compares without regard to case, so a language that differs only in
        // case is listed once.
        if (shown.isEmpty() || Form->ComboBoxLangList->findText(shown, Qt::MatchFixedString) >= 0)
            continue;
        Form->ComboBoxLangList->addItem(shown);
    }
}

// False for a null form as well, which is what lets ChooseLanguage use Form without a further test
// once a choice is offered.
bool HasLanguages(TFormKeloLanguageChoice *Form)
{
    return Form && Form->ComboBoxLangList->count() > 0;
}

namespace {

// What a program without its language file speaks.
const std::string BuiltInTexts = "its built-in texts.";

} // namespace

// Language is both input and result, while the incoming values of ProgFile and LibFile are
// overwritten. Returns true only when Language is not empty and its files exist.
bool ChooseLanguage(TFormKeloLanguageChoice *Form, bool ShowDialog, std::string &Language, std::string &ProgFile,
                    std::string &LibFile)
{
    std::string message;
    const bool offered = (ShowDialog || Language.empty()) && HasLanguages(Form);
    if (offered) {
        if (KeloIni)
            KeloIni->ShowIntro = false;
        // Preselects the language that came in, so that confirming without a change keeps it.
        if (!Language.empty())
            Form->ComboBoxLangList->setCurrentIndex(
                Form->ComboBoxLangList->findText(QString::fromStdString(Language), Qt::MatchFixedString));
        // With scripted answers (tests) nothing may block: the dialog counts as confirmed
        // with the language it offers. An unattended run has nobody to choose: the language
        // that came in stays, as after a cancelled dialog.
        if (!UnattendedRun::IsOn() && (DialogScript::IsActive() || Form->exec() == QDialog::Accepted))
            Language = Form->ComboBoxLangList->currentText().toStdString();
    }
    // Derived only now, because the dialog may have changed Language; the warning below also
    // quotes both names.
    LibFile = GetLibLanguageFileName(Language);
    ProgFile = GetProgLanguageFileName(Language);
    bool result;
    if (Language.empty()) {
        result = false;
        // Where languages were offered to nobody, none is missing: none was chosen.
        message = offered && UnattendedRun::IsOn()
                      ? "No language is chosen, and an unattended run shows no language choice: it goes on in " +
                            BuiltInTexts
                      : "No valid language files found.";
    } else {
        result = LanguageFilesExist(Language);
        if (!result) {
            message = "Language file\r\n" + LibFile + " or\r\n" + ProgFile + "\r\nnot found.";
            // All three are cleared together, so the caller does not store the name of a language
            // that cannot be loaded.
            Language.clear();
            LibFile.clear();
            ProgFile.clear();
        }
    }
    if (!result) {
        // The program goes on with its built-in texts. An unattended run says so on the console
        // and goes on: what it tests does not depend on the language of its window.
        if (UnattendedRun::IsOn()) {
            std::string line = UnattendedRun::OneLine(message);
            // The message for an unattended run without a choice already ends in this text; the
            // test keeps it from being said twice.
            if (line.find(BuiltInTexts) == std::string::npos)
                line += " The run goes on in " + BuiltInTexts;
            UnattendedRun::Say(line);
        } else {
            ShowWarningMsg(message, 0);
        }
    }
    return result;
}

void RunLanguageChoice()
{
    if (!KeloIni)
        return;
    // Without language support only the language name is emptied; the two file names and
    // LanguageConfirmed keep their values.
    if (!KeloIni->LanguageSupport) {
        KeloIni->LanguageFileName.clear();
        return;
    }
    auto *form = new TFormKeloLanguageChoice(nullptr);
    form->setWindowTitle(QString::fromStdString(ExeBaseName));
    std::string language = KeloIni->LanguageFileName;
    std::string progFile = KeloIni->ProgLanguageFile;
    std::string libFile = KeloIni->LibLanguageFile;
    // InstSwitchGiven asks for the dialog even when a language is already set.
    const bool ok = ChooseLanguage(form, KeloIni->InstSwitchGiven, language, progFile, libFile);
    KeloIni->LanguageConfirmed = ok;
    // Stored after a failure too, so that names cleared by ChooseLanguage replace the old ones.
    KeloIni->LanguageFileName = language;
    KeloIni->LibLanguageFile = libFile;
    KeloIni->ProgLanguageFile = progFile;
    delete form;
}
