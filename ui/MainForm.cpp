/*
 * Runs the main window, which reads a meter's current data or archives through a chosen port and
 * shows them. Actions pass through Execute to their handlers; Start checks the input, fills
 * context_ and calls the readers through RunReading. Small accessors near the end give access to
 * labels, memo and status panels. Log lines arrive as posted events and go to a list and a file.
 * The exchange engine pumps events on this thread while it waits, so other handlers can run inside
 * Start; reading_, closePending_ and StopRequested keep that in order.
 */
#include "ui/MainForm.h"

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

#include "link/PortList.h"
#include "link/RecentAddresses.h"
#include "output/ResultFiles.h"
#include "protocol/ExchangeLog.h"
#include "protocol/MeterExchange.h"
#include "protocol/Settings.h"
#include "reading/ArchiveSeries.h"
#include "reading/CaptionTexts.h"
#include "reading/StartCommand.h"
#include "ui/ChartWindow.h"
#include "ui/Dialogs.h"
#include "ui/InfoForm.h"
#include "ui/ShadowLabel.h"
#include "ui/StatusBar.h"

namespace trv4 {

namespace {

const char* const kAppTitle = "TRV4_Monitor";

// Outer limits less the frame of the window the form was designed in (4-pixel sizing border,
// 26-pixel caption): the window may not get smaller than this client area.
constexpr int kDesignFrameWidth = 8;
// Two borders of 4 pixels and the caption of 26 make 34; the width has the two borders only.
constexpr int kDesignFrameHeight = 34;

constexpr int kStatusBarHeight = 19;
constexpr int kPageControlHeight = 438;
constexpr int kArchiveMemoHeight = 328;
// Distance from the right edge of the client area to the left edge of the Exit button, which
// stands at x = 620 in the design width. ArrangeControls keeps it when the window grows.
constexpr int kExitButtonRightGap = TfmMainForm::kClientWidth - 620;

// Point sizes of the design, as pixels at 96 dpi, so the fixed layout fits on any screen.
QFont DesignFont(const char* family, int points) {
    QFont font(QString::fromLatin1(family));
    // Adding 36, half of 72, rounds to the nearest pixel: 8 points give 804 / 72 = 11, 12 give
    // 1188 / 72 = 16 and 16 give 1572 / 72 = 21.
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
    // The coordinates below are meant for this 32 by 32 canvas. The transparent fill is needed
    // because a new QPixmap starts with undefined content.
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
        // Index 3 and any index without a case of its own get the info picture.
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
    // No layout sizes these labels, so each takes the size of its text in the font inherited from
    // the parent. The window font therefore has to be set before the controls are created.
    label->adjustSize();
    label->move(x, y);
    return label;
}

// Returns the widget with its own type, so that creating, naming and storing it fit in one
// expression.
template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The exchange-log message

QEvent::Type ComPortLogEvent::EventType() {
    // The local static registers the type once, on first use, so the sender and TfmMainForm::event
    // compare the same number. User + 1 is only a wish: Qt hands out another free number when that
    // one is taken.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + 1));
    return type;
}

ComPortLogEvent::ComPortLogEvent(std::string line) : QEvent(EventType()), Line(std::move(line)) {}

// Hands each line to the window as a posted event; safe from any thread as long as the window
// lives, which it does longer than any port (the port goes first in the destructor).
class TfmMainForm::WindowLogSink : public LogSink {
public:
    // Stores only the pointer, so the sink can be created while the window is still being
    // constructed.
    explicit WindowLogSink(QObject* window) : window_(window) {}
    void PostLogLine(std::string line) override {
        // postEvent takes ownership of the event and returns at once; Qt deletes it after
        // delivery. The posting thread therefore waits neither for the list nor for the log file.
        QCoreApplication::postEvent(window_, new ComPortLogEvent(std::move(line)));
    }

private:
    QObject* window_;
};

// ---------------------------------------------------------------------------------------------
// Creation

TfmMainForm::TfmMainForm(QWidget* parent)
    : QMainWindow(parent), logSink_(std::make_unique<WindowLogSink>(this)), appTitle_(kAppTitle) {
    // The fonts come first because labels are measured as they are created, and the actions come
    // before the controls because the buttons take them as default actions.
    InstallFontSubstitutes();
    setObjectName(QStringLiteral("fmMainForm"));
    // A dropped file is opened in the chart window, so drops are refused where there is none.
    setAcceptDrops(ChartWindowAvailable());
    setWindowTitle(QString::fromUtf8("Монитор параметров счётчика ТРВ-4"));
    setFont(DesignFont("Tahoma", 8));
    CreateActions();
    CreateControls();
    resize(kClientWidth, kClientHeight);
    setMinimumSize(kMinOuterWidth - kDesignFrameWidth, kMinOuterHeight - kDesignFrameHeight);
    // As the window is at design time, before it is first shown and laid out.
    centralWidget()->setGeometry(0, 0, kClientWidth, kClientHeight - kStatusBarHeight);
    // Both geometries are set by hand because the next calls read them: ArrangeControls takes the
    // width and height of the client area, and CreateStatusBarCombo, called from FormCreate, takes
    // those of the bar.
    StatusBar1->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    ArrangeControls();
    FormCreate();
    ActionList1Update();

    // The action list updates whenever the application has nothing more to do.
    connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock,
            this, [this] {
                // This refresh only keeps the look of the controls current. Execute makes its own
                // before a command, so a skipped one cannot let a disabled command run.
                if (isVisible() && isEnabled()) ActionList1Update();
            });
}

TfmMainForm::~TfmMainForm() {
    // The port's thread posts to this window: end it while the window still exists.
    context_.Port.reset();
}

void TfmMainForm::CreateActions() {
    // A picture index below 0 gives an action without an icon. The window is the parent and
    // deletes the actions with itself.
    const auto make = [this](const char* name, const char* text, int picture) {
        auto* action = new QAction(QString::fromUtf8(text), this);
        action->setObjectName(QString::fromLatin1(name));
        if (picture >= 0) action->setIcon(Picture(picture));
        return action;
    };
    actReadStart = make("actReadStart", "Старт", 0);
    actReadStop = make("actReadStop", "Стоп", 1);
    actAppClose = make("actAppClose", "Выход", 2);
    actAppClose->setToolTip(QString::fromUtf8("Выйти из программы"));
    actShowInfo = make("actShowInfo", "", 3);
    actShowChart = make("actShowChart", "График", 4);
    actShowChart->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    actShowChart->setShortcutContext(Qt::WindowShortcut);
    actShowChart->setToolTip(QString::fromUtf8("График прочитанного архива (") +
                             actShowChart->shortcut().toString(QKeySequence::NativeText) +
                             QStringLiteral(")"));
    // A shortcut works only when its action belongs to a widget. Without a chart window the action
    // is not added, and Ctrl+G does nothing.
    if (ChartWindowAvailable()) addAction(actShowChart);
    actShowStatusCombo = make("actShowStatusCombo", "actShowStatusCombo", -1);
    actShowStatusCombo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    actShowStatusCombo->setShortcutContext(Qt::WindowShortcut);
    addAction(actShowStatusCombo);

    // Each action is connected to Execute and not to its handler, so that its state is checked
    // again and an exception from the handler ends in an error box.
    connect(actReadStart, &QAction::triggered, this,
            [this] { Execute(actReadStart, &TfmMainForm::actReadStartExecute); });
    connect(actReadStop, &QAction::triggered, this,
            [this] { Execute(actReadStop, &TfmMainForm::actReadStopExecute); });
    connect(actAppClose, &QAction::triggered, this,
            [this] { Execute(actAppClose, &TfmMainForm::actAppCloseExecute); });
    connect(actShowInfo, &QAction::triggered, this,
            [this] { Execute(actShowInfo, &TfmMainForm::actShowInfoExecute); });
    connect(actShowStatusCombo, &QAction::triggered, this,
            [this] { Execute(actShowStatusCombo, &TfmMainForm::actShowStatusComboExecute); });
    connect(actShowChart, &QAction::triggered, this,
            [this] { Execute(actShowChart, &TfmMainForm::actShowChartExecute); });
}

void TfmMainForm::CreateControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);
    // The children of the client area have fixed positions and no layout. eventFilter sees its
    // resizes and has ArrangeControls move what depends on the size.
    client->installEventFilter(this);

    // Top band: meter, port, Start, info, Exit.
    GroupBox1 = Named(new QGroupBox(QString::fromUtf8(" Счётчик: "), client), "GroupBox1");
    GroupBox1->setGeometry(4, 4, 270, 79);
    Label2 = NewLabel(GroupBox1, "Label2", "Заводской №:", 12, 25);
    Edit1 = Named(new QLineEdit(GroupBox1), "Edit1");
    Edit1->setGeometry(122, 21, 136, 21);
    Label6 = NewLabel(GroupBox1, "Label6", "Год изготовления:", 12, 52);
    Edit2 = Named(new QLineEdit(GroupBox1), "Edit2");
    Edit2->setGeometry(122, 48, 136, 21);
    Edit1->installEventFilter(this);
    Edit2->installEventFilter(this);

    GroupBox2 = Named(new QGroupBox(QString::fromUtf8(" Порт: "), client), "GroupBox2");
    GroupBox2->setGeometry(280, 4, 150, 79);
    ComboBox1 = Named(new TPortComboBox(GroupBox2), "ComboBox1");
    ComboBox1->setGeometry(12, 34, 126, 21);

    const auto bigButton = [client](const char* name, QAction* action, int x) {
        auto* button = Named(new QToolButton(client), name);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(32, 32));
        button->setFocusPolicy(Qt::StrongFocus);
        // The default action gives the button its text, icon, tool tip and enabled state, so a
        // later change to the action shows on the button without more code.
        button->setDefaultAction(action);
        button->setGeometry(x, 9, 82, 74);
        return button;
    };
    BitBtn1 = bigButton("BitBtn1", actReadStart, 438);
    SpeedButton1 = Named(new QToolButton(client), "SpeedButton1");
    SpeedButton1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    SpeedButton1->setIconSize(QSize(32, 32));
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton1->setDefaultAction(actShowInfo);
    SpeedButton1->setGeometry(528, 26, 40, 40);
    BitBtn2 = bigButton("BitBtn2", actAppClose, kClientWidth - kExitButtonRightGap);

    // The tab control below the band.
    PageControl1 = Named(new QTabWidget(client), "PageControl1");
    TabSheet1 = Named(new QWidget, "TabSheet1");
    TabSheet2 = Named(new QWidget, "TabSheet2");
    PageControl1->addTab(TabSheet1, QString::fromUtf8("Текущие данные"));
    PageControl1->addTab(TabSheet2, QString::fromUtf8("Архивные данные"));
    // Its tab bar is the tab stop; the page control itself would be a second one for the same
    // tabs, reached after the last control of the archive page. (A focus policy passes on to
    // the focus proxy, so the tab bar gets its own back.)
    PageControl1->setFocusPolicy(Qt::NoFocus);
    PageControl1->tabBar()->setFocusPolicy(Qt::TabFocus);

    // Current data: caption labels end 12 pixels left of the value column.
    constexpr int kValueLeft = 300;
    for (int row = 0; row < 7; ++row) {
        // Rows are 52 pixels apart: row 0 starts at 20 and row 6 at 20 + 6 * 52 = 332.
        const int top = 20 + row * 52;
        auto* caption = new TShadowLabel(TabSheet1);
        caption->setObjectName(QStringLiteral("JvLabel%1").arg(2 * row + 1));
        caption->setFont(DesignFont("Arial", 12));
        caption->setText(QString::fromUtf8(kCurrentDataCaptions[static_cast<std::size_t>(row)]));
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The caption spans x = 8 to 288, a width of 300 - 12 - 8 = 280, and is aligned right
        // against the gap.
        caption->setGeometry(8, top, kValueLeft - 12 - 8, 30);
        QPalette captionPalette = caption->palette();
        captionPalette.setColor(QPalette::WindowText, Qt::black);
        caption->setPalette(captionPalette);

        auto* value = new TShadowLabel(TabSheet1);
        value->setObjectName(QStringLiteral("JvLabel%1").arg(2 * row + 2));
        value->setFont(DesignFont("Arial", 16));
        value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        value->setGeometry(kValueLeft, top, 390, 30);
        QPalette valuePalette = value->palette();
        valuePalette.setColor(QPalette::WindowText, QColor(0, 0, 128));  // navy
        value->setPalette(valuePalette);
        value->SetShadow(true);

        // Row 0 uses labels 1 and 2, row 6 uses 13 and 14: odd numbers are captions, even ones
        // values. CaptionLabel, ValueLabel, SetValueLabel and FormCreate compute their indexes by
        // the same rule.
        JvLabel[2 * row + 1] = caption;
        JvLabel[2 * row + 2] = value;
    }

    // Archives.
    Label1 = NewLabel(TabSheet2, "Label1", "Дата:", 406, 6);
    Label7 = NewLabel(TabSheet2, "Label7", "Время:", 518, 6);
    Label3 = NewLabel(TabSheet2, "Label3", "Архив:", 8, 27);
    ComboBox2 = Named(new QComboBox(TabSheet2), "ComboBox2");
    ComboBox2->setEditable(false);
    ComboBox2->setGeometry(52, 24, 240, 21);
    // In the gap between the archive list and "Начало:"; reached by its short cut, not by Tab.
    if (ChartWindowAvailable()) {
        SpeedButton2 = Named(new QToolButton(TabSheet2), "SpeedButton2");
        SpeedButton2->setToolButtonStyle(Qt::ToolButtonIconOnly);
        SpeedButton2->setIconSize(QSize(16, 16));
        SpeedButton2->setFocusPolicy(Qt::NoFocus);
        SpeedButton2->setDefaultAction(actShowChart);
        SpeedButton2->setGeometry(298, 23, 23, 23);
    }
    Label4 = NewLabel(TabSheet2, "Label4", "Начало:", 352, 27);
    DEdit1 = Named(new QDateEdit(TabSheet2), "DEdit1");
    TEdit1 = Named(new QTimeEdit(TabSheet2), "TEdit1");
    CheckBox1 = Named(new QCheckBox(QString::fromUtf8("весь архив"), TabSheet2), "CheckBox1");
    CheckBox1->setGeometry(52, 53, 92, 19);
    CheckBox2 = Named(new QCheckBox(QString::fromUtf8("ВСЕ АРХИВЫ"), TabSheet2), "CheckBox2");
    CheckBox2->setGeometry(150, 53, 110, 19);
    Label5 = NewLabel(TabSheet2, "Label5", "Конец:", 352, 55);
    DEdit2 = Named(new QDateEdit(TabSheet2), "DEdit2");
    TEdit2 = Named(new QTimeEdit(TabSheet2), "TEdit2");
    for (QDateEdit* date : {DEdit1, DEdit2}) {
        date->setCalendarPopup(true);
        date->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    }
    for (QTimeEdit* time : {TEdit1, TEdit2}) time->setDisplayFormat(QStringLiteral("HH:mm"));
    for (QWidget* field : std::initializer_list<QWidget*>{DEdit1, TEdit1, DEdit2, TEdit2}) {
        field->installEventFilter(this);  // Tab leaves the field (DateTimeFieldTab)
    }
    DEdit1->setGeometry(404, 24, 104, 21);
    TEdit1->setGeometry(516, 24, 60, 21);
    DEdit2->setGeometry(404, 52, 104, 21);
    TEdit2->setGeometry(516, 52, 60, 21);
    // toggled also fires when code changes the box, so the controls that depend on it follow in
    // either case.
    connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Click(); });

    Memo1 = Named(new QPlainTextEdit(TabSheet2), "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFont(DesignFont("Courier New", 8));
    // Memo1 has no geometry yet; ArrangeArchivePage sets it whenever the page is resized.
    TabSheet2->installEventFilter(this);

    // Status bar: elapsed time, progress, state.
    StatusBar1 = new TStatusBar(this, {60, 134, 50});
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(kStatusBarHeight);
    StatusBar1->SetPanelAlignment(0, Qt::AlignRight);
    StatusBar1->SetPanelText(0, QStringLiteral("00:00:00"));
    setStatusBar(StatusBar1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TfmMainForm::Timer1Timer);

    // The order names the tab bar, not the page control: the page control hands its focus to
    // the tab bar, so Qt orders it as a compound widget, and ordering a compound widget before
    // a control inside it cuts that control's page out of the focus chain.
    const std::vector<QWidget*> topBand = {Edit1,   Edit2,   ComboBox1,
                                           BitBtn1, BitBtn2, PageControl1->tabBar()};
    const std::vector<QWidget*> archivePage = {ComboBox2, CheckBox1, CheckBox2, DEdit1,
                                               TEdit1,    DEdit2,    TEdit2,    Memo1};
    std::vector<QWidget*> focusOrder = topBand;
    focusOrder.insert(focusOrder.end(), archivePage.begin(), archivePage.end());
    // setTabOrder links two widgets at a time, so the chain is built from neighbours in the list.
    // A new control has to stand in the vectors where Tab should reach it.
    for (std::size_t i = 1; i < focusOrder.size(); ++i) {
        setTabOrder(focusOrder[i - 1], focusOrder[i]);
    }
}

