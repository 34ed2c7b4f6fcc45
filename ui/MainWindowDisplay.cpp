// What the reading procedures see of the main window (ReaderWindow): its fields read, the
// results shown, the questions asked.
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>

#include "ui/Dialogs.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowDesign.h"
#include "ui/ShadowLabel.h"
#include "ui/StatusBar.h"

namespace trv4 {

// Lets the reading code work with the window in plain std::string and int terms: fields are read
// and results written through S and Q, which convert between UTF-8 and QString. Label rows outside
// 0 to 6 give an empty string or are ignored. The listing keeps its own line count beside the
// document, so lines must be added and cleared through the methods here for ListingLines to be
// right.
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

void MainWindow::ClearListing() {
    listing->clear();
    listingLineCount_ = 0;
}

void MainWindow::AddListingLine(const std::string& line) {
    // A cursor of our own, so that an empty first line is kept as a line.
    QTextCursor cursor(listing->document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one block, which takes the first line; only later lines open a
    // new one. After an empty line and then "a" there are two blocks.
    if (listingLineCount_ > 0) cursor.insertBlock();
    cursor.insertText(Q(line));
    ++listingLineCount_;
    listing->moveCursor(QTextCursor::End);
}

std::vector<std::string> MainWindow::ListingLines() const {
    std::vector<std::string> lines;
    // Even a cleared document has one empty block, which would otherwise be returned as a line.
    if (listingLineCount_ == 0) return lines;
    for (QTextBlock block = listing->document()->begin(); block.isValid(); block = block.next())
        lines.push_back(S(block.text()));
    return lines;
}

std::string MainWindow::CaptionLabel(int row) const {
    return row >= 0 && row < 7 ? S(captionLabels[row]->text()) : std::string();
}

std::string MainWindow::ValueLabel(int row) const {
    return row >= 0 && row < 7 ? S(valueLabels[row]->text()) : std::string();
}

void MainWindow::ShowCurrentValue(int row, const std::string& text) {
    if (row >= 0 && row < 7) valueLabels[row]->setText(Q(text));
}

std::string MainWindow::PanelText(int panel) const {
    return S(statusPanels->PanelText(panel));
}

void MainWindow::SetPanelText(int panel, const std::string& text) {
    statusPanels->SetPanelText(panel, Q(text));
}

void MainWindow::FitPanelToText(int panel, const std::string& text) {
    // The panel is only widened: from its initial 134 pixels, a text 130 wide needs 138 and
    // stretches it, while one 120 wide needs 128 and changes nothing.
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
    // UpdateActions reads the same timer to lock allArchivesCheck, so the next refresh after this
    // unlocks the box.
    elapsedTimer->stop();
}

void MainWindow::ShowError(const std::string& text) {
    ShowErrorBox(this, Q(appTitle_), Q(text));
}

std::optional<std::string> MainWindow::AskAccessCode() {
    const std::optional<QString> code = ShowInputBox(
        this, QString::fromUtf8("ТРВ-4"), QString::fromUtf8("Введите код доступа Code1:"));
    // nullopt keeps a question left unanswered apart from an empty code, which comes back as an
    // empty string.
    if (!code) return std::nullopt;
    return S(*code);
}

}  // namespace trv4
