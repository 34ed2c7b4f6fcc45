/*
 * Opens the information window through the main window's action and checks how it shows readme.txt
 * from the working folder. The window is modal, so it has to be examined from inside its own event
 * loop: PressInfo() queues a callback first, then triggers the action, and the callback records
 * the window's state and closes it. The tests judge that record, the collected errors and whether
 * an InfoWindow is still a child of the main window.
 */
#include <QAction>
#include <QPlainTextEdit>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "UiFixture.h"
#include "ui/InfoWindow.h"

namespace trv4::test {
namespace {

QString U(const char* text) {
    return QString::fromUtf8(text);
}

// Holds copies, since the window is already gone when the test looks at them.
struct SeenInfoForm {
    QString caption;
    QString text;
    bool readOnly = false;
    bool wraps = false;
    bool hadSelection = false;
    QSize size;
};

class InfoWindowTest : public UiTest {
protected:
    void WriteReadme(const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the window reads them. Binary mode keeps the line ends as given.
        std::ofstream(Folder() / "readme.txt", std::ios::binary) << bytes;
    }

    // Presses the info button; whatever modal window opens is looked at, its text selected
    // (to see it is not kept) and closed.
    std::vector<SeenInfoForm> PressInfo(MainWindow& w) {
        std::vector<SeenInfoForm> seen;
        // Must be queued before trigger(), which does not return while the modal window is open.
        QTimer::singleShot(0, &w, [&] {
            auto* form = qobject_cast<InfoWindow*>(QApplication::activeModalWidget());
            if (form == nullptr) return;
            seen.push_back({form->windowTitle(), form->textView->toPlainText(),
                            form->textView->isReadOnly(),
                            form->textView->lineWrapMode() == QPlainTextEdit::WidgetWidth,
                            form->textView->textCursor().hasSelection(), form->size()});
            // Done after the state is recorded: a reused window would show this selection at the
            // next showing.
            form->textView->selectAll();
            form->close();
        });
        w.infoAction->trigger();
        return seen;
    }
};

TEST_F(InfoWindowTest, ShowsTheReadmeOfTheWorkingFolderInAFreshWindowEachTime) {
    // Code page 1251 with every kind of line end; a break at the very end opens no line.
    WriteReadme("\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE0\r\nline two\rline three\n\r\nlast\r\n");
    MainWindow& w = Window();

    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        const std::vector<SeenInfoForm> seen = PressInfo(w);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].caption, U("Информация о программе TRV4_Monitor"));
        // CR LF, a lone CR and a lone LF each become one break. The LF after "line three" followed
        // by CR LF leaves one empty line, and the final CR LF adds none.
        EXPECT_EQ(seen[0].text, U("Программа\nline two\nline three\n\nlast"));
        EXPECT_TRUE(seen[0].readOnly);
        EXPECT_TRUE(seen[0].wraps);
        EXPECT_FALSE(seen[0].hadSelection);
        EXPECT_EQ(seen[0].size, QSize(747, 423));
    }
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(w.findChild<InfoWindow*>(), nullptr);  // freed after each showing
}

TEST_F(InfoWindowTest, CaptionCarriesTheCurrentApplicationTitle) {
    WriteReadme("");
    MainWindow& w = Window();
    w.SetAppTitle("Прочитано: 3 из 10");
    const std::vector<SeenInfoForm> seen = PressInfo(w);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, U("Информация о программе Прочитано: 3 из 10"));
    EXPECT_EQ(seen[0].text, "");
}

TEST_F(InfoWindowTest, MissingReadmeShowsTheSystemReasonAndNoWindow) {
    MainWindow& w = Window();
    const std::vector<SeenInfoForm> seen = PressInfo(w);
    EXPECT_TRUE(seen.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].caption, "TRV4_Monitor");
    EXPECT_TRUE(errors[0].text.contains("readme.txt"));
    // The reason is compared with the system's own text for ENOENT, which may be localised.
    EXPECT_TRUE(errors[0].text.contains(QString::fromLocal8Bit(std::strerror(ENOENT))));
    EXPECT_EQ(w.findChild<InfoWindow*>(), nullptr);
    EXPECT_TRUE(w.isEnabled());
}

}  // namespace
}  // namespace trv4::test
