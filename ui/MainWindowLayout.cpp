// The main window's controls at the places of the design, and how they follow its size.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "records/CaptionTexts.h"
#include "ui/ChartWindow.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowDesign.h"
#include "ui/ShadowLabel.h"
#include "ui/StatusBar.h"

namespace trv4 {

namespace {

// Places the controls at fixed pixel positions without Qt layouts, then keeps some of them aligned
// as the window changes size. CreateControls builds the window's contents and stores the widgets
// in members that the commands and display methods use; it needs the actions from CreateActions,
// since the buttons take their icon, text and enabled state from them. ArrangeControls and
// ArrangeArchivePage recompute the parts docked to the right or bottom edge from the current
// sizes, and resizeEvent stretches the log list in the status bar.
constexpr int kPageControlHeight = 438;
constexpr int kArchiveMemoHeight = 328;

QLabel* NewLabel(QWidget* parent, const char* name, const char* text, int x, int y) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    // No layout manages these labels, so adjustSize has to give each one the size of its text.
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
    portCombo->setGeometry(12, 21, 126, 21);
    // Below the port, on the second row as in the meter group: the number its modem dials.
    // Out of the Tab order, so that serial, Tab, year, Tab, port, Tab, space still reads: the
    // field is reached with Alt+Т or the mouse.
    dialNumberLabel = NewLabel(portGroup, "dialNumberLabel", "&Тел.:", 12, 52);
    dialNumberEdit = Named(new QLineEdit(portGroup), "dialNumberEdit");
    dialNumberEdit->setFocusPolicy(Qt::ClickFocus);
    dialNumberEdit->setGeometry(44, 48, 94, 21);
    dialNumberEdit->setPlaceholderText(QString::fromUtf8("без модема"));
    dialNumberEdit->setAccessibleName(QString::fromUtf8("Номер телефона для модема"));
    dialNumberLabel->setBuddy(dialNumberEdit);
    dialNumberEdit->installEventFilter(this);
    connect(portCombo, &QComboBox::currentTextChanged, this, [this] { UpdateDialNumberField(); });
    connect(portCombo, &QComboBox::activated, this, [this] { ShowDialNumberOf(PortNameText()); });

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
    // a control inside it cuts that control's page out of the focus chain. Tab passes the
    // number field by, but its place in the chain makes Tab from it go on to Start and
    // Shift+Tab back to the port.
    const std::vector<QWidget*> topBand = {serialNumberEdit, yearEdit,        portCombo,
                                           dialNumberEdit,   startStopButton, exitButton,
                                           pages->tabBar()};
    const std::vector<QWidget*> archivePageStops = {
        archiveCombo, wholeArchiveCheck, allArchivesCheck, fromDateEdit,
        fromTimeEdit, toDateEdit,        toTimeEdit,       listing};
    std::vector<QWidget*> focusOrder = topBand;
    focusOrder.insert(focusOrder.end(), archivePageStops.begin(), archivePageStops.end());
    for (std::size_t i = 1; i < focusOrder.size(); ++i) {
        setTabOrder(focusOrder[i - 1], focusOrder[i]);
    }
}

// The list takes the space to the right of the panels and stays hidden until ToggleLogList shows
// it. With panels counted from 0, index panelCount is one past the last of them. If left comes out
// as 250 in a bar 620 wide and 19 high, the list becomes 366 wide and 17 high.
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

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FitLogListToStatusBar();
}

void MainWindow::FitLogListToStatusBar() {
    // A resize can arrive before the list has been created, and then there is nothing to fit.
    if (exchangeLogCombo == nullptr) return;
    exchangeLogCombo->resize(statusPanels->width() - exchangeLogCombo->x(),
                             exchangeLogCombo->height());
}

// exitButton keeps its distance from the right edge: a client 100 pixels wider than the design
// puts it at 720. The tab control keeps its height of 438, so extra height opens up between it and
// the top band.
void MainWindow::ArrangeControls() {
    const QWidget* client = centralWidget();
    exitButton->move(client->width() - kExitButtonRightGap, exitButton->y());
    // Docked to the bottom over the whole width.
    pages->setGeometry(0, client->height() - kPageControlHeight, client->width(),
                       kPageControlHeight);
}

// The listing is 328 high while the page has room for it, but never starts above 82, which keeps
// it clear of the settings. A page 500 high gives top 172 and height 328; one 300 high gives top
// 82 and height 218. On a page lower than 82 the height is held at 0 instead of going negative.
void MainWindow::ArrangeArchivePage() {
    // Docked to the bottom of the page, below the two rows of settings.
    const int top = std::max(82, archivePage->height() - kArchiveMemoHeight);
    listing->setGeometry(0, top, archivePage->width(), std::max(0, archivePage->height() - top));
}

}  // namespace trv4
