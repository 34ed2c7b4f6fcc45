#pragma once

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/TempFolder.h"
#include "protocol/MeterExchange.h"
#include "records/ArchiveKinds.h"
#include "ui/Dialogs.h"
#include "ui/MainWindow.h"

namespace trv4 {

// A failed check names a choice by trv4-read's word for it.
inline void PrintTo(ReadingChoice choice, std::ostream* os) {
    *os << WordOf(choice);
}

}  // namespace trv4

namespace trv4::test {

// Where the window looks for the user's configuration folder.
#ifdef _WIN32
inline constexpr const char* kUserConfigVariable = "APPDATA";
#else
inline constexpr const char* kUserConfigVariable = "XDG_CONFIG_HOME";
#endif

struct ShownBox {
    QString caption;
    QString text;
};

// A fresh working folder per test (the window resolves TXT/, readme.txt and the log there),
// dialogs answered by the test, and the main window on demand.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldFolder_ = std::filesystem::current_path();
        folder_.emplace("trv4-ui");
        std::filesystem::current_path(folder_->path());
        // The window keeps its recent network addresses under the user's configuration
        // folder: one of the test's own.
        const char* config = std::getenv(kUserConfigVariable);
        oldConfig_ = config ? std::optional<std::string>(config) : std::nullopt;
        qputenv(kUserConfigVariable,
                QByteArray::fromStdString((folder_->path() / "config").string()));
        ErrorBoxHook = [this](const QString& caption, const QString& text) {
            errors.push_back({caption, text});
        };
        InputBoxHook = [this](const QString& caption, const QString& prompt) {
            inputs.push_back({caption, prompt});
            return inputAnswer;
        };
    }

    void TearDown() override {
        window_.reset();
        ErrorBoxHook = nullptr;
        InputBoxHook = nullptr;
        std::filesystem::current_path(oldFolder_);
        if (oldConfig_) {
            qputenv(kUserConfigVariable, QByteArray::fromStdString(*oldConfig_));
        } else {
            qunsetenv(kUserConfigVariable);
        }
        folder_.reset();
    }

    // The main window, created in the test's folder; shown unless asked otherwise.
    MainWindow& Window(bool show = true) {
        if (!window_) {
            window_ = std::make_unique<MainWindow>();
            if (show) {
                window_->show();
                EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
            }
        }
        return *window_;
    }

    // Runs the event loop briefly so that the application goes idle and the action list
    // updates (processEvents alone never waits, so it never goes idle).
    // Runs the event loop until the application has gone idle (its event dispatcher about to
    // block) at least once, and for 20 ms: a fixed time alone is not enough where messages keep
    // arriving (under Wine a loop of 20 ms may never block).
    static void Idle() {
        bool blocked = false;
        const QMetaObject::Connection idle = QObject::connect(
            QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
            [&blocked] { blocked = true; });
        for (int round = 0; round < 100 && (round == 0 || !blocked); ++round) {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        QObject::disconnect(idle);
    }

    // A real key press (and release) to whatever holds the focus, as a keyboard sends it.
    static void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (key == Qt::Key_Backtab) modifiers |= Qt::ShiftModifier;
        QTest::keyClick(focus, key, modifiers);
    }
    // A letter key with modifiers (Alt+Т): QTest names only Latin keys, a keyboard sends any
    // letter as its upper-case code with the letter as text.
    static void PressLetter(QChar letter, Qt::KeyboardModifiers modifiers) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::sendKeyEvent(QTest::Click, focus, static_cast<Qt::Key>(letter.toUpper().unicode()),
                            QString(letter.toLower()), modifiers);
    }
    // Text typed where the focus is, then a person's pause, so that the enabling rules see it.
    static void TypeKeys(const QString& text) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, text);
        Idle();
    }

    static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 2000) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    const std::filesystem::path& Folder() const { return folder_->path(); }

    std::vector<ShownBox> errors;
    std::vector<ShownBox> inputs;
    std::optional<QString> inputAnswer;

private:
    std::filesystem::path oldFolder_;
    std::optional<std::string> oldConfig_;
    std::optional<TempFolder> folder_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace trv4::test
