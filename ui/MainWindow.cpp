#include "ui/MainWindow.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "output/ResultFiles.h"
#include "ports/PortList.h"
#include "ports/RecentAddresses.h"
#include "protocol/ExchangeLog.h"
#include "protocol/MeterExchange.h"
#include "protocol/Settings.h"
#include "reading/StartCommand.h"
#include "records/ArchiveSeries.h"
#include "records/CaptionTexts.h"
#include "ui/ChartWindow.h"
#include "ui/Dialogs.h"
#include "ui/InfoWindow.h"
#include "ui/ShadowLabel.h"
#include "ui/StatusBar.h"

namespace trv4 {

namespace {

const char* const kAppTitle = "TRV4_Monitor";

// Outer limits less the frame of the window the form was designed in (4-pixel sizing border,
// 26-pixel caption): the window may not get smaller than this client area.
constexpr int kDesignFrameWidth = 8;
constexpr int kDesignFrameHeight = 34;

constexpr int kStatusBarHeight = 19;
constexpr int kPageControlHeight = 438;
constexpr int kArchiveMemoHeight = 328;
constexpr int kExitButtonRightGap = MainWindow::kClientWidth - 620;

// Point sizes of the design, as pixels at 96 dpi, so the fixed layout fits on any screen.
QFont DesignFont(const char* family, int points) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize((points * 96 + 36) / 72);
    return font;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
std::string S(const QString& text) {
    return text.toStdString();
}

// The pictures of the image list: 0 start, 1 stop, 2 exit, 3 info, 4 chart.
QIcon Picture(int index) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
        case 0: {
            QPainterPath triangle;
            triangle.moveTo(9, 5);
            triangle.lineTo(27, 16);
            triangle.lineTo(9, 27);
            triangle.closeSubpath();
            p.setPen(QPen(QColor(0, 100, 0), 1.5));
            p.setBrush(QColor(40, 170, 60));
            p.drawPath(triangle);
            break;
        }
        case 1:
            p.setPen(QPen(QColor(130, 0, 0), 1.5));
            p.setBrush(QColor(210, 40, 40));
            p.drawRoundedRect(QRectF(7, 7, 18, 18), 3, 3);
            break;
        case 2:
            p.setPen(QPen(QColor(90, 60, 30), 1.5));
            p.setBrush(QColor(190, 140, 80));
            p.drawRect(QRectF(5, 4, 14, 24));
            p.setBrush(QColor(90, 60, 30));
            p.drawEllipse(QPointF(16, 16), 1.2, 1.2);
            p.setPen(QPen(QColor(200, 30, 30), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawLine(QPointF(15, 16), QPointF(28, 16));
            p.drawLine(QPointF(23, 11), QPointF(28, 16));
            p.drawLine(QPointF(23, 21), QPointF(28, 16));
            break;
        case 4:
            p.setPen(QPen(QColor(60, 60, 60), 2));
            p.drawLine(QPointF(5, 4), QPointF(5, 27));
            p.drawLine(QPointF(5, 27), QPointF(28, 27));
            p.setPen(QPen(QColor(31, 119, 180), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(7, 22), QPointF(12, 14), QPointF(17, 18),
                                      QPointF(21, 8), QPointF(27, 12)}));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(214, 39, 40));
            p.drawEllipse(QPointF(21, 8), 2.5, 2.5);
            break;
        default:
            p.setPen(QPen(QColor(0, 50, 140), 1.5));
            p.setBrush(QColor(40, 110, 210));
            p.drawEllipse(QRectF(4, 4, 24, 24));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(16, 10), 2, 2);
            p.drawRoundedRect(QRectF(14, 14, 4, 10), 1, 1);
            break;
    }
    return QIcon(pixmap);
}

QLabel* NewLabel(QWidget* parent, const char* name, const char* text, int x, int y) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->adjustSize();
    label->move(x, y);
    return label;
}

template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The exchange-log message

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

// ---------------------------------------------------------------------------------------------
// Creation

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

