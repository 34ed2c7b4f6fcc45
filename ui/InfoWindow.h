#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QPlainTextEdit;

namespace trv4 {

// The info window: a read-only view of a text file. Created for each showing.
class InfoWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 747;
    static constexpr int kClientHeight = 423;

    explicit InfoWindow(QWidget* owner);

    // Replaces the text by the lines of the file (code page 1251; CR LF, CR or LF end a
    // line). Throws std::runtime_error with the system's reason when it cannot be read.
    void LoadFromFile(const QString& path);

    QPlainTextEdit* textView = nullptr;  // Memo1
};

// The lines of a code page 1251 text, as UTF-8; CR LF, CR and LF each end a line, and a
// break at the very end opens no further line.
QString TextFromCp1251Lines(const std::string& bytes);

}  // namespace trv4