// Puts the controls and context_ into their starting state. The constructor calls it after
// CreateControls and after sizing the status bar, since it uses both.
void TfmMainForm::FormCreate() {
    std::error_code ignored;
    // The path is relative, so the folder is made in the working directory. An existing folder is
    // no error, and a real failure is ignored so that the window still opens.
    std::filesystem::create_directory("TXT", ignored);
    appTitle_ = kAppTitle;
    Timer1->stop();
    ExchangeLogCombo = CreateStatusBarCombo(StatusBar1, 2);

    // The system's ports, then the serial device servers that connected lately, newest first.
    context_.RecentAddressesFile = DefaultRecentAddressesFile();
    // The function holds its own copy of the file name and reads ports and addresses anew at each
    // call, so a later refresh can show a newly added one. An address fills both fields of its
    // entry.
    ComboBox1->SetPortSource([file = context_.RecentAddressesFile] {
        std::vector<PortEntry> ports = SystemPortList();
        for (const std::string& address : LoadRecentAddresses(file))
            ports.push_back({address, address});
        return ports;
    });
    ComboBox1->RefreshPorts();
    // Index -1 is Qt's value for no current item, used when there is no port to choose.
    ComboBox1->setCurrentIndex(ComboBox1->PortCount() > 0 ? 0 : -1);

    ComboBox2->clear();
    // The position in this list is the archive index. ReadArchive adds it to ReadingKind::Hourly,
    // so the names have to stay in the order of the reading kinds.
    for (const char* archive : kArchiveNames) ComboBox2->addItem(QString::fromUtf8(archive));
    ComboBox2->setCurrentIndex(0);

    Edit1->clear();
    Edit2->clear();
    context_.DerivedAccessCode.clear();
    context_.Tables = StatusTables{};

    const QDateTime now = QDateTime::currentDateTime();
    // The range starts out as the current hour: at 14:37 it runs from 14:00 to 14:59 today. The
    // clock is read once, so the four fields agree even when midnight passes meanwhile.
    TEdit1->setTime(QTime(now.time().hour(), 0));
    DEdit1->setDate(now.date());
    TEdit2->setTime(QTime(now.time().hour(), 59));
    DEdit2->setDate(now.date());

    ClearMemo();
    for (int row = 0; row < 7; ++row) JvLabel[2 * row + 2]->clear();
    PageControl1->setCurrentIndex(0);

    // The exchange engine lets the window live between its waits.
    context_.Exchange.ProcessMessagesHook = [] { QCoreApplication::processEvents(); };
    context_.Exchange.PumpMessagesDuringWait = true;
}