void MainWindow::CreateActions() {
    const auto make = [this](const char* name, const char* text, int picture) {
        auto* action = new QAction(QString::fromUtf8(text), this);
        action->setObjectName(QString::fromLatin1(name));
        if (picture >= 0) action->setIcon(Picture(picture));
        return action;
    };
    startAction = make("startAction", "Старт", 0);
    stopAction = make("stopAction", "Стоп", 1);
    exitAction = make("exitAction", "Выход", 2);
    exitAction->setToolTip(QString::fromUtf8("Выйти из программы"));
    infoAction = make("infoAction", "", 3);
    chartAction = make("chartAction", "График", 4);
    chartAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    chartAction->setShortcutContext(Qt::WindowShortcut);
    chartAction->setToolTip(QString::fromUtf8("График прочитанного архива (") +
                            chartAction->shortcut().toString(QKeySequence::NativeText) +
                            QStringLiteral(")"));
    if (ChartWindowAvailable()) addAction(chartAction);
    logListAction = make("logListAction", "actShowStatusCombo", -1);
    logListAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    logListAction->setShortcutContext(Qt::WindowShortcut);
    addAction(logListAction);

    connect(startAction, &QAction::triggered, this,
            [this] { Execute(startAction, &MainWindow::StartReading); });
    connect(stopAction, &QAction::triggered, this,
            [this] { Execute(stopAction, &MainWindow::StopReading); });
    connect(exitAction, &QAction::triggered, this,
            [this] { Execute(exitAction, &MainWindow::ExitProgram); });
    connect(infoAction, &QAction::triggered, this,
            [this] { Execute(infoAction, &MainWindow::ShowInfo); });
    connect(logListAction, &QAction::triggered, this,
            [this] { Execute(logListAction, &MainWindow::ToggleLogList); });
    connect(chartAction, &QAction::triggered, this,
            [this] { Execute(chartAction, &MainWindow::ShowChart); });
}

