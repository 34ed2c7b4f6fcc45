#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace trv4 {

// A closed set of values is one constexpr table: a row per value, in the enum's order, with
// the text stores, files and messages keep for it (member stored) and whatever else the set
// needs. The lookups both ways, and the SQL list a store's CHECK is made of, come from it.

// A row that carries nothing but the stored text.
template <typename Value>
struct ValueText {
    Value value;
    std::string_view stored;
};

template <typename Table>
using TableValue = std::remove_cvref_t<decltype(std::declval<const Table&>()[0].value)>;

// True when row i holds the enum value i, so that a value is its own index.
template <typename Table>
constexpr bool RowsInValueOrder(const Table& table) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (static_cast<std::size_t>(table[i].value) != i) return false;
    return true;
}

// The row of a value; the table must be in value order (see RowsInValueOrder).
template <typename Table>
constexpr const auto& RowOf(const Table& table, TableValue<Table> value) {
    const auto index = static_cast<std::size_t>(value);
    return table[index < table.size() ? index : 0];
}

template <typename Table>
constexpr std::string_view StoredTextOf(const Table& table, TableValue<Table> value) {
    return RowOf(table, value).stored;
}

// The value a stored text names; nothing for any other text.
template <typename Table>
constexpr std::optional<TableValue<Table>> ValueOfStored(const Table& table,
                                                         std::string_view text) {
    for (const auto& row : table)
        if (row.stored == text) return row.value;
    return std::nullopt;
}

// "'a', 'b', 'c'": the stored texts as the list of an SQL CHECK (... IN (...)).
template <typename Table>
std::string SqlTextList(const Table& table) {
    std::string list;
    for (const auto& row : table) {
        if (!list.empty()) list += ", ";
        list += '\'';
        list += row.stored;
        list += '\'';
    }
    return list;
}

}  // namespace trv4
