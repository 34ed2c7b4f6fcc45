// The main window's life: creation, its initial state, the exchange-log message, the keys it
// filters, closing, and archive files dropped on it.
#include "ui/MainWindow.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <vector>

#include "output/ResultFiles.h"
#include "ports/PortList.h"
#include "ports/RecentAddresses.h"
#include "protocol/ExchangeLog.h"
#include "protocol/MeterExchange.h"
#include "records/CaptionTexts.h"
#include "ui/ChartWindow.h"
#include "ui/DialNumbers.h"
#include "ui/Dialogs.h"
#include "ui/MainWindowDesign.h"
#include "ui/ShadowLabel.h"
#include "ui/StatusBar.h"

namespace trv4 {

namespace {

// Outer limits less the frame of the window the form was designed in (4-pixel sizing border,
// 26-pixel caption): the window may not get smaller than this client area.
constexpr int kDesignFrameWidth = 8;
constexpr int kDesignFrameHeight = 34;

// True when the key types a character that allowed refuses. Backspace, keys that type nothing
// (arrows, Delete, Home) and focus moves are left alone.
template <typename Allowed>
bool RefusesTypedCharacter(const QKeyEvent* event, Allowed allowed) {
    switch (event->key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return false;
        default:
            break;
    }
    const QString text = event->text();
    if (text.isEmpty()) return false;
    return !(text.size() == 1 && allowed(text[0]));
}

bool IsDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

}  // namespace

QEvent::Type ComPortLogEvent::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + 1));
    return type;
}

ComPortLogEvent::ComPortLogEvent(std::string line) : QEvent(EventType()), Line(std::move(line)) {}

// Hands each line to the window as a posted event; safe from any thread as long as the window
// lives, which it does longer than any port (the port goes first in the destructor).
class MainWindow::WindowLogSink : public LogSink {
public:
    explicit WindowLogSink(QObject* window) : window_(window) {}
    void PostLogLine(std::string line) override {
        QCoreApplication::postEvent(window_, new ComPortLogEvent(std::move(line)));
    }

private:
    QObject* window_;
};

LogSink* MainWindow::LogWindow() {
    return logSink_.get();
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), logSink_(std::make_unique<WindowLogSink>(this)), appTitle_(kAppTitle) {
    InstallFontSubstitutes();
    setObjectName(QStringLiteral("mainWindow"));
    setAcceptDrops(ChartWindowAvailable());
    setWindowTitle(QString::fromUtf8("Монитор параметров счётчика ТРВ-4"));
    setFont(DesignFont("Tahoma", 8));
    CreateActions();
    CreateControls();
    resize(kClientWidth, kClientHeight);
    setMinimumSize(kMinOuterWidth - kDesignFrameWidth, kMinOuterHeight - kDesignFrameHeight);
    // As the window is at design time, before it is first shown and laid out.
    centralWidget()->setGeometry(0, 0, kClientWidth, kClientHeight - kStatusBarHeight);
    statusPanels->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    ArrangeControls();
    SetInitialState();
    UpdateActions();

    // The action list updates whenever the application has nothing more to do.
    connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock,
            this, [this] {
                if (isVisible() && isEnabled()) UpdateActions();
            });
}

MainWindow::~MainWindow() {
    // The port's thread posts to this window: end it while the window still exists.
    context_.Port.reset();
}

