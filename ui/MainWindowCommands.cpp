// The main window's commands: its actions, their enabling rules, and Start running a reading.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "link/DialSettings.h"
#include "link/net/PortAddress.h"
#include "output/ResultFiles.h"
#include "protocol/Settings.h"
#include "reading/ElapsedText.h"
#include "reading/StartCommand.h"
#include "records/ArchiveKinds.h"
#include "records/ArchiveSeries.h"
#include "ui/ActionIcons.h"
#include "ui/ChartWindow.h"
#include "ui/DialNumbers.h"
#include "ui/InfoWindow.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowDesign.h"
#include "ui/StatusBar.h"

namespace trv4 {

namespace {

const char* const kBadDialNumberText =
    "Неверный номер телефона для модема! Допустимы цифры, знак + в начале, * # и запятая.";

}  // namespace

// Every command triggered here runs through Execute, which refreshes the enabling rules, drops a
// command that is now disabled and shows an exception as an error box. Start leads to
// StartReading, which checks the meter, fills context_ and picks a reading by the active page;
// RunReading then hands it to readers_. Stop only raises a flag in context_.Exchange, so that flag
// is cleared before a new reading. The actions must exist before CreateControls puts them on
// buttons, and UpdateActions needs both actions and controls.
void MainWindow::CreateActions() {
    const auto make = [this](const char* name, const char* text, const QIcon& icon) {
        auto* action = new QAction(QString::fromUtf8(text), this);
        action->setObjectName(QString::fromLatin1(name));
        action->setIcon(icon);
        return action;
    };
    startAction = make("startAction", "Старт", DrawActionIcon(ActionIcon::Start));
    stopAction = make("stopAction", "Стоп", DrawActionIcon(ActionIcon::Stop));
    exitAction = make("exitAction", "Выход", DrawActionIcon(ActionIcon::Exit));
    exitAction->setToolTip(QString::fromUtf8("Выйти из программы"));
    infoAction = make("infoAction", "", DrawActionIcon(ActionIcon::Info));
    chartAction = make("chartAction", "График", DrawActionIcon(ActionIcon::Chart));
    chartAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    chartAction->setShortcutContext(Qt::WindowShortcut);
    chartAction->setToolTip(QString::fromUtf8("График прочитанного архива (") +
                            chartAction->shortcut().toString(QKeySequence::NativeText) +
                            QStringLiteral(")"));
    if (ChartWindowAvailable()) addAction(chartAction);
    logListAction = make("logListAction", "actShowStatusCombo", QIcon());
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

// Recomputes the rules at the moment of the trigger, because the fields may have changed since the
// last refresh. Qt does not support exceptions leaving a slot, so those derived from
// std::exception end here as a message; by then the handler's locals, such as ReadingEnd in
// StartReading, have already been destroyed.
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
    // The timer runs during an archive reading, so the user cannot switch the box halfway through
    // a run of archives.
    allArchivesCheck->setEnabled(!elapsedTimer->isActive());
    // Not a described rule: the chart needs records of an archive it can show.
    const std::optional<ArchiveTable>& last = context_.Result.archive;
    chartAction->setEnabled(ChartWindowAvailable() && last && IsChartableArchive(last->archive) &&
                            !last->records.empty());
}

void MainWindow::ShowDialNumberOf(const std::string& port) {
    // A network port dials nothing; the field keeps its number for a local port chosen later.
    if (IsNetworkPortName(port)) return;
    dialNumberEdit->setText(Q(DialNumberOf(dialNumbersFile_, port)));
}

void MainWindow::UpdateDialNumberField() {
    const bool network = IsNetworkPortName(PortNameText());
    dialNumberEdit->setEnabled(!network);
    dialNumberLabel->setEnabled(!network);
    dialNumberEdit->setToolTip(QString::fromUtf8(
        network ? "Сетевой порт уже является соединением: номер не набирается."
                : "Номер, который наберёт модем на этом порту: цифры, + в начале, * # и "
                  "запятая. Пусто: счётчик на прямой линии."));
}

bool MainWindow::PrepareDial() {
    const std::string port = PortNameText();
    context_.Dial = DialSettings{};
    if (IsNetworkPortName(port)) return true;
    const std::string number = S(dialNumberEdit->text());
    if (!number.empty() && !IsDialNumber(number)) {
        ShowError(kBadDialNumberText);
        return false;
    }
    context_.Dial.Number = number;
    if (!dialNumbersFile_.empty()) {
        std::string ignored;  // a number that cannot be kept is no reason to stop the reading
        RememberDialNumber(dialNumbersFile_, port, number, ignored);
    }
    return true;
}

// Reading all archives implies reading each one whole: ticking the box forces wholeArchiveCheck on
// and locks it, which sends StartReading down the branch that clears the range. Unticking also
// clears wholeArchiveCheck, whatever it was before.
void MainWindow::OnAllArchivesToggled() {
    const bool all = allArchivesCheck->isChecked();
    wholeArchiveCheck->setChecked(all);
    wholeArchiveCheck->setEnabled(!all);
    archiveCombo->setEnabled(!all);
}

void MainWindow::OnElapsedTimer() {
    using namespace std::chrono;
    const std::string text =
        ElapsedText(duration_cast<seconds>(system_clock::now() - ReadStartTime));
    statusPanels->SetPanelText(0, QString::fromStdString(text));
}

// Runs once per archive, so in a run over all archives the elapsed time starts again from zero for
// each one and the panel text of the previous one is wiped.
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
    if (!PrepareDial()) return;
    PrepareAccessCodes(context_, *meter);
    // All four archives over one connection of a network port, or in one call.
    context_.HoldPort = HoldsPortBetweenReadings(PortNameText(), context_.Dial);

    reading_ = true;
    struct EndOfReading {
        MainWindow* window;
        ~EndOfReading() {
            window->readers_.ReleasePort();
            window->reading_ = false;
            if (window->closePending_) {
                QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
            }
        }
    } readingEnd{this};

    switch (pages->currentIndex()) {
        case 0:
            context_.Exchange.StopRequested = false;
            RunReading(ReadingChoice::Current());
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

// Raises a flag and returns at once, without waiting for the reading to end; the next Start lowers
// it again.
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
    // exec blocks until the window is closed, and the unique_ptr then deletes it although it has a
    // parent, so closed windows do not pile up under the main window.
    auto form = std::make_unique<InfoWindow>(this);
    form->setWindowTitle(QString::fromUtf8("Информация о программе ") + Q(appTitle_));
    form->textView->clear();
    form->LoadFromFile(QStringLiteral("readme.txt"));
    form->exec();
}

void MainWindow::ShowChart() {
    const std::optional<ArchiveTable>& last = context_.Result.archive;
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

ReadingOutcome MainWindow::ReadArchive(int index) {
    // No reader for any other entry.
    if (!IsArchive(index)) return ReadingOutcome::Failed;
    return RunReading(ReadingChoice::Archive(index));
}

ReadingOutcome MainWindow::RunReading(ReadingChoice choice) {
    if (ReadingOverride) {
        ReadingOverride(choice);
        return ReadingOutcome::Completed;
    }
    // Taken as it came unless the settings say otherwise: a person sees a spoilt value.
    context_.Exchange.BlockChecks = BlockCheckSetting();
    if (choice.IsCurrent()) return readers_.ReadCurrentData();
    // All the archives are read one at a time (ReadAllArchives).
    const auto archive = choice.OneArchive();
    return archive ? readers_.ReadArchive(*archive) : ReadingOutcome::Failed;
}

}  // namespace trv4
