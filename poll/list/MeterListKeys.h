#pragma once

#include <toml++/toml.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "poll/list/MeterList.h"
#include "poll/list/MeterListValues.h"

namespace trv4::poll {

class ListChecker;

// A [[meter]] table as its keys give it; what needs all of them is checked once it is read.
struct MeterDraft {
    MeterEntry meter;
    std::optional<long long> serial;
    std::optional<long long> year;
    std::optional<toml::source_region> dialWhere;
};

// A [[modem]] table as its keys give it.
struct ModemDraft {
    ModemEntry modem;
    std::optional<toml::source_region> hangUpWhere;
    bool initGiven = false;
};

// One key of a section of the list: its name, and how its value is read into what the section
// makes. A section's table is all it knows: a key is known exactly when it has a row.
template <typename Reader, typename Target>
struct ListKey {
    std::string_view name;
    void (*read)(Reader& reader, const toml::node& value, const std::string& name, Target& into);
};

// The top level (its [[meter]] and [[modem]] tables read through the checker), a [[meter]]
// table, a [[modem]] table; each in the order the refusal of an unknown key lists them.
using GlobalKey = ListKey<ListChecker, MeterList>;
using MeterKey = ListKey<const ListValues, MeterDraft>;
using ModemKey = ListKey<const ListValues, ModemDraft>;
std::span<const GlobalKey> GlobalKeys();
std::span<const MeterKey> MeterKeys();
std::span<const ModemKey> ModemKeys();

// The row of that name; nothing for a key the section does not know.
template <typename Key>
const Key* FindKey(std::span<const Key> keys, std::string_view name) {
    for (const Key& key : keys)
        if (key.name == name) return &key;
    return nullptr;
}

// "serial, year, port, ...": what a refusal of an unknown key expects instead.
template <typename Key>
std::string KeyNames(std::span<const Key> keys) {
    std::string out;
    for (const Key& key : keys) out += (out.empty() ? "" : ", ") + std::string(key.name);
    return out;
}

}  // namespace trv4::poll