void MainWindow::SetInitialState() {
    MakeResultFolder(".");
    appTitle_ = kAppTitle;
    elapsedTimer->stop();
    exchangeLogCombo = CreateStatusBarCombo(statusPanels, 2);

    // The system's ports, then the serial device servers that connected lately, newest first.
    context_.RecentAddressesFile = DefaultRecentAddressesFile();
    portCombo->SetPortSource([file = context_.RecentAddressesFile] {
        std::vector<PortEntry> ports = SystemPortList();
        for (const std::string& address : LoadRecentAddresses(file))
            ports.push_back({address, address});
        return ports;
    });
    portCombo->RefreshPorts();
    portCombo->setCurrentIndex(portCombo->PortCount() > 0 ? 0 : -1);
    dialNumbersFile_ = DefaultDialNumbersFile();
    ShowDialNumberOf(PortNameText());
    UpdateDialNumberField();

    archiveCombo->clear();
    for (const char* archive : kArchiveNames) archiveCombo->addItem(QString::fromUtf8(archive));
    archiveCombo->setCurrentIndex(0);

    serialNumberEdit->clear();
    yearEdit->clear();
    context_.DerivedAccessCode.clear();
    context_.Tables = StatusTables{};

    const QDateTime now = QDateTime::currentDateTime();
    fromTimeEdit->setTime(QTime(now.time().hour(), 0));
    fromDateEdit->setDate(now.date());
    toTimeEdit->setTime(QTime(now.time().hour(), 59));
    toDateEdit->setDate(now.date());

    ClearListing();
    for (int row = 0; row < 7; ++row) valueLabels[row]->clear();
    pages->setCurrentIndex(0);

    // The exchange engine lets the window live between its waits.
    context_.Exchange.ProcessMessagesHook = [] { QCoreApplication::processEvents(); };
    context_.Exchange.PumpMessagesDuringWait = true;
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (event->type() != ComPortLogEvent::EventType()) return handled;
    HandleLogLine(static_cast<ComPortLogEvent*>(event)->Line);
    return true;
}

void MainWindow::HandleLogLine(const std::string& postedLine) {
    const auto now = std::chrono::system_clock::now();
    const std::string text = LogListText(postedLine, now);
    exchangeLogCombo->addItem(Q(text));
    exchangeLogCombo->setCurrentIndex(exchangeLogCombo->count() - 1);
    try {
        AppendLogListText(kLogFileName, text, now);
    } catch (const std::exception& error) {
        ShowError(error.what());
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == serialNumberEdit || watched == yearEdit)) {
        return DigitFieldKeyPress(static_cast<QKeyEvent*>(event));
    }
    if (event->type() == QEvent::KeyPress && watched == dialNumberEdit) {
        return DialNumberKeyPress(static_cast<QKeyEvent*>(event));
    }
    if (event->type() == QEvent::KeyPress && (watched == fromDateEdit || watched == fromTimeEdit ||
                                              watched == toDateEdit || watched == toTimeEdit)) {
        return DateTimeFieldTab(static_cast<QKeyEvent*>(event));
    }
    if (event->type() == QEvent::Resize) {
        if (watched == centralWidget()) ArrangeControls();
        if (watched == archivePage) ArrangeArchivePage();
    }
    return QMainWindow::eventFilter(watched, event);
}

// True when the key is eaten: of the keys that type a character only digits and Backspace
// get through. Keys that type nothing (arrows, Delete, Home) and focus moves are left alone.
bool MainWindow::DigitFieldKeyPress(QKeyEvent* event) {
    return RefusesTypedCharacter(event, IsDigit);
}

// The characters of a number as a modem dials it; the whole number is checked at Start, since
// a pasted one passes no key (Ctrl+V and the other short cuts are let through).
bool MainWindow::DialNumberKeyPress(QKeyEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) return false;
    return RefusesTypedCharacter(event, [](QChar c) {
        return IsDigit(c) || c == QLatin1Char('+') || c == QLatin1Char('*') ||
               c == QLatin1Char('#') || c == QLatin1Char(',');
    });
}

// A date or time field takes Tab to step through its own sections (day, month, year), which
// would stop the window's focus order at each of them; its sections also answer the arrow
// keys, so Tab and Shift+Tab move on to the next control instead. True when the key is eaten.
bool MainWindow::DateTimeFieldTab(QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
    if (event->key() == Qt::Key_Backtab ||
        (event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ShiftModifier))) {
        return focusNextPrevChild(false);
    }
    if (event->key() == Qt::Key_Tab) return focusNextPrevChild(true);
    return false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (reading_) {
        // Releasing the port under a running reader would pull it away mid-exchange: stop the
        // reading and close once Start has returned.
        context_.Exchange.StopRequested = true;
        closePending_ = true;
        event->ignore();
        return;
    }
    ReleaseResources();
    QMainWindow::closeEvent(event);
}

void MainWindow::ReleaseResources() {
    context_.Port.reset();
    context_.Tables.PressureStatusList.clear();
    context_.Tables.TemperatureStatusList.clear();
    context_.Tables.SystemStatusList.clear();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.front().isLocalFile()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile()) return;
    event->acceptProposedAction();
    OpenChartFile(urls.front().toLocalFile());
}

}  // namespace trv4
