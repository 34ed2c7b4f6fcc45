#pragma once

#include <string>

namespace trv4 {

// path with "_<number>" before its extension ("a/b_2.txt" from "a/b.txt").
std::string NumberedName(const std::string& path, int number);

}  // namespace trv4
