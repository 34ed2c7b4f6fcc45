#pragma once

#include <QIcon>

namespace trv4 {

// The pictures of the main window's actions, drawn at 32 x 32.
enum class ActionIcon { Start, Stop, Exit, Info, Chart };

QIcon DrawActionIcon(ActionIcon icon);

}  // namespace trv4