void MainWindow::CreateControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);
    client->installEventFilter(this);

    // Top band: meter, port, Start, info, Exit.
    meterGroup = Named(new QGroupBox(QString::fromUtf8(" Счётчик: "), client), "meterGroup");
    meterGroup->setGeometry(4, 4, 270, 79);
    serialNumberLabel = NewLabel(meterGroup, "serialNumberLabel", "Заводской №:", 12, 25);
    serialNumberEdit = Named(new QLineEdit(meterGroup), "serialNumberEdit");
    serialNumberEdit->setGeometry(122, 21, 136, 21);
    yearLabel = NewLabel(meterGroup, "yearLabel", "Год изготовления:", 12, 52);
    yearEdit = Named(new QLineEdit(meterGroup), "yearEdit");
    yearEdit->setGeometry(122, 48, 136, 21);
    serialNumberEdit->installEventFilter(this);
    yearEdit->installEventFilter(this);

    portGroup = Named(new QGroupBox(QString::fromUtf8(" Порт: "), client), "portGroup");
    portGroup->setGeometry(280, 4, 150, 79);
    portCombo = Named(new PortComboBox(portGroup), "portCombo");
    portCombo->setGeometry(12, 34, 126, 21);

    const auto bigButton = [client](const char* name, QAction* action, int x) {
        auto* button = Named(new QToolButton(client), name);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(32, 32));
        button->setFocusPolicy(Qt::StrongFocus);
        button->setDefaultAction(action);
        button->setGeometry(x, 9, 82, 74);
        return button;
    };
    startStopButton = bigButton("startStopButton", startAction, 438);
    infoButton = Named(new QToolButton(client), "infoButton");
    infoButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    infoButton->setIconSize(QSize(32, 32));
    infoButton->setAutoRaise(true);
    infoButton->setFocusPolicy(Qt::NoFocus);
    infoButton->setDefaultAction(infoAction);
    infoButton->setGeometry(528, 26, 40, 40);
    exitButton = bigButton("exitButton", exitAction, kClientWidth - kExitButtonRightGap);

    // The tab control below the band.
    pages = Named(new QTabWidget(client), "pages");
    currentDataPage = Named(new QWidget, "currentDataPage");
    archivePage = Named(new QWidget, "archivePage");
    pages->addTab(currentDataPage, QString::fromUtf8("Текущие данные"));
    pages->addTab(archivePage, QString::fromUtf8("Архивные данные"));
    // Its tab bar is the tab stop; the page control itself would be a second one for the same
    // tabs, reached after the last control of the archive page. (A focus policy passes on to
    // the focus proxy, so the tab bar gets its own back.)
    pages->setFocusPolicy(Qt::NoFocus);
    pages->tabBar()->setFocusPolicy(Qt::TabFocus);

    // Current data: caption labels end 12 pixels left of the value column.
    constexpr int kValueLeft = 300;
    for (int row = 0; row < 7; ++row) {
        const int top = 20 + row * 52;
        auto* caption = new ShadowLabel(currentDataPage);
        caption->setObjectName(QStringLiteral("captionLabel%1").arg(row));
        caption->setFont(DesignFont("Arial", 12));
        caption->setText(QString::fromUtf8(kCurrentDataCaptions[static_cast<std::size_t>(row)]));
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        caption->setGeometry(8, top, kValueLeft - 12 - 8, 30);
        QPalette captionPalette = caption->palette();
        captionPalette.setColor(QPalette::WindowText, Qt::black);
        caption->setPalette(captionPalette);

        auto* value = new ShadowLabel(currentDataPage);
        value->setObjectName(QStringLiteral("valueLabel%1").arg(row));
        value->setFont(DesignFont("Arial", 16));
        value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        value->setGeometry(kValueLeft, top, 390, 30);
        QPalette valuePalette = value->palette();
        valuePalette.setColor(QPalette::WindowText, QColor(0, 0, 128));  // navy
        value->setPalette(valuePalette);
        value->SetShadow(true);

        captionLabels[row] = caption;
        valueLabels[row] = value;
    }

    // Archives.
    dateHeading = NewLabel(archivePage, "dateHeading", "Дата:", 406, 6);
    timeHeading = NewLabel(archivePage, "timeHeading", "Время:", 518, 6);
    archiveLabel = NewLabel(archivePage, "archiveLabel", "Архив:", 8, 27);
    archiveCombo = Named(new QComboBox(archivePage), "archiveCombo");
    archiveCombo->setEditable(false);
    archiveCombo->setGeometry(52, 24, 240, 21);
    // In the gap between the archive list and "Начало:"; reached by its short cut, not by Tab.
    if (ChartWindowAvailable()) {
        chartButton = Named(new QToolButton(archivePage), "chartButton");
        chartButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
        chartButton->setIconSize(QSize(16, 16));
        chartButton->setFocusPolicy(Qt::NoFocus);
        chartButton->setDefaultAction(chartAction);
        chartButton->setGeometry(298, 23, 23, 23);
    }
    fromLabel = NewLabel(archivePage, "fromLabel", "Начало:", 352, 27);
    fromDateEdit = Named(new QDateEdit(archivePage), "fromDateEdit");
    fromTimeEdit = Named(new QTimeEdit(archivePage), "fromTimeEdit");
    wholeArchiveCheck =
        Named(new QCheckBox(QString::fromUtf8("весь архив"), archivePage), "wholeArchiveCheck");
    wholeArchiveCheck->setGeometry(52, 53, 92, 19);
    allArchivesCheck =
        Named(new QCheckBox(QString::fromUtf8("ВСЕ АРХИВЫ"), archivePage), "allArchivesCheck");
    allArchivesCheck->setGeometry(150, 53, 110, 19);
    toLabel = NewLabel(archivePage, "toLabel", "Конец:", 352, 55);
    toDateEdit = Named(new QDateEdit(archivePage), "toDateEdit");
    toTimeEdit = Named(new QTimeEdit(archivePage), "toTimeEdit");
    for (QDateEdit* date : {fromDateEdit, toDateEdit}) {
        date->setCalendarPopup(true);
        date->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    }
    for (QTimeEdit* time : {fromTimeEdit, toTimeEdit})
        time->setDisplayFormat(QStringLiteral("HH:mm"));
    for (QWidget* field :
         std::initializer_list<QWidget*>{fromDateEdit, fromTimeEdit, toDateEdit, toTimeEdit}) {
        field->installEventFilter(this);  // Tab leaves the field (DateTimeFieldTab)
    }
    fromDateEdit->setGeometry(404, 24, 104, 21);
    fromTimeEdit->setGeometry(516, 24, 60, 21);
    toDateEdit->setGeometry(404, 52, 104, 21);
    toTimeEdit->setGeometry(516, 52, 60, 21);
    connect(allArchivesCheck, &QCheckBox::toggled, this, [this] { OnAllArchivesToggled(); });

    listing = Named(new QPlainTextEdit(archivePage), "listing");
    listing->setReadOnly(true);
    listing->setLineWrapMode(QPlainTextEdit::NoWrap);
    listing->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    listing->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    listing->setFont(DesignFont("Courier New", 8));
    archivePage->installEventFilter(this);

    // Status bar: elapsed time, progress, state.
    statusPanels = new StatusBar(this, {60, 134, 50});
    statusPanels->setObjectName(QStringLiteral("statusPanels"));
    statusPanels->setFixedHeight(kStatusBarHeight);
    statusPanels->SetPanelAlignment(0, Qt::AlignRight);
    statusPanels->SetPanelText(0, QStringLiteral("00:00:00"));
    setStatusBar(statusPanels);

    elapsedTimer = new QTimer(this);
    elapsedTimer->setObjectName(QStringLiteral("elapsedTimer"));
    elapsedTimer->setInterval(1000);
    connect(elapsedTimer, &QTimer::timeout, this, &MainWindow::OnElapsedTimer);

    // The order names the tab bar, not the page control: the page control hands its focus to
    // the tab bar, so Qt orders it as a compound widget, and ordering a compound widget before
    // a control inside it cuts that control's page out of the focus chain.
    const std::vector<QWidget*> topBand = {serialNumberEdit, yearEdit,   portCombo,
                                           startStopButton,  exitButton, pages->tabBar()};
    const std::vector<QWidget*> archivePageStops = {
        archiveCombo, wholeArchiveCheck, allArchivesCheck, fromDateEdit,
        fromTimeEdit, toDateEdit,        toTimeEdit,       listing};
    std::vector<QWidget*> focusOrder = topBand;
    focusOrder.insert(focusOrder.end(), archivePageStops.begin(), archivePageStops.end());
    for (std::size_t i = 1; i < focusOrder.size(); ++i) {
        setTabOrder(focusOrder[i - 1], focusOrder[i]);
    }
}

