#pragma once

#include <QString>
#include <string>

// The text conversions between the core (UTF-8 std::string) and Qt.
namespace trv4 {

inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string S(const QString& text) {
    return text.toStdString();
}

}  // namespace trv4