// Lays a hidden list over the status bar. panelCount serves as a panel index: the list begins
// where that panel begins and ends 4 pixels before the right edge of the bar. Base and button
// colours are taken from the bar so that the list blends in. The caller must have sized the bar
// already.
QComboBox* TfmMainForm::CreateStatusBarCombo(TStatusBar* bar, int panelCount) {
    auto* combo = new QComboBox(bar);
    combo->setObjectName(QStringLiteral("ExchangeLogCombo"));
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

void TfmMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TfmMainForm::FormResize() {
    // The list is made in FormCreate, so a resize that comes earlier has nothing to stretch.
    if (ExchangeLogCombo == nullptr) return;
    ExchangeLogCombo->resize(StatusBar1->width() - ExchangeLogCombo->x(),
                             ExchangeLogCombo->height());
}

void TfmMainForm::ArrangeControls() {
    const QWidget* client = centralWidget();
    BitBtn2->move(client->width() - kExitButtonRightGap, BitBtn2->y());
    // Docked to the bottom over the whole width.
    PageControl1->setGeometry(0, client->height() - kPageControlHeight, client->width(),
                              kPageControlHeight);
}

void TfmMainForm::ArrangeArchivePage() {
    // Docked to the bottom of the page, below the two rows of settings.
    const int top = std::max(82, TabSheet2->height() - kArchiveMemoHeight);
    Memo1->setGeometry(0, top, TabSheet2->width(), std::max(0, TabSheet2->height() - top));
}

// ---------------------------------------------------------------------------------------------
// Events

bool TfmMainForm::event(QEvent* event) {
    // The base class sees every event first; only the log event is then handled here, and the cast
    // below relies on that type check.
    const bool handled = QMainWindow::event(event);
    if (event->type() != ComPortLogEvent::EventType()) return handled;
    HandleLogLine(static_cast<ComPortLogEvent*>(event)->Line);
    return true;
}

void TfmMainForm::HandleLogLine(const std::string& postedLine) {
    // The time passed is that of handling the line here, not of posting it, so it can lag behind
    // while the window is busy.
    const std::string text = LogListText(postedLine, std::chrono::system_clock::now());
    ExchangeLogCombo->addItem(Q(text));
    // The newest line becomes the current item, so it is the one seen while the list is closed.
    ExchangeLogCombo->setCurrentIndex(ExchangeLogCombo->count() - 1);
    try {
        // The line is already in the list at this point, so a failed write loses it only for the
        // file and is reported in an error box.
        AppendLogListText(kLogFileName, text);
    } catch (const std::exception& error) {
        ShowError(error.what());
    }
}

// For a key press, true keeps the key from the watched field. Resizes are only observed and go on
// to the widget as usual.
bool TfmMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == Edit1 || watched == Edit2)) {
        return Edit1KeyPress(static_cast<QKeyEvent*>(event));
    }
    if (event->type() == QEvent::KeyPress &&
        (watched == DEdit1 || watched == TEdit1 || watched == DEdit2 || watched == TEdit2)) {
        return DateTimeFieldTab(static_cast<QKeyEvent*>(event));
    }
    if (event->type() == QEvent::Resize) {
        if (watched == centralWidget()) ArrangeControls();
        if (watched == TabSheet2) ArrangeArchivePage();
    }
    return QMainWindow::eventFilter(watched, event);
}