void MainWindow::SetInitialState() {
    std::error_code ignored;
    std::filesystem::create_directory("TXT", ignored);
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

    ClearMemo();
    for (int row = 0; row < 7; ++row) valueLabels[row]->clear();
    pages->setCurrentIndex(0);

    // The exchange engine lets the window live between its waits.
    context_.Exchange.ProcessMessagesHook = [] { QCoreApplication::processEvents(); };
    context_.Exchange.PumpMessagesDuringWait = true;
}

QComboBox* MainWindow::CreateStatusBarCombo(StatusBar* bar, int panelCount) {
    auto* combo = new QComboBox(bar);
    combo->setObjectName(QStringLiteral("exchangeLogCombo"));
    QPalette palette = combo->palette();
    const QColor barColour = bar->palette().color(QPalette::Window);
    palette.setColor(QPalette::Base, barColour);
    palette.setColor(QPalette::Button, barColour);
    combo->setPalette(palette);
    combo->hide();
    combo->setEditable(false);
    combo->setFocusPolicy(Qt::NoFocus);
    const int left = bar->PanelLeft(panelCount);
    combo->setGeometry(left, 2, bar->width() - left - 4, bar->height() - 2);
    return combo;
}

// ---------------------------------------------------------------------------------------------
// Layout

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FitLogListToStatusBar();
}

void MainWindow::FitLogListToStatusBar() {
    if (exchangeLogCombo == nullptr) return;
    exchangeLogCombo->resize(statusPanels->width() - exchangeLogCombo->x(),
                             exchangeLogCombo->height());
}

void MainWindow::ArrangeControls() {
    const QWidget* client = centralWidget();
    exitButton->move(client->width() - kExitButtonRightGap, exitButton->y());
    // Docked to the bottom over the whole width.
    pages->setGeometry(0, client->height() - kPageControlHeight, client->width(),
                       kPageControlHeight);
}

void MainWindow::ArrangeArchivePage() {
    // Docked to the bottom of the page, below the two rows of settings.
    const int top = std::max(82, archivePage->height() - kArchiveMemoHeight);
    listing->setGeometry(0, top, archivePage->width(), std::max(0, archivePage->height() - top));
}

// ---------------------------------------------------------------------------------------------
// Events

bool MainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (event->type() != ComPortLogEvent::EventType()) return handled;
    HandleLogLine(static_cast<ComPortLogEvent*>(event)->Line);
    return true;
}

