#pragma once

#include <QEvent>
#include <QMainWindow>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/LogSink.h"
#include "reading/ReaderWindow.h"
#include "reading/ReadingChoice.h"
#include "reading/ReadingContext.h"
#include "reading/ReadingProcedures.h"
#include "ui/PortComboBox.h"

class QAction;
class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTimeEdit;
class QTimer;
class QToolButton;

namespace trv4 {

class ShadowLabel;
class StatusBar;
class ChartWindow;

// The exchange-log message: one posted line, owned by the event (the window's own stand-in
// for a WM_USER message carrying a heap copy of the text).
class ComPortLogEvent : public QEvent {
public:
    static QEvent::Type EventType();
    explicit ComPortLogEvent(std::string line);
    std::string Line;  // code page 1251 bytes as posted
};

// The main window. Everything runs on the GUI thread; only LogWindow()'s PostLogLine may be
// called from another thread.
class MainWindow : public QMainWindow, public ReaderWindow {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 706;
    static constexpr int kClientHeight = 544;
    static constexpr int kMinOuterWidth = 701;
    static constexpr int kMinOuterHeight = 578;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // ReaderWindow
    std::string SerialNumberText() const override;
    std::string PortNameText() const override;
    int ActivePage() const override;
    int ArchiveIndex() const override;
    std::string ArchiveName() const override;
    void ClearListing() override;
    void AddListingLine(const std::string& line) override;
    void ShowCurrentValue(int row, const std::string& text) override;
    std::string PanelText(int panel) const override;
    void SetPanelText(int panel, const std::string& text) override;
    void FitPanelToText(int panel, const std::string& text) override;
    std::string AppTitle() const override;
    void SetAppTitle(const std::string& title) override;
    void SetReadAction(ReadAction action) override;
    void StopTimer() override;
    void ShowError(const std::string& text) override;
    std::optional<std::string> AskAccessCode() override;
    LogSink* LogWindow() override;

    // What the window shows: the listing's lines and the current-data rows' labels.
    std::vector<std::string> ListingLines() const;
    std::string CaptionLabel(int row) const;
    std::string ValueLabel(int row) const;

    ReadingContext& Context() { return context_; }
    // Moment the current archive reading began; elapsedTimer counts from it.
    std::chrono::system_clock::time_point ReadStartTime{};
    // True while Start runs a reading.
    bool Reading() const { return reading_; }
    // Test seam: when set, runs in place of the reading procedures (given the current data or
    // one archive).
    std::function<void(ReadingChoice)> ReadingOverride;

    // Handlers, public so that they can be driven directly.
    void StartReading();
    void StopReading();
    void ExitProgram();
    void ToggleLogList();
    void ShowInfo();
    // Opens the chart window on the archive read last (ReadingContext::Result.archive).
    void ShowChart();
    // Opens a saved archive file in the chart window; a file that is not one gets its message
    // there and the chart window stays as it was.
    void OpenChartFile(const QString& path);
    void UpdateActions();
    void OnAllArchivesToggled();
    void OnElapsedTimer();