// True when the key is eaten: of the keys that type a character only digits and Backspace
// get through. Keys that type nothing (arrows, Delete, Home) and focus moves are left alone.
bool TfmMainForm::Edit1KeyPress(QKeyEvent* event) {
    switch (event->key()) {
        // These keys are let through by code because most of them carry a control character as
        // text, which the digit test below would reject.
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
    // The key 7 gives false and reaches the field; the letter a gives true and is eaten. A text of
    // more than one character is eaten as well.
    return !(text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9'));
}

// A date or time field takes Tab to step through its own sections (day, month, year), which
// would stop the window's focus order at each of them; its sections also answer the arrow
// keys, so Tab and Shift+Tab move on to the next control instead. True when the key is eaten.
bool TfmMainForm::DateTimeFieldTab(QKeyEvent* event) {
    // Combinations with Ctrl or Alt are left to the field and to the window's shortcuts.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
    // Shift+Tab can arrive as Key_Backtab or as Key_Tab with the Shift modifier, so both forms
    // move backwards.
    if (event->key() == Qt::Key_Backtab ||
        (event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ShiftModifier))) {
        // The result says whether another control took the focus. If none did, the key is not
        // eaten and the field handles it itself.
        return focusNextPrevChild(false);
    }
    if (event->key() == Qt::Key_Tab) return focusNextPrevChild(true);
    return false;
}

void TfmMainForm::closeEvent(QCloseEvent* event) {
    if (reading_) {
        // Releasing the port under a running reader would pull it away mid-exchange: stop the
        // reading and close once Start has returned.
        context_.Exchange.StopRequested = true;
        // Makes ReadingEnd queue another close when Start ends; that one finds reading_ false and
        // goes through to FormClose.
        closePending_ = true;
        event->ignore();
        return;
    }
    FormClose();
    QMainWindow::closeEvent(event);
}

// Reached only when no reading is under way. The destructor resets the port once more, which does
// nothing when it is already released.
void TfmMainForm::FormClose() {
    context_.Port.reset();
    context_.Tables.PressureStatusList.clear();
    context_.Tables.TemperatureStatusList.clear();
    context_.Tables.SystemStatusList.clear();
}

// ---------------------------------------------------------------------------------------------
// Commands

void TfmMainForm::Execute(QAction* action, void (TfmMainForm::*handler)()) {
    // The states date from the last idle moment and the fields may have changed since, so they are
    // computed again before the command is allowed to run.
    ActionList1Update();
    if (!action->isEnabled()) return;
    // Exceptions have to be caught here, since Qt does not support them passing from a slot
    // through its event loop.
    try {
        (this->*handler)();
    } catch (const std::exception& error) {
        ShowError(error.what());
    }
}

void TfmMainForm::ActionList1Update() {
    // Start needs text in both fields. Whether that text makes a meter identity is checked only
    // when Start runs.
    actReadStart->setEnabled(!Edit1->text().isEmpty() && !Edit2->text().isEmpty());
    const bool range = !CheckBox1->isChecked();
    DEdit1->setEnabled(range);
    TEdit1->setEnabled(range);
    DEdit2->setEnabled(range);
    TEdit2->setEnabled(range);
    // The choice of all archives is locked while Timer1 runs, that is from ArchiveStartSteps until
    // StopTimer.
    CheckBox2->setEnabled(!Timer1->isActive());
    // Not a described rule: the chart needs records of an archive it can show.
    const std::optional<ArchiveTable>& last = context_.LastArchive;
    // The order of the tests matters: last has to hold a table before its archive and records are
    // looked at.
    actShowChart->setEnabled(ChartWindowAvailable() && last && IsChartableArchive(last->archive) &&
                             !last->records.empty());
}

// Reading all archives implies reading each in full, so CheckBox1 is ticked and locked along with
// the archive list. Unticking clears CheckBox1 too, even if it was ticked before. The date fields
// are not touched here; they follow CheckBox1 at the next ActionList1Update.
void TfmMainForm::CheckBox2Click() {
    const bool all = CheckBox2->isChecked();
    CheckBox1->setChecked(all);
    CheckBox1->setEnabled(!all);
    ComboBox2->setEnabled(!all);
}

void TfmMainForm::Timer1Timer() {
    using namespace std::chrono;
    const auto elapsed = duration_cast<seconds>(system_clock::now() - ReadStartTime).count();
    // A system clock set back gives a negative difference, shown as zero. Whole days are dropped:
    // 90061 seconds leave 3661, shown as 01:01:01.
    const long long inDay = std::max<long long>(0, elapsed) % 86400;
    // Each of the three numbers has two digits because inDay is below 86400, so the text takes 8
    // characters and the closing zero.
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", inDay / 3600, inDay / 60 % 60,
                  inDay % 60);
    StatusBar1->SetPanelText(0, QString::fromLatin1(text));
}

