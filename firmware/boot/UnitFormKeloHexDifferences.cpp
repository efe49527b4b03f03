/*
 * Shows a list of text lines in a window and can save them as a text file. ShowHexDifferences
 * creates the window, fills it through SetLines and shows it without waiting for the user. The
 * list box is the sole store of the lines: SaveToFile reads them back from it, so a file holds
 * what the window shows.
 */
#include "UnitFormKeloHexDifferences.h"

#include "Dialogs.h"
#include "ScreenFit.h"
#include "TextCodec.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <fstream>

TFormKeloHexDifferences::TFormKeloHexDifferences(QWidget *Owner) : QDialog(Owner)
{
    setObjectName("FormKeloHexDifferences");
    setWindowTitle("Differences (HEX file vs. analyzer)");
    // Closing deletes the object, so the pointer ShowHexDifferences returns must not be used after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *top = new QVBoxLayout(this);
    DiffListBox = new QListWidget;
    DiffListBox->setFont(QFont("Monospace"));
    top->addWidget(DiffListBox);
    auto *row = new QHBoxLayout;
    ButtonSave = new QPushButton("Save to file...");
    ButtonClose = new QPushButton("Close");
    row->addStretch();
    row->addWidget(ButtonSave);
    row->addWidget(ButtonClose);
    top->addLayout(row);
    resize(520, 400);
    KeepFrameOnScreen(this);
    connect(ButtonSave, &QPushButton::clicked, this, [this] { SaveClick(); });
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::close);
}

void TFormKeloHexDifferences::SetLines(const std::string &Caption, const std::vector<std::string> &Lines)
{
    setWindowTitle(QString::fromStdString(Caption));
    DiffListBox->clear();
    for (const auto &l : Lines)
        DiffListBox->addItem(QString::fromStdString(l));
}

bool TFormKeloHexDifferences::SaveToFile(const std::string &FileName) const
{
    // Binary mode keeps the CR LF written below as it is on every platform.
    std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < DiffListBox->count(); ++i) {
        // Windows text, as the other suite's tools read it.
        const std::string line = TextCodec::Utf8ToWin1252(DiffListBox->item(i)->text().toStdString());
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        out << "\r\n";
    }
    // Closed before the test, because buffered bytes may fail to reach the disk only at this
    // point.
    out.close();
    return static_cast<bool>(out);
}

void TFormKeloHexDifferences::SaveClick()
{
    const QString name = QFileDialog::getSaveFileName(this, "Save differences to file", QString(), "Text files (*.txt)");
    // An empty name means the user cancelled the file dialog.
    if (name.isEmpty())
        return;
    if (!SaveToFile(name.toStdString()))
        MessageDlg("Cannot write " + name.toStdString() + ".", mtError, mbOK);
}

TFormKeloHexDifferences *ShowHexDifferences(const std::string &Caption, const std::vector<std::string> &Lines,
                                            QWidget *Owner)
{
    auto *w = new TFormKeloHexDifferences(Owner);
    w->SetLines(Caption, Lines);
    w->show();
    return w;
}