void MainWindow::HandleLogLine(const std::string& postedLine) {
    const std::string text = LogListText(postedLine, std::chrono::system_clock::now());
    exchangeLogCombo->addItem(Q(text));
    exchangeLogCombo->setCurrentIndex(exchangeLogCombo->count() - 1);
    try {
        AppendLogListText(kLogFileName, text);
    } catch (const std::exception& error) {
        ShowError(error.what());
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == serialNumberEdit || watched == yearEdit)) {
        return DigitFieldKeyPress(static_cast<QKeyEvent*>(event));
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
    return !(text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9'));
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

// ---------------------------------------------------------------------------------------------
// Commands

void MainWindow::Execute(QAction* action, void (MainWindow::*handler)()) {
    UpdateActions();
    if (!action->isEnabled()) return;
    try {
        (this->*handler)();
    } catch (const std::exception& error) {
        ShowError(error.what());
    }
}

void MainWindow::UpdateActions() {
    startAction->setEnabled(!serialNumberEdit->text().isEmpty() && !yearEdit->text().isEmpty());
    const bool range = !wholeArchiveCheck->isChecked();
    fromDateEdit->setEnabled(range);
    fromTimeEdit->setEnabled(range);
    toDateEdit->setEnabled(range);
    toTimeEdit->setEnabled(range);
    allArchivesCheck->setEnabled(!elapsedTimer->isActive());
    // Not a described rule: the chart needs records of an archive it can show.
    const std::optional<ArchiveTable>& last = context_.LastArchive;
    chartAction->setEnabled(ChartWindowAvailable() && last && IsChartableArchive(last->archive) &&
                            !last->records.empty());
}

void MainWindow::OnAllArchivesToggled() {
    const bool all = allArchivesCheck->isChecked();
    wholeArchiveCheck->setChecked(all);
    wholeArchiveCheck->setEnabled(!all);
    archiveCombo->setEnabled(!all);
}

void MainWindow::OnElapsedTimer() {
    using namespace std::chrono;
    const auto elapsed = duration_cast<seconds>(system_clock::now() - ReadStartTime).count();
    const long long inDay = std::max<long long>(0, elapsed) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", inDay / 3600, inDay / 60 % 60,
                  inDay % 60);
    statusPanels->SetPanelText(0, QString::fromLatin1(text));
}

void MainWindow::ArchiveStartSteps() {
    ReadStartTime = std::chrono::system_clock::now();
    elapsedTimer->start();
    context_.Exchange.StopRequested = false;
    statusPanels->SetPanelText(1, QString());
}

void MainWindow::StartReading() {
    if (reading_) return;
    const std::optional<MeterIdentity> meter = CheckMeterIdentity(
        S(serialNumberEdit->text()), S(yearEdit->text()), QDate::currentDate().year());
    if (!meter) {
        ShowError(kBadMeterText);
        return;
    }
    PrepareAccessCodes(context_, *meter);

    reading_ = true;
    struct ReadingEnd {
        MainWindow* window;
        ~ReadingEnd() {
            window->reading_ = false;
            if (window->closePending_) {
                QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
            }
        }
    } readingEnd{this};

    switch (pages->currentIndex()) {
        case 0:
            context_.Exchange.StopRequested = false;
            RunReading(ReadingKind::Current);
            break;
        case 1: {
            if (wholeArchiveCheck->isChecked()) {
                context_.RangeFrom.clear();
                context_.RangeTo.clear();
            } else {
                const auto moment = [](const QDate& date, const QTime& time) {
                    return RangeOperand(
                        {date.year(), date.month(), date.day(), time.hour(), time.minute()});
                };
                context_.RangeFrom = moment(fromDateEdit->date(), fromTimeEdit->time());
                context_.RangeTo = moment(toDateEdit->date(), toTimeEdit->time());
            }
            ArchiveStartSteps();
            if (allArchivesCheck->isChecked()) {
                ReadAllArchives(
                    context_.Exchange.StopRequested,
                    [this](int k) {
                        if (k > 0) ArchiveStartSteps();
                        archiveCombo->setCurrentIndex(k);
                    },
                    [this](int k) { return ReadArchive(k); });
            } else {
                ReadArchive(archiveCombo->currentIndex());
            }
            break;
        }
        default:
            break;
    }
}

void MainWindow::StopReading() {
    context_.Exchange.StopRequested = true;
    SetAppTitle(kAppTitle);
}

void MainWindow::ExitProgram() {
    close();
}

void MainWindow::ToggleLogList() {
    exchangeLogCombo->setVisible(!exchangeLogCombo->isVisible());
    if (exchangeLogCombo->isVisible()) exchangeLogCombo->raise();
}

void MainWindow::ShowInfo() {
    auto form = std::make_unique<InfoWindow>(this);
    form->setWindowTitle(QString::fromUtf8("Информация о программе ") + Q(appTitle_));
    form->textView->clear();
    form->LoadFromFile(QStringLiteral("readme.txt"));
    form->exec();
}

void MainWindow::ShowChart() {
    const std::optional<ArchiveTable>& last = context_.LastArchive;
    if (!last) return;
    if (chartWindow_ == nullptr) chartWindow_ = CreateChartWindow(this);
    if (chartWindow_ == nullptr) return;
    if (!chartWindow_->ShowArchive(*last, SerialNumberOf(S(serialNumberEdit->text())),
                                   QString::fromUtf8("Чтение счётчика")))
        return;
    chartWindow_->show();
    chartWindow_->raise();
    chartWindow_->activateWindow();
}

void MainWindow::OpenChartFile(const QString& path) {
    if (chartWindow_ == nullptr) chartWindow_ = CreateChartWindow(this);
    if (chartWindow_ == nullptr || !chartWindow_->OpenFile(path)) return;
    chartWindow_->show();
    chartWindow_->raise();
    chartWindow_->activateWindow();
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

// ---------------------------------------------------------------------------------------------
// Reading procedures

ReadingOutcome MainWindow::ReadArchive(int index) {
    // No reader for any other entry.
    if (index < 0 || index > 3) return ReadingOutcome::Failed;
    return RunReading(static_cast<ReadingKind>(static_cast<int>(ReadingKind::Hourly) + index));
}

ReadingOutcome MainWindow::RunReading(ReadingKind kind) {
    if (ReadingOverride) {
        ReadingOverride(kind);
        return ReadingOutcome::Completed;
    }
    if (kind == ReadingKind::Current) return readers_.ReadCurrentData();
    return readers_.ReadArchive(static_cast<int>(kind) - static_cast<int>(ReadingKind::Hourly));
}

// ---------------------------------------------------------------------------------------------
// What the reading procedures see of the window

std::string MainWindow::SerialNumberText() const {
    return S(serialNumberEdit->text());
}
std::string MainWindow::PortNameText() const {
    return S(portCombo->currentText());
}
int MainWindow::ActivePage() const {
    return pages->currentIndex();
}
int MainWindow::ArchiveIndex() const {
    return archiveCombo->currentIndex();
}
std::string MainWindow::ArchiveName() const {
    return S(archiveCombo->currentText());
}

void MainWindow::ClearMemo() {
    listing->clear();
    memoLines_.clear();
}

void MainWindow::AddMemoLine(const std::string& line) {
    // A cursor of our own, so that an empty first line is kept as a line.
    QTextCursor cursor(listing->document());
    cursor.movePosition(QTextCursor::End);
    if (!memoLines_.empty()) cursor.insertBlock();
    cursor.insertText(Q(line));
    memoLines_.push_back(line);
    listing->moveCursor(QTextCursor::End);
}

std::vector<std::string> MainWindow::MemoLines() const {
    return memoLines_;
}

std::string MainWindow::CaptionLabel(int row) const {
    return row >= 0 && row < 7 ? S(captionLabels[row]->text()) : std::string();
}

std::string MainWindow::ValueLabel(int row) const {
    return row >= 0 && row < 7 ? S(valueLabels[row]->text()) : std::string();
}

void MainWindow::SetValueLabel(int row, const std::string& text) {
    if (row >= 0 && row < 7) valueLabels[row]->setText(Q(text));
}

std::string MainWindow::PanelText(int panel) const {
    return S(statusPanels->PanelText(panel));
}

void MainWindow::SetPanelText(int panel, const std::string& text) {
    statusPanels->SetPanelText(panel, Q(text));
}

void MainWindow::FitPanelToText(int panel, const std::string& text) {
    const int needed = QFontMetrics(statusPanels->font()).horizontalAdvance(Q(text)) + 8;
    if (needed > statusPanels->PanelWidth(panel)) statusPanels->SetPanelWidth(panel, needed);
}

std::string MainWindow::AppTitle() const {
    return appTitle_;
}
void MainWindow::SetAppTitle(const std::string& title) {
    appTitle_ = title;
}

void MainWindow::SetReadAction(ReadAction action) {
    // A tool button keeps every action it was given and would grow a menu arrow for two.
    QAction* next = action == ReadAction::Start ? startAction : stopAction;
    if (startStopButton->defaultAction() != next)
        startStopButton->removeAction(startStopButton->defaultAction());
    startStopButton->setDefaultAction(next);
}

void MainWindow::StopTimer() {
    elapsedTimer->stop();
}

void MainWindow::ShowError(const std::string& text) {
    ShowErrorBox(this, Q(appTitle_), Q(text));
}

std::optional<std::string> MainWindow::AskAccessCode() {
    const std::optional<QString> code = ShowInputBox(
        this, QString::fromUtf8("ТРВ-4"), QString::fromUtf8("Введите код доступа Code1:"));
    if (!code) return std::nullopt;
    return S(*code);
}

LogSink* MainWindow::LogWindow() {
    return logSink_.get();
}

}  // namespace trv4
