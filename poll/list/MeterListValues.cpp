/*
 * Turns single TOML nodes into checked C++ values for the sections of the meter list. The readers
 * that take a node test its type first and then its range or form, and leave through Fail when
 * either is wrong, so a caller that gets a value back need not repeat the test. The list readers
 * pass each item through Text before parsing it, so a bad item is reported at its own place. The
 * object's fields are set once in the constructor, so its methods can be called in any order.
 */
#include "poll/list/MeterListValues.h"

#include <algorithm>
#include <filesystem>

#include "platform/Utf8Path.h"
#include "poll/list/MeterList.h"

namespace trv4::poll {

namespace fs = std::filesystem;

ListValues::ListValues(std::string fileName, std::string folder, int currentYear)
    : fileName_(std::move(fileName)), folder_(std::move(folder)), currentYear_(currentYear) {}

void ListValues::Fail(const toml::source_region& where, const std::string& what) const {
    throw MeterListError(fileName_ + ":" + std::to_string(where.begin.line) + ":" +
                         std::to_string(where.begin.column) + ": " + what);
}

std::string ListValues::Text(const toml::node& node, const std::string& name,
                             bool emptyAllowed) const {
    const auto* text = node.as_string();
    if (text == nullptr) Fail(node.source(), name + " must be a string in quotes");
    if (!emptyAllowed && text->get().empty()) Fail(node.source(), name + " is empty");
    return text->get();
}

// Both bounds are included: from 0 to 10, 10 passes and 11 is refused. A TOML float such as 3.0 is
// not an integer node, so it is refused rather than rounded.
long long ListValues::Integer(const toml::node& node, const std::string& name, long long low,
                              long long high) const {
    const auto* number = node.as_integer();
    if (number == nullptr) Fail(node.source(), name + " must be a whole number");
    if (number->get() < low || number->get() > high)
        Fail(node.source(),
             name + " must be from " + std::to_string(low) + " to " + std::to_string(high));
    return number->get();
}

bool ListValues::Boolean(const toml::node& node, const std::string& name) const {
    const auto* flag = node.as_boolean();
    if (flag == nullptr) Fail(node.source(), name + " must be true or false");
    return flag->get();
}

std::string ListValues::Path(const std::string& text) const {
    const fs::path path = PathFromUtf8(text);
    // With the folder "/etc/list", "data/r.db" becomes "/etc/list/data/r.db". An empty text gives
    // the folder itself, so a caller for whom empty has a meaning must test for it first.
    return Utf8FromPath(path.is_absolute() ? path : PathFromUtf8(folder_) / path);
}

std::vector<std::string> ListValues::ListenAddresses(const toml::node& node,
                                                     const std::string& name) const {
    // Pointers let a lone string and a list share the loop below without copying nodes. They point
    // into the parsed document and are used within this call only.
    std::vector<const toml::node*> items;
    if (const toml::array* array = node.as_array()) {
        for (const toml::node& item : *array) items.push_back(&item);
    } else {
        items.push_back(&node);
    }
    if (items.empty()) Fail(node.source(), name + " names no address");
    std::vector<std::string> addresses;
    for (const toml::node* item : items) {
        const std::string text = Text(*item, name, false);
        // The split serves only as a test here; the address is kept as it was written.
        if (!SplitListenAddress(text))
            Fail(item->source(), name +
                                     " takes \"HOST:PORT\" or \"[IPV6]:PORT\" (port 0 to "
                                     "65535; 0: a free one), not \"" +
                                     text + "\"");
        addresses.push_back(text);
    }
    return addresses;
}

std::vector<AddressBlock> ListValues::Blocks(const toml::node& node,
                                             const std::string& name) const {
    const toml::array* items = node.as_array();
    if (items == nullptr || items->empty())
        Fail(node.source(), name + " must be a list of address blocks, such as [\"10.0.0.0/8\"]");
    std::vector<AddressBlock> blocks;
    for (const toml::node& item : *items) {
        const std::string text = Text(item, name, false);
        const auto block = ParseAddressBlock(text);
        if (!block)
            Fail(item.source(), name +
                                    " takes IPv4 or IPv6 blocks as \"ADDRESS/BITS\" (no bits "
                                    "beyond the prefix set), not \"" +
                                    text + "\"");
        blocks.push_back(*block);
    }
    return blocks;
}

bool Printable(const std::string& text) {
    // Without the cast, a platform with signed char would see UTF-8 bytes from 0x80 up as
    // negative, below the space, and refuse them. An empty text passes.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) > ' ' && c != '\x7f'; });
}

}  // namespace trv4::poll
