#pragma once

#include <QEvent>
#include <QMainWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/LogSink.h"
#include "reading/ReaderWindow.h"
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

class TShadowLabel;
class TStatusBar;
class TChartWindow;

// The exchange-log message: one posted line, owned by the event (the window's own stand-in
// for a WM_USER message carrying a heap copy of the text).
class ComPortLogEvent : public QEvent {
public:
    static QEvent::Type EventType();
    explicit ComPortLogEvent(std::string line);
    std::string Line;  // code page 1251 bytes as posted
};

enum class ReadingKind { Current, Hourly, Daily, Monthly, Changes };

// The main window. Everything runs on the GUI thread; only LogWindow()'s PostLogLine may be
// called from another thread.
class TfmMainForm : public QMainWindow, public ReaderWindow {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 706;
    static constexpr int kClientHeight = 544;
    static constexpr int kMinOuterWidth = 701;
    static constexpr int kMinOuterHeight = 578;

    explicit TfmMainForm(QWidget* parent = nullptr);
    ~TfmMainForm() override;

    // ReaderWindow
    std::string SerialNumberText() const override;
    std::string PortNameText() const override;
    int ActivePage() const override;
    int ArchiveIndex() const override;
    std::string ArchiveName() const override;
    void ClearMemo() override;
    void AddMemoLine(const std::string& line) override;
    std::vector<std::string> MemoLines() const override;
    std::string CaptionLabel(int row) const override;
    std::string ValueLabel(int row) const override;
    void SetValueLabel(int row, const std::string& text) override;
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

    ReadingContext& Context() { return context_; }
    // Moment the current archive reading began; Timer1 counts from it.
    std::chrono::system_clock::time_point ReadStartTime{};
    // True while Start runs a reading.
    bool Reading() const { return reading_; }
    // Test seam: when set, runs in place of the reading procedures.
    std::function<void(ReadingKind)> ReadingOverride;

    // Handlers, public so that they can be driven directly.
    void actReadStartExecute();
    void actReadStopExecute();
    void actAppCloseExecute();
    void actShowStatusComboExecute();
    void actShowInfoExecute();
    // Opens the chart window on the archive read last (ReadingContext::LastArchive).
    void actShowChartExecute();
    // Opens a saved archive file in the chart window; a file that is not one gets its message
    // there and the chart window stays as it was.
    void OpenChartFile(const QString& path);
    void ActionList1Update();
    void CheckBox2Click();
    void Timer1Timer();

    // Controls, named as the designer named them.
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    TPortComboBox* ComboBox1 = nullptr;
    QToolButton* BitBtn1 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* BitBtn2 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    TShadowLabel* JvLabel[15] = {};  // JvLabel1..JvLabel14 at their numbers; [0] unused
    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QToolButton* SpeedButton2 = nullptr;  // the chart, beside the archive list
    QLabel* Label4 = nullptr;
    QDateEdit* DEdit1 = nullptr;
    QTimeEdit* TEdit1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QLabel* Label5 = nullptr;
    QDateEdit* DEdit2 = nullptr;
    QTimeEdit* TEdit2 = nullptr;
    QLabel* Label7 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    TStatusBar* StatusBar1 = nullptr;
    QComboBox* ExchangeLogCombo = nullptr;
    QTimer* Timer1 = nullptr;

    QAction* actAppClose = nullptr;
    QAction* actReadStart = nullptr;
    QAction* actReadStop = nullptr;
    QAction* actShowStatusCombo = nullptr;
    QAction* actShowInfo = nullptr;
    QAction* actShowChart = nullptr;  // Ctrl+G
    // The chart window, once opened; it lives as long as this window.
    TChartWindow* ChartWindow() const { return chartForm_; }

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
    void FormCreate();
    void FormClose();
    void FormResize();
    QComboBox* CreateStatusBarCombo(TStatusBar* bar, int panelCount);
    void ArrangeControls();
    void ArrangeArchivePage();
    bool Edit1KeyPress(QKeyEvent* event);
    bool DateTimeFieldTab(QKeyEvent* event);
    void HandleLogLine(const std::string& postedLine);
    void ArchiveStartSteps();
    // Runs an action's handler the way an action list does: the enabling rules first, then
    // the handler if the action is still enabled; an escaping error goes to the error box.
    void Execute(QAction* action, void (TfmMainForm::*handler)());

    ReadingOutcome ReadArchive(int index);  // by the entry of ComboBox2
    ReadingOutcome RunReading(ReadingKind kind);

    ReadingContext context_;
    ReadingProcedures readers_{*this, context_};
    std::unique_ptr<WindowLogSink> logSink_;
    std::string appTitle_;
    std::vector<std::string> memoLines_;
    bool reading_ = false;
    bool closePending_ = false;
    TChartWindow* chartForm_ = nullptr;
};

}  // namespace trv4
