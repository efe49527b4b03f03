#pragma once
// The smaller windows of KeloCanAddressTool: the splash, the event log, the service-port
// options, the system check's findings and the analyzer configuration view.

#include <QDialog>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QButtonGroup;

// Shows "V" and the product version up to its second "." for three seconds.
class TSplashForm : public QDialog {
public:
    explicit TSplashForm(const std::string &ProductVersion, QWidget *Parent = nullptr);
    // "V3.2" of "3.2.2.70".
    static std::string ShortVersion(const std::string &ProductVersion);

private:
    QTimer *SplashTimer;
};

// "Event Log": one row per event with its time "hh:nn:ss:zzz".
class TLogForm : public QWidget {
public:
    explicit TLogForm(QWidget *Parent = nullptr);
    void AddRow(const std::string &Time, const std::string &Event);
    int RowCount() const;
    std::string EventText(int Row) const;
    std::function<void()> OnHide;   // the main window unticks its check box

protected:
    void hideEvent(QHideEvent *Event) override;

private:
    QTreeWidget *EventListView;
};

// "Configure Service Port Operation".
class TSerialOptionsForm : public QDialog {
public:
    explicit TSerialOptionsForm(QWidget *Parent = nullptr);
    QComboBox *PortComboBox;
    QComboBox *ProtocolComboBox;   // "IBIS", "IBIS 8N1", "J1708", "VKX"
    QComboBox *SpeedComboBox;      // 1200, 9600, 19200, 38400 bps
    QComboBox *AddressComboBox;    // 1..254
    QPushButton *OkButton;
    QPushButton *CancelButton;

    void ProtocolComboBoxClick();
    // J1708 with an address of 4 or more raises; the dialog stays open.
    void OkButtonClick();
    std::function<void(const std::string &)> OnException;
};

// The system check's verdict as a picture: the sun for a check without findings, else a
// rain cloud.
QPixmap CheckResultPicture(bool Ok);

// "Perform System Check".
class TSystemCheckForm : public QDialog {
public:
    explicit TSystemCheckForm(QWidget *Parent = nullptr);
    void AddCheckMessage(const std::string &Text);
    int CheckMessageCount() const;
    void SetCheckResult(bool Ok, const std::string &Text);
    std::string ResultText() const;
    bool ResultOk() const { return FOk; }
    QListWidget *MessageListBox;

private:
    QLabel *ResultImage;
    QLabel *ResultLabel;
    bool FOk = true;
};

// "Show Current Q60C(L) Configuration": doors, door types and the sensor assignment rows.
class TQ60ConfigurationForm : public QDialog {
public:
    explicit TQ60ConfigurationForm(QWidget *Parent = nullptr);
    void ResetConfigurationView();
    // Enables and colours door DoorNumber (1..8) and adds one row per sensor position;
    // the first row of the door.
    QTreeWidgetItem *AddDoor(int SensorsInDoor, int DoorNumber, int FunctionAreaAddress);
    void SetDoorCount(int Count);
    int DoorCount() const;
    // The row of a door and position, or none.
    QTreeWidgetItem *FindRow(int DoorNumber, int Position) const;
    // The row of a function-area address and position, or none.
    QTreeWidgetItem *FindRowByArea(int FunctionAreaAddress, int Position) const;
    bool AnyPhysicalAssignment() const;
    // The "Sensor Addr." texts of all rows, in order.
    std::vector<std::string> AssignmentAddresses() const;
    int DoorType(int DoorNumber) const;

    QTreeWidget *AssignmentList;
    static const std::array<uint32_t, 8> DoorColours;   // 0xRRGGBB

private:
    std::array<QRadioButton *, 8> FDoorButtons{};
    QButtonGroup *FDoorGroup;
    std::array<QLabel *, 8> FDoorLabels{};
    std::array<QComboBox *, 8> FTypeBoxes{};
    std::array<int, 8> FAreaAddress{};
    std::array<bool, 8> FDoorActive{};
};

// The texts of the door-type choices: "Not In Use", "Narrow [1 Sensor]", ...
std::vector<std::string> DoorTypeTexts();
