#pragma once
// The language choice at start-up: a small modal dialog listing the languages
// whose two files (library and program) exist in the program's folder, and
// the step that stores the chosen language in KeloIni.

#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QPushButton;

class TFormKeloLanguageChoice : public QDialog {
    Q_OBJECT
public:
    // Fills the list from the program's folder, sorts it and selects item 0.
    explicit TFormKeloLanguageChoice(QWidget *parent = nullptr);

    QLabel *LabelLangList;
    QComboBox *ComboBoxLangList;
    QPushButton *ButtonOk;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// Language up to its first "." with a first letter a..z made upper case.
std::string LanguageDisplayName(const std::string &Language);
// Adds every language with both files in the executable's folder.
void FillLanguageList(TFormKeloLanguageChoice *Form);
bool HasLanguages(TFormKeloLanguageChoice *Form);
// Shows the dialog when ShowDialog is set or no language is given (and any
// language exists), then checks the language's files. False, a warning and
// cleared names when no valid language remains. While DialogScript is active
// the dialog is not shown and counts as confirmed with its selection; an
// unattended run shows neither dialog nor warning: it keeps the language that
// came in and tells the warning on the console.
bool ChooseLanguage(TFormKeloLanguageChoice *Form, bool ShowDialog, std::string &Language, std::string &ProgFile,
                    std::string &LibFile);
// The start-up step: runs ChooseLanguage on KeloIni's language and stores the result.
void RunLanguageChoice();