// Prepares the window for one archive: the clock counts from now and the progress panel is
// emptied. StopRequested is cleared because a stop from an earlier reading would otherwise still
// stand for this one.
void TfmMainForm::ArchiveStartSteps() {
    ReadStartTime = std::chrono::system_clock::now();
    Timer1->start();
    context_.Exchange.StopRequested = false;
    StatusBar1->SetPanelText(1, QString());
}

void TfmMainForm::actReadStartExecute() {
    // A second Start can arrive through the events pumped during a reading. It is dropped, so that
    // two readings never share the port and context_.
    if (reading_) return;
    const std::optional<MeterIdentity> meter =
        CheckMeterIdentity(S(Edit1->text()), S(Edit2->text()), QDate::currentDate().year());
    // A bad number or year ends here, before access codes are prepared and reading_ is set, so
    // there is nothing to undo.
    if (!meter) {
        ShowError(kBadMeterText);
        return;
    }
    PrepareAccessCodes(context_, *meter);

    reading_ = true;
    // A local object resets reading_ on every way out, an exception included. With a plain
    // assignment at the end, one failed reading would leave Start blocked and the window
    // impossible to close.
    struct ReadingEnd {
        TfmMainForm* window;
        ~ReadingEnd() {
            window->reading_ = false;
            if (window->closePending_) {
                // The close is queued and not called directly, because this destructor runs while
                // Start is still on the call stack. It is carried out later from the event loop.
                QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
            }
        }
    } readingEnd{this};

    switch (PageControl1->currentIndex()) {
        case 0:
            // The current data page clears an old stop itself; the archive page gets that from
            // ArchiveStartSteps, along with the timer.
            context_.Exchange.StopRequested = false;
            RunReading(ReadingKind::Current);
            break;
        case 1: {
            if (CheckBox1->isChecked()) {
                // Two empty limits ask for the whole archive. Clearing them matters, since
                // context_ keeps the range of the previous reading.
                context_.RangeFrom.clear();
                context_.RangeTo.clear();
            } else {
                // Turns one date and time pair into a range limit. It goes down to minutes, as the
                // time fields show no seconds.
                const auto moment = [](const QDate& date, const QTime& time) {
                    return RangeOperand(
                        {date.year(), date.month(), date.day(), time.hour(), time.minute()});
                };
                context_.RangeFrom = moment(DEdit1->date(), TEdit1->time());
                context_.RangeTo = moment(DEdit2->date(), TEdit2->time());
            }
            ArchiveStartSteps();
            if (CheckBox2->isChecked()) {
                ReadAllArchives(
                    context_.Exchange.StopRequested,
                    [this](int k) {
                        // The steps for the first archive have already run above, so they are
                        // repeated only from the second on. The elapsed time thus starts again
                        // from zero for each archive.
                        if (k > 0) ArchiveStartSteps();
                        // More than display: ArchiveIndex and ArchiveName answer from this box, so
                        // it has to show archive k before that archive is read.
                        ComboBox2->setCurrentIndex(k);
                    },
                    [this](int k) { return ReadArchive(k); });
            } else {
                ReadArchive(ComboBox2->currentIndex());
            }
            break;
        }
        default:
            break;
    }
}

