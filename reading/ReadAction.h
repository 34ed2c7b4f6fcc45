#pragma once

namespace trv4 {

enum class ReadAction { Start, Stop };  // which action the Start/Stop button carries

}  // namespace trv4