    // Controls; beside each, the name it had in the design.
    QGroupBox* meterGroup = nullptr;         // GroupBox1
    QLabel* serialNumberLabel = nullptr;     // Label2
    QLineEdit* serialNumberEdit = nullptr;   // Edit1
    QLabel* yearLabel = nullptr;             // Label6
    QLineEdit* yearEdit = nullptr;           // Edit2
    QGroupBox* portGroup = nullptr;          // GroupBox2
    PortComboBox* portCombo = nullptr;       // ComboBox1
    QLabel* dialNumberLabel = nullptr;       // the number a modem on the port dials
    QLineEdit* dialNumberEdit = nullptr;     // empty: a direct line
    QToolButton* startStopButton = nullptr;  // BitBtn1
    QToolButton* infoButton = nullptr;       // SpeedButton1
    QToolButton* exitButton = nullptr;       // BitBtn2
    QTabWidget* pages = nullptr;             // PageControl1
    QWidget* currentDataPage = nullptr;      // TabSheet1
    QWidget* archivePage = nullptr;          // TabSheet2
    ShadowLabel* captionLabels[7] = {};      // JvLabel1, 3, ..., 13
    ShadowLabel* valueLabels[7] = {};        // JvLabel2, 4, ..., 14
    QLabel* dateHeading = nullptr;           // Label1
    QLabel* archiveLabel = nullptr;          // Label3
    QComboBox* archiveCombo = nullptr;       // ComboBox2
    QToolButton* chartButton = nullptr;      // the chart, beside the archive list
    QLabel* fromLabel = nullptr;             // Label4
    QDateEdit* fromDateEdit = nullptr;       // DEdit1
    QTimeEdit* fromTimeEdit = nullptr;       // TEdit1
    QCheckBox* wholeArchiveCheck = nullptr;  // CheckBox1
    QCheckBox* allArchivesCheck = nullptr;   // CheckBox2
    QLabel* toLabel = nullptr;               // Label5
    QDateEdit* toDateEdit = nullptr;         // DEdit2
    QTimeEdit* toTimeEdit = nullptr;         // TEdit2
    QLabel* timeHeading = nullptr;           // Label7
    QPlainTextEdit* listing = nullptr;       // Memo1
    StatusBar* statusPanels = nullptr;       // StatusBar1
    QComboBox* exchangeLogCombo = nullptr;   // ExchangeLogCombo
    QTimer* elapsedTimer = nullptr;          // Timer1

    QAction* exitAction = nullptr;     // actAppClose
    QAction* startAction = nullptr;    // actReadStart
    QAction* stopAction = nullptr;     // actReadStop
    QAction* logListAction = nullptr;  // actShowStatusCombo
    QAction* infoAction = nullptr;     // actShowInfo
    QAction* chartAction = nullptr;    // Ctrl+G
    // The chart window, once opened; it lives as long as this window.
    ChartWindow* OpenedChartWindow() const { return chartWindow_; }

protected:
    // The window procedure: base handling first, then the exchange-log message.
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A saved archive file dropped on the window opens in the chart window.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class WindowLogSink;

    void CreateControls();
    void CreateActions();
    void SetInitialState();
    void ReleaseResources();
    void FitLogListToStatusBar();
    QComboBox* CreateStatusBarCombo(StatusBar* bar, int panelCount);
    void ArrangeControls();
    void ArrangeArchivePage();
    bool DigitFieldKeyPress(QKeyEvent* event);
    bool DialNumberKeyPress(QKeyEvent* event);
    // The number field follows the port: it fills in the number kept for a port chosen from
    // the list, and a network port, being a connection already, dials nothing.
    void ShowDialNumberOf(const std::string& port);
    void UpdateDialNumberField();
    // The call settings of the port for this Start; false (and a message) for a bad number.
    bool PrepareDial();
    bool DateTimeFieldTab(QKeyEvent* event);
    void HandleLogLine(const std::string& postedLine);
    void ArchiveStartSteps();
    // Runs an action's handler the way an action list does: the enabling rules first, then
    // the handler if the action is still enabled; an escaping error goes to the error box.
    void Execute(QAction* action, void (MainWindow::*handler)());

    ReadingOutcome ReadArchive(int index);  // by the entry of archiveCombo
    // The current data or one archive.
    ReadingOutcome RunReading(ReadingChoice choice);

    ReadingContext context_;
    std::filesystem::path dialNumbersFile_;  // empty: numbers are not kept
    ReadingProcedures readers_{*this, context_};
    std::unique_ptr<WindowLogSink> logSink_;
    std::string appTitle_;
    int listingLineCount_ = 0;  // an empty listing and one empty line look alike in the widget
    bool reading_ = false;
    bool closePending_ = false;
    ChartWindow* chartWindow_ = nullptr;
};

}  // namespace trv4