// Only asks for the stop by setting the flag and returns at once. The reading itself is still on
// the call stack below when this is triggered through pumped events.
void TfmMainForm::actReadStopExecute() {
    context_.Exchange.StopRequested = true;
    SetAppTitle(kAppTitle);
}

void TfmMainForm::actAppCloseExecute() {
    close();
}

void TfmMainForm::actShowStatusComboExecute() {
    ExchangeLogCombo->setVisible(!ExchangeLogCombo->isVisible());
    // The list shares its place with the panels of the status bar, so it is raised to lie on top
    // of them.
    if (ExchangeLogCombo->isVisible()) ExchangeLogCombo->raise();
}

void TfmMainForm::actShowInfoExecute() {
    // The form is made anew for each showing. It has this window as parent, but the unique_ptr
    // deletes it first, which also takes it off the parent's list of children.
    auto form = std::make_unique<TfmInfoForm>(this);
    form->setWindowTitle(QString::fromUtf8("Информация о программе ") + Q(appTitle_));
    form->Memo1->clear();
    // Loading comes before exec, so a file that cannot be read throws past the showing: Execute
    // reports the reason and no empty form appears. The relative name is looked up in the working
    // directory.
    form->LoadFromFile(QStringLiteral("readme.txt"));
    form->exec();
}

void TfmMainForm::actShowChartExecute() {
    const std::optional<ArchiveTable>& last = context_.LastArchive;
    if (!last) return;
    // The chart window is made on first use and then kept, so later archives and files go into the
    // same one. CreateChartWindow may give nothing, hence the second test.
    if (chartForm_ == nullptr) chartForm_ = CreateChartWindow(this);
    if (chartForm_ == nullptr) return;
    // The archive on show is the last one read, but the serial number comes from what Edit1 holds
    // now. When ShowArchive returns false, the chart window is not brought up.
    if (!chartForm_->ShowArchive(*last, SerialNumberOf(S(Edit1->text())),
                                 QString::fromUtf8("Чтение счётчика")))
        return;
    chartForm_->show();
    chartForm_->raise();
    chartForm_->activateWindow();
}

// Shares chartForm_ with actShowChartExecute, so a file opened here and a chart of the last
// reading use one window. If OpenFile returns false, the window is neither shown nor raised.
void TfmMainForm::OpenChartFile(const QString& path) {
    if (chartForm_ == nullptr) chartForm_ = CreateChartWindow(this);
    if (chartForm_ == nullptr || !chartForm_->OpenFile(path)) return;
    chartForm_->show();
    chartForm_->raise();
    chartForm_->activateWindow();
}

void TfmMainForm::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first address counts, here and in dropEvent: several files may be dragged, but just
    // the first is opened. Web addresses are turned down because the chart opens files by local
    // path.
    if (!urls.isEmpty() && urls.front().isLocalFile()) event->acceptProposedAction();
}

void TfmMainForm::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile()) return;
    // The drop is accepted before the file is opened, so the outcome of opening does not change
    // the answer given to the drag source.
    event->acceptProposedAction();
    OpenChartFile(urls.front().toLocalFile());
}

// ---------------------------------------------------------------------------------------------
// Reading procedures

ReadingOutcome TfmMainForm::ReadArchive(int index) {
    // No reader for any other entry.
    if (index < 0 || index > 3) return ReadingOutcome::Failed;
    // Index 2 becomes Hourly + 2, and RunReading subtracts Hourly to get 2 back. The four archive
    // kinds must therefore follow Hourly without gaps, in the order of the archive list.
    return RunReading(static_cast<ReadingKind>(static_cast<int>(ReadingKind::Hourly) + index));
}

ReadingOutcome TfmMainForm::RunReading(ReadingKind kind) {
    // When ReadingOverride is set it replaces the readers entirely, and the reading counts as
    // completed whatever the function did.
    if (ReadingOverride) {
        ReadingOverride(kind);
        return ReadingOutcome::Completed;
    }
    if (kind == ReadingKind::Current) return readers_.ReadCurrentData();
    return readers_.ReadArchive(static_cast<int>(kind) - static_cast<int>(ReadingKind::Hourly));
}

// ---------------------------------------------------------------------------------------------
// What the reading procedures see of the window

std::string TfmMainForm::SerialNumberText() const {
    return S(Edit1->text());
}
std::string TfmMainForm::PortNameText() const {
    return S(ComboBox1->currentText());
}
int TfmMainForm::ActivePage() const {
    return PageControl1->currentIndex();
}
int TfmMainForm::ArchiveIndex() const {
    return ComboBox2->currentIndex();
}
std::string TfmMainForm::ArchiveName() const {
    return S(ComboBox2->currentText());
}

// The memo and memoLines_ hold the same lines and have to be emptied together: AddMemoLine tells
// from memoLines_ whether its line is the first.
void TfmMainForm::ClearMemo() {
    Memo1->clear();
    memoLines_.clear();
}

void TfmMainForm::AddMemoLine(const std::string& line) {
    // A cursor of our own, so that an empty first line is kept as a line.
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one block, which takes the first line. Every later line opens
    // a new block, so no empty line is left at the end.
    if (!memoLines_.empty()) cursor.insertBlock();
    cursor.insertText(Q(line));
    memoLines_.push_back(line);
    // Moves the visible cursor to the end as well, which scrolls the memo to the newest line.
    Memo1->moveCursor(QTextCursor::End);
}

std::vector<std::string> TfmMainForm::MemoLines() const {
    return memoLines_;
}

std::string TfmMainForm::CaptionLabel(int row) const {
    // Rows outside 0 to 6 give an empty text; SetValueLabel ignores them in the same way, so no
    // index outside the label array is used.
    return row >= 0 && row < 7 ? S(JvLabel[2 * row + 1]->text()) : std::string();
}

std::string TfmMainForm::ValueLabel(int row) const {
    return row >= 0 && row < 7 ? S(JvLabel[2 * row + 2]->text()) : std::string();
}

void TfmMainForm::SetValueLabel(int row, const std::string& text) {
    if (row >= 0 && row < 7) JvLabel[2 * row + 2]->setText(Q(text));
}

std::string TfmMainForm::PanelText(int panel) const {
    return S(StatusBar1->PanelText(panel));
}

void TfmMainForm::SetPanelText(int panel, const std::string& text) {
    StatusBar1->SetPanelText(panel, Q(text));
}

// Only ever widens the panel: a text 92 pixels wide needs 92 + 8 = 100, and a panel that already
// has 100 or more stays as it is. The width therefore does not jump while texts of varying length
// follow each other.
void TfmMainForm::FitPanelToText(int panel, const std::string& text) {
    const int needed = QFontMetrics(StatusBar1->font()).horizontalAdvance(Q(text)) + 8;
    if (needed > StatusBar1->PanelWidth(panel)) StatusBar1->SetPanelWidth(panel, needed);
}

std::string TfmMainForm::AppTitle() const {
    return appTitle_;
}
// Changes the caption of error boxes and the end of the info form's title. The title of the main
// window itself stays as the constructor set it.
void TfmMainForm::SetAppTitle(const std::string& title) {
    appTitle_ = title;
}

void TfmMainForm::SetReadAction(ReadAction action) {
    // A tool button keeps every action it was given and would grow a menu arrow for two.
    QAction* next = action == ReadAction::Start ? actReadStart : actReadStop;
    // The old action is removed only if it differs; removing the one about to be set would be
    // needless work.
    if (BitBtn1->defaultAction() != next) BitBtn1->removeAction(BitBtn1->defaultAction());
    BitBtn1->setDefaultAction(next);
}

void TfmMainForm::StopTimer() {
    Timer1->stop();
}

// The box is modal, so the caller goes on only after the user has closed it.
void TfmMainForm::ShowError(const std::string& text) {
    ShowErrorBox(this, Q(appTitle_), Q(text));
}

std::optional<std::string> TfmMainForm::AskAccessCode() {
    const std::optional<QString> code = ShowInputBox(
        this, QString::fromUtf8("ТРВ-4"), QString::fromUtf8("Введите код доступа Code1:"));
    // Cancel gives no value, while OK on an empty field gives an empty string, so the caller can
    // tell the two apart.
    if (!code) return std::nullopt;
    return S(*code);
}

// The window keeps ownership of the sink; the pointer is valid only as long as the window lives.
LogSink* TfmMainForm::LogWindow() {
    return logSink_.get();
}

}  // namespace trv4
